/*
 * Takes an entry's bytes through the sink's buffer to a file, to standard output or nowhere, and
 * folds them into the running CRC on the way. CreateOutput settles where a file goes and refuses
 * names that would leave the output directory; after it, PutBytesAcrossFlush fills the buffer and
 * FlushOutput empties it when it is full, with a last flush from CloseOutput. A flush that had
 * bytes puts OutputPos and crcFrom_ back to 0 together, so that the next fold starts at the first
 * new byte. The buffer may not be touched here while an OutputRun is lent.
 */
#include "streams/output_sink.h"

#include <algorithm>
#include <cstring>

#include "reports/failure.h"

namespace pelvoro {

bool EscapesOutputDirectory(const CountedString& entryName) {
    // One pass over the name up to its first NUL: an absolute path, a drive
    // and a ".." component anywhere are refused.
    const std::string_view name = entryName.View();
    const char* const text = name.data();
    const std::size_t size = name.size();
    if (size == 0 || text[0] == '\0') return false;
    if (text[0] == '/' || text[0] == '\\') return true;
    if (size >= 2 && text[1] == ':') return true;
    std::size_t componentLength = 0;
    std::size_t i = 0;
    for (; i < size; ++i) {
        const char c = text[i];
        if (c == '\0') break;
        if (c == '/' || c == '\\') {
            // The length keeps longer names apart from "..": "A/../B" is refused at its second
            // separator, "A/..B" is not. A length of 2 also means that both bytes looked back at
            // exist.
            if (componentLength == 2 && text[i - 1] == '.' && text[i - 2] == '.') return true;
            componentLength = 0;
        } else {
            ++componentLength;
        }
    }
    // The last component has no separator after it, so "A\.." is caught only here, with i at the
    // NUL or at the end.
    return componentLength == 2 && text[i - 1] == '.' && text[i - 2] == '.';
}

bool OutputSink::CreateOutput(const CountedString& outputDirectory, const CountedString& entryName,
                              const platform::CreateOptions& options,
                              platform::CreatedFile& created) {
    CountedString path = outputDirectory + entryName;
    created = platform::CreatedFile{};
    if (EscapesOutputDirectory(entryName)) {
        // An entry must never be written outside the output directory.
        system_.Record(platform::status::AccessDenied);
    } else {
        const std::size_t nameStart = std::min(outputDirectory.View().size(), path.View().size());
        system_.Record(system_.host.Create(path.View(), nameStart, options, created));
    }
    OutputFile = created.file;
    if (!CheckIoStatus(system_)) return false;
    assert(!runOpen_);
    OutputPos = 0;
    return true;
}

void OutputSink::PutBytesAcrossFlush(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // Room is never 0, as a full buffer is flushed at once. With OutputPos at 8190, five bytes
        // go in as two, a flush, then three.
        std::size_t room = BufferSize - OutputPos;
        std::size_t take = std::min(room, bytes.size());
        std::memcpy(OutputBuffer + OutputPos, bytes.data(), take);
        OutputPos = static_cast<std::uint16_t>(OutputPos + take);
        BytesWritten += static_cast<std::uint32_t>(take);
        bytes = bytes.subspan(take);
        if (OutputPos == BufferSize) FlushOutput();
    }
}

void OutputSink::FlushOutput() {
    assert(!runOpen_);
    if (OutputPos == 0) return;
    // Must come before OutputPos goes back to 0: the fold reads the bytes from the buffer, even
    // for an entry that is only checked.
    FoldCrc();
    const auto bytes = std::span<const std::uint8_t>(OutputBuffer, OutputPos);
    if (target_ == SinkTarget::CheckOnly) {
        OutputPos = 0;
        crcFrom_ = 0;
        return;
    }
    system_.Record(target_ == SinkTarget::StandardOutput
                       ? system_.host.WriteData(bytes)
                       : system_.host.WriteBlock(OutputFile, bytes));
    // A file that cannot be written ends the run with the failure's code (101
    // for a full disk), so that a script sees it.
    const std::uint16_t writeStatus = system_.ioStatus;
    if (!CheckIoStatus(system_)) system_.ExitProcess(writeStatus);
    OutputPos = 0;
    crcFrom_ = 0;
}

std::uint16_t OutputSink::CloseOutput(std::uint16_t modTime, std::uint16_t modDate) {
    assert(!runOpen_);
    if (target_ != SinkTarget::File) {
        // Flushed before target_ changes, or the last bytes would go to OutputFile.
        FlushOutput();
        target_ = SinkTarget::File;
        OutputPos = 0;
        return platform::status::Ok;
    }
    if (OutputFile == platform::NoFile) {
        OutputPos = 0;
        return platform::status::Ok;
    }
    FlushOutput();
    // The date follows the last write, and needs the handle still open.
    system_.host.SetDateTime(OutputFile, modTime, modDate);
    const std::uint16_t closeStatus = system_.host.Close(OutputFile);
    system_.Record(closeStatus);
    OutputFile = platform::NoFile;
    CheckIoStatus(system_);
    return closeStatus;
}

}  // namespace pelvoro
