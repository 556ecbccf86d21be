// Words of the archive's and the output's byte order, the first byte in the
// lowest bits, from and to any address.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace pelvoro {

// (std::byteswap is C++23.)
template <typename Word>
[[gnu::always_inline]] inline Word Swapped(Word word) {
    if constexpr (sizeof(Word) == 8) return __builtin_bswap64(word);
    if constexpr (sizeof(Word) == 4) return __builtin_bswap32(word);
    return word;
}

template <typename Word>
[[gnu::always_inline]] inline Word LoadLittle(const std::uint8_t* p) {
    Word word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = Swapped(word);
    return word;
}

template <typename Word>
[[gnu::always_inline]] inline void StoreLittle(std::uint8_t* p, Word word) {
    if constexpr (std::endian::native == std::endian::big) word = Swapped(word);
    std::memcpy(p, &word, sizeof word);
}

}  // namespace pelvoro
