// Explode on arbitrary compressed data. Option bytes first: bits 1 and 2 of
// byte 0 are the entry's flags (8192-byte window, literal tree), bytes 1 and 2
// the uncompressed size; the rest is the entry's compressed data.
#include <cstdlib>

#include "fuzz_entry.h"
#include "methods/explode.h"
#include "methods/sliding_window.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pelvoro;
    if (size < 3) return 0;
    fuzzing::FuzzEntry entry;
    LocalHeader header{};
    header.Method = 6;
    header.GeneralFlags = static_cast<std::uint16_t>(data[0] & 0x06U);
    header.UncompressedSize = fuzzing::Option16(data + 1);
    entry.Load({data + 3, size - 3}, header);
    SlidingWindow window{entry.fixture.sink};
    ExplodeDecoder decoder(entry.fixture.context, window);
    entry.Run([&] {
        if (decoder.AllocateExplode()) decoder.Explode();
    });
    decoder.FreeExplode();
    // Items end at the size; the last one may be a copy of up to 321 bytes.
    if (entry.BytesWritten() > header.UncompressedSize + 321U) std::abort();
    return 0;
}
