// ZIP archives for the extractor's tests in a few readable lines: entries
// given by name and stored bytes, with every header field open to damage.
// The archive itself is written by the test-archive writer (zipwriter), the
// one archive writer of the tests and tools; this is only its short form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zipwriter/zipwriter.h"

namespace pelvoro::testing {

inline std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

struct MiniEntry {
    std::string name;
    std::vector<std::uint8_t> data;  // the bytes stored as the entry's compressed data
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint16_t time = 0x6A21;       // 13:17:02
    std::uint16_t date = 0x1C9E;       // 1994-04-30
    std::optional<std::uint32_t> crc;  // default: CRC-32 of data
    std::optional<std::uint32_t> compressedSize;
    std::optional<std::uint32_t> uncompressedSize;
    std::vector<std::uint8_t> extra;
};

class MiniZip {
  public:
    MiniZip& Add(MiniEntry entry) {
        entries_.push_back(std::move(entry));
        return *this;
    }
    MiniZip& Add(std::string name, std::vector<std::uint8_t> data) {
        return Add(MiniEntry{.name = std::move(name), .data = std::move(data)});
    }
    MiniZip& WithoutCentralDirectory() {
        central_ = false;
        return *this;
    }

    std::vector<std::uint8_t> Bytes() const {
        zipwriter::Archive archive;
        for (const MiniEntry& e : entries_) {
            zipwriter::Entry entry;
            entry.name = e.name;
            entry.extra = e.extra;
            entry.versionNeeded = 20;
            entry.flags = e.flags;
            entry.method = e.method;
            entry.modTime = e.time;
            entry.modDate = e.date;
            entry.crc32 = e.crc.value_or(zipwriter::Crc32(e.data));
            entry.compressedSize =
                e.compressedSize.value_or(static_cast<std::uint32_t>(e.data.size()));
            entry.uncompressedSize =
                e.uncompressedSize.value_or(static_cast<std::uint32_t>(e.data.size()));
            entry.data = e.data;
            archive.AddEntry(std::move(entry));
        }
        archive.OmitCentralDirectory(!central_);
        return archive.Bytes();
    }

  private:
    std::vector<MiniEntry> entries_;
    bool central_ = true;
};

}  // namespace pelvoro::testing
