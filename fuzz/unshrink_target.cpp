// UnShrink on arbitrary compressed data, once with its fast paths and once
// with the code-by-code reference, which must end alike. With a declared size
// no code reaches, the decoder ends only at the end of the data, a fatal
// report or the stack overflow, so its output is bounded by the input: each
// code yields at most one string of the table. The same data is then decoded
// again declaring half of what it wrote, which must end the entry there.
#include <cstdlib>

#include "fuzz_entry.h"
#include "methods/dispatch.h"
#include "methods/unshrink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pelvoro;
    LocalHeader header{};
    header.Method = 1;
    header.UncompressedSize = testing::UnreachedSize;
    const auto decode = [](testing::RecordingFixture& f, bool fast) {
        UnShrinkDecoder decoder(f.context, fast ? DecodePath::Fast : DecodePath::Reference);
        try {
            if (decoder.AllocateUnShrink()) {
                const DecodeEnd end = decoder.UnShrink();
                ReportDecodeEnd(f.context, end, decoder.StackDepth());
            }
        } catch (...) {
            decoder.FreeUnShrink();
            throw;
        }
        decoder.FreeUnShrink();
    };
    const testing::DecodeOutcome fast = fuzzing::Decoded({data, size}, header, true, decode);
    if (!(fast == fuzzing::Decoded({data, size}, header, false, decode))) std::abort();
    // No code yields more than the 8192 bytes the stack can hold plus one, and
    // every code takes at least 9 bits.
    const std::uint64_t codes = size * 8U / 9U;
    if (fast.bytesWritten > codes * 8193U) std::abort();

    header.UncompressedSize = fast.bytesWritten / 2U;
    const testing::DecodeOutcome cut = fuzzing::Decoded({data, size}, header, true, decode);
    if (!(cut == fuzzing::Decoded({data, size}, header, false, decode))) std::abort();
    if (cut.bytesWritten > header.UncompressedSize) std::abort();
    return 0;
}
