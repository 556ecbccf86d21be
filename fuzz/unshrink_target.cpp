// UnShrink on arbitrary compressed data. The decoder ends only at the end of
// the data, a fatal report or the stack overflow, so its output is bounded by
// the input: each code yields at most one string of the table.
#include <cstdlib>

#include "fuzz_entry.h"
#include "methods/unshrink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pelvoro;
    fuzzing::FuzzEntry entry;
    LocalHeader header{};
    header.Method = 1;
    entry.Load({data, size}, header);
    UnShrinkDecoder decoder(entry.fixture.context);
    entry.Run([&] {
        if (decoder.AllocateUnShrink()) decoder.UnShrink();
    });
    decoder.FreeUnShrink();
    // No code yields more than the 8192 bytes the stack can hold plus one, and
    // every code takes at least 9 bits.
    const std::uint64_t codes = size * 8U / 9U;
    if (entry.BytesWritten() > codes * 8193U) std::abort();
    return 0;
}
