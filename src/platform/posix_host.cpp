#include "platform/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/host_path.h"
#include "platform/system.h"

namespace pelvoro::platform {

namespace {

// What the signal handlers need; a signal handler can reach only globals.
struct ConsoleState {
    int keyboard = -1;
    bool keyMode = false;  // the keyboard is in the program's mode
    struct termios saved {};
    struct termios keys {};
    bool screenIsStdout = false;
    MessageStream* messages = nullptr;
};
ConsoleState consoleState;

void RestoreTerminal() {
    if (consoleState.keyMode && consoleState.keyboard >= 0) {
        ::tcsetattr(consoleState.keyboard, TCSANOW, &consoleState.saved);
        consoleState.keyMode = false;
    }
}

void WriteRaw(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

extern "C" void OnBreak(int signal) {
    RestoreTerminal();
    if (consoleState.messages != nullptr) {
        auto pending = consoleState.messages->Pending();
        WriteRaw(STDOUT_FILENO, pending.data(), pending.size());
    }
    // With its echo off the terminal did not show the break key; show it as
    // a terminal with echo does, so that the shell's prompt starts a new line.
    if (consoleState.screenIsStdout) {
        const char* shown = signal == SIGQUIT ? "^\\\r\n" : "^C\r\n";
        WriteRaw(STDOUT_FILENO, reinterpret_cast<const std::uint8_t*>(shown),
                 std::char_traits<char>::length(shown));
    }
    _exit(255);
}

void InstallHandler(int signal, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// Ctrl-Z: the shell gets its terminal back as it was, and the program's mode
// returns when the program is continued.
extern "C" void OnStop(int) {
    int savedErrno = errno;
    bool wasKeyMode = consoleState.keyMode;
    RestoreTerminal();
    InstallHandler(SIGTSTP, SIG_DFL, 0);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    ::raise(SIGTSTP);
    InstallHandler(SIGTSTP, OnStop, SA_RESTART);
    if (wasKeyMode && consoleState.keyboard >= 0) {
        ::tcsetattr(consoleState.keyboard, TCSANOW, &consoleState.keys);
        consoleState.keyMode = true;
    }
    errno = savedErrno;
}

// Any other end by a signal still leaves the terminal as it was found.
extern "C" void OnFatalSignal(int signal) {
    RestoreTerminal();
    ::raise(signal);
}

std::uint16_t WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return PosixHost::StatusOf(errno);
        }
        if (n == 0) return status::DiskFull;
        done += static_cast<std::size_t>(n);
    }
    return status::Ok;
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.empty() ? "." : path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ParentOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Names of a directory in name order, without "." and "..".
std::vector<std::string> Listing(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// The existing path whose components equal these without regard to case,
// each taken first in name order; empty when there is none.
std::string FindIgnoringCase(const std::string& path) {
    std::string result = path.size() > 0 && path[0] == '/' ? "/" : "";
    std::size_t start = result.size();
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == "." || part == "..") {
            if (!part.empty()) result += part + "/";
            continue;
        }
        std::string exact = result + part;
        struct stat info {};
        if (::stat(exact.c_str(), &info) == 0) {
            result = exact + "/";
            continue;
        }
        bool found = false;
        for (const auto& name : Listing(result.empty() ? "." : result)) {
            if (EqualIgnoringCase(name, part)) {
                result += name + "/";
                found = true;
                break;
            }
        }
        if (!found) return {};
    }
    if (!result.empty() && result.back() == '/' && result != "/") result.pop_back();
    return result;
}

}  // namespace

PosixHost::PosixHost() {
    // A closed pipe must answer a write with an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
}

PosixHost::~PosixHost() {
    BeforeExit();
    if (ownsKeyboard_ && keyboard_ >= 0) ::close(keyboard_);
    if (consoleState.keyboard == keyboard_) consoleState.keyboard = -1;
}

