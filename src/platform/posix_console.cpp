// The console of the POSIX host: standard output and the terminal's screen,
// the keyboard, and the signals that end or stop the program.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/cp437.h"
#include "platform/posix_host.h"
#include "platform/signal_guard.h"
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
    // A question is shown on the keyboard's own terminal, its line not ended.
    bool keyboardLineOpen = false;
    MessageStream* messages = nullptr;
    // Where the message stream goes: standard output, or standard error
    // while standard output carries piped entries.
    int messageFd = STDOUT_FILENO;
};
ConsoleState consoleState;
// Armed while the terminal is in the program's mode, so that a signal that
// ends the program leaves the terminal as it was found.
SignalGuard terminalGuard;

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
    SignalGuard::RunCleanups();
    if (consoleState.messages != nullptr) {
        auto pending = consoleState.messages->Pending();
        WriteRaw(consoleState.messageFd, pending.data(), pending.size());
    }
    // With its echo off the terminal did not show the break key; show it as
    // a terminal with echo does, so that the shell's prompt starts a new line.
    const char* shown = signal == SIGQUIT ? "^\\\r\n" : "^C\r\n";
    auto shownBytes = reinterpret_cast<const std::uint8_t*>(shown);
    if (consoleState.screenIsStdout) {
        WriteRaw(consoleState.messageFd, shownBytes, std::char_traits<char>::length(shown));
    }
    if (consoleState.keyboardLineOpen && consoleState.keyboard >= 0) {
        WriteRaw(consoleState.keyboard, shownBytes, std::char_traits<char>::length(shown));
    }
    _exit(255);
}

// Ctrl-Z: the shell gets its terminal back as it was, and the program's mode
// returns when the program is continued.
extern "C" void OnStop(int) {
    int savedErrno = errno;
    bool wasKeyMode = consoleState.keyMode;
    RestoreTerminal();
    InstallSignalHandler(SIGTSTP, SIG_DFL, 0);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    ::raise(SIGTSTP);
    InstallSignalHandler(SIGTSTP, OnStop, SA_RESTART);
    if (wasKeyMode && consoleState.keyboard >= 0) {
        ::tcsetattr(consoleState.keyboard, TCSANOW, &consoleState.keys);
        consoleState.keyMode = true;
    }
    errno = savedErrno;
}

// 0 and 2 closed when the program starts get /dev/null, so that no file the
// program opens takes their place: standard error would write into it, and a
// key would be read from it. A closed 1 is held the same way and reported as
// the failed message stream it is. Answers whether 1 was open.
bool ClaimStandardDescriptors() {
    // One poll asks after all three: a closed descriptor is POLLNVAL.
    std::array<pollfd, 3> standard{};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        standard[static_cast<std::size_t>(fd)].fd = fd;
    }
    int polled = -1;
    do {
        polled = ::poll(standard.data(), standard.size(), 0);
    } while (polled < 0 && errno == EINTR);
    bool stdoutOpen = true;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (polled >= 0) {
            if ((standard[static_cast<std::size_t>(fd)].revents & POLLNVAL) == 0) continue;
        } else if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        if (fd == STDOUT_FILENO) stdoutOpen = false;
        // The lower descriptors are open by now, so this one is the lowest free.
        int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    return stdoutOpen;
}

// The UTF-8 form of every byte's glyph, made once.
struct GlyphTable {
    std::array<std::array<char, 3>, 256> bytes{};
    std::array<std::uint8_t, 256> sizes{};
    GlyphTable() {
        for (std::size_t b = 0; b < 256; ++b) {
            std::string glyph;
            AppendGlyph(glyph, static_cast<std::uint8_t>(b));
            std::copy(glyph.begin(), glyph.end(), bytes[b].begin());
            sizes[b] = static_cast<std::uint8_t>(glyph.size());
        }
    }
    std::string_view Of(std::uint8_t b) const { return {bytes[b].data(), sizes[b]}; }
};
const GlyphTable& Glyphs() {
    static const GlyphTable table;
    return table;
}

// The length of the well-formed UTF-8 character of 2 to 4 bytes that starts
// the text, or 0 when it does not start with one.
std::size_t Utf8CharacterLength(std::span<const std::uint8_t> text) {
    if (text.empty()) return 0;
    std::uint8_t lead = text[0];
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || text[1] < low || text[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80) return 0;
    }
    return length;
}

// The program's own controls; every other byte of its text is a glyph.
bool IsProgramControl(std::uint8_t b) {
    return b == '\r' || b == '\n' || b == '\b' || b == '\a' || b == '\t';
}

