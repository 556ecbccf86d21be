// UnReduce on arbitrary compressed data, once with its fast loop and once with
// the byte-by-byte reference, which must end alike. Option bytes first: the
// low two bits of byte 0 choose the compression factor (method 2 to 5), bytes
// 1 and 2 the uncompressed size; the rest is the entry's compressed data.
#include <cstdlib>

#include "fuzz_entry.h"
#include "methods/sliding_window.h"
#include "methods/unreduce.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pelvoro;
    if (size < 3) return 0;
    LocalHeader header{};
    header.Method = static_cast<std::uint16_t>(2 + (data[0] & 3U));
    header.UncompressedSize = fuzzing::Option16(data + 1);
    const auto decode = [](testing::RecordingFixture& f, bool fast) {
        SlidingWindow window{f.sink};
        UnReduceDecoder decoder(f.context, window, fast ? DecodePath::Fast : DecodePath::Reference);
        try {
            if (decoder.AllocateUnReduce()) decoder.UnReduce();
        } catch (...) {
            decoder.FreeUnReduce();
            throw;
        }
        decoder.FreeUnReduce();
    };
    const std::span<const std::uint8_t> compressed(data + 3, size - 3);
    const testing::DecodeOutcome fast = fuzzing::Decoded(compressed, header, true, decode);
    if (!(fast == fuzzing::Decoded(compressed, header, false, decode))) std::abort();
    // The size ends the entry; a copy may carry it past by at most one copy.
    if (fast.bytesWritten > header.UncompressedSize + 385U) std::abort();
    return 0;
}
