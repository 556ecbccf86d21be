// The real program as a process: closed standard descriptors, a file-size
// limit, character devices as standard output. Each run is a child of its
// own, set up with fork before the program is executed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "support/mini_zip.h"
#include "support/program_run.h"
#include "support/subprocess.h"

namespace pelvoro {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::Banner;
using testing::Bytes;
using testing::MiniZip;
using testing::ReadWhole;
using testing::WriteWhole;

std::string Text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

struct Ended {
    bool exited = false;
    int status = -1;  // the exit status, or the signal that ended the process
};

// Runs the program in its own session (no terminal) in dir, with standard
// input from "in", output into "out" and errors into "err" in that
// directory; prepare runs in the child just before the program starts.
Ended RunProcess(
    const fs::path& dir, const std::vector<std::string>& arguments,
    const std::function<void()>& prepare = [] {}) {
    if (!fs::exists(dir / "in")) WriteWhole(dir / "in", "");
    pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        if (::chdir(dir.c_str()) != 0) _exit(120);
        int in = ::open("in", O_RDONLY);
        int out = ::open("out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open("err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (int fd : {in, out, err}) {
            if (fd > 2) ::close(fd);
        }
        prepare();
        std::vector<char*> argv{const_cast<char*>(PELVORO_BINARY)};
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(PELVORO_BINARY, argv.data());
        _exit(121);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
    return {false, WIFSIGNALED(status) ? WTERMSIG(status) : -1};
}

// The first entry meets an existing file; the second's data holds 'S' where
// the archive stands after its first block has been read, so a key read from
// the archive would answer yes.
std::vector<std::uint8_t> QuestionArchive() {
    return MiniZip()
        .Add("A.TXT", Bytes("nuevo"))
        .Add("B.DAT", std::vector<std::uint8_t>(9000, 'S'))
        .Bytes();
}

TEST(ClosedDescriptors, StandardInputClosedAnswersNoInsteadOfReadingTheArchive) {
    auto dir = testing::FreshDirectory("closed-in");
    auto archive = QuestionArchive();
    WriteWhole(dir / "DATOS.ZIP", Text(archive));
    WriteWhole(dir / "A.TXT", "viejo");
    Ended end = RunProcess(dir, {"DATOS.ZIP", "A.TXT"}, [] { ::close(0); });
    ASSERT_TRUE(end.exited) << "signal " << end.status;
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(ReadWhole(dir / "out"),
              Banner + "ADVERTENCIA: A.TXT Ya Existe.  Reemplaza (S/N)? \0\r\n"s);
    EXPECT_EQ(ReadWhole(dir / "A.TXT"), "viejo");
}

TEST(ClosedDescriptors, StandardOutputClosedEndsTheRunBeforeAnyFileIsCreated) {
    auto dir = testing::FreshDirectory("closed-out");
    WriteWhole(dir / "DATOS.ZIP", Text(MiniZip().Add("A.TXT", Bytes("a")).Bytes()));
    Ended end = RunProcess(dir, {"DATOS.ZIP"}, [] { ::close(1); });
    ASSERT_TRUE(end.exited) << "signal " << end.status;
    EXPECT_EQ(end.status, 6);
    EXPECT_EQ(ReadWhole(dir / "err"), "Error I/O Nro# 6 escribiendo la salida estandar\n");
    EXPECT_FALSE(fs::exists(dir / "A.TXT"));

    // With standard error closed as well the report has nowhere to go, and
    // still nothing is created.
    end = RunProcess(dir, {"DATOS.ZIP"}, [] {
        ::close(1);
        ::close(2);
    });
    ASSERT_TRUE(end.exited) << "signal " << end.status;
    EXPECT_EQ(end.status, 6);
    EXPECT_FALSE(fs::exists(dir / "A.TXT"));
}

TEST(ClosedDescriptors, StandardErrorClosedNeverWritesIntoAnOutputFile) {
    // With 0 and 2 closed, the archive and the first output file would take
    // their numbers; a failing standard output then reports on "standard
    // error", which would be that file.
    auto dir = testing::FreshDirectory("closed-err");
    WriteWhole(dir / "DATOS.ZIP", Text(MiniZip().Add("A.TXT", Bytes("a")).Bytes()));
    Ended end = RunProcess(dir, {"DATOS.ZIP"}, [] {
        int fds[2];
        if (::pipe(fds) != 0) _exit(122);
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::close(0);
        ::close(2);
    });
    ASSERT_TRUE(end.exited) << "signal " << end.status;
    EXPECT_EQ(end.status, 29);  // the closed pipe
    EXPECT_EQ(ReadWhole(dir / "A.TXT").find("Error"), std::string::npos);
}

TEST(FileSizeLimit, IsAFullDiskNotADeathBySignal) {
    auto dir = testing::FreshDirectory("fsize");
    std::vector<std::uint8_t> data(5000, 'x');
    WriteWhole(dir / "DATOS.ZIP",
               Text(MiniZip().Add("BIG.DAT", data).Add("NEXT.DAT", Bytes("n")).Bytes()));
    Ended end = RunProcess(dir, {"DATOS.ZIP"}, [] {
        struct rlimit limit {
            1000, 1000
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    ASSERT_TRUE(end.exited) << "ended by signal " << end.status;
    std::string out = ReadWhole(dir / "out");
    EXPECT_TRUE(out.starts_with(Banner + "PelVorondo: BIG.DAT ...    ")) << out;
    EXPECT_NE(out.find("\r\nDisco LLeno\r\n"), std::string::npos) << out;
    // The run ends at the failed write: the limit's bytes are in the file,
    // the next entry is never reached.
    EXPECT_EQ(fs::file_size(dir / "BIG.DAT"), 1000U);
    EXPECT_FALSE(fs::exists(dir / "NEXT.DAT"));
}

// A character device that is not a terminal is buffered like a file: a
// failing one is met at the first flush, before anything is made, and still
// ends the run with its status code.
TEST(CharacterDevices, AreBufferedAndAFailingOneStillEndsTheRunWithItsCode) {
    auto dir = testing::FreshDirectory("devices");
    WriteWhole(dir / "DATOS.ZIP",
               Text(MiniZip().Add("A.TXT", Bytes("a")).Add("B.TXT", Bytes("b")).Bytes()));
    auto full = testing::RunBinary({"datos"}, dir, "", "/dev/full");
    EXPECT_EQ(full.exitStatus, 101);
    EXPECT_EQ(full.errors, "Error I/O Nro# 101 escribiendo la salida estandar\n");
    // Met before the first file is made.
    EXPECT_FALSE(fs::exists(dir / "A.TXT"));
    EXPECT_FALSE(fs::exists(dir / "B.TXT"));

    fs::remove(dir / "A.TXT");
    auto null = testing::RunBinary({"datos"}, dir, "", "/dev/null");
    EXPECT_EQ(null.exitStatus, 0);
    EXPECT_EQ(null.errors, "");
    EXPECT_EQ(ReadWhole(dir / "A.TXT"), "a");
    EXPECT_EQ(ReadWhole(dir / "B.TXT"), "b");
}

}  // namespace
}  // namespace pelvoro
