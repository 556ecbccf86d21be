/*
 * Collects entries in memory and serialises them as a ZIP archive, with every number
 * little-endian. The adding and setting calls only change the archive's state and return it for
 * chaining; nothing is laid out until Bytes runs. Bytes writes the stub, the local records, the
 * central directory with its end record, and the trailing garbage, in that order. WriteTo puts
 * that same result in a file.
 */
#include <fstream>
#include <utility>

#include "streams/crc32.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro::zipwriter {

namespace {

// Low byte first: 0x1234 becomes 34 12. Bits above the low 16 are dropped.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFFU));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFFU));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    Put16(out, value & 0xFFFFU);
    Put16(out, value >> 16);
}

void PutBytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The fields that the local header and the central directory share, from the
// version needed to the extra length.
void PutCommonFields(std::vector<std::uint8_t>& out, const Entry& entry) {
    Put16(out, entry.versionNeeded);
    Put16(out, entry.flags);
    Put16(out, entry.method);
    Put16(out, entry.modTime);
    Put16(out, entry.modDate);
    Put32(out, entry.crc32);
    Put32(out, entry.compressedSize);
    Put32(out, entry.uncompressedSize);
    // A set nameLength or extraLength replaces the real size in the header only. Bytes still
    // writes the whole name and extra, so an entry can declare a length that differs from what
    // follows.
    Put16(out, entry.nameLength.value_or(static_cast<std::uint16_t>(entry.name.size())));
    Put16(out, entry.extraLength.value_or(static_cast<std::uint16_t>(entry.extra.size())));
}

}  // namespace

// The register starts as all ones and is inverted at the end, so empty input gives 0.
std::uint32_t Crc32(std::span<const std::uint8_t> data) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const std::uint8_t b : data) crc = CrcUpdate(b, crc);
    return ~crc;
}

