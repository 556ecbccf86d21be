// The seeded generators the tests draw their data from. Each is a plain
// linear congruential step written once here, so that a test's data depends
// only on its seed and stays the same from build to build and platform to
// platform (the standard library's distributions do not promise that).
#pragma once

#include <cstdint>

namespace pelvoro::testing {

// The common 32-bit step (multiplier 1103515245, increment 12345); callers
// take the high bits, the low ones have short periods.
inline std::uint32_t NextSeed(std::uint32_t& seed) {
    seed = seed * 1103515245U + 12345U;
    return seed;
}

// The other common 32-bit step (multiplier 1664525, increment 1013904223).
inline std::uint32_t NextQuickSeed(std::uint32_t& seed) {
    seed = seed * 1664525U + 1013904223U;
    return seed;
}

// The 64-bit step (multiplier 6364136223846793005, increment
// 1442695040888963407), for draws of more than 16 good bits.
inline std::uint64_t NextSeed64(std::uint64_t& seed) {
    seed = seed * 6364136223846793005U + 1442695040888963407U;
    return seed;
}

}  // namespace pelvoro::testing
