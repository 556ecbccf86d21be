// The folding paths behind CrcUpdateBlock, for the CRC code itself and for
// the tests that run each path this processor has, not only the fastest.
// Not for the rest of the program: it calls CrcUpdateBlock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pelvoro::crc_paths {

// The wide folding starts from eight blocks.
inline constexpr std::size_t WideFoldingMinimum = 256;

// Whether this build has the path and this processor can run it.
extern const bool HasFolding;
extern const bool HasWideFolding;

// The same register as CrcUpdateRun. Folding needs HasFolding() and at least
// CrcFoldingMinimum bytes, WideFolding HasWideFolding() and at least
// WideFoldingMinimum bytes.
std::uint32_t Folding(std::span<const std::uint8_t> bytes, std::uint32_t crc);
std::uint32_t WideFolding(std::span<const std::uint8_t> bytes, std::uint32_t crc);

}  // namespace pelvoro::crc_paths
