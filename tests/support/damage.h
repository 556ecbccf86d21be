// Damaged copies of sound compressed data, and plain noise, drawn from a seed:
// the inputs of the tests that hold a fast path to its reference.
#pragma once

#include <cstdint>
#include <vector>

#include "support/seeded.h"

namespace pelvoro::testing {

// Every period-th trial cuts the data short anywhere; the others flip
// (trial % period) bytes anywhere, tables and descriptions included.
inline std::vector<std::uint8_t> Damaged(const std::vector<std::uint8_t>& sound, int trial,
                                         int period, std::uint32_t& seed) {
    std::vector<std::uint8_t> damaged = sound;
    if (damaged.empty()) return damaged;
    if (trial % period == 0) {
        damaged.resize((NextSeed(seed) >> 8) % damaged.size());
        return damaged;
    }
    for (int flip = 0; flip < trial % period; ++flip) {
        NextSeed(seed);
        damaged[(seed >> 8) % damaged.size()] ^= static_cast<std::uint8_t>(1U + (seed >> 24));
    }
    return damaged;
}

inline std::vector<std::uint8_t> Noise(std::size_t size, std::uint32_t& seed) {
    std::vector<std::uint8_t> noise(size);
    for (auto& b : noise) b = static_cast<std::uint8_t>(NextSeed(seed) >> 24);
    return noise;
}

}  // namespace pelvoro::testing
