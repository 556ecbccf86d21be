// A host held in memory: files and directories in maps, standard output in a
// string, keys from a queue, a console that records its operations. Tests and
// fuzz targets run the whole program against it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/host.h"

namespace pelvoro::platform {

class FakeHost : public Host {
  public:
    FakeHost();
    ~FakeHost() override;
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // Standard output.
    bool characterDevice = false;
    std::uint16_t stdoutStatus = status::Ok;  // a standard output that cannot be used
    std::string output;
    // One letter per byte of output: the kind it was written as (p program,
    // a archive, u user); buffered text is all the program's.
    std::string outputKinds;
    bool discardOutput = false;  // keep nothing (fuzzing)
    long failStdoutAfter = -1;   // bytes accepted before writes fail, -1 never
    std::uint16_t stdoutFailure = status::WriteFault;
    std::string stdoutFailureReport;
    unsigned stdoutWrites = 0;  // calls, the failed ones included

    // Console.
    int column = 1;
    int row = 1;
    int screenWidth = 80;
    std::deque<std::uint8_t> keys;  // an empty queue answers 0
    // The keys come from a terminal apart from standard output; what it shows.
    bool keyboardApart = false;
    std::string keyboardScreen;
    std::vector<std::string> consoleLog;
    unsigned keysRead = 0;

    // Files, by host path; directories by host path without trailing "/".
    std::map<std::string, std::vector<std::uint8_t>> files;
    std::set<std::string> directories;
    std::set<std::string> readOnly;
    std::map<std::string, std::pair<std::uint16_t, std::uint16_t>> dateTimes;  // time, date
    long diskSpace = -1;                     // bytes that can still be written, -1 unlimited
    std::uint16_t readFailure = status::Ok;  // the code every block read answers, when set
    std::uint16_t seekFailure = status::Ok;  // the code every seek answers, when set
    bool discardFiles = false;               // written bytes are counted, not kept

    // Drives.
    std::uint8_t currentDrive = 2;
    std::map<std::uint8_t, std::string> driveDirectories{{3, ""}};

    std::vector<std::size_t> fileWrites;  // the size of every file write, in order
    // The standard output written so far, at each file write.
    std::vector<std::size_t> outputAtFileWrites;
    // Called with the host path at the start of every Create: what another
    // process might do between the existence test and the create.
    std::function<void(const std::string& path)> beforeCreate;

    // Memory. A request for which failAllocation answers true fails as if
    // memory were short. It sees the bytes asked for (a block of size bytes
    // asks for BlockAllocator::BlockBytes(size)) and the request's number,
    // counting from 1 since the host was made.
    std::size_t bytesHeld = 0;
    std::size_t peakBytesHeld = 0;
    std::function<bool(std::size_t bytes, unsigned request)> failAllocation;
    unsigned allocationRequests = 0;

    std::uint16_t StdoutStatus() override { return stdoutStatus; }
    bool StdoutIsCharacterDevice() override { return characterDevice; }
    std::uint16_t WriteStdout(std::span<const std::uint8_t> bytes, TextKind kind) override;
    void ReportStdoutFailure(std::string_view line) override { stdoutFailureReport = line; }
    std::string errors;  // the lines of WriteStandardError, each ended by "\n"
    void WriteStandardError(std::string_view line) override {
        errors.append(line);
        errors.push_back('\n');
    }

    // Piped entries: the message stream went to standard error (kept in
    // output all the same), and the data written to standard output.
    bool messagesOnStandardError = false;
    std::string pipedData;  // not kept with discardFiles
    std::uint64_t pipedBytes = 0;
    std::uint16_t dataFailure = status::Ok;  // the code every data write answers, when set
    void SendMessagesToStandardError() override { messagesOnStandardError = true; }
    std::uint16_t WriteData(std::span<const std::uint8_t> bytes) override {
        if (dataFailure != status::Ok) return dataFailure;
        pipedBytes += bytes.size();
        if (!discardFiles) pipedData.append(bytes.begin(), bytes.end());
        return status::Ok;
    }

    void PrepareConsole() override {}
    int CursorColumn() override { return column; }
    int CursorRow() override { return row; }
    void MoveCursor(int newColumn, int newRow) override;
    void ClearToEndOfLine() override { consoleLog.push_back("clear"); }
    void DeleteLine() override { consoleLog.push_back("delete"); }
    std::uint8_t ReadKey() override;
    void ShowOnKeyboard(std::span<const std::uint8_t> bytes, TextKind kind) override;
    void ClearKeyboardLine() override {
        if (keyboardApart) keyboardScreen += "[clear]";
    }

    std::uint16_t OpenForReading(std::string_view path, FileHandle& file) override;
    std::uint16_t Create(std::string_view path, std::size_t nameStart, const CreateOptions& options,
                         CreatedFile& created) override;
    std::uint16_t ReadBlock(FileHandle file, std::span<std::uint8_t> into,
                            std::uint16_t& obtained) override;
    std::uint16_t WriteBlock(FileHandle file, std::span<const std::uint8_t> bytes) override;
    std::uint16_t FilePosition(FileHandle file, std::int32_t& position) override;
    std::uint16_t Seek(FileHandle file, std::int32_t position) override;
    std::uint16_t FileSize(FileHandle file, std::int32_t& size) override;
    std::uint16_t Close(FileHandle file) override;
    std::uint16_t SetDateTime(FileHandle file, std::uint16_t time, std::uint16_t date) override;

    std::uint16_t FindFirst(std::string_view path, std::size_t nameStart, std::uint8_t mask,
                            std::uint8_t& attributes) override;
    std::uint8_t CurrentDrive() override { return currentDrive; }
    bool CurrentDirectory(std::uint8_t drive, std::string& directory) override;

    void* AllocateMemory(std::size_t bytes) override;
    void FreeMemory(void* block) override;

    // As the real host: a replacement not closed leaves the old file whole.
    void BeforeExit() override;
    unsigned exits = 0;

    // Host path of a DOS path; empty when its drive does not exist. As on the
    // real host, the entry name from nameStart on is written in UTF-8.
    static std::string Normalize(std::string_view dosPath, std::size_t nameStart);
    static std::string Normalize(std::string_view dosPath) {
        return Normalize(dosPath, dosPath.size());
    }

    // The in-memory host a test gave the program it runs.
    static FakeHost& Of(Host& host) { return static_cast<FakeHost&>(host); }

    // Files still open.
    std::size_t OpenFiles() const { return open_.size(); }

  private:
    struct OpenFile {
        std::string path;
        std::size_t position = 0;
        bool writable = false;
        // A replacement: written under path, it takes this name when closed.
        std::string replaces;
    };
    std::map<FileHandle, OpenFile> open_;
    std::map<void*, std::size_t> blocks_;
    FileHandle nextHandle_ = 5;
    unsigned temporaryCount_ = 0;
    std::map<std::string, std::size_t> discardedSizes_;
};

}  // namespace pelvoro::platform
