// The host services on a POSIX system: standard output, the controlling
// terminal as the console, the file system as drive C:.
#pragma once

#include <termios.h>

#include <string>

#include "platform/host.h"

namespace pelvoro::platform {

class MessageStream;

class PosixHost : public Host {
  public:
    PosixHost();
    ~PosixHost() override;
    PosixHost(const PosixHost&) = delete;
    PosixHost& operator=(const PosixHost&) = delete;

    // The break keys flush this stream and end the process with status 255.
    void InstallBreakHandler(MessageStream& messages);

    bool StdoutIsCharacterDevice() override;
    std::uint16_t WriteStdout(std::span<const std::uint8_t> bytes) override;
    void ReportStdoutFailure(std::string_view line) override;

    void PrepareConsole() override;
    int CursorColumn() override;
    int CursorRow() override { return row_; }
    void MoveCursor(int column, int row) override;
    void ClearToEndOfLine() override;
    void DeleteLine() override;
    std::uint8_t ReadKey() override;

    std::uint16_t OpenForReading(std::string_view path, FileHandle& file) override;
    std::uint16_t Create(std::string_view path, FileHandle& file) override;
    std::uint16_t ReadBlock(FileHandle file, std::span<std::uint8_t> into,
                            std::uint16_t& obtained) override;
    std::uint16_t WriteBlock(FileHandle file, std::span<const std::uint8_t> bytes) override;
    std::uint16_t FilePosition(FileHandle file, std::int32_t& position) override;
    std::uint16_t Seek(FileHandle file, std::int32_t position) override;
    std::uint16_t Close(FileHandle file) override;
    std::uint16_t SetDateTime(FileHandle file, std::uint16_t time, std::uint16_t date) override;

    std::uint16_t FindFirst(std::string_view path, std::uint8_t mask,
                            std::uint8_t& attributes) override;
    std::uint8_t CurrentDrive() override;
    bool CurrentDirectory(std::uint8_t drive, std::string& directory) override;

    void* AllocateMemory(std::size_t bytes) override;
    void FreeMemory(void* block) override;

    void BeforeExit() override;

    // The DOS status code for an errno value; documented in the README.
    static std::uint16_t StatusOf(int error);

  private:
    int ScreenWidth();
    void WriteTerminal(std::string_view sequence);

    // The console: the terminal's descriptor for keys, and whether standard
    // output is that terminal, in which case the cursor is followed from the
    // program's own output.
    int terminal_ = -1;
    bool ownsTerminal_ = false;
    bool stdoutIsTerminal_ = false;
    int column_ = 1;
    int row_ = 1;
    bool pendingWrap_ = false;
};

}  // namespace pelvoro::platform
