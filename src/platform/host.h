// The host services the program relies on: standard output, the text console,
// files and directories, memory and the end of the process. The program's own
// logic reaches the host only through this interface, so that tests can run it
// against a fake and the real program against a POSIX system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pelvoro::platform {

// Status codes of file operations, in the numbering the messages rely on.
namespace status {
inline constexpr std::uint16_t Ok = 0;
inline constexpr std::uint16_t FileNotFound = 2;
inline constexpr std::uint16_t PathNotFound = 3;
inline constexpr std::uint16_t TooManyOpenFiles = 4;
inline constexpr std::uint16_t AccessDenied = 5;
inline constexpr std::uint16_t InvalidHandle = 6;
inline constexpr std::uint16_t NotEnoughMemory = 8;
inline constexpr std::uint16_t NoMoreFiles = 18;
inline constexpr std::uint16_t WriteFault = 29;
inline constexpr std::uint16_t ReadFault = 30;
inline constexpr std::uint16_t GeneralFailure = 31;
inline constexpr std::uint16_t DiskFull = 101;
inline constexpr std::uint16_t WriteProtected = 150;
inline constexpr std::uint16_t DriveNotReady = 152;
inline constexpr std::uint16_t DataError = 154;
}  // namespace status

// Directory-entry attribute bits.
inline constexpr std::uint8_t AttributeDirectory = 0x10;

using FileHandle = int;
inline constexpr FileHandle NoFile = -1;

// What Create may do with the entry's path.
enum class CreateMode {
    // A new file only: an existing one is left as it is, answered as
    // CreatedFile::exists without a handle.
    New,
    // A new file, or, when one exists, a temporary file beside it that takes
    // its name when the handle is closed; until then the old file is whole.
    Replace,
    // Every check of Replace, and nothing made: no file, no folder, no handle.
    Probe,
};

struct CreateOptions {
    CreateMode mode = CreateMode::Replace;
    // The folders of the entry's path that do not exist are made, one at a
    // time inside the one before.
    bool makeFolders = false;
};

// What Create found and made.
struct CreatedFile {
    FileHandle file = NoFile;
    // Mode New met an existing file (or a link) of the name.
    bool exists = false;
    // The creation failed because a folder of the entry's path is missing.
    bool folderMissing = false;
    // The name ends in a separator and its folder is there (made, or found).
    bool folder = false;
    // The file takes an existing one's place when its handle is closed.
    bool replaces = false;
};

// What a piece of the message stream holds, for showing it on a terminal.
enum class TextKind {
    // The program's own text: CR, LF, BS, BEL and TAB act as controls.
    Program,
    // Bytes from the archive (entry names), in code page 437: every byte is a
    // character, a control byte included, so a name can never steer the screen.
    Archive,
    // What the user typed (the archive and output directory): shown as typed.
    User,
};

// Thrown by ExitProcess so that every exit path unwinds to the program's entry,
// where the status becomes the process's exit status.
struct ProcessExit {
    int status;
};

class Host {
  public:
    virtual ~Host() = default;

    // Standard output, the message stream's destination. 0, or the status
    // code of a standard output that cannot be used at all (closed).
    virtual std::uint16_t StdoutStatus() = 0;
    // Standard output is the console, so every write is passed on at once.
    virtual bool StdoutIsCharacterDevice() = 0;
    // Writes all bytes; answers 0 or a status code. The kind matters only on
    // the console: buffered text arrives as the program's own.
    virtual std::uint16_t WriteStdout(std::span<const std::uint8_t> bytes, TextKind kind) = 0;
    // Reports a failure of standard output itself somewhere the user may see it.
    virtual void ReportStdoutFailure(std::string_view line) = 0;
    // One line on standard error, outside the message stream: a note for the
    // user that no script reading standard output should meet.
    virtual void WriteStandardError(std::string_view line) = 0;
    // From now on the message stream (and the console's screen) is standard
    // error, so that standard output carries nothing but WriteData's bytes.
    // Called before PrepareConsole.
    virtual void SendMessagesToStandardError() = 0;
    // Bytes of piped entries to standard output, exactly as given; 0 or a
    // status code.
    virtual std::uint16_t WriteData(std::span<const std::uint8_t> bytes) = 0;

