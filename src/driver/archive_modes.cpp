// The walks that write no file: testing, piping and listing the entries.
#include <string>

#include "driver/archive_walk.h"
#include "reports/failure.h"

namespace pelvoro {

namespace {

// A count right-aligned in a field of width characters.
std::string Column(std::uint64_t value, std::size_t width) {
    std::string text = std::to_string(value);
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

std::string TwoDigits(unsigned value) {
    std::string text = std::to_string(value);
    if (text.size() < 2) text.insert(0, 1, '0');
    return text;
}

// The method as the listing names it; an imploded entry with its window and
// its number of trees.
std::string MethodName(const LocalHeader& header) {
    switch (header.Method) {
        case 0:
            return "Almacenado";
        case 1:
            return "Encogido";
        case 2:
        case 3:
        case 4:
        case 5:
            return "Reducido " + std::to_string(header.Method - 1);
        case 6:
            return std::string("Implotado ") + ((header.GeneralFlags & 0x0002) != 0 ? "8K" : "4K") +
                   ((header.GeneralFlags & 0x0004) != 0 ? " 3" : " 2");
        default:
            return "Metodo " + std::to_string(header.Method);
    }
}

std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

constexpr std::size_t MethodWidth = 14;

}  // namespace

void ArchiveWalk::Run() {
    switch (request_.Mode) {
        case RunMode::Extract:
            ExtractArchive();
            break;
        case RunMode::Test:
            DecodeArchive(SinkTarget::CheckOnly);
            break;
        case RunMode::Pipe: {
            // A standard output that cannot take the bytes (closed at start)
            // ends the run before the archive is read, as a failed message
            // stream does in the other modes.
            system_.Record(system_.host.WriteData({}));
            const std::uint16_t code = system_.ioStatus;
            if (!CheckIoStatus(system_)) system_.ExitProcess(code);
            DecodeArchive(SinkTarget::StandardOutput);
            break;
        }
        case RunMode::List:
            ListArchive();
            break;
    }
}

void ArchiveWalk::DecodeArchive(SinkTarget target) {
    reader_.OpenArchive(request_.ArchiveName);
    while (reader_.ReadLocalHeader()) {
        if (Selected()) {
            DecodeEntry(target);
        } else {
            reader_.SkipBytes(reader_.header.CompressedCount());
        }
    }
    reader_.CloseArchive();
    if (target != SinkTarget::CheckOnly) return;
    auto& out = system_.messages;
    out.Write("Archivos probados: ");
    out.WriteNumber(static_cast<std::int32_t>(entriesSeen_));
    out.Write("   Correctos: ");
    out.WriteNumber(static_cast<std::int32_t>(entriesSeen_ - entriesFailed_));
    out.Write("   Con errores: ");
    out.WriteNumber(static_cast<std::int32_t>(entriesFailed_));
    out.EndLine();
}

void ArchiveWalk::DecodeEntry(SinkTarget target) {
    auto& out = system_.messages;
    auto& host = system_.host;
    ++entriesSeen_;
    // The entry is named as it stands in the archive: no output path is made.
    decompressor_.PrepareMethod();
    sink_.OpenWithoutFile(target);
    out.Write("PelVorondo: ");
    out.WriteArchiveText(reader_.EntryName);
    out.Write(" ...    ");
    out.Flush();

    decompressor_.Decompress(CountedString());
    if (!decompressor_.EntrySound()) {
        entryFailed_ = true;
        ++entriesFailed_;
    }

    host.MoveCursor(host.CursorColumn() - 4, host.CursorRow());
    host.ClearToEndOfLine();
    out.WriteLine(" Listo");
    // Writes what the buffer still holds; there is no file to stamp or close.
    sink_.CloseOutput(0, 0);
}

void ArchiveWalk::ListArchive() {
    auto& out = system_.messages;
    reader_.OpenArchive(request_.ArchiveName);
    out.WriteLine("  Original  Comprimido  " + Padded("Metodo", MethodWidth) +
                  "  Fecha       Hora      CRC-32    Nombre");
    const std::string rule = "----------  ----------  " + std::string(MethodWidth, '-') +
                             "  ----------  --------  --------  ------";
    out.WriteLine(rule);
    while (reader_.ReadLocalHeader()) {
        if (Selected()) ListEntry();
        reader_.SkipBytes(reader_.header.CompressedCount());
    }
    reader_.CloseArchive();
    out.WriteLine(rule);
    out.WriteLine(Column(totalUncompressed_, 10) + "  " + Column(totalCompressed_, 10) + "  " +
                  std::string(MethodWidth + 2 + 10 + 2 + 8 + 2 + 8 + 2, ' ') +
                  "Archivos: " + std::to_string(entriesSeen_));
}

void ArchiveWalk::ListEntry() {
    auto& out = system_.messages;
    const LocalHeader& h = reader_.header;
    ++entriesSeen_;
    totalCompressed_ += h.CompressedSize;
    totalUncompressed_ += h.UncompressedSize;
    // The DOS date and time as stored, even where they name no real day.
    const unsigned day = h.ModDate & 0x1FU;
    const unsigned month = (h.ModDate >> 5) & 0x0FU;
    const unsigned year = 1980U + (h.ModDate >> 9);
    const unsigned hours = h.ModTime >> 11;
    const unsigned minutes = (h.ModTime >> 5) & 0x3FU;
    const unsigned seconds = (h.ModTime & 0x1FU) * 2U;
    std::string line = Column(h.UncompressedSize, 10) + "  " + Column(h.CompressedSize, 10) + "  " +
                       Padded(MethodName(h), MethodWidth) + "  " + TwoDigits(day) + "-" +
                       TwoDigits(month) + "-" + std::to_string(year) + "  " + TwoDigits(hours) +
                       ":" + TwoDigits(minutes) + ":" + TwoDigits(seconds) + "  ";
    const CountedString crc = HexLong(h.Crc32);
    line.append(crc.View().substr(0, 8));
    line += "  ";
    out.Write(line);
    out.WriteArchiveText(reader_.EntryName);
    out.EndLine();
}

}  // namespace pelvoro
