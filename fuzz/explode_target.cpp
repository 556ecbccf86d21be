// Explode on arbitrary compressed data, once with its lookups and once with the
// one-bit walk, which must end alike. Option bytes first: bits 1 and 2 of
// byte 0 are the entry's flags (8192-byte window, literal tree), bytes 1 and 2
// the uncompressed size; the rest is the entry's compressed data.
#include <cstdlib>

#include "fuzz_entry.h"
#include "methods/dispatch.h"
#include "methods/explode.h"
#include "methods/sliding_window.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pelvoro;
    if (size < 3) return 0;
    LocalHeader header{};
    header.Method = 6;
    header.GeneralFlags = static_cast<std::uint16_t>(data[0] & 0x06U);
    header.UncompressedSize = fuzzing::Option16(data + 1);
    const auto decode = [](testing::RecordingFixture& f, bool fast) {
        SlidingWindow window{f.sink};
        // Its destructor gives the blocks back, also after a fatal report.
        ExplodeDecoder decoder(f.context, window, fast ? DecodePath::Fast : DecodePath::Reference);
        if (decoder.AllocateExplode()) ReportDecodeEnd(f.context, decoder.Explode());
    };
    const std::span<const std::uint8_t> compressed(data + 3, size - 3);
    const testing::DecodeOutcome fast = fuzzing::Decoded(compressed, header, true, decode);
    if (!(fast == fuzzing::Decoded(compressed, header, false, decode))) std::abort();
    // Items end at the size; the last one may be a copy of up to 321 bytes.
    if (fast.bytesWritten > header.UncompressedSize + 321U) std::abort();
    return 0;
}
