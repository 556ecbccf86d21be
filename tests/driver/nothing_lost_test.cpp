// The real program on the real file system where a hostile archive or a
// hostile environment could cost the user a good file: a replacement that
// does not reach its end, a standard output that fails, an entry that cannot
// be decoded, a file without write bits, a name that leads outside, links
// among an entry's folders (placed in advance or swapped in during the run),
// files that appear between the existence test and the create, and names
// that would send a C1 control through a redirected stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>

#include "support/mini_zip.h"
#include "support/program_run.h"
#include "support/subprocess.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro {
namespace {

namespace fs = std::filesystem;
using testing::Banner;
using testing::Bytes;
using testing::MiniEntry;
using testing::MiniZip;
using testing::ReadWhole;
using testing::RunBinary;
using testing::WriteArchive;
using testing::WriteWhole;
using Data = std::vector<std::uint8_t>;

const std::string Old = "el viejo y buen archivo\n";

std::string Text(std::size_t size) {
    std::string text;
    for (int k = 0; text.size() < size; ++k) text += "linea " + std::to_string(k) + " nueva\r\n";
    text.resize(size);
    return text;
}

Data DataOf(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string CannotCreate(const std::string& line, const std::string& path) {
    return line + "\r\nNo es posible abrir Archivo de Salida " + path +
           "!  Salteando al proximo...\r\n";
}

std::string OneByte(const std::string& path) {
    return "PelVorondo: " + path + " ...      0% Listo\r\n";
}

std::string Fatal(const std::string& message) {
    return "\r\n" + message + "\r\nReturning to DOS\r\n\r\n";
}

// The temporary files of replacements left anywhere below dir.
std::vector<std::string> Temporaries(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".pelvoro-temporal-")) found.push_back(entry.path().string());
    }
    return found;
}

