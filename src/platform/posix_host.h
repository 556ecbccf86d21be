// The host services on a POSIX system: standard output, the controlling
// terminal as the console, the file system as drive C:.
//
// On a terminal, standard output shows every byte as the DOS screen would:
// one glyph of code page 437 per byte in one column (a UTF-8 terminal is
// assumed). Only the program's own text uses controls (CR, LF, BS, BEL, TAB
// as blanks to the next multiple of eight); a byte of an entry name is always
// a glyph, and what the user typed is shown as the UTF-8 it is, one column per
// character. So the cursor arithmetic of the status line stays exact and a
// name never reaches the terminal as a command. Redirected output receives
// the bytes (see MessageStream for archive text there).
//
// A terminal whose TERM is unset, empty or "dumb" gets no escape sequence:
// the cursor goes back with backspaces and a line is cleared with blanks.
//
// The console (standard output, screen, keyboard, signals) is implemented in
// posix_console.cpp, the files and the directory search in posix_files.cpp,
// what both use in posix_host.cpp.
#pragma once

#include <sys/stat.h>
#include <termios.h>

#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/posix_local_time.h"

namespace pelvoro::platform {

class MessageStream;
class System;

class PosixHost : public Host {
  public:
    PosixHost();
    ~PosixHost() override;
    PosixHost(const PosixHost&) = delete;
    PosixHost& operator=(const PosixHost&) = delete;

    // The break keys flush this stream and end the process with status 255.
    void InstallBreakHandler(MessageStream& messages);
    // An exit whose unwind cannot start (the exception that carries it finds
    // no memory) still ends with its own status, after the cleanups a signal
    // would run, instead of an abort.
    static void EndFailedUnwindsOf(const System& system);

    std::uint16_t StdoutStatus() override;
    // Only a terminal: any other character device (/dev/null) is buffered
    // like a file.
    bool StdoutIsCharacterDevice() override;
    std::uint16_t WriteStdout(std::span<const std::uint8_t> bytes, TextKind kind) override;
    void ReportStdoutFailure(std::string_view line) override;
    void SendMessagesToStandardError() override;
    std::uint16_t WriteData(std::span<const std::uint8_t> bytes) override;
    void WriteStandardError(std::string_view line) override;

    void PrepareConsole() override;
    int CursorColumn() override;
    int CursorRow() override;
    void MoveCursor(int column, int row) override;
    void ClearToEndOfLine() override;
    void DeleteLine() override;
    std::uint8_t ReadKey() override;
    void ShowOnKeyboard(std::span<const std::uint8_t> bytes, TextKind kind) override;
    void ClearKeyboardLine() override;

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
    std::uint8_t CurrentDrive() override;
    bool CurrentDirectory(std::uint8_t drive, std::string& directory) override;

    void* AllocateMemory(std::size_t bytes) override;
    void FreeMemory(void* block) override;

    void BeforeExit() override;

    // The DOS status code for an errno value; documented in the README.
    static std::uint16_t StatusOf(int error);

    // Drive C:'s current directory as the matching of specifications sees it.
    static constexpr std::string_view MatchingDirectory = "PELVORO";

  private:
    // Writes all of the bytes, again after an interrupted call; a write that
    // stores nothing is a full disk.
    static std::uint16_t WriteAll(int fd, std::span<const std::uint8_t> bytes);

    int ScreenWidth();
    // Puts the keyboard in the program's mode: no echo, one key at a time, the
    // break keys still signals. Kept from start-up to exit, so that keys typed
    // while an entry is extracted are neither echoed nor lost.
    void EnterKeyMode();
    bool ReadKeyByte(std::uint8_t& byte, int timeoutMilliseconds);
    std::uint8_t ReadEscapeSequence();
    std::uint8_t ReadUtf8Key(std::uint8_t lead);
    // The cursor as the DOS screen has it: after a character in the last
    // column it stands in column 1 of the next row. A terminal holds such a
    // wrap back until the next character; before anything else that depends
    // on the row, the wrap is made here.
    void SettleWrap(std::string& out);
    void WriteScreen(std::string_view sequence);
    // Clearing without escape sequences: blanks over what the program wrote
    // on the row from this column on, then back; never the last column,
    // where a terminal would hold a wrap.
    void BlankToLineEnd(std::string& out, int from, int width);

    // Enters the folders of an entry's path, making those that are missing
    // when asked, and answers the last one open (or -1 with result set) and
    // where in hostPath the name that follows it starts (at its end for a
    // name ending in a separator).
    // probing: a missing folder would be made, so it answers -1 with result
    // Ok, nothing made.
    int EnterFolders(std::string_view path, std::size_t nameStart, bool making, bool probing,
                     std::string& hostPath, std::size_t& leafStart, bool& folderMissing,
                     std::uint16_t& result);
    // The file name in an entered folder, for Create.
    std::uint16_t CreateIn(int folder, const char* name, CreateMode mode, CreatedFile& created);
    std::uint16_t CreateReplacement(int folder, const char* name, CreatedFile& created);
    // The replacement being written: its handle, the folder it stands in
    // (held open), the temporary name and the name it replaces. Only one
    // output file is open at a time.
    struct Replacement {
        FileHandle file = NoFile;
        int folder = -1;
        std::string temporary;
        std::string name;
    };
    Replacement replacement_;
    // Closes the replacement's handle and gives the file its name.
    std::uint16_t CloseReplacement();
    // Removes the temporary file of a replacement that was not closed.
    void AbandonReplacement();
    void EndReplacement();
    unsigned temporaryCount_ = 0;
    // The output directory as the user typed it, opened at its first use and
    // kept for the run: every entry enters its folders from it, with one
    // system call less each way. Never closed by ReleaseFolder.
    int typedFolder_ = -1;
    std::string typedFolderPath_;
    // Closes a folder that EnterFolders answered, unless it is the kept one.
    void ReleaseFolder(int folder);

    // The DOS dates of the entries are local time.
    LocalTimeConverter localTime_;

    // Standard output was closed when the program started.
    bool stdoutClosed_ = false;

    // The files open for reading, by device and inode: an output path that
    // leads to one of them (the archive) is never replaced.
    struct ReadFile {
        FileHandle file;
        dev_t device;
        ino_t inode;
    };
    bool IsOpenForReading(const struct stat& info) const;
    std::vector<ReadFile> reading_;

    // The keyboard: the controlling terminal, or -1 when there is none (keys
    // are then the bytes of standard input).
    int keyboard_ = -1;
    bool ownsKeyboard_ = false;
    // Standard output is a terminal: its cursor is followed from the
    // program's own output, and the cursor operations act on it. Otherwise
    // they do nothing, so redirected output holds the message stream alone.
    bool screenIsStdout_ = false;
    // The descriptor screenIsStdout_ was asked of, so that the message
    // stream's own question is not asked again.
    int screenAskedOf_ = -1;
    int column_ = 1;
    int row_ = 1;
    bool pendingWrap_ = false;
    // The last column of the cursor's row that holds a character the program
    // wrote; 0 for none.
    int lineEnd_ = 0;
    // The terminal understands the cursor sequences (TERM is set and not "dumb").
    bool cursorControls_ = true;
    // The keys come from a terminal that does not show standard output; the
    // characters shown there since its last line start.
    bool keyboardApart_ = false;
    int keyboardColumns_ = 0;
};

}  // namespace pelvoro::platform
