/*
 * Runs one CRC update over a block by the path the caller picks, and answers whether a path can
 * run at all. A choice that the block length or the Has flags rule out falls through to the next
 * narrower path, ending at CrcUpdateRun, so each call yields a register.
 */
#include "fakes/crc_path_switch.h"

#include "streams/crc32.h"
#include "streams/crc32_paths.h"

namespace pelvoro {

bool CrcPathAvailable(CrcPath path) {
    switch (path) {
        case CrcPath::Slices:
            return true;
        case CrcPath::Folding:
            return crc_paths::HasFolding;
        case CrcPath::WideFolding:
            return crc_paths::HasWideFolding;
        case CrcPath::WidestFolding:
            return crc_paths::HasWidestFolding;
    }
    return false;
}

std::uint32_t CrcUpdateBlockBy(CrcPath path, std::span<const std::uint8_t> bytes,
                               std::uint32_t crc) {
    if (path == CrcPath::WidestFolding && bytes.size() >= crc_paths::WideFoldingMinimum &&
        crc_paths::HasWidestFolding)
        return crc_paths::WidestFolding(bytes, crc);
    // Excluding the two narrower choices lets WidestFolding land here when HasWidestFolding is
    // false.
    if (path != CrcPath::Slices && path != CrcPath::Folding &&
        bytes.size() >= crc_paths::WideFoldingMinimum && crc_paths::HasWideFolding)
        return crc_paths::WideFolding(bytes, crc);
    if (path != CrcPath::Slices && bytes.size() >= CrcFoldingMinimum && crc_paths::HasFolding)
        return crc_paths::Folding(bytes, crc);
    return CrcUpdateRun(bytes, crc);
}

}  // namespace pelvoro
