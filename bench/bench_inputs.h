// Inputs shared by the decoder benchmarks, generated at run time.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace pelvoro::bench {

using Bytes = std::vector<std::uint8_t>;

// Text-like: words from a small vocabulary, so that long strings, copies of
// many lengths and distances and a skewed alphabet occur.
inline Bytes TextInput(std::size_t size, std::uint32_t seed = 1234) {
    static const char* const words[] = {"the ",  "shrunk ",  "archive ",  "prefix ", "suffix ",
                                        "code ", "table ",   "copy ",     "length ", "window ",
                                        "of ",   "data\r\n", "imploded ", "symbol ", "distance "};
    Bytes data;
    std::uint32_t state = seed;
    while (data.size() < size) {
        state = state * 1103515245U + 12345U;
        const std::string word = words[(state >> 16) % std::size(words)];
        data.insert(data.end(), word.begin(), word.end());
    }
    data.resize(size);
    return data;
}

// Binary-like: noise over the whole byte range with short runs and repeated
// records, so that strings stay short and literals dominate.
inline Bytes BinaryInput(std::size_t size, std::uint32_t seed = 777) {
    Bytes data(size);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245U + 12345U;
        const unsigned choice = state >> 28;
        if (i >= 64 && choice < 4) {
            data[i] = data[i - 64];
        } else if (i > 0 && choice < 7) {
            data[i] = data[i - 1];
        } else {
            data[i] = static_cast<std::uint8_t>(state >> 20);
        }
    }
    return data;
}

}  // namespace pelvoro::bench