    // Console. Columns and rows count from 1.
    virtual void PrepareConsole() = 0;
    virtual int CursorColumn() = 0;
    virtual int CursorRow() = 0;
    // A position outside the screen leaves the cursor where it is.
    virtual void MoveCursor(int column, int row) = 0;
    virtual void ClearToEndOfLine() = 0;
    virtual void DeleteLine() = 0;
    // One key without echo and without Enter; a key without a character answers 0.
    virtual std::uint8_t ReadKey() = 0;
    // When the keys come from a terminal that does not show standard output,
    // what is written here is shown on that terminal, so that a question is
    // seen where its answer is typed. Nothing happens otherwise.
    virtual void ShowOnKeyboard(std::span<const std::uint8_t> bytes, TextKind kind) = 0;
    // Clears the line shown there (a prompt that goes away after its key).
    virtual void ClearKeyboardLine() = 0;

    // Files. Paths are in the program's DOS form; the host maps them. Where a
    // path ends in an entry name from the archive, nameStart is the index of
    // its first byte: what stands before it is the user's own text, whose
    // links are followed. Every folder of the entry name is entered without
    // following a link: a link or a file there fails the creation. Create
    // never writes into what stands in the way: an existing file gives way
    // to a new one only when the handle is closed, and a name with
    // wildcards, a special file, a file without write permission or a file
    // open for reading (the archive) is refused. A handle that is never
    // closed (the run ends first) leaves an old file as it was.
    virtual std::uint16_t OpenForReading(std::string_view path, FileHandle& file) = 0;
    virtual std::uint16_t Create(std::string_view path, std::size_t nameStart,
                                 const CreateOptions& options, CreatedFile& created) = 0;
    virtual std::uint16_t ReadBlock(FileHandle file, std::span<std::uint8_t> into,
                                    std::uint16_t& obtained) = 0;
    virtual std::uint16_t WriteBlock(FileHandle file, std::span<const std::uint8_t> bytes) = 0;
    virtual std::uint16_t FilePosition(FileHandle file, std::int32_t& position) = 0;
    virtual std::uint16_t Seek(FileHandle file, std::int32_t position) = 0;
    // The length of an open file in bytes (the largest signed count beyond it).
    virtual std::uint16_t FileSize(FileHandle file, std::int32_t& size) = 0;
    // Closing a replacement's handle puts the new file in the old one's place.
    virtual std::uint16_t Close(FileHandle file) = 0;
    virtual std::uint16_t SetDateTime(FileHandle file, std::uint16_t time, std::uint16_t date) = 0;

    // Directories. FindFirst answers 0 and the attribute byte of the first
    // entry found, in name order; nameStart as for Create (path.size() when it
    // is all the user's text, whose links are then followed; an entry name's
    // own link is found itself). A path ending in "\" finds nothing.
    virtual std::uint16_t FindFirst(std::string_view path, std::size_t nameStart, std::uint8_t mask,
                                    std::uint8_t& attributes) = 0;
    virtual std::uint8_t CurrentDrive() = 0;  // 0 for A
    // drive numbered from 1 for A; false for a drive that does not exist.
    virtual bool CurrentDirectory(std::uint8_t drive, std::string& directory) = 0;

    // Memory; nullptr when the host has none to give.
    virtual void* AllocateMemory(std::size_t bytes) = 0;
    virtual void FreeMemory(void* block) = 0;

    // Last things before the process ends (the terminal's mode, for example,
    // and a replacement that was not finished: its temporary file goes).
    virtual void BeforeExit() = 0;
};

}  // namespace pelvoro::platform
