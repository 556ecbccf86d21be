// Which of its two ways a decoder runs, chosen once when it is made.
#pragma once

#include <cstdint>

namespace pelvoro {

enum class DecodePath : std::uint8_t {
    // The fast loops and look-ups, which hand their edges to the reference
    // code: what the program runs.
    Fast,
    // Every code read on its own and every step taken as the format states
    // it: the reference the tests and fuzz targets compare the fast path with.
    Reference,
};

}  // namespace pelvoro