// Year since 1980 in the top 7 bits, then 4 bits of month and 5 of day: 2024-03-15 gives 0x586F.
// Years 1980 to 2107 fit.
std::uint16_t DosDate(int year, int month, int day) {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Seconds are kept in units of two, so 13:45:31 is stored as 13:45:30, 0x6DAF.
std::uint16_t DosTime(int hour, int minute, int second) {
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> data, Method method,
                                   std::uint16_t flags) {
    switch (method) {
        case Method::Stored:
            return {data.begin(), data.end()};
        case Method::Shrink:
            return Shrink(data);
        case Method::Reduce1:
        case Method::Reduce2:
        case Method::Reduce3:
        case Method::Reduce4:
            // Reduce1 to Reduce4 are ZIP methods 2 to 5, so subtracting one gives factors 1 to 4.
            return Reduce(data, static_cast<int>(method) - 1);
        case Method::Implode:
            // Add passes this same flags value on to the entry header, so the options used here
            // and the flags declared there agree.
            return Implode(data, ImplodeOptions::FromFlags(flags));
    }
    return {data.begin(), data.end()};
}

// Applies to entries added afterwards by Add or AddCompressed. Earlier entries keep their stamp,
// and AddEntry uses the one in its argument.
Archive& Archive::SetTimestamp(std::uint16_t dosDate, std::uint16_t dosTime) {
    date_ = dosDate;
    time_ = dosTime;
    return *this;
}

Archive& Archive::Add(std::string name, std::span<const std::uint8_t> content, Method method,
                      std::uint16_t flags) {
    return AddCompressed(std::move(name), content, method, Compress(content, method, flags), flags);
}

Archive& Archive::Add(std::string name, std::string_view content, Method method,
                      std::uint16_t flags) {
    return Add(std::move(name), AsBytes(content), method, flags);
}

// The CRC and uncompressed size come from content, while compressed is stored as given and not
// compared with it.
Archive& Archive::AddCompressed(std::string name, std::span<const std::uint8_t> content,
                                Method method, std::vector<std::uint8_t> compressed,
                                std::uint16_t flags) {
    Entry entry;
    entry.name = std::move(name);
    entry.flags = flags;
    entry.method = static_cast<std::uint16_t>(method);
    entry.modTime = time_;
    entry.modDate = date_;
    entry.crc32 = Crc32(content);
    entry.compressedSize = static_cast<std::uint32_t>(compressed.size());
    entry.uncompressedSize = static_cast<std::uint32_t>(content.size());
    entry.data = std::move(compressed);
    return AddEntry(std::move(entry));
}

// Takes the entry as it stands, with no field recomputed. Order is kept and duplicate names are
// allowed.
Archive& Archive::AddEntry(Entry entry) {
    entries_.push_back(std::move(entry));
    return *this;
}

// Also leaves out the end record and the archive comment, which Bytes writes in the same block.
Archive& Archive::OmitCentralDirectory(bool omit) {
    omitCentral_ = omit;
    return *this;
}

// Repeated calls accumulate, whereas PrependStub and SetComment replace the earlier value.
Archive& Archive::AppendGarbage(std::span<const std::uint8_t> bytes) {
    PutBytes(garbage_, bytes);
    return *this;
}

Archive& Archive::PrependStub(std::span<const std::uint8_t> stub, StubOffsets offsets) {
    stub_.assign(stub.begin(), stub.end());
    stubOffsets_ = offsets;
    return *this;
}

Archive& Archive::SetComment(std::span<const std::uint8_t> comment) {
    comment_.assign(comment.begin(), comment.end());
    return *this;
}

std::vector<std::uint8_t> Archive::Bytes() const {
    std::vector<std::uint8_t> out = stub_;
    // Where the offsets count from.
    const auto base =
        static_cast<std::uint32_t>(stubOffsets_ == StubOffsets::FromFileStart ? 0 : stub_.size());
    std::vector<std::uint32_t> offsets;
    for (const Entry& entry : entries_) {
        // Taken before the signature is written, so it points at the record's start. With a
        // 100-byte stub, the first entry gets 100 when counting from the file start, otherwise 0.
        offsets.push_back(static_cast<std::uint32_t>(out.size()) - base);
        Put32(out, entry.signature);
        PutCommonFields(out, entry);
        PutBytes(out, AsBytes(entry.name));
        PutBytes(out, entry.extra);
        PutBytes(out, entry.data);
    }
    if (!omitCentral_) {
        const auto centralStart = static_cast<std::uint32_t>(out.size());
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const Entry& entry = entries_[i];
            Put32(out, 0x02014B50U);
            Put16(out, entry.versionNeeded);  // made by: MS-DOS, same version
            PutCommonFields(out, entry);
            Put16(out, 0);  // comment length
            Put16(out, 0);  // disk number
            Put16(out, 0);  // internal attributes
            Put32(out, 0);  // external attributes
            Put32(out, offsets[i]);
            PutBytes(out, AsBytes(entry.name));
            PutBytes(out, entry.extra);
        }
        // Measured before the end record is added, so the size covers the directory headers alone.
        const auto centralSize = static_cast<std::uint32_t>(out.size()) - centralStart;
        const auto count = static_cast<std::uint16_t>(entries_.size());
        Put32(out, 0x06054B50U);
        Put16(out, 0);  // this disk
        Put16(out, 0);  // disk of the central directory
        Put16(out, count);
        Put16(out, count);
        Put32(out, centralSize);
        Put32(out, centralStart - base);
        Put16(out, static_cast<std::uint32_t>(comment_.size()));
        PutBytes(out, comment_);
    }
    PutBytes(out, garbage_);
    return out;
}

bool Archive::WriteTo(const std::string& path) const {
    const std::vector<std::uint8_t> bytes = Bytes();
    // Binary mode stops newline translation, which on Windows would insert bytes and shift the
    // recorded offsets.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

}  // namespace pelvoro::zipwriter
