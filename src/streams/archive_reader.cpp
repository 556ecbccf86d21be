#include "streams/archive_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host_path.h"
#include "reports/failure.h"

namespace pelvoro {

namespace {
// Low byte first: 0x34 followed by 0x12 gives 0x1234.
std::uint16_t Word(std::span<const std::uint8_t, 26> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t Long(std::span<const std::uint8_t, 26> b, std::size_t at) {
    return static_cast<std::uint32_t>(Word(b, at)) |
           (static_cast<std::uint32_t>(Word(b, at + 2)) << 16);
}
}  // namespace

LocalHeader LocalHeader::Decode(std::span<const std::uint8_t, 26> b) {
    LocalHeader h;
    h.VersionNeeded = Word(b, 0);
    h.GeneralFlags = Word(b, 2);
    h.Method = Word(b, 4);
    h.ModTime = Word(b, 6);
    h.ModDate = Word(b, 8);
    h.Crc32 = Long(b, 10);
    h.CompressedSize = Long(b, 14);
    h.UncompressedSize = Long(b, 18);
    h.NameLength = Word(b, 22);
    h.ExtraLength = Word(b, 24);
    return h;
}

namespace {

std::uint32_t Long(const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

bool IsSignature(const std::uint8_t* b, std::uint8_t third, std::uint8_t fourth) {
    return b[0] == 0x50 && b[1] == 0x4B && b[2] == third && b[3] == fourth;
}

// The note on standard error that names what a missing archive was looked
// for as; the status line of the open has said only that it is missing.
void NoteMissingArchive(platform::System& system, const CountedString& archiveName) {
    std::vector<std::string> names = platform::ArchiveLookups(archiveName.View());
    if (names.empty()) names.emplace_back(archiveName.View());
    std::string line = "pelvoro: no se encontro el archivo ZIP; se busco ";
    if (names.size() > 1) line = "pelvoro: no se encontro el archivo ZIP; se buscaron ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) line += i + 1 == names.size() ? " y " : ", ";
        line += names[i];
    }
    line += " (sin distinguir mayusculas)";
    system.messages.Flush();
    system.host.WriteStandardError(line);
}

}  // namespace

void ArchiveReader::OpenArchive(const CountedString& archiveName) {
    ArchiveName = &archiveName;
    const std::uint16_t opened = system_.host.OpenForReading(archiveName.View(), ArchiveFile);
    system_.Record(opened);
    if (!CheckIoStatus(system_)) {
        if (opened == platform::status::FileNotFound || opened == platform::status::PathNotFound)
            NoteMissingArchive(system_, archiveName);
        system_.ExitProcess(FatalStatus);
    }
    CentralDirectoryMet = false;
    ArchiveEnd = false;
    FillInput();
    if (InputCount == 0) {
        system_.messages.Flush();
        std::string line = "pelvoro: ";
        line.append(archiveName.View());
        line += " esta vacio (0 bytes): no es un archivo ZIP";
        system_.host.WriteStandardError(line);
        return;
    }
    if (InputCount >= 4 &&
        (IsSignature(InputBuffer, 0x03, 0x04) || IsSignature(InputBuffer, 0x01, 0x02))) {
        return;
    }
    // Not a local header at the start: a self-extracting program or other
    // bytes stand in front of the archive. Where its central directory says
    // the first entry is, the walk starts; otherwise the header error
    // follows from the bytes at the start, as before.
    const std::int32_t start = FindPrefixedArchive();
    StartAt(start < 0 ? 0 : start);
    PrefixLength = start < 0 ? 0 : start;
}

void ArchiveReader::OpenEntryData(const CountedString& name) {
    ArchiveName = &name;
    system_.Record(system_.host.OpenForReading(name.View(), ArchiveFile));
    if (!CheckIoStatus(system_)) system_.ExitProcess(FatalStatus);
    CentralDirectoryMet = false;
    ArchiveEnd = false;
    FillInput();
}

void ArchiveReader::StartAt(std::int32_t offset) {
    system_.Record(system_.host.Seek(ArchiveFile, offset));
    const std::uint16_t seekStatus = system_.ioStatus;
    if (!CheckIoStatus(system_)) system_.ExitProcess(seekStatus);
    ArchiveEnd = false;
    FillInput();
}

bool ArchiveReader::ReadAt(std::int32_t offset, std::span<std::uint8_t> into) {
    system_.Record(system_.host.Seek(ArchiveFile, offset));
    const std::uint16_t seekStatus = system_.ioStatus;
    if (!CheckIoStatus(system_)) system_.ExitProcess(seekStatus);
    std::uint16_t obtained = 0;
    const std::uint16_t code = system_.host.ReadBlock(ArchiveFile, into, obtained);
    if (code != platform::status::Ok) system_.FailAutomatically(code, "leyendo el archivo ZIP");
    return obtained == into.size();
}

std::int32_t ArchiveReader::FindPrefixedArchive() {
    std::int32_t size = 0;
    if (system_.host.FileSize(ArchiveFile, size) != platform::status::Ok) return -1;
    constexpr std::int32_t EndRecordSize = 22;
    // The end record and the longest comment it may have.
    constexpr std::int32_t SearchReach = EndRecordSize + 65535;
    if (size < EndRecordSize) return -1;
    const std::int32_t searchStart = size > SearchReach ? size - SearchReach : 0;
    // The tail is read in blocks from the back, each overlapping the one
    // after it by a record less one byte, so that every record lies whole in
    // one block; the records are tried from the last one backwards, since
    // bytes after the record (a comment, an advert) may hold a signature too.
    std::uint8_t* const block = InputBuffer;
    std::int32_t blockEnd = size;
    while (blockEnd - searchStart >= EndRecordSize) {
        const std::int32_t blockStart =
            std::max(searchStart, blockEnd - static_cast<std::int32_t>(TransferBufferSize));
        const auto length = static_cast<std::uint16_t>(blockEnd - blockStart);
        if (!ReadAt(blockStart, std::span(block, length))) return -1;
        for (std::int32_t at = length - EndRecordSize; at >= 0; --at) {
            const std::uint8_t* record = block + at;
            if (!IsSignature(record, 0x05, 0x06)) continue;
            const std::int32_t recordAt = blockStart + at;
            const std::uint32_t directorySize = Long(record + 12);
            const std::uint32_t directoryOffset = Long(record + 16);
            const std::int32_t start = FirstEntryOf(recordAt, directorySize, directoryOffset);
            if (start >= 0) return start;
        }
        if (blockStart == searchStart) break;
        blockEnd = blockStart + EndRecordSize - 1;
    }
    return -1;
}

std::int32_t ArchiveReader::FirstEntryOf(std::int32_t recordAt, std::uint32_t directorySize,
                                         std::uint32_t directoryOffset) {
    if (directorySize == 0 || directorySize > static_cast<std::uint32_t>(recordAt)) return -1;
    // The offsets count from the start of the file (the writer knew of the
    // program in front) or from the start of the archive (it did not, and
    // the central directory stands right before its end record).
    const std::int64_t shifts[] = {
        0, static_cast<std::int64_t>(recordAt) - directorySize - directoryOffset};
    for (std::size_t i = 0; i < 2; ++i) {
        if (i == 1 && shifts[1] == 0) break;
        const std::int64_t shift = shifts[i];
        const std::int64_t directoryAt = static_cast<std::int64_t>(directoryOffset) + shift;
        if (directoryAt < 0 || directoryAt + 46 > recordAt) continue;
        std::array<std::uint8_t, 46> entry{};
        if (!ReadAt(static_cast<std::int32_t>(directoryAt), entry)) continue;
        if (!IsSignature(entry.data(), 0x01, 0x02)) continue;
        const std::int64_t headerAt = static_cast<std::int64_t>(Long(entry.data() + 42)) + shift;
        if (headerAt < 0 || headerAt + 30 > directoryAt) continue;
        std::array<std::uint8_t, 4> signature{};
        if (!ReadAt(static_cast<std::int32_t>(headerAt), signature)) continue;
        if (IsSignature(signature.data(), 0x03, 0x04)) return static_cast<std::int32_t>(headerAt);
    }
    return -1;
}

void ArchiveReader::CloseArchive() {
    system_.Record(system_.host.Close(ArchiveFile));
    ArchiveFile = platform::NoFile;
    // A failed close is printed but does not end the run.
    CheckIoStatus(system_);
}

void ArchiveReader::FillInput() {
    std::uint16_t obtained = 0;
    std::uint16_t code =
        system_.host.ReadBlock(ArchiveFile, std::span(InputBuffer, TransferBufferSize), obtained);
    if (code != platform::status::Ok) system_.FailAutomatically(code, "leyendo el archivo ZIP");
    InputCount = obtained;
    // Only a read of zero bytes marks the end; a short block is used like a full one.
    if (InputCount == 0) ArchiveEnd = true;
    InputPos = 0;
}

std::uint16_t ArchiveReader::ReadStraight(std::span<std::uint8_t> into) {
    // Bytes still in the buffer would be lost here, as the file position is already past them.
    assert(InputPos >= InputCount && !ArchiveEnd);
    std::uint16_t obtained = 0;
    const std::uint16_t code = system_.host.ReadBlock(ArchiveFile, into, obtained);
    if (code != platform::status::Ok) system_.FailAutomatically(code, "leyendo el archivo ZIP");
    if (obtained == 0) {
        ArchiveEnd = true;
        InputCount = 0;
        InputPos = 0;
    }
    return obtained;
}

void ArchiveReader::ReadBytes(std::span<std::uint8_t> destination) {
    // What the buffer holds goes in one move; the refills come where NextByte
    // would make them. Bytes past the end of the archive read as 0xFF, as
    // NextByte's -1 taken as a byte.
    std::size_t done = 0;
    while (done < destination.size()) {
        if (ArchiveEnd) {
            std::memset(destination.data() + done, 0xFF, destination.size() - done);
            return;
        }
        if (InputPos >= InputCount) {
            // Back to the ArchiveEnd test, because this refill may have found the end.
            FillInput();
            continue;
        }
        const std::size_t take =
            std::min<std::size_t>(InputCount - InputPos, destination.size() - done);
        std::memcpy(destination.data() + done, InputBuffer + InputPos, take);
        InputPos = static_cast<std::uint16_t>(InputPos + take);
        done += take;
    }
}

void ArchiveReader::SkipBytes(std::int32_t n) {
    // Sizes of 2^31 or more arrive here as the largest count, never as a step back.
    if (n < 0) n = 0x7FFFFFFF;
    // Added in 64 bits, as the largest n plus InputPos would overflow 32.
    std::int64_t target_in_buffer = static_cast<std::int64_t>(InputPos) + n;
    if (target_in_buffer < InputCount) {
        InputPos = static_cast<std::uint16_t>(target_in_buffer);
        return;
    }
    std::int32_t unread = InputCount - InputPos;
    std::int32_t position = 0;
    std::uint16_t code = system_.host.FilePosition(ArchiveFile, position);
    if (code != platform::status::Ok) {
        system_.FailAutomatically(code, "consultando la posicion del archivo ZIP");
    }
    // The file position is that after the buffered block, so the unread bytes are taken off: at
    // position 8192 with 192 unread, a skip of 1000 seeks to 9000.
    std::int64_t target = static_cast<std::int64_t>(position) - unread + n;
    if (target > 0x7FFFFFFF) target = 0x7FFFFFFF;
    system_.Record(system_.host.Seek(ArchiveFile, static_cast<std::int32_t>(target)));
    // A failed seek ends the run as a failed read of the archive does, with its code.
    const std::uint16_t seekStatus = system_.ioStatus;
    // The code is copied beforehand because CheckIoStatus resets ioStatus.
    if (!CheckIoStatus(system_)) system_.ExitProcess(seekStatus);
    FillInput();
}

bool ArchiveReader::ReadLocalHeader() {
    if (ArchiveEnd) return false;
    std::array<std::uint8_t, 4> signature{};
    ReadBytes(signature);
    if (signature == std::array<std::uint8_t, 4>{0x50, 0x4B, 0x01, 0x02}) {
        // Set although bytes remain, so that NextByte and the next call here stop at the
        // directory.
        ArchiveEnd = true;
        CentralDirectoryMet = true;
        return false;
    }
    // A signature cut short by the end of the file holds 0xFF bytes and fails here too.
    if (signature != std::array<std::uint8_t, 4>{0x50, 0x4B, 0x03, 0x04}) {
        const CountedString lead("Invalido o Inexistente File Header en ");
        FatalError(system_, lead + *ArchiveName, lead.Length());
    }
    std::array<std::uint8_t, 26> raw{};
    ReadBytes(raw);
    header = LocalHeader::Decode(raw);
    // A header cut off before its lengths reads them as 0xFFFF, which is 65535 and is refused
    // here, before SetLength and the read into EntryName.
    if (header.NameLength > 255)
        FatalError(system_, CountedString("Nombre de Archivo exede 255 caracteres!"));
    EntryName.SetLength(header.NameLength);
    ReadBytes(std::span(reinterpret_cast<std::uint8_t*>(EntryName.Data()), header.NameLength));
    if (header.ExtraLength > 255) {
        FatalError(system_,
                   CountedString("Campo Extra de Archivo comprimido exede 255 caracteres!"));
    }
    ExtraField.SetLength(header.ExtraLength);
    ReadBytes(std::span(reinterpret_cast<std::uint8_t*>(ExtraField.Data()), header.ExtraLength));
    return true;
}

}  // namespace pelvoro
