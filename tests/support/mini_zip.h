// A few lines that write ZIP archives for the extractor's tests: local
// headers, data, and a central directory, with every field open to damage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "streams/crc32.h"

namespace pelvoro::testing {

inline std::uint32_t Crc32Of(const std::vector<std::uint8_t>& data) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (std::uint8_t b : data) crc = CrcUpdate(b, crc);
    return ~crc;
}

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
        std::vector<std::uint8_t> out, central;
        for (const auto& e : entries_) {
            std::uint32_t offset = static_cast<std::uint32_t>(out.size());
            std::uint32_t crc = e.crc.value_or(Crc32Of(e.data));
            std::uint32_t csize =
                e.compressedSize.value_or(static_cast<std::uint32_t>(e.data.size()));
            std::uint32_t usize =
                e.uncompressedSize.value_or(static_cast<std::uint32_t>(e.data.size()));
            Put32(out, 0x04034B50);
            Put16(out, 20);
            Put16(out, e.flags);
            Put16(out, e.method);
            Put16(out, e.time);
            Put16(out, e.date);
            Put32(out, crc);
            Put32(out, csize);
            Put32(out, usize);
            Put16(out, static_cast<std::uint16_t>(e.name.size()));
            Put16(out, static_cast<std::uint16_t>(e.extra.size()));
            out.insert(out.end(), e.name.begin(), e.name.end());
            out.insert(out.end(), e.extra.begin(), e.extra.end());
            out.insert(out.end(), e.data.begin(), e.data.end());

            Put32(central, 0x02014B50);
            Put16(central, 20);
            Put16(central, 20);
            Put16(central, e.flags);
            Put16(central, e.method);
            Put16(central, e.time);
            Put16(central, e.date);
            Put32(central, crc);
            Put32(central, csize);
            Put32(central, usize);
            Put16(central, static_cast<std::uint16_t>(e.name.size()));
            Put16(central, 0);
            Put16(central, 0);
            Put16(central, 0);
            Put16(central, 0);
            Put32(central, 0);
            Put32(central, offset);
            central.insert(central.end(), e.name.begin(), e.name.end());
        }
        if (!central_) return out;
        std::uint32_t centralOffset = static_cast<std::uint32_t>(out.size());
        out.insert(out.end(), central.begin(), central.end());
        Put32(out, 0x06054B50);
        Put16(out, 0);
        Put16(out, 0);
        Put16(out, static_cast<std::uint16_t>(entries_.size()));
        Put16(out, static_cast<std::uint16_t>(entries_.size()));
        Put32(out, static_cast<std::uint32_t>(central.size()));
        Put32(out, centralOffset);
        Put16(out, 0);
        return out;
    }

  private:
    static void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    static void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
        Put16(out, static_cast<std::uint16_t>(v));
        Put16(out, static_cast<std::uint16_t>(v >> 16));
    }

    std::vector<MiniEntry> entries_;
    bool central_ = true;
};

}  // namespace pelvoro::testing