void PosixHost::InstallBreakHandler(MessageStream& messages) {
    consoleState.messages = &messages;
    InstallHandler(SIGINT, OnBreak, 0);
    InstallHandler(SIGQUIT, OnBreak, 0);
    InstallHandler(SIGTSTP, OnStop, SA_RESTART);
    for (int signal : {SIGTERM, SIGHUP, SIGABRT, SIGSEGV, SIGBUS}) {
        InstallHandler(signal, OnFatalSignal, SA_RESETHAND | SA_NODEFER);
    }
}

std::uint16_t PosixHost::StatusOf(int error) {
    switch (error) {
        case ENOENT:
            return status::FileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return status::PathNotFound;
        case EMFILE:
        case ENFILE:
            return status::TooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EEXIST:
        case ETXTBSY:
            return status::AccessDenied;
        case EBADF:
            return status::InvalidHandle;
        case ENOMEM:
            return status::NotEnoughMemory;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return status::DiskFull;
        case EROFS:
            return status::WriteProtected;
        case ENXIO:
        case ENODEV:
            return status::DriveNotReady;
        case EIO:
            return status::DataError;
        case EPIPE:
            return status::WriteFault;
        default:
            return status::GeneralFailure;
    }
}

bool PosixHost::StdoutIsCharacterDevice() {
    struct stat info {};
    return ::fstat(STDOUT_FILENO, &info) == 0 && S_ISCHR(info.st_mode);
}

std::uint16_t PosixHost::WriteStdout(std::span<const std::uint8_t> bytes) {
    if (!screenIsStdout_) return WriteAll(STDOUT_FILENO, bytes);
    int width = ScreenWidth();
    std::string shown;
    shown.reserve(bytes.size() + 16);
    auto character = [&](std::uint8_t b) {
        // The terminal wraps a held-back line only when the next character
        // arrives, as the DOS screen did at once.
        if (pendingWrap_) {
            pendingWrap_ = false;
            column_ = 1;
            ++row_;
        }
        AppendGlyph(shown, b);
        if (column_ < width) {
            ++column_;
        } else {
            pendingWrap_ = true;
        }
    };
    for (std::uint8_t b : bytes) {
        switch (b) {
            case '\r':
                SettleWrap(shown);
                shown.push_back('\r');
                column_ = 1;
                break;
            case '\n':
                // Down one row in the same column; the terminal's own line end
                // may return to column 1, so the column is set again.
                SettleWrap(shown);
                shown.push_back('\n');
                ++row_;
                if (column_ > 1) shown += "\x1b[" + std::to_string(column_) + "G";
                break;
            case '\b':
                SettleWrap(shown);
                if (column_ > 1) {
                    shown.push_back('\b');
                    --column_;
                }
                break;
            case '\a':
                shown.push_back('\a');
                break;
            case '\t':
                do {
                    character(' ');
                } while (!pendingWrap_ && (column_ - 1) % 8 != 0);
                break;
            default:
                character(b);
        }
    }
    return WriteAll(STDOUT_FILENO,
                    std::span(reinterpret_cast<const std::uint8_t*>(shown.data()), shown.size()));
}

