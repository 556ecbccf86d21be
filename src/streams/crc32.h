// CRC-32 of ZIP: reflected polynomial 0xEDB88320, one table step per byte.
#pragma once

#include <array>
#include <cstdint>

namespace pelvoro {

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t value = i;
        for (int step = 0; step < 8; ++step) {
            value = (value & 1U) ? (value >> 1) ^ 0xEDB88320U : value >> 1;
        }
        table[i] = value;
    }
    return table;
}

inline constexpr std::array<std::uint32_t, 256> CrcTable = MakeCrcTable();

constexpr std::uint32_t CrcUpdate(std::uint8_t b, std::uint32_t crc) {
    return CrcTable[(crc ^ b) & 0xFFU] ^ (crc >> 8);
}

}  // namespace pelvoro
