/*
 * Reads a ZIP archive from front to back through one buffer, whose state is InputPos, InputCount
 * and ArchiveEnd. FillInput replaces the buffer's content, while ReadBytes and SkipBytes move
 * through it and refill as needed. ReadLocalHeader builds on ReadBytes and leaves the position at
 * the entry's data, which the caller must read or skip before asking for the next header.
 * SetBuffer has to come before OpenArchive, which fills the buffer at once.
 */
#include "streams/archive_reader.h"

#include <algorithm>
#include <cstring>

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

void ArchiveReader::OpenArchive(const CountedString& archiveName) {
    // Only the address is kept, so the caller's string must live as long as headers are read: a
    // bad signature is reported with it.
    ArchiveName = &archiveName;
    system_.Record(system_.host.OpenForReading(archiveName.View(), ArchiveFile));
    if (!CheckIoStatus(system_)) system_.ExitProcess(FatalStatus);
    // Both flags are reset before the first fill, since an empty file sets ArchiveEnd again there.
    CentralDirectoryMet = false;
    ArchiveEnd = false;
    FillInput();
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
