// What the terminal tests drive: a tmux server of their own with one pane of a
// chosen size running an interactive shell, a pseudo-terminal of their own
// that records every byte the program sends it, a FIFO through which a test
// hands the program its archive at its own pace, and a run of the program
// with no terminal at all. Every wait polls for what it expects until a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pelvoro::testing {

using Clock = std::chrono::steady_clock;
inline constexpr auto Patience = std::chrono::seconds(20);

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string Text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Polls until the condition holds; false when the deadline passed first.
inline bool WaitUntil(const std::function<bool()>& condition) {
    auto deadline = Clock::now() + Patience;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a program with these arguments (no shell), its standard output
// captured in a file: a tmux server started by the command keeps the
// descriptors it inherited, so a pipe would never reach its end.
inline CommandResult RunCommand(const std::vector<std::string>& arguments) {
    CommandResult result;
    std::string name = (std::filesystem::temp_directory_path() / "pelvoro-command-XXXXXX").string();
    int out = ::mkstemp(name.data());
    if (out < 0) return result;
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out, STDOUT_FILENO);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    ::close(out);
    int status = 0;
    ::waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = ReadFile(name);
    ::unlink(name.c_str());
    return result;
}

inline bool TmuxAvailable() {
    return RunCommand({"tmux", "-V"}).status == 0;
}

// A scratch directory holding a link "p" to the program, removed afterwards.
class Scratch {
  public:
    explicit Scratch(const std::string& name) {
        dir = std::filesystem::temp_directory_path() /
              ("pelvoro-terminal-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::filesystem::create_symlink(PELVORO_BINARY, dir / "p");
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::filesystem::path dir;
};

// One tmux pane with an interactive shell in the scratch directory. The shell
// knows the function t, which runs a command and then prints on the terminal
// "rc=" and the exit status, and "tty=same" when the terminal's settings are
// what they were before the command ("tty=changed" otherwise).
class Pane {
  public:
    Pane(const std::filesystem::path& directory, int width, int height)
        : socket_("pelvoro-test-" + std::to_string(::getpid())) {
        std::filesystem::path rc = directory / "shellrc";
        WriteFile(rc,
                  "PS1='$ '\n"
                  "t() { b=$(stty -g </dev/tty); \"$@\"; s=$?; "
                  "if [ \"$(stty -g </dev/tty)\" = \"$b\" ]; then w=same; else w=changed; fi; "
                  "echo \"rc=$s tty=$w\" >/dev/tty; }\n");
        started_ =
            Tmux({"new-session", "-d", "-x", std::to_string(width), "-y", std::to_string(height),
                  "-c", directory.string(), "bash --noprofile --rcfile " + rc.string() + " -i"})
                .status == 0;
        // Nothing of the server's own status line may take a row of the pane.
        if (started_) Tmux({"set-option", "-g", "status", "off"});
        started_ = started_ && WaitUntil([&] { return OnlyPrompt(); });
    }
    ~Pane() { Tmux({"kill-server"}); }
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    bool Started() const { return started_; }

    // Types a command line and Enter, after clearing the screen.
    void Run(const std::string& commandLine) {
        Tmux({"send-keys", "-l", "clear"});
        Tmux({"send-keys", "Enter"});
        WaitUntil([&] { return OnlyPrompt(); });
        Tmux({"send-keys", "-l", commandLine});
        Tmux({"send-keys", "Enter"});
    }
    // A key by its tmux name (Enter, Escape, Up, F1, C-c) or literal text.
    void Key(const std::string& name) { Tmux({"send-keys", name}); }
    void Literal(const std::string& text) { Tmux({"send-keys", "-l", text}); }

    // The rows of the pane, trailing blanks removed by tmux.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        std::istringstream text(Tmux({"capture-pane", "-p"}).output);
        for (std::string row; std::getline(text, row);) rows.push_back(row);
        return rows;
    }
    std::string Screen() {
        std::string all;
        for (const auto& row : Rows()) all += row + "\n";
        return all;
    }
    bool WaitFor(const std::function<bool(const std::string&)>& condition) {
        return WaitUntil([&] { return condition(Screen()); });
    }
    bool WaitForText(const std::string& text) {
        return WaitFor([&](const std::string& s) { return s.find(text) != std::string::npos; });
    }
    // Column and row of the cursor, both counted from 0.
    std::pair<int, int> Cursor() {
        std::istringstream text(Tmux({"display-message", "-p", "#{cursor_x} #{cursor_y}"}).output);
        std::pair<int, int> at{-1, -1};
        text >> at.first >> at.second;
        return at;
    }

  private:
    // A cleared screen: the shell's prompt alone in the first row.
    bool OnlyPrompt() {
        auto rows = Rows();
        if (rows.empty() || rows[0] != "$") return false;
        for (std::size_t i = 1; i < rows.size(); ++i) {
            if (!rows[i].empty()) return false;
        }
        return true;
    }

    CommandResult Tmux(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"tmux", "-u", "-f", "/dev/null", "-L", socket_});
        return RunCommand(arguments);
    }

    std::string socket_;
    bool started_ = false;
};

// The index of the first row that starts with this text, or -1.
inline int RowStarting(const std::vector<std::string>& rows, const std::string& text) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].rfind(text, 0) == 0) return static_cast<int>(i);
    }
    return -1;
}

