// A shrunk stream that writes far more than its size: zeros whose strings
// grow by one byte a code up to lastCode (each code the one being defined),
// then the longest of them sent again repeats times. With lastCode 8191 and
// some 60,000 repeats it is about 110 KB of codes for 476 MB of zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zipwriter/zipwriter.h"

namespace pelvoro::testing {

inline std::vector<std::uint8_t> ShrinkBomb(unsigned lastCode, std::size_t repeats) {
    zipwriter::BitWriter w;
    unsigned width = 9;
    w.Put(0, width);
    for (unsigned code = 257; code <= lastCode; ++code) {
        if (code >= (1U << width)) {
            w.Put(256, width).Put(1, width);
            ++width;
        }
        w.Put(code, width);
    }
    for (std::size_t i = 0; i < repeats; ++i) w.Put(lastCode, width);
    return w.Finish();
}

// The bytes the bomb writes when nothing stops it.
inline std::uint64_t ShrinkBombOutput(unsigned lastCode, std::size_t repeats) {
    const std::uint64_t longest = lastCode - 255U;  // code 257 is two bytes
    return longest * (longest + 1U) / 2U + repeats * longest;
}

}  // namespace pelvoro::testing