// Calls show(bytes) once per character of the text as a terminal shows it,
// and control(b) for each of the program's controls.
template <typename Show, typename Control>
void ForEachCharacter(std::span<const std::uint8_t> text, TextKind kind, Show show,
                      Control control) {
    const GlyphTable& glyphs = Glyphs();
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint8_t b = text[i];
        if (kind == TextKind::Program && IsProgramControl(b)) {
            control(b);
            continue;
        }
        if (kind == TextKind::User) {
            std::size_t length = Utf8CharacterLength(text.subspan(i));
            if (length > 0) {
                show(std::string_view(reinterpret_cast<const char*>(text.data() + i), length));
                i += length - 1;
                continue;
            }
        }
        show(glyphs.Of(b));
    }
}

bool CursorControlsKnown() {
    // A host-layer exception to "no environment variable": only the terminal
    // type tells whether escape sequences move the cursor or show as garbage.
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

// Two descriptors on one terminal. /dev/tty has an inode of its own, so the
// controlling terminal is also recognised by its session.
bool SameTerminal(int a, int b) {
    struct stat first {};
    struct stat second {};
    if (::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && S_ISCHR(first.st_mode) &&
        S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev) {
        return true;
    }
    pid_t session = ::tcgetsid(a);
    return session != -1 && session == ::tcgetsid(b);
}

}  // namespace

PosixHost::PosixHost() {
    stdoutClosed_ = !ClaimStandardDescriptors();
    // A closed pipe must answer a write with an error, not end the process;
    // a file-size limit must answer it as a full disk. Held back, both
    // signals stay pending and the write fails with EPIPE or EFBIG: one
    // system call for the two. Nothing here ever lets them through.
    sigset_t heldBack;
    sigemptyset(&heldBack);
    sigaddset(&heldBack, SIGPIPE);
    sigaddset(&heldBack, SIGXFSZ);
    ::sigprocmask(SIG_BLOCK, &heldBack, nullptr);
}

PosixHost::~PosixHost() {
    PosixHost::BeforeExit();
    if (ownsKeyboard_ && keyboard_ >= 0) ::close(keyboard_);
    if (consoleState.keyboard == keyboard_) consoleState.keyboard = -1;
}

void PosixHost::InstallBreakHandler(MessageStream& messages) {
    consoleState.messages = &messages;
    InstallSignalHandler(SIGINT, OnBreak, 0);
    InstallSignalHandler(SIGQUIT, OnBreak, 0);
    InstallSignalHandler(SIGTSTP, OnStop, SA_RESTART);
    // The other signals that end the program matter only while the terminal
    // is in the program's mode: EnterKeyMode arms their guard.
}

std::uint16_t PosixHost::StdoutStatus() {
    if (consoleState.messageFd != STDOUT_FILENO) return status::Ok;
    return stdoutClosed_ ? status::InvalidHandle : status::Ok;
}

void PosixHost::SendMessagesToStandardError() {
    consoleState.messageFd = STDERR_FILENO;
}

std::uint16_t PosixHost::WriteData(std::span<const std::uint8_t> bytes) {
    if (stdoutClosed_) return status::InvalidHandle;
    return WriteAll(STDOUT_FILENO, bytes);
}

bool PosixHost::StdoutIsCharacterDevice() {
    if (screenAskedOf_ == consoleState.messageFd) return screenIsStdout_;
    return ::isatty(consoleState.messageFd) == 1;
}

std::uint16_t PosixHost::WriteStdout(std::span<const std::uint8_t> bytes, TextKind kind) {
    if (!screenIsStdout_) return WriteAll(consoleState.messageFd, bytes);
    int width = ScreenWidth();
    std::string shown;
    shown.reserve(bytes.size() * 3 + 16);
    auto character = [&](std::string_view glyph) {
        // The terminal wraps a held-back line only when the next character
        // arrives, as the DOS screen did at once.
        if (pendingWrap_) {
            pendingWrap_ = false;
            column_ = 1;
            ++row_;
            lineEnd_ = 0;
        }
        shown += glyph;
        lineEnd_ = std::max(lineEnd_, column_);
        if (column_ < width) {
            ++column_;
        } else {
            pendingWrap_ = true;
        }
    };
    auto control = [&](std::uint8_t b) {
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
                lineEnd_ = 0;
                if (column_ > 1 && cursorControls_) {
                    shown += "\x1b[" + std::to_string(column_) + "G";
                }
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
            default:  // TAB
                do {
                    character(" ");
                } while (!pendingWrap_ && (column_ - 1) % 8 != 0);
                break;
        }
    };
    ForEachCharacter(bytes, kind, character, control);
    return WriteAll(consoleState.messageFd,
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
    screenIsStdout_ = ::isatty(consoleState.messageFd) == 1;
    screenAskedOf_ = consoleState.messageFd;
    consoleState.screenIsStdout = screenIsStdout_;
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        keyboard_ = fd;
        ownsKeyboard_ = true;
    } else if (::isatty(STDIN_FILENO) == 1) {
        keyboard_ = STDIN_FILENO;
    }
    consoleState.keyboard = keyboard_;
    cursorControls_ = CursorControlsKnown();
    // A question must be seen where its key is typed.
    keyboardApart_ =
        keyboard_ >= 0 && !(screenIsStdout_ && SameTerminal(keyboard_, consoleState.messageFd));
    keyboardColumns_ = 0;
    column_ = 1;
    row_ = 1;
    pendingWrap_ = false;
    lineEnd_ = 0;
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
    if (!terminalGuard.Armed()) terminalGuard.Arm(RestoreTerminal);
    if (::tcsetattr(keyboard_, TCSANOW, &keys) == 0) consoleState.keyMode = true;
}