// A FIFO that stands in for the archive, so that a test decides how much of it
// the program has read: the program reads its archive in whole blocks and
// waits for the rest of a block that has not arrived.
class ArchiveFifo {
  public:
    explicit ArchiveFifo(std::filesystem::path path) : path_(std::move(path)) {
        ::signal(SIGPIPE, SIG_IGN);
        ::mkfifo(path_.c_str(), 0600);
    }
    ~ArchiveFifo() { Close(); }
    ArchiveFifo(const ArchiveFifo&) = delete;
    ArchiveFifo& operator=(const ArchiveFifo&) = delete;

    // Waits for the program to open the FIFO; false when it never did.
    bool Connect() {
        WaitUntil([&] {
            fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            return fd_ >= 0;
        });
        if (fd_ < 0) return false;
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        return true;
    }
    bool Write(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
        while (from < to) {
            ssize_t n = ::write(fd_, bytes.data() + from, to - from);
            if (n <= 0) return false;
            from += static_cast<std::size_t>(n);
        }
        return true;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// The program on a pseudo-terminal of its own, which is its controlling
// terminal, standard input and standard output (or only the first two, with
// standard output into a file). The terminal does no output processing, so
// `received` holds exactly the bytes the program wrote to it.
class PtyRun {
  public:
    struct Options {
        std::vector<std::string> arguments;
        const char* term = "xterm";  // nullptr: TERM unset
        int width = 80;
        int height = 24;
        std::string stdoutFile;    // relative to the directory; empty: the terminal
        std::vector<int> ignored;  // signals the program inherits ignored (nohup)
        long fileSizeLimit = -1;   // bytes, as ulimit -f sets it; -1 none
    };

    PtyRun(const std::filesystem::path& directory, const Options& options) {
        struct winsize size {};
        size.ws_col = static_cast<unsigned short>(options.width);
        size.ws_row = static_cast<unsigned short>(options.height);
        int slave = -1;
        if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0) return;
        struct termios mode {};
        ::tcgetattr(slave, &mode);
        mode.c_oflag &= static_cast<tcflag_t>(~OPOST);
        ::tcsetattr(slave, TCSANOW, &mode);
        before_ = mode;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(master_);
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            if (::chdir(directory.c_str()) != 0) _exit(120);
            ::dup2(slave, STDIN_FILENO);
            ::dup2(slave, STDOUT_FILENO);
            ::dup2(slave, STDERR_FILENO);
            if (!options.stdoutFile.empty()) {
                int out = ::open(options.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                ::dup2(out, STDOUT_FILENO);
            }
            // Whatever the test runner ignores or blocks, the program starts
            // with the dispositions a shell gives it.
            for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
            for (int signal : options.ignored) ::signal(signal, SIG_IGN);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (options.fileSizeLimit >= 0) {
                struct rlimit limit {};
                limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (options.term == nullptr) {
                ::unsetenv("TERM");
            } else {
                ::setenv("TERM", options.term, 1);
            }
            std::vector<char*> argv{const_cast<char*>(PELVORO_BINARY)};
            for (const auto& a : options.arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(PELVORO_BINARY, argv.data());
            _exit(121);
        }
        ::close(slave);
    }
    ~PtyRun() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // Waits until the terminal has received this text; false at the deadline.
    bool WaitFor(const std::string& text) {
        return WaitUntil([&] {
            Drain(0);
            return received.find(text) != std::string::npos;
        });
    }
    // Types bytes on the keyboard.
    void Type(const std::string& keys) {
        if (::write(master_, keys.data(), keys.size()) < 0) return;
    }
    // Waits for the end of the program, and answers its exit status (or 128
    // + the signal); -1 when it did not end by the deadline.
    int Finish() {
        int status = 0;
        bool done = WaitUntil([&] {
            Drain(0);
            return ::waitpid(pid_, &status, WNOHANG) == pid_;
        });
        if (!done) return -1;
        ended_ = true;
        Drain(50);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // The terminal's settings are those it had before the program started.
    bool ModeAsBefore() const { return SameMode(Mode(), before_); }
    // The program has put the terminal in a mode of its own.
    bool ModeChanged() const { return !SameMode(Mode(), before_); }

    std::string received;

  private:
    void Drain(int timeoutMilliseconds) {
        for (;;) {
            struct pollfd ready {
                master_, POLLIN, 0
            };
            if (::poll(&ready, 1, timeoutMilliseconds) <= 0 || !(ready.revents & POLLIN)) return;
            char buffer[4096];
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) return;
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // The master answers with the settings of the terminal it drives.
    struct termios Mode() const {
        struct termios now {};
        ::tcgetattr(master_, &now);
        return now;
    }
    static bool SameMode(const struct termios& a, const struct termios& b) {
        return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
               a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
    }

    int master_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    struct termios before_ {};
};

struct DetachedRun {
    bool finished = false;  // false: still waiting when the deadline passed
    int exitStatus = -1;
    std::string output;
};

// Runs the program in a session of its own, without a controlling terminal,
// standard input from a file holding `input`, standard output into a file.
inline DetachedRun RunWithoutTerminal(const std::filesystem::path& directory,
                                      const std::vector<std::string>& arguments,
                                      const std::string& input) {
    WriteFile(directory / "stdin", input);
    pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        if (::chdir(directory.c_str()) != 0) _exit(120);
        int in = ::open("stdin", O_RDONLY);
        int out = ::open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        std::vector<char*> argv{const_cast<char*>(PELVORO_BINARY)};
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(PELVORO_BINARY, argv.data());
        _exit(121);
    }
    DetachedRun run;
    int status = 0;
    run.finished = WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!run.finished) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = ReadFile(directory / "stdout");
    return run;
}

}  // namespace pelvoro::testing