void PosixHost::ReportStdoutFailure(std::string_view line) {
    std::string text(line);
    text += "\n";
    WriteAll(STDERR_FILENO,
             std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void PosixHost::WriteStandardError(std::string_view line) {
    ReportStdoutFailure(line);
}

void PosixHost::PrepareConsole() {
    screenIsStdout_ = ::isatty(STDOUT_FILENO) == 1;
    consoleState.screenIsStdout = screenIsStdout_;
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        keyboard_ = fd;
        ownsKeyboard_ = true;
    } else if (::isatty(STDIN_FILENO) == 1) {
        keyboard_ = STDIN_FILENO;
    }
    consoleState.keyboard = keyboard_;
    column_ = 1;
    row_ = 1;
    pendingWrap_ = false;
    // A program started in the background gets its keyboard mode at its first
    // question, when the shell has given it the terminal.
    if (keyboard_ >= 0 && ::tcgetpgrp(keyboard_) == ::getpgrp()) EnterKeyMode();
}

void PosixHost::EnterKeyMode() {
    if (keyboard_ < 0 || consoleState.keyMode) return;
    struct termios saved {};
    if (::tcgetattr(keyboard_, &saved) != 0) return;
    struct termios keys = saved;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_lflag |= ISIG;
    // Enter is the carriage return it is on the DOS keyboard, not a line feed.
    keys.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    consoleState.saved = saved;
    consoleState.keys = keys;
    if (::tcsetattr(keyboard_, TCSANOW, &keys) == 0) consoleState.keyMode = true;
}

int PosixHost::ScreenWidth() {
    struct winsize size {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

int PosixHost::CursorColumn() {
    if (!screenIsStdout_) return 1;
    return pendingWrap_ ? 1 : column_;
}

int PosixHost::CursorRow() {
    if (!screenIsStdout_) return 1;
    return pendingWrap_ ? row_ + 1 : row_;
}

void PosixHost::SettleWrap(std::string& out) {
    if (!pendingWrap_) return;
    out += "\r\n";
    pendingWrap_ = false;
    column_ = 1;
    ++row_;
}

void PosixHost::WriteScreen(std::string_view sequence) {
    WriteAll(STDOUT_FILENO,
             std::span(reinterpret_cast<const std::uint8_t*>(sequence.data()), sequence.size()));
}

void PosixHost::MoveCursor(int column, int row) {
    // Only the screen that shows the program's output has a cursor to move,
    // and the program moves it only within the row it stands in.
    if (!screenIsStdout_ || column < 1 || column > ScreenWidth() || row != CursorRow()) return;
    std::string out;
    SettleWrap(out);
    out += "\x1b[" + std::to_string(column) + "G";
    WriteScreen(out);
    column_ = column;
}

void PosixHost::ClearToEndOfLine() {
    if (!screenIsStdout_) return;
    std::string out;
    SettleWrap(out);
    out += "\x1b[K";
    WriteScreen(out);
}

void PosixHost::DeleteLine() {
    if (!screenIsStdout_) return;
    std::string out;
    SettleWrap(out);
    // Some terminals return to column 1 when they delete a line; the cursor
    // keeps its column here, as on the DOS screen.
    out += "\x1b[M";
    out += "\x1b[" + std::to_string(column_) + "G";
    WriteScreen(out);
}

bool PosixHost::ReadKeyByte(std::uint8_t& byte, int timeoutMilliseconds) {
    for (;;) {
        if (timeoutMilliseconds >= 0) {
            struct pollfd wait {
                keyboard_, POLLIN, 0
            };
            int ready = ::poll(&wait, 1, timeoutMilliseconds);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
        }
        ssize_t n = ::read(keyboard_, &byte, 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

std::uint8_t PosixHost::ReadKey() {
    if (keyboard_ < 0) {
        // No console: a key is a byte of standard input, its end a key without a character.
        std::uint8_t byte = 0;
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, &byte, 1);
            if (n == 1) return byte;
            if (n < 0 && errno == EINTR) continue;
            return 0;
        }
    }
    EnterKeyMode();
    std::uint8_t key = 0;
    if (!ReadKeyByte(key, -1)) return 0;
    if (key == 0x1B) return ReadEscapeSequence();
    if (key >= 0xC2 && key <= 0xF4) return ReadUtf8Key(key);
    return key;
}

// The bytes of one escape sequence arrive together; a gap longer than this
// means the Esc key alone.
constexpr int SequenceGap = 50;

std::uint8_t PosixHost::ReadEscapeSequence() {
    std::uint8_t next = 0;
    if (!ReadKeyByte(next, SequenceGap)) return 0x1B;
    if (next == '[') {
        // Control sequence: parameter and intermediate bytes, then one final
        // byte from 0x40 to 0x7E. The Linux console's F1 to F5 are ESC [ [ and
        // a letter. A sequence longer than any key's is cut off.
        for (int taken = 0; taken < 16 && ReadKeyByte(next, SequenceGap); ++taken) {
            if (taken == 0 && next == '[') {
                ReadKeyByte(next, SequenceGap);
                break;
            }
            if (next >= 0x40 && next <= 0x7E) break;
        }
    } else if (next == 'O') {
        // Single shift: one final byte (F1 to F4, keypad and cursor keys).
        ReadKeyByte(next, SequenceGap);
    } else if (next >= 0xC2 && next <= 0xF4) {
        // Alt with a letter that UTF-8 writes in several bytes.
        ReadUtf8Key(next);
    }
    // Cursor keys, function keys and Alt combinations have no character.
    return 0;
}

std::uint8_t PosixHost::ReadUtf8Key(std::uint8_t lead) {
    // A character the terminal sends in UTF-8 is one key: its code in the DOS
    // code page, or no character when the code page lacks it.
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    char32_t codePoint = static_cast<char32_t>(lead & (0x3F >> more));
    for (int i = 0; i < more; ++i) {
        std::uint8_t next = 0;
        if (!ReadKeyByte(next, SequenceGap) || (next & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | static_cast<char32_t>(next & 0x3F);
    }
    return Cp437ByteOf(codePoint);
}

std::uint16_t PosixHost::OpenForReading(std::string_view path, FileHandle& file) {
    std::string hostPath;
    if (!ToHostPath(path, hostPath)) return status::PathNotFound;
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // Archives here are usually named in lower case, the program's names in upper.
        std::string found = FindIgnoringCase(hostPath);
        if (!found.empty()) fd = ::open(found.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return IsDirectory(ParentOf(hostPath)) || FindIgnoringCase(ParentOf(hostPath)).size()
                       ? status::FileNotFound
                       : status::PathNotFound;
        }
    }
    if (fd < 0) return StatusOf(errno);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return status::AccessDenied;
    }
    file = fd;
    return status::Ok;
}

std::uint16_t PosixHost::Create(std::string_view path, std::size_t nameStart, CreateMode mode,
                                 FileHandle& file) {
    (void)nameStart;
    std::string hostPath;
    if (!ToHostPath(path, hostPath)) return status::PathNotFound;
    if (hostPath.empty()) return status::FileNotFound;
    if (hostPath.back() == '/') {
        // A name ending in a separator names a directory, never a file.
        return IsDirectory(hostPath) ? status::AccessDenied : status::PathNotFound;
    }
    if (mode == CreateMode::KeepExisting) {
        struct stat info {};
        if (::stat(hostPath.c_str(), &info) == 0) {
            // The refusals a replacement would meet, without touching the file.
            if (S_ISDIR(info.st_mode) || ::access(hostPath.c_str(), W_OK) != 0) {
                return status::AccessDenied;
            }
            file = NoFile;
            return status::Ok;
        }
    }
    int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        // A missing directory on the way is a path that was not found.
        return errno == ENOENT ? status::PathNotFound : StatusOf(errno);
    }
    file = fd;
    return status::Ok;
}

std::uint16_t PosixHost::ReadBlock(FileHandle file, std::span<std::uint8_t> into,
                                   std::uint16_t& obtained) {
    std::size_t done = 0;
    while (done < into.size()) {
        ssize_t n = ::read(file, into.data() + done, into.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            obtained = static_cast<std::uint16_t>(done);
            return StatusOf(errno) == status::DataError ? status::DataError : status::ReadFault;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    obtained = static_cast<std::uint16_t>(done);
    return status::Ok;
}

std::uint16_t PosixHost::WriteBlock(FileHandle file, std::span<const std::uint8_t> bytes) {
    return WriteAll(file, bytes);
}

std::uint16_t PosixHost::FilePosition(FileHandle file, std::int32_t& position) {
    off_t at = ::lseek(file, 0, SEEK_CUR);
    if (at < 0) return StatusOf(errno);
    position = at > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(at);
    return status::Ok;
}

std::uint16_t PosixHost::Seek(FileHandle file, std::int32_t position) {
    if (position < 0) return status::GeneralFailure;
    return ::lseek(file, position, SEEK_SET) < 0 ? StatusOf(errno) : status::Ok;
}

std::uint16_t PosixHost::Close(FileHandle file) {
    return ::close(file) == 0 ? status::Ok : StatusOf(errno);
}

std::uint16_t PosixHost::SetDateTime(FileHandle file, std::uint16_t time, std::uint16_t date) {
    // DOS keeps local time: years since 1980, month, day; hours, minutes, seconds / 2.
    struct tm when {};
    when.tm_year = 80 + (date >> 9);
    when.tm_mon = ((date >> 5) & 0x0F) - 1;
    when.tm_mday = date & 0x1F;
    when.tm_hour = time >> 11;
    when.tm_min = (time >> 5) & 0x3F;
    when.tm_sec = (time & 0x1F) * 2;
    when.tm_isdst = -1;
    if (when.tm_mon < 0 || when.tm_mon > 11 || when.tm_mday < 1 || when.tm_hour > 23 ||
        when.tm_min > 59 || when.tm_sec > 59) {
        return status::GeneralFailure;
    }
    struct tm asked = when;
    std::time_t seconds = std::mktime(&when);
    // mktime moves an impossible day (30 February) into the next month.
    if (seconds == static_cast<std::time_t>(-1) || when.tm_mday != asked.tm_mday ||
        when.tm_mon != asked.tm_mon) {
        return status::GeneralFailure;
    }
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return ::futimens(file, times) == 0 ? status::Ok : StatusOf(errno);
}

std::uint16_t PosixHost::FindFirst(std::string_view path, std::size_t nameStart,
                                   std::uint8_t mask, std::uint8_t& attributes) {
    (void)nameStart;
    std::string hostPath;
    if (!ToHostPath(path, hostPath)) return status::PathNotFound;
    if (hostPath.empty()) return status::FileNotFound;
    auto attributesOf = [&](const std::string& full, std::uint8_t& into) {
        struct stat info {};
        if (::stat(full.c_str(), &info) != 0) return false;
        into = S_ISDIR(info.st_mode) ? AttributeDirectory : 0x20;
        if (::access(full.c_str(), W_OK) != 0 && !S_ISDIR(info.st_mode)) into |= 0x01;
        return true;
    };
    std::size_t slash = hostPath.find_last_of('/');
    std::string last = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
    if (!HasWildcards(last)) {
        if (!attributesOf(hostPath, attributes)) {
            return errno == ENOENT && IsDirectory(ParentOf(hostPath)) ? status::FileNotFound
                                                                      : StatusOf(errno);
        }
        // A search without the directory bit does not report directories.
        if ((attributes & AttributeDirectory) && !(mask & AttributeDirectory)) {
            return status::FileNotFound;
        }
        return status::Ok;
    }
    std::string directory = slash == std::string::npos ? "" : hostPath.substr(0, slash + 1);
    if (!IsDirectory(directory.empty() ? "." : directory)) return status::PathNotFound;
    for (const auto& name : Listing(directory.empty() ? "." : directory)) {
        if (!DosPatternMatches(last, name)) continue;
        std::uint8_t found = 0;
        if (!attributesOf(directory + name, found)) continue;
        if ((found & AttributeDirectory) && !(mask & AttributeDirectory)) continue;
        attributes = found;
        return status::Ok;
    }
    return status::NoMoreFiles;
}

std::uint8_t PosixHost::CurrentDrive() {
    return HostDrive;
}

bool PosixHost::CurrentDirectory(std::uint8_t drive, std::string& directory) {
    // Only the matching of specifications asks for it. The working directory
    // itself may be hundreds of characters deep, and its depth would then
    // decide what the 67- and 255-character cuts of the matching rules keep;
    // a fixed directory one level deep keeps them where a DOS directory kept
    // them, and "..\\*.*" still selects nothing. Paths reach the file system
    // relative to the real working directory all the same.
    if (drive != HostDrive + 1) return false;
    directory = MatchingDirectory;
    return true;
}

void* PosixHost::AllocateMemory(std::size_t bytes) {
    // The kernel copies blocks to and from these buffers far faster when they
    // are aligned to a cache line than at malloc's 16 bytes.
    constexpr std::size_t Alignment = 64;
    return std::aligned_alloc(Alignment, (bytes + Alignment - 1) / Alignment * Alignment);
}

void PosixHost::FreeMemory(void* block) {
    std::free(block);
}

void PosixHost::BeforeExit() {
    RestoreTerminal();
}

}  // namespace pelvoro::platform