int PosixHost::ScreenWidth() {
    struct winsize size {};
    if (::ioctl(consoleState.messageFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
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
    lineEnd_ = 0;
}

void PosixHost::WriteScreen(std::string_view sequence) {
    WriteAll(consoleState.messageFd,
             std::span(reinterpret_cast<const std::uint8_t*>(sequence.data()), sequence.size()));
}

void PosixHost::MoveCursor(int column, int row) {
    // Only the screen that shows the program's output has a cursor to move,
    // and the program moves it only within the row it stands in.
    if (!screenIsStdout_ || column < 1 || column > ScreenWidth() || row != CursorRow()) return;
    std::string out;
    SettleWrap(out);
    if (cursorControls_) {
        out += "\x1b[" + std::to_string(column) + "G";
    } else if (column < column_) {
        out.append(static_cast<std::size_t>(column_ - column), '\b');
    } else {
        // Without cursor sequences only backspaces move it, and only left.
        WriteScreen(out);
        return;
    }
    WriteScreen(out);
    column_ = column;
}

void PosixHost::BlankToLineEnd(std::string& out, int from, int width) {
    int to = std::min(lineEnd_, width - 1);
    if (to < from) return;
    auto count = static_cast<std::size_t>(to - from + 1);
    out.append(count, ' ');
    out.append(count, '\b');
}

void PosixHost::ClearToEndOfLine() {
    if (!screenIsStdout_) return;
    std::string out;
    SettleWrap(out);
    if (cursorControls_) {
        out += "\x1b[K";
    } else {
        BlankToLineEnd(out, column_, ScreenWidth());
    }
    lineEnd_ = std::min(lineEnd_, column_ - 1);
    WriteScreen(out);
}

void PosixHost::DeleteLine() {
    if (!screenIsStdout_) return;
    std::string out;
    SettleWrap(out);
    if (cursorControls_) {
        // Some terminals return to column 1 when they delete a line; the cursor
        // keeps its column here, as on the DOS screen.
        out += "\x1b[M";
        out += "\x1b[" + std::to_string(column_) + "G";
    } else {
        // The rows below cannot move up; the row is cleared and the cursor
        // stands at its start.
        int to = std::min(lineEnd_, ScreenWidth() - 1);
        out += "\r";
        if (to > 0) out.append(static_cast<std::size_t>(to), ' ');
        out += "\r";
        column_ = 1;
    }
    lineEnd_ = 0;
    WriteScreen(out);
}

void PosixHost::ShowOnKeyboard(std::span<const std::uint8_t> bytes, TextKind kind) {
    if (!keyboardApart_ || bytes.empty()) return;
    std::string shown;
    auto character = [&](std::string_view glyph) {
        shown += glyph;
        ++keyboardColumns_;
    };
    auto control = [&](std::uint8_t b) {
        shown.push_back(static_cast<char>(b));
        if (b == '\r' || b == '\n') keyboardColumns_ = 0;
    };
    ForEachCharacter(bytes, kind, character, control);
    WriteAll(keyboard_,
             std::span(reinterpret_cast<const std::uint8_t*>(shown.data()), shown.size()));
    consoleState.keyboardLineOpen = bytes.back() != '\n';
}

void PosixHost::ClearKeyboardLine() {
    if (!keyboardApart_) return;
    std::string out = "\r";
    if (cursorControls_) {
        out += "\x1b[K";
    } else {
        struct winsize size {};
        int width =
            ::ioctl(keyboard_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        out.append(static_cast<std::size_t>(std::min(keyboardColumns_, width - 1)), ' ');
        out += "\r";
    }
    keyboardColumns_ = 0;
    WriteAll(keyboard_, std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
    consoleState.keyboardLineOpen = false;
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

void PosixHost::BeforeExit() {
    // A replacement that did not reach its end leaves the old file whole.
    AbandonReplacement();
    RestoreTerminal();
}

}  // namespace pelvoro::platform
