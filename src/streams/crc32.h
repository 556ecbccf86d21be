// CRC-32 of ZIP: reflected polynomial 0xEDB88320, one table step per byte.
#pragma once

#include <array>
#include <cstdint>
#include <span>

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

// Row k of the slicing tables advances a byte by k further zero bytes, so
// eight bytes fold into the register with eight look-ups and no serial chain
// between them. Row 0 is CrcTable itself.
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeCrcSlices() {
    std::array<std::array<std::uint32_t, 256>, 8> slices{};
    slices[0] = CrcTable;
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint32_t previous = slices[k - 1][i];
            slices[k][i] = CrcTable[previous & 0xFFU] ^ (previous >> 8);
        }
    }
    return slices;
}

inline constexpr std::array<std::array<std::uint32_t, 256>, 8> CrcSlices = MakeCrcSlices();

// The same register as CrcUpdate applied to every byte of bytes in order.
constexpr std::uint32_t CrcUpdateRun(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    std::size_t i = 0;
    const std::size_t size = bytes.size();
    for (; i + 8 <= size; i += 8) {
        const std::uint32_t low = crc ^ (static_cast<std::uint32_t>(bytes[i]) |
                                         static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
                                         static_cast<std::uint32_t>(bytes[i + 2]) << 16 |
                                         static_cast<std::uint32_t>(bytes[i + 3]) << 24);
        const std::uint32_t high = static_cast<std::uint32_t>(bytes[i + 4]) |
                                   static_cast<std::uint32_t>(bytes[i + 5]) << 8 |
                                   static_cast<std::uint32_t>(bytes[i + 6]) << 16 |
                                   static_cast<std::uint32_t>(bytes[i + 7]) << 24;
        crc = CrcSlices[7][low & 0xFFU] ^ CrcSlices[6][(low >> 8) & 0xFFU] ^
              CrcSlices[5][(low >> 16) & 0xFFU] ^ CrcSlices[4][low >> 24] ^
              CrcSlices[3][high & 0xFFU] ^ CrcSlices[2][(high >> 8) & 0xFFU] ^
              CrcSlices[1][(high >> 16) & 0xFFU] ^ CrcSlices[0][high >> 24];
    }
    for (; i < size; ++i) crc = CrcUpdate(bytes[i], crc);
    return crc;
}

// The same register as CrcUpdateRun; runs of CrcFoldingMinimum bytes or more
// are folded with carry-less multiplication where the processor has it.
inline constexpr std::size_t CrcFoldingMinimum = 64;
std::uint32_t CrcUpdateBlock(std::span<const std::uint8_t> bytes, std::uint32_t crc);

}  // namespace pelvoro
