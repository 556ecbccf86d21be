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

#include "platform/host_path.h"
#include "platform/system.h"

namespace pelvoro::platform {

namespace {

// What the break handler needs; a signal handler can reach only globals.
struct BreakState {
    int terminal = -1;
    bool rawMode = false;
    struct termios saved {};
    MessageStream* messages = nullptr;
};
BreakState breakState;

void RestoreTerminal() {
    if (breakState.rawMode && breakState.terminal >= 0) {
        tcsetattr(breakState.terminal, TCSANOW, &breakState.saved);
        breakState.rawMode = false;
    }
}

extern "C" void OnBreak(int) {
    RestoreTerminal();
    if (breakState.messages != nullptr) {
        auto pending = breakState.messages->Pending();
        std::size_t done = 0;
        while (done < pending.size()) {
            ssize_t n = ::write(STDOUT_FILENO, pending.data() + done, pending.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    _exit(255);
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
    if (ownsTerminal_ && terminal_ >= 0) ::close(terminal_);
    if (breakState.terminal == terminal_) breakState.terminal = -1;
}

void PosixHost::InstallBreakHandler(MessageStream& messages) {
    breakState.messages = &messages;
    struct sigaction action {};
    action.sa_handler = OnBreak;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGQUIT, &action, nullptr);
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
    std::uint16_t code = WriteAll(STDOUT_FILENO, bytes);
    if (stdoutIsTerminal_ && code == status::Ok) {
        int width = ScreenWidth();
        for (std::uint8_t b : bytes) {
            if (b == '\r') {
                column_ = 1;
                pendingWrap_ = false;
            } else if (b == '\n') {
                ++row_;
                pendingWrap_ = false;
            } else if (b == '\b') {
                if (column_ > 1) --column_;
                pendingWrap_ = false;
            } else if (b >= 32 && (b & 0xC0) != 0x80) {
                // A character advances the cursor; the terminal wraps only when
                // the next one arrives after the last column.
                if (pendingWrap_) {
                    column_ = 1;
                    ++row_;
                    pendingWrap_ = false;
                }
                if (column_ < width) {
                    ++column_;
                } else {
                    pendingWrap_ = true;
                }
            }
        }
    }
    return code;
}

void PosixHost::ReportStdoutFailure(std::string_view line) {
    std::string text(line);
    text += "\n";
    WriteAll(STDERR_FILENO,
             std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void PosixHost::PrepareConsole() {
    stdoutIsTerminal_ = ::isatty(STDOUT_FILENO) == 1;
    if (stdoutIsTerminal_) {
        terminal_ = STDOUT_FILENO;
    } else {
        int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            terminal_ = fd;
            ownsTerminal_ = true;
        }
    }
    breakState.terminal = terminal_;
    column_ = 1;
    row_ = 1;
}

int PosixHost::ScreenWidth() {
    struct winsize size {};
    if (terminal_ >= 0 && ::ioctl(terminal_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

int PosixHost::CursorColumn() {
    return stdoutIsTerminal_ ? column_ : 1;
}

void PosixHost::WriteTerminal(std::string_view sequence) {
    WriteAll(terminal_,
             std::span(reinterpret_cast<const std::uint8_t*>(sequence.data()), sequence.size()));
}

void PosixHost::MoveCursor(int column, int row) {
    // Only the screen that shows the program's output has a cursor to move.
    if (!stdoutIsTerminal_ || column < 1 || column > ScreenWidth() || row != row_) return;
    WriteTerminal("\x1b[" + std::to_string(column) + "G");
    column_ = column;
    pendingWrap_ = false;
}

void PosixHost::ClearToEndOfLine() {
    if (stdoutIsTerminal_) WriteTerminal("\x1b[K");
}

void PosixHost::DeleteLine() {
    if (stdoutIsTerminal_) WriteTerminal("\x1b[M");
}

std::uint8_t PosixHost::ReadKey() {
    if (terminal_ < 0) {
        // No console: a key is a byte of standard input, its end a key without a character.
        std::uint8_t byte = 0;
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, &byte, 1);
            if (n == 1) return byte;
            if (n < 0 && errno == EINTR) continue;
            return 0;
        }
    }
    struct termios saved {};
    if (::tcgetattr(terminal_, &saved) != 0) return 0;
    struct termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    breakState.saved = saved;
    breakState.rawMode = true;
    ::tcsetattr(terminal_, TCSANOW, &raw);

    std::uint8_t key = 0;
    ssize_t n;
    do {
        n = ::read(terminal_, &key, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) key = 0;
    if (key == 0x1b) {
        // Esc alone is a key of its own; the rest of an escape sequence arrives
        // at once, and the whole sequence is one key without a character.
        struct pollfd wait {
            terminal_, POLLIN, 0
        };
        if (::poll(&wait, 1, 40) > 0) {
            std::uint8_t next = 0;
            if (::read(terminal_, &next, 1) == 1) {
                key = 0;
                bool introducer = next == '[' || next == 'O';
                while (introducer && ::poll(&wait, 1, 40) > 0) {
                    if (::read(terminal_, &next, 1) != 1) break;
                    if (next >= 0x40 && next <= 0x7E) break;
                }
            }
        }
    }
    RestoreTerminal();
    return key;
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

std::uint16_t PosixHost::Create(std::string_view path, FileHandle& file) {
    std::string hostPath;
    if (!ToHostPath(path, hostPath)) return status::PathNotFound;
    if (hostPath.empty()) return status::FileNotFound;
    if (hostPath.back() == '/') {
        // A name ending in a separator names a directory, never a file.
        return IsDirectory(hostPath) ? status::AccessDenied : status::PathNotFound;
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

std::uint16_t PosixHost::FindFirst(std::string_view path, std::uint8_t mask,
                                   std::uint8_t& attributes) {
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
    if (drive != HostDrive + 1) return false;
    std::vector<char> buffer(4096);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return false;
    std::string cwd = buffer.data();
    directory.clear();
    for (char c : cwd) directory.push_back(c == '/' ? '\\' : c);
    while (!directory.empty() && directory.front() == '\\') directory.erase(0, 1);
    while (!directory.empty() && directory.back() == '\\') directory.pop_back();
    return true;
}

void* PosixHost::AllocateMemory(std::size_t bytes) {
    return std::malloc(bytes);
}

void PosixHost::FreeMemory(void* block) {
    std::free(block);
}

void PosixHost::BeforeExit() {
    RestoreTerminal();
}

}  // namespace pelvoro::platform
