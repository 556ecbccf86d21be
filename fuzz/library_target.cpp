// pelvoro_decompress on arbitrary data with a method, flags and an output
// size taken from the input's first bytes: every call answers one of its
// codes, writes no byte past the size it was given (the buffer is exactly
// that large, so the sanitizer sees any overrun), and the streaming form, fed
// in short reads, gives the same code and bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "library/pelvoro.h"

namespace {

struct Feed {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t taken;
};

long ReadShort(void* context, void* into, std::size_t size) {
    auto* feed = static_cast<Feed*>(context);
    std::size_t count = std::min<std::size_t>({size, feed->size - feed->taken, 13});
    std::memcpy(into, feed->data + feed->taken, count);
    feed->taken += count;
    return static_cast<long>(count);
}

int Collect(void* context, const void* data, std::size_t size) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* from = static_cast<const std::uint8_t*>(data);
    bytes->insert(bytes->end(), from, from + size);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    // Methods 0 to 6, and now and then one the library does not know.
    const unsigned method = data[0] % 9;
    const unsigned flags = data[1];
    const std::size_t outSize = static_cast<std::size_t>(data[2] | data[3] << 8) * 4U;
    const std::uint8_t* in = data + 4;
    const std::size_t inSize = size - 4;

    auto* out = static_cast<std::uint8_t*>(std::malloc(outSize == 0 ? 1 : outSize));
    std::size_t written = ~std::size_t{0};
    const int result = pelvoro_decompress(method, flags, in, inSize, out, outSize, &written);
    if (result > 0 || result < PELVORO_ERROR_WRITE_FAILED) std::abort();
    if (written > outSize) std::abort();
    if (method > 6 && (result != PELVORO_ERROR_UNKNOWN_METHOD || written != 0)) std::abort();

    Feed feed{in, inSize, 0};
    std::vector<std::uint8_t> streamed;
    std::uint64_t streamedCount = 0;
    const int streamResult = pelvoro_decompress_stream(method, flags, inSize, outSize, ReadShort,
                                                       &feed, Collect, &streamed, &streamedCount);
    if (streamResult != result || streamedCount != written || streamed.size() != written ||
        (written > 0 && std::memcmp(streamed.data(), out, written) != 0))
        std::abort();
    std::free(out);
    return 0;
}
