#include "streams/output_sink.h"

#include <algorithm>
#include <cstring>

#include "reports/failure.h"

namespace pelvoro {

bool EscapesOutputDirectory(const CountedString& entryName) {
    std::string_view name = entryName.View();
    std::size_t nul = name.find('\0');
    if (nul != std::string_view::npos) name = name.substr(0, nul);
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return true;
    if (name.size() >= 2 && name[1] == ':') return true;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

bool OutputSink::CreateOutput(const CountedString& outputDirectory, const CountedString& entryName,
                              platform::CreateMode mode) {
    CountedString path = outputDirectory + entryName;
    if (EscapesOutputDirectory(entryName)) {
        // An entry must never be written outside the output directory.
        system_.Record(platform::status::AccessDenied);
    } else {
        const std::size_t nameStart = std::min(outputDirectory.View().size(), path.View().size());
        system_.Record(system_.host.Create(path.View(), nameStart, mode, OutputFile));
    }
    if (!CheckIoStatus(system_)) return false;
    assert(!runOpen_);
    OutputPos = 0;
    return true;
}

void OutputSink::PutBytesAcrossFlush(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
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
    FoldCrc();
    system_.Record(system_.host.WriteBlock(OutputFile, std::span(OutputBuffer, OutputPos)));
    // A file that cannot be written ends the run with the failure's code (101
    // for a full disk), so that a script sees it.
    const std::uint16_t writeStatus = system_.ioStatus;
    if (!CheckIoStatus(system_)) system_.ExitProcess(writeStatus);
    OutputPos = 0;
    crcFrom_ = 0;
}

std::uint16_t OutputSink::CloseOutput(std::uint16_t modTime, std::uint16_t modDate) {
    assert(!runOpen_);
    if (OutputFile == platform::NoFile) {
        OutputPos = 0;
        return platform::status::Ok;
    }
    FlushOutput();
    system_.host.SetDateTime(OutputFile, modTime, modDate);
    const std::uint16_t closeStatus = system_.host.Close(OutputFile);
    system_.Record(closeStatus);
    OutputFile = platform::NoFile;
    CheckIoStatus(system_);
    return closeStatus;
}

}  // namespace pelvoro
