// UnReduce on arbitrary compressed data. Option bytes first: the low two bits
// of byte 0 choose the compression factor (method 2 to 5), bytes 1 and 2 the
// uncompressed size; the rest is the entry's compressed data.
#include <cstdlib>

#include "fuzz_entry.h"
#include "methods/sliding_window.h"
#include "methods/unreduce.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pelvoro;
    if (size < 3) return 0;
    fuzzing::FuzzEntry entry;
    LocalHeader header{};
    header.Method = static_cast<std::uint16_t>(2 + (data[0] & 3U));
    header.UncompressedSize = fuzzing::Option16(data + 1);
    entry.Load({data + 3, size - 3}, header);
    SlidingWindow window{entry.fixture.sink};
    UnReduceDecoder decoder(entry.fixture.context, window);
    entry.Run([&] {
        if (decoder.AllocateUnReduce()) decoder.UnReduce();
    });
    decoder.FreeUnReduce();
    // The size ends the entry; a copy may carry it past by at most one copy.
    if (entry.BytesWritten() > header.UncompressedSize + 385U) std::abort();
    return 0;
}
