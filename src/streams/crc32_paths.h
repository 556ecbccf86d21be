// The folding paths behind CrcUpdateBlock, for the CRC code itself and for
// the tests that run each path this processor has, not only the fastest.
// Not for the rest of the program: it calls CrcUpdateBlock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pelvoro::crc_paths {

// The wide and the widest folding start from eight and sixteen blocks.
inline constexpr std::size_t WideFoldingMinimum = 256;

// Whether this build has the path and this processor can run it: folding
// in 128-, 256- and 512-bit registers.
extern const bool HasFolding;
extern const bool HasWideFolding;
extern const bool HasWidestFolding;

// The same register as CrcUpdateRun. Folding needs HasFolding and at least
// CrcFoldingMinimum bytes; WideFolding and WidestFolding need theirs and at
// least WideFoldingMinimum bytes.
std::uint32_t Folding(std::span<const std::uint8_t> bytes, std::uint32_t crc);
std::uint32_t WideFolding(std::span<const std::uint8_t> bytes, std::uint32_t crc);
std::uint32_t WidestFolding(std::span<const std::uint8_t> bytes, std::uint32_t crc);

}  // namespace pelvoro::crc_paths
