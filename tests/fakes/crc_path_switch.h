// For tests: CrcUpdateBlock with its choice of path made by the caller, so
// that every path this processor has is checked, not only the fastest.
#pragma once

#include <cstdint>
#include <span>

namespace pelvoro {

enum class CrcPath { Slices, Folding, WideFolding, WidestFolding };

// Whether this build has the path and this processor can run it.
bool CrcPathAvailable(CrcPath path);
// The register CrcUpdateBlock answers, through path where its length
// thresholds allow (as in CrcUpdateBlock), through the slices otherwise.
std::uint32_t CrcUpdateBlockBy(CrcPath path, std::span<const std::uint8_t> bytes,
                               std::uint32_t crc);

}  // namespace pelvoro