mode_t CurrentUmask() {
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// ---- A replacement that does not reach its end leaves the old file whole ----

// Three lengths of 1 bit: more codes than the code space holds.
Data Ambiguous() {
    zipwriter::Archive archive;
    archive.AddCompressed("OLD.TXT", DataOf(Text(100)), zipwriter::Method::Implode,
                          {0, 0x20, 3, 0xF5, 0xF5, 0xF5, 0xF5, 0xFF, 0xFF, 0xFF});
    return archive.Bytes();
}

// A prefix chain that loops on itself.
Data Looping() {
    zipwriter::Archive archive;
    archive.AddCompressed("OLD.TXT", DataOf(Text(100)), zipwriter::Method::Shrink,
                          zipwriter::BitWriter().Put(257, 9).Put(65, 9).Put(257, 9).Finish());
    return archive.Bytes();
}

void FileSizeLimit() {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
        10000, 10000
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Standard output replaced in the child, after the runner's own.
std::function<void()> StdoutReadOnly(const fs::path& file) {
    return [file] {
        int fd = ::open(file.c_str(), O_RDONLY);
        ::dup2(fd, STDOUT_FILENO);
    };
}

void StdoutClosedPipe() {
    int fds[2];
    if (::pipe(fds) != 0) _exit(123);
    ::close(fds[0]);
    ::dup2(fds[1], STDOUT_FILENO);
}

TEST(NothingLost, AReplacementThatDoesNotReachItsEndLeavesTheOldFileWhole) {
    struct Row {
        const char* what;
        Data archive;
        std::string stdoutPath;
        std::function<void(const fs::path& dir)> prepare;
        std::function<void()> inChild;
        int status;
        std::string shows;  // in standard output, when it can be read
    };
    const Data big =
        zipwriter::Archive().Add("OLD.TXT", DataOf(Text(40000)), zipwriter::Method::Stored).Bytes();
    const std::vector<Row> rows = {
        {"full disk, stored", big, "", {}, FileSizeLimit, 101, "Disco LLeno"},
        {"full disk, imploded",
         zipwriter::Archive()
             .Add("OLD.TXT", DataOf(Text(40000)), zipwriter::Method::Implode)
             .Bytes(),
         "",
         {},
         FileSizeLimit,
         101,
         "Disco LLeno"},
        {"decoder's fatal error",
         Ambiguous(),
         "",
         {},
         {},
         2,
         "Arbol Ambiguo Shannon-Fano encontrado!"},
        {"stack overflow", Looping(), "", {}, {}, 2, "Stack Overflow"},
        {"standard output on /dev/full", big, "/dev/full", {}, {}, 101, ""},
        {"read-only standard output", big, "", {}, {}, 6, ""},
        {"closed pipe on standard output", big, "", {}, StdoutClosedPipe, 29, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto dir = testing::FreshDirectory("whole");
        WriteArchive(dir / "DATOS.ZIP", row.archive);
        WriteWhole(dir / "OLD.TXT", Old);
        ::chmod((dir / "OLD.TXT").c_str(), 0640);
        std::function<void()> inChild = row.inChild;
        if (std::string(row.what) == "read-only standard output") {
            WriteWhole(dir / "solo-lectura", "");
            inChild = StdoutReadOnly(dir / "solo-lectura");
        }
        auto run = RunBinary({"!", "datos"}, dir, "", row.stdoutPath, inChild);
        EXPECT_EQ(run.exitStatus, row.status) << run.output << run.errors;
        if (!row.shows.empty()) {
            EXPECT_NE(run.output.find(row.shows), std::string::npos);
        }
        EXPECT_EQ(ReadWhole(dir / "OLD.TXT"), Old);
        EXPECT_EQ(fs::status(dir / "OLD.TXT").permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
    }
}

TEST(NothingLost, AReplacementThatReachesItsEndTakesTheOldName) {
    // With its CRC verdict, right or wrong, as before; a hard link's other
    // name keeps the old data, and the new file has a new file's mode.
    struct Row {
        const char* what;
        MiniEntry entry;
        int status;
        std::string lines;
    };
    const std::vector<Row> rows = {
        {"sound",
         {.name = "OLD.TXT", .data = Bytes("nuevo")},
         0,
         "PelVorondo: OLD.TXT ...      0% 20% 40% 60% 80% Listo\r\n"},
        {"CRC mismatch",
         {.name = "OLD.TXT", .data = Bytes("nuevo"), .crc = 7},
         1,
         "PelVorondo: OLD.TXT ...      0% 20% 40% 60% 80%\r\n"
         "ADVERTENCIA: Archivo OLD.TXT falla el chequeo de CRC!\r\n"
         "   CRC Grabado   = 00000007h   CRC Calculado = 56B5C5EDh\r\n Listo\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto dir = testing::FreshDirectory("renamed");
        WriteArchive(dir / "DATOS.ZIP", MiniZip().Add(row.entry));
        WriteWhole(dir / "OLD.TXT", Old);
        ::chmod((dir / "OLD.TXT").c_str(), 0600);
        fs::create_hard_link(dir / "OLD.TXT", dir / "OTRO.NOMBRE");
        auto run = RunBinary({"datos"}, dir, "s");
        EXPECT_EQ(run.output,
                  Banner + "ADVERTENCIA: OLD.TXT Ya Existe.  Reemplaza (S/N)? s\r\n" + row.lines);
        EXPECT_EQ(run.exitStatus, row.status);
        EXPECT_EQ(ReadWhole(dir / "OLD.TXT"), "nuevo");
        EXPECT_EQ(ReadWhole(dir / "OTRO.NOMBRE"), Old);
        struct stat info {};
        ASSERT_EQ(::lstat((dir / "OLD.TXT").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0666 & ~CurrentUmask());
        EXPECT_EQ(info.st_nlink, 1U);
        std::tm local{};
        ::localtime_r(&info.st_mtime, &local);
        EXPECT_EQ(local.tm_year, 94);  // stamped before it took the name
        EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
    }
}

// The program started with standard output to a file and the archive read
// from a FIFO that the test feeds, so that a signal can come while a
// replacement is half written.
TEST(NothingLost, ASignalDuringAReplacementLeavesTheOldFileAndNoTemporary) {
    struct Row {
        int signal;
        int status;
    } rows[] = {{SIGINT, 255},
                {SIGTERM, 128 + SIGTERM},
                {SIGHUP, 128 + SIGHUP},
                {SIGQUIT, 255},
                {SIGUSR1, 128 + SIGUSR1}};
    const Data archive =
        zipwriter::Archive().Add("OLD.TXT", DataOf(Text(30000)), zipwriter::Method::Stored).Bytes();
    for (const auto& row : rows) {
        SCOPED_TRACE(::strsignal(row.signal));
        auto dir = testing::FreshDirectory("signal");
        WriteWhole(dir / "OLD.TXT", Old);
        ASSERT_EQ(::mkfifo((dir / "DATOS.ZIP").c_str(), 0600), 0);
        pid_t child = ::fork();
        if (child == 0) {
            ::setsid();
            if (::chdir(dir.c_str()) != 0) _exit(120);
            int in = ::open("/dev/null", O_RDONLY);
            int out = ::open((dir / "salida.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execl(PELVORO_BINARY, PELVORO_BINARY, "!", "datos", static_cast<char*>(nullptr));
            _exit(121);
        }
        // The header and part of the data: the program then waits inside
        // the entry, its temporary file made.
        int feed = ::open((dir / "DATOS.ZIP").c_str(), O_WRONLY);
        ASSERT_GE(feed, 0);
        ASSERT_EQ(::write(feed, archive.data(), 12000), 12000);
        bool temporary = false;
        for (int wait = 0; wait < 2000 && !temporary; ++wait) {
            temporary = !Temporaries(dir).empty();
            if (!temporary) ::usleep(5000);
        }
        EXPECT_TRUE(temporary);
        ::kill(child, row.signal);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(feed);
        const int ended = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        EXPECT_EQ(ended, row.status);
        EXPECT_EQ(ReadWhole(dir / "OLD.TXT"), Old);
        EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
    }
}

TEST(NothingLost, APipeClosedEarlyNeverLeavesAFileHalfReplaced) {
    // `pelvoro ! datos | head -c 300`: wherever the reader goes away, each
    // file is the old one or the whole new one.
    auto dir = testing::FreshDirectory("head");
    MiniZip zip;
    for (int i = 0; i < 60; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.TXT", i);
        zip.Add(name, DataOf(Text(3000)));
        WriteWhole(dir / name, Old);
    }
    WriteArchive(dir / "DATOS.ZIP", zip);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t head = ::fork();
    if (head == 0) {
        ::close(fds[1]);
        char buffer[300];
        std::size_t got = 0;
        while (got < sizeof buffer) {
            ssize_t n = ::read(fds[0], buffer + got, sizeof buffer - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    ::close(fds[0]);
    const int writeEnd = fds[1];
    auto run = RunBinary({"!", "datos"}, dir, "", "", [writeEnd] { ::dup2(writeEnd, 1); });
    ::close(writeEnd);
    ::waitpid(head, nullptr, 0);
    EXPECT_TRUE(run.exitStatus == 0 || run.exitStatus == 29) << run.exitStatus;
    for (int i = 0; i < 60; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.TXT", i);
        const std::string now = ReadWhole(dir / name);
        EXPECT_TRUE(now == Old || now == Text(3000)) << name << ": " << now.size() << " bytes";
    }
    EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
}

// ---- Entries that cannot be decoded, files that may not be written -----------

TEST(NothingLost, AnEntryWhoseSizesFollowItsDataTouchesNothing) {
    auto dir = testing::FreshDirectory("descriptor");
    WriteArchive(dir / "DATOS.ZIP", MiniZip().Add(MiniEntry{.name = "OLD.TXT",
                                                            .data = Bytes("datos"),
                                                            .flags = 0x0008,
                                                            .crc = 0,
                                                            .compressedSize = 0,
                                                            .uncompressedSize = 0}));
    WriteWhole(dir / "OLD.TXT", Old);
    for (const bool bang : {true, false}) {
        SCOPED_TRACE(bang ? "with !" : "asked");
        auto run = bang ? RunBinary({"!", "datos"}, dir) : RunBinary({"datos"}, dir, "s");
        EXPECT_EQ(run.output, Banner + Fatal("Invalido o Inexistente File Header en DATOS.ZIP"));
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(ReadWhole(dir / "OLD.TXT"), Old);
        EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
    }
}

TEST(NothingLost, AnUnsafeNameIsRefusedBeforeAnyQuestion) {
    auto dir = testing::FreshDirectory("unsafe");
    fs::create_directory(dir / "out");
    WriteWhole(dir / "X", "fuera");
    WriteWhole(dir / "out" / "Y", "dentro");
    WriteArchive(
        dir / "DATOS.ZIP",
        MiniZip().Add("../X", Bytes("1")).Add("sub/../../X", Bytes("3")).Add("Y", Bytes("4")));
    // Every key would say yes; only the last entry is asked about.
    auto run = RunBinary({"datos", "out"}, dir, "ssss");
    EXPECT_EQ(run.output, Banner + CannotCreate("Acceso Denegado", "out\\../X") +
                              CannotCreate("Acceso Denegado", "out\\sub/../../X") +
                              "ADVERTENCIA: out\\Y Ya Existe.  Reemplaza (S/N)? s\r\n" +
                              OneByte("out\\Y"));
    EXPECT_EQ(ReadWhole(dir / "X"), "fuera");
    EXPECT_EQ(ReadWhole(dir / "out" / "Y"), "4");
    EXPECT_FALSE(fs::exists(dir / "sub"));
    EXPECT_EQ(run.exitStatus, 1);
}

// ---- Links among an entry's folders ------------------------------------------

TEST(NothingLost, ALinkAmongAnEntrysFoldersIsNeverFollowed) {
    struct Row {
        const char* entry;
        std::function<void(const fs::path& dir)> make;
        std::string line;
    } rows[] = {
        {"SUB/A.TXT",
         [](const fs::path& d) { fs::create_directory_symlink("../fuera", d / "out" / "SUB"); },
         "Directorio No Encontrado "},
        {"REAL/SUB/A.TXT",
         [](const fs::path& d) {
             fs::create_directory(d / "out" / "REAL");
             fs::create_directory_symlink("../../fuera", d / "out" / "REAL" / "SUB");
         },
         "Directorio No Encontrado "},
        {"ABS/A.TXT",
         [](const fs::path& d) { fs::create_directory_symlink(d / "fuera", d / "out" / "ABS"); },
         "Directorio No Encontrado "},
        {"ROTO/A.TXT",
         [](const fs::path& d) { fs::create_directory_symlink("../nada", d / "out" / "ROTO"); },
         "Directorio No Encontrado "},
        {"ARCHIVO/A.TXT", [](const fs::path& d) { WriteWhole(d / "out" / "ARCHIVO", "f"); },
         "Directorio No Encontrado "},
    };
    for (const auto& row : rows) {
        for (const bool bang : {false, true}) {
            SCOPED_TRACE(std::string(row.entry) + (bang ? " with !" : ""));
            auto dir = testing::FreshDirectory("folderlink");
            fs::create_directories(dir / "out");
            fs::create_directories(dir / "fuera");
            WriteWhole(dir / "fuera" / "A.TXT", "ajeno");
            WriteArchive(dir / "DATOS.ZIP",
                         MiniZip().Add(row.entry, Bytes("n")).Add("B.TXT", Bytes("b")));
            row.make(dir);
            // The output directory the user typed may itself be a link.
            fs::create_directory_symlink("out", dir / "salida");
            auto run = bang ? RunBinary({"!", "datos", "salida"}, dir)
                            : RunBinary({"datos", "salida"}, dir, "ss");
            EXPECT_EQ(run.output, Banner +
                                      CannotCreate(row.line, std::string("salida\\") + row.entry) +
                                      OneByte("salida\\B.TXT"));
            EXPECT_EQ(ReadWhole(dir / "fuera" / "A.TXT"), "ajeno");
            EXPECT_EQ(
                std::distance(fs::directory_iterator(dir / "fuera"), fs::directory_iterator()), 1);
            EXPECT_FALSE(fs::exists(dir / "nada"));
            EXPECT_EQ(ReadWhole(dir / "out" / "B.TXT"), "b");
            EXPECT_EQ(run.exitStatus, 1);
        }
    }
}

// A child that keeps doing something to the file system until it is killed,
// at most a bounded number of rounds.
template <typename Round>
pid_t Racer(Round round) {
    pid_t racer = ::fork();
    if (racer == 0) {
        for (long i = 0; i < 50'000'000; ++i) round(i);
        _exit(0);
    }
    return racer;
}

// A pause of a few microseconds that varies with i.
void Spin(long i) {
    const long rounds = (i * 7919) % 3000;
    for (long k = 0; k < rounds; ++k) asm volatile("" ::: "memory");
}

void Stop(pid_t racer) {
    ::kill(racer, SIGKILL);
    ::waitpid(racer, nullptr, 0);
}

TEST(NothingLost, AFolderSwappedForALinkDuringTheRunIsNeverFollowed) {
    auto dir = testing::FreshDirectory("swap");
    fs::create_directories(dir / "out" / "SUB");
    fs::create_directories(dir / "fuera");
    MiniZip zip;
    constexpr int Count = 300;
    for (int i = 0; i < Count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d", i);
        WriteWhole(dir / "fuera" / name, "ajeno");
        zip.Add(std::string("SUB/") + name, Bytes("nuevo"));
    }
    WriteArchive(dir / "DATOS.ZIP", zip);
    const fs::path sub = dir / "out" / "SUB";
    const fs::path kept = dir / "out" / "SUB.real";
    const fs::path link = dir / "out" / "SUB.link";
    fs::create_directory_symlink("../fuera", link);
    // The folder and a link to elsewhere trade places, again and again.
    pid_t racer = Racer([&](long) {
        ::rename(sub.c_str(), kept.c_str());
        ::rename(link.c_str(), sub.c_str());
        ::rename(sub.c_str(), link.c_str());
        ::rename(kept.c_str(), sub.c_str());
    });
    auto run = RunBinary({"!", "datos", "out"}, dir);
    Stop(racer);
    // What was written is in the real folder, wherever it stands now.
    const fs::path real = fs::is_directory(fs::symlink_status(sub)) ? sub : kept;
    ASSERT_TRUE(fs::is_directory(real) && !fs::is_symlink(real));
    for (int i = 0; i < Count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d", i);
        EXPECT_EQ(ReadWhole(dir / "fuera" / name), "ajeno") << name;
        if (fs::exists(real / name)) {
            EXPECT_EQ(ReadWhole(real / name), "nuevo") << name;
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "fuera"), fs::directory_iterator()),
              Count);
    EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
    // Every entry either written or refused with the usual lines.
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = run.output.find("\r\n", at)) != std::string::npos; at += 2)
        ++lines;
    EXPECT_GE(lines, 4U + Count);
}

TEST(NothingLost, AFileThatAppearsAfterTheExistenceTestIsAskedAbout) {
    // Every answer is no. Another process makes each name in turn and takes
    // it away again; whenever its file came, the program must never remove
    // or replace it, so every file it made is still its own (under that name)
    // until it takes it away itself.
    auto dir = testing::FreshDirectory("appear");
    // Few names, each many times in the archive, so that the program meets
    // each of them again and again.
    constexpr int Names = 8;
    constexpr int Count = 1600;
    MiniZip zip;
    for (int i = 0; i < Count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d", i % Names);
        zip.Add(name, Bytes("nuevo"));
    }
    WriteArchive(dir / "DATOS.ZIP", zip);
    const fs::path log = dir.parent_path() / (dir.filename().string() + ".racer");
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    ASSERT_GE(logFd, 0);
    pid_t racer = Racer([&](long i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03ld", i % Names);
        const fs::path where = dir / name;
        int fd = ::open(where.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) {
            // One the program made, after a test that found nothing: taken
            // away, so that the name comes up again.
            if (ReadWhole(where) == "nuevo") ::unlink(where.c_str());
            return;
        }
        (void)!::write(fd, "ajeno", 5);
        // Present for a while, then absent for a while, of varying lengths,
        // so that the name changes between the program's test and its create.
        Spin(i);
        struct stat mine {};
        struct stat there {};
        ::fstat(fd, &mine);
        const bool kept = ::lstat(where.c_str(), &there) == 0 && there.st_ino == mine.st_ino &&
                          there.st_dev == mine.st_dev;
        if (kept) {
            ::unlink(where.c_str());
        } else {
            // Removed or replaced by someone else.
            (void)!::write(logFd, name, 4);
        }
        ::close(fd);
        Spin(i + 1);
    });
    auto run = RunBinary({"datos"}, dir, std::string(Count, 'n'));
    Stop(racer);
    ::close(logFd);
    const std::string lost = ReadWhole(log);
    fs::remove(log);
    EXPECT_EQ(lost, "");
    for (int i = 0; i < Names; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d", i);
        const std::string now = fs::exists(dir / name) ? ReadWhole(dir / name) : "";
        EXPECT_TRUE(now == "" || now == "ajeno" || now == "nuevo") << name;
    }
    EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
}

// What the process is waiting in, from the kernel; empty where it cannot be read.
std::string WaitingIn(pid_t pid) {
    return ReadWhole("/proc/" + std::to_string(pid) + "/wchan");
}

TEST(NothingLost, AFileMadeWhileTheProgramWaitsAfterItsTestIsAskedAbout) {
    // Standard output is a pipe the test keeps full: the program stops at
    // the write it makes between the existence test (nothing there) and the
    // create. Meanwhile the file appears; the answer is no, so it stays.
    for (const bool bang : {false, true}) {
        SCOPED_TRACE(bang ? "with !" : "asked");
        auto dir = testing::FreshDirectory("between");
        WriteArchive(dir / "DATOS.ZIP", MiniZip().Add("A.TXT", Bytes("nuevo")));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        const std::string fill(4096, 'x');
        while (::write(fds[1], fill.data(), fill.size()) > 0) {
        }
        ::fcntl(fds[1], F_SETFL, 0);
        WriteWhole(dir / "keys", "n");
        pid_t child = ::fork();
        if (child == 0) {
            ::setsid();
            if (::chdir(dir.c_str()) != 0) _exit(120);
            int in = ::open("keys", O_RDONLY);
            ::dup2(in, 0);
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            if (bang) {
                ::execl(PELVORO_BINARY, PELVORO_BINARY, "!", "datos", static_cast<char*>(nullptr));
            } else {
                ::execl(PELVORO_BINARY, PELVORO_BINARY, "datos", static_cast<char*>(nullptr));
            }
            _exit(121);
        }
        ::close(fds[1]);
        // The kernel names the wait "pipe_write" or "anon_pipe_write".
        bool writing = false;
        for (int wait = 0; wait < 2000 && !writing; ++wait) {
            writing = WaitingIn(child).ends_with("pipe_write");
            if (!writing) ::usleep(5000);
        }
        if (!writing) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            ::close(fds[0]);
            GTEST_SKIP() << "where a process waits cannot be read here";
        }
        EXPECT_FALSE(fs::exists(dir / "A.TXT"));  // nothing made before the write
        WriteWhole(dir / "A.TXT", "ajeno");
        std::string output;
        char buffer[8192];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        output = output.substr(output.find_first_not_of('x'));
        // With "!" the replacement goes ahead as for any existing file.
        EXPECT_EQ(output,
                  Banner + (bang ? "PelVorondo: A.TXT ...      0% 20% 40% 60% 80% Listo\r\n"
                                 : "ADVERTENCIA: A.TXT Ya Existe.  Reemplaza (S/N)? n\r\n"));
        EXPECT_EQ(ReadWhole(dir / "A.TXT"), bang ? "nuevo" : "ajeno");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
    }
}

// ---- Names in the redirected stream ---------------------------------------------

// The code points a UTF-8 reading of the bytes finds in U+0080 to U+009F.
int C1Controls(const std::string& bytes) {
    int found = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const auto next = static_cast<unsigned char>(bytes[i + 1]);
        if (lead == 0xC2 && next >= 0x80 && next <= 0x9F) ++found;
    }
    return found;
}

TEST(NothingLost, NoNameSendsAC1ControlToARedirectedStream) {
    struct Row {
        std::string name;
        std::string shown;  // in the redirected stream
    } rows[] = {
        {"A\xC2\x9B"
         "2J.TXT",
         "A?\x9B"
         "2J.TXT"},  // U+009B, a one-character CSI
        {"\xC2\x85L.TXT", "?\x85L.TXT"},
        {"\xC2\xC2\x90P.TXT", "\xC2?\x90P.TXT"},
        {"Z\xC2", "Z\xC2"},          // nothing follows
        {"\x82T.TXT", "\x82T.TXT"},  // é alone is a letter
        {"\x9B"
         "C.TXT",
         "\x9B"
         "C.TXT"},                         // ¢ alone
        {"\xC2\xA0.TXT", "\xC2\xA0.TXT"},  // U+00A0 is no control
        {"E\x1B[2J.TXT", "E?[2J.TXT"},     // a C0 control, as before
    };
    auto dir = testing::FreshDirectory("c1");
    MiniZip zip;
    std::string expected = Banner;
    for (const auto& row : rows) {
        zip.Add(row.name, Bytes("c"));
        expected += OneByte(row.shown);
    }
    // A CRC warning names the entry too.
    zip.Add(MiniEntry{.name = "W\xC2\x9B.TXT", .data = Bytes("w"), .crc = 1});
    WriteArchive(dir / "DATOS.ZIP", zip);
    auto run = RunBinary({"datos"}, dir);
    ASSERT_TRUE(run.output.starts_with(expected)) << run.output;
    EXPECT_NE(run.output.find("ADVERTENCIA: Archivo W?\x9B.TXT falla el chequeo de CRC!"),
              std::string::npos);
    EXPECT_EQ(C1Controls(run.output), 0);
    // The names on disk are not changed by this: each byte is its glyph.
    EXPECT_EQ(ReadWhole(dir / "A\xE2\x94\xAC\xC2\xA2"
                              "2J.TXT"),
              "c");
}

}  // namespace
}  // namespace pelvoro
