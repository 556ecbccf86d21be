// The real program on the real file system, detached from any terminal:
// exact standard output, exit status, files and their modification times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "support/mini_zip.h"
#include "support/program_run.h"
#include "support/shrink_bomb.h"
#include "support/subprocess.h"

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

// With an empty argument list the run stops at the usage text. The start and the end of that text
// are compared rather than the whole, and both ends carry the CR LF that the program writes.
TEST(Binary, WithoutArgumentsTheUsageAndExit255) {
    auto dir = testing::FreshDirectory("usage");
    auto run = RunBinary({}, dir);
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_TRUE(run.output.starts_with(
        Banner + "   Uso:   PelVoro [!] ArchivoZIP [Salida] [Archivos [...]]\r\n"));
    EXPECT_TRUE(run.output.ends_with(
        " archivos YA existian los reemplaza SIN PEDIR CONFIRMACION, (Parametro !)\r\n"));
}

// The DOS fields unpack bit by bit: time 0x6A21 is hour 13, minute 17 and 1 in the two-second
// field, so 2 seconds; date 0x1C9E is 14 years after 1980, month 4, day 30.
TEST(Binary, ExtractsIntoADirectoryWithTheEntrysLocalTime) {
    auto dir = testing::FreshDirectory("extract");
    fs::create_directory(dir / "salida");
    // 1994-04-30 13:17:02 local time.
    WriteArchive(
        dir / "datos.zip",
        MiniZip()
            .Add(MiniEntry{
                .name = "LEEME.TXT", .data = Bytes("hola\r\n"), .time = 0x6A21, .date = 0x1C9E})
            .Add("OTRO.DAT", Bytes("xyz"))
            .Bytes());
    // The archive is named without its extension, and the pattern is in lower case while the entry
    // is LEEME.TXT, so this run also needs the default extension and a match that ignores case.
    auto run = RunBinary({"datos", "salida", "*.txt"}, dir);
    EXPECT_EQ(run.exitStatus, 0);
    // One percentage appears per byte of the six-byte entry, rounded to the nearest: 1/6 gives 17,
    // 2/6 gives 33, 4/6 gives 67. Listo takes the place of 100%.
    EXPECT_EQ(run.output,
              Banner + "PelVorondo: salida\\LEEME.TXT ...      0% 17% 33% 50% 67% 83% Listo\r\n");
    EXPECT_EQ(ReadWhole(dir / "salida" / "LEEME.TXT"), "hola\r\n");
    EXPECT_FALSE(fs::exists(dir / "salida" / "OTRO.DAT"));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "salida" / "LEEME.TXT").c_str(), &info), 0);
    std::tm local{};
    ::localtime_r(&info.st_mtime, &local);
    // The tm structure counts years from 1900 and months from 0, so 94 and 3 stand for April 1994.
    EXPECT_EQ(local.tm_year, 94);
    EXPECT_EQ(local.tm_mon, 3);
    EXPECT_EQ(local.tm_mday, 30);
    EXPECT_EQ(local.tm_hour, 13);
    EXPECT_EQ(local.tm_min, 17);
    EXPECT_EQ(local.tm_sec, 2);
}

// What a fresh process's mktime gives for these local times asked in turn
// (daylight saving left open), in the zone TZ names.
std::vector<std::time_t> MktimeInAFreshProcess(const char* zone,
                                               const std::vector<std::array<int, 6>>& times) {
    // Sized before the fork, so that child and parent agree on the number of bytes that cross the
    // pipe.
    std::vector<std::time_t> seconds(times.size(), 0);
    int channel[2];
    if (::pipe(channel) != 0) return {};
    // The child keeps the change of TZ, and whatever mktime remembers from one call to the next,
    // out of the test process. It also starts without the effect of any conversion asked for later
    // in the parent.
    pid_t child = ::fork();
    if (child == 0) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        // The order of the calls is part of the result: for a local time that occurs twice, mktime
        // may settle on the offset left by the call before it.
        for (std::size_t i = 0; i < times.size(); ++i) {
            std::tm when{};
            when.tm_year = times[i][0] - 1900;
            when.tm_mon = times[i][1] - 1;
            when.tm_mday = times[i][2];
            when.tm_hour = times[i][3];
            when.tm_min = times[i][4];
            when.tm_sec = times[i][5];
            // Minus one leaves mktime to decide whether daylight saving applies; 0 or 1 would fix
            // the choice and hide the dependence on the previous entry.
            when.tm_isdst = -1;
            seconds[i] = std::mktime(&when);
        }
        const auto bytes = seconds.size() * sizeof(std::time_t);
        // _exit leaves without running the exit handlers or flushing the buffers copied from the
        // test process, which would otherwise repeat its output.
        _exit(::write(channel[1], seconds.data(), bytes) == static_cast<ssize_t>(bytes) ? 0 : 1);
    }
    ::close(channel[1]);
    const auto bytes = seconds.size() * sizeof(std::time_t);
    // The parent's write end is already closed, so a child that dies early gives end of file here
    // instead of a wait without end. Nine 8-byte values make 72 bytes, small enough for the pipe
    // to pass in one piece.
    const bool read = ::read(channel[0], seconds.data(), bytes) == static_cast<ssize_t>(bytes);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Any failure gives an empty vector, which the caller tells apart by comparing sizes.
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds
                                                                 : std::vector<std::time_t>{};
}

TEST(Binary, EntryTimesAreWhatMktimeGivesAroundClockChanges) {
    // Madrid's rule: 26 March 2023 02:00-03:00 never was, 29 October
    // 02:00-03:00 was twice; which of the two an entry gets follows the entry
    // before it, as with mktime.
    const char* zone = "CET-1CEST,M3.5.0,M10.5.0/3";
    // Entries 0 and 2 hold the same local time. The first has nothing before it and gets winter
    // time, 01:30 UTC; the second follows a July entry and gets summer time, 00:30 UTC. Reordering
    // the list changes the expected values.
    const std::vector<std::array<int, 6>> times = {
        {2023, 10, 29, 2, 30, 0}, {2023, 7, 10, 12, 0, 0},   {2023, 10, 29, 2, 30, 0},
        {2023, 3, 26, 2, 30, 0},  {2023, 10, 29, 2, 30, 0},  {2023, 3, 26, 2, 0, 0},
        {2023, 1, 10, 12, 0, 0},  {2023, 10, 29, 2, 59, 58}, {2023, 3, 26, 3, 0, 0},
    };
    auto dir = testing::FreshDirectory("clockchange");
    MiniZip zip;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const auto& t = times[i];
        // Packs the DOS fields: 2023-10-29 02:30:00 gives date 0x575D and time 0x13C0. Seconds are
        // halved, so the list must hold even ones; 58 is stored as 29 and comes back whole.
        zip.Add(
            MiniEntry{.name = "F" + std::to_string(i) + ".TXT",
                      .data = Bytes("x"),
                      .time = static_cast<std::uint16_t>(t[3] << 11 | t[4] << 5 | t[5] / 2),
                      .date = static_cast<std::uint16_t>((t[0] - 1980) << 9 | t[1] << 5 | t[2])});
    }
    WriteArchive(dir / "DATOS.ZIP", zip.Bytes());
    // The program has to run under the same zone string as the mktime child, or the two lists of
    // times could not be compared.
    auto run = RunBinary({"datos"}, dir, "", "", [zone] { ::setenv("TZ", zone, 1); });
    ASSERT_EQ(run.exitStatus, 0);
    const std::vector<std::time_t> expected = MktimeInAFreshProcess(zone, times);
    // Stops here if the helper failed, since the loop below indexes the vector by entry.
    ASSERT_EQ(expected.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        struct stat info {};
        ASSERT_EQ(::stat((dir / ("F" + std::to_string(i) + ".TXT")).c_str(), &info), 0);
        EXPECT_EQ(info.st_mtime, expected[i]) << "entry " << i;
    }
    // Both instants of the repeated hour occur.
    EXPECT_EQ(expected[0] - expected[2], 3600);
}

TEST(Binary, AnImpossibleDateLeavesTheFilesTimeAlone) {
    auto dir = testing::FreshDirectory("baddate");
    // Month 13.
    WriteArchive(
        dir / "DATOS.ZIP",
        MiniZip().Add(MiniEntry{.name = "A.TXT", .data = Bytes("a"), .date = 0x01BF}).Bytes());
    // Taken before the run, as the lower limit for the time of a file that is merely created now.
    std::time_t before = std::time(nullptr);
    auto run = RunBinary({"datos"}, dir);
    EXPECT_EQ(run.exitStatus, 0);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "A.TXT").c_str(), &info), 0);
    // The two seconds allow for a file clock slightly behind time(). A date made from the entry's
    // year field, 0 for 1980, would fall far below the limit.
    EXPECT_GE(info.st_mtime + 2, before);
}

TEST(Binary, TheQuestionTakesItsKeyFromStandardInputWithoutATerminal) {
    auto dir = testing::FreshDirectory("question");
    WriteArchive(dir / "DATOS.ZIP",
                 MiniZip().Add("A.TXT", Bytes("nuevo")).Add("B.TXT", Bytes("nuevo")).Bytes());
    testing::WriteWhole(dir / "A.TXT", "viejo");
    testing::WriteWhole(dir / "B.TXT", "viejo");
    // One key is used up by each question: n keeps A.TXT, S replaces B.TXT. The two letters differ
    // in case on purpose of coverage, and each is echoed as typed.
    auto run = RunBinary({"datos"}, dir, "nS");
    EXPECT_EQ(run.output, Banner +
                              "ADVERTENCIA: A.TXT Ya Existe.  Reemplaza (S/N)? n\r\n"
                              "ADVERTENCIA: B.TXT Ya Existe.  Reemplaza (S/N)? S\r\n"
                              "PelVorondo: B.TXT ...      0% 20% 40% 60% 80% Listo\r\n");
    EXPECT_EQ(ReadWhole(dir / "A.TXT"), "viejo");
    EXPECT_EQ(ReadWhole(dir / "B.TXT"), "nuevo");

    // The end of standard input answers no.
    auto none = RunBinary({"datos"}, dir, "");
    using namespace std::string_literals;
    // The missing key is echoed as a NUL byte. The s suffix keeps that byte in the searched text;
    // a plain literal would end at it and leave the CR LF unchecked.
    EXPECT_NE(none.output.find("A.TXT Ya Existe.  Reemplaza (S/N)? \0\r\n"s), std::string::npos);
}

TEST(Binary, HostFailuresGiveTheirLines) {
    auto dir = testing::FreshDirectory("failures");
    // An existing directory with the name of the second entry, so that opening the output file
    // fails although the path exists.
    fs::create_directory(dir / "DIR");
    WriteArchive(dir / "DATOS.ZIP", MiniZip()
                                        .Add("FALTA/A.TXT", Bytes("a"))
                                        .Add("DIR", Bytes("b"))
                                        .Add("../ESCAPE.TXT", Bytes("c"))
                                        .Bytes());
    // The three entries fail for different reasons: a missing directory, a name taken by a
    // directory, and a path that climbs out with "..". Each gives its own message and the run goes
    // on to the next.
    auto run = RunBinary({"!", "datos"}, dir);
    EXPECT_EQ(run.output, Banner +
                              "Directorio No Encontrado \r\nNo es posible abrir Archivo de Salida "
                              "FALTA/A.TXT!  Salteando al proximo...\r\n"
                              "Acceso Denegado\r\nNo es posible abrir Archivo de Salida DIR!  "
                              "Salteando al proximo...\r\n"
                              "Acceso Denegado\r\nNo es posible abrir Archivo de Salida "
                              "../ESCAPE.TXT!  Salteando al proximo...\r\n");
    // The message alone would not show that nothing was written, so the place the third name
    // points to is looked at as well.
    EXPECT_FALSE(fs::exists(dir.parent_path() / "ESCAPE.TXT"));
    EXPECT_EQ(RunBinary({"nada"}, dir).output, Banner + "Archivo No Encontrado \r\n");
}

TEST(Binary, AReadOnlyFileIsNotReplacedWhoeverRunsTheProgram) {
    // A file without any write bit is read-only as on DOS, for the superuser
    // too (who may write any file, but is not meant to here), with the
    // question and with "!".
    const char* const refused =
        "Acceso Denegado\r\nNo es posible abrir Archivo de Salida RO.TXT!  "
        "Salteando al proximo...\r\n";
    // The modes are 0400, 0444 and 0500: they differ in read and execute bits but share the
    // absence of a write bit.
    for (const fs::perms mode :
         {fs::perms::owner_read,
          fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
          fs::perms::owner_read | fs::perms::owner_exec}) {
        for (const bool bang : {false, true}) {
            // The mode is printed in decimal, so 0400 shows as 256, 0444 as 292 and 0500 as 320.
            SCOPED_TRACE(std::to_string(static_cast<int>(mode)) + (bang ? " with !" : ""));
            auto dir = testing::FreshDirectory("readonly");
            WriteArchive(dir / "DATOS.ZIP", MiniZip().Add("RO.TXT", Bytes("nuevo")).Bytes());
            testing::WriteWhole(dir / "RO.TXT", "viejo");
            // Set after the old text is written, because the mode would keep an ordinary user from
            // writing it.
            fs::permissions(dir / "RO.TXT", mode);
            // Without "!" the question is answered with s, so the refusal comes after consent and
            // not in place of it.
            auto run = bang ? RunBinary({"!", "datos"}, dir) : RunBinary({"datos"}, dir, "s");
            EXPECT_EQ(run.output,
                      Banner +
                          (bang ? "" : "ADVERTENCIA: RO.TXT Ya Existe.  Reemplaza (S/N)? s\r\n") +
                          refused);
            EXPECT_EQ(ReadWhole(dir / "RO.TXT"), "viejo");
            // The program must not get its way by changing the mode, nor leave it altered after
            // refusing.
            EXPECT_EQ(fs::status(dir / "RO.TXT").permissions(), mode);
            EXPECT_EQ(run.exitStatus, 1);
            // Nothing but the archive and the old file is left.
            EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
        }
    }
}

TEST(Binary, AStandardOutputThatFailsEndsTheRunWithItsCode) {
    auto dir = testing::FreshDirectory("full");
    WriteArchive(dir / "DATOS.ZIP", MiniZip().Add("A.TXT", Bytes("a")).Bytes());
    // Every write to /dev/full fails for lack of space, which gives a failing standard output
    // without filling a disk.
    auto full = RunBinary({"datos"}, dir, "", "/dev/full");
    EXPECT_EQ(full.exitStatus, 101);
    // The code is looked for on standard error, since standard output cannot carry the report.
    EXPECT_NE(full.errors.find("101"), std::string::npos);
}

TEST(Binary, AClosedPipeIsAFailedWriteNotASignal) {
    auto dir = testing::FreshDirectory("pipe");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // The read end was closed before the fork, so no process holds it and the first write to the
    // pipe is bound to fail. Run without arguments, the program has its usage text to write.
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fds[1], 1);
        ::execl(PELVORO_BINARY, PELVORO_BINARY, static_cast<char*>(nullptr));
        // Reached when exec fails; 121 keeps that apart from the 29 the test expects.
        _exit(121);
    }
    ::close(fds[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A write to a pipe without readers raises SIGPIPE, which by default ends the process. A
    // normal exit shows that the program received the failure as an error code.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 29);
}

// Redirected into a pipe, the name line of an entry of 64 KiB or more is
// there while the entry is still being read: the archive comes through a FIFO
// and its second part is written only once the line has been seen (or ten
// seconds have gone by).
TEST(Binary, APipeShowsALargeEntrysNameWhileItIsRead) {
    auto dir = testing::FreshDirectory("pipe-name");
    std::vector<std::uint8_t> data(200000);
    // A pattern that repeats every 256 bytes; the result is checked by its size below.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    const auto archive = MiniZip().Add("BIG.DAT", data).Bytes();
    ASSERT_EQ(::mkfifo((dir / "BIG.ZIP").c_str(), 0600), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    if (child == 0) {
        // 120 marks a failed change of directory and 121 a failed exec.
        if (::chdir(dir.c_str()) != 0) _exit(120);
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl(PELVORO_BINARY, PELVORO_BINARY, "BIG.ZIP", static_cast<char*>(nullptr));
        _exit(121);
    }
    ::close(fds[1]);
    // Opening a FIFO for writing blocks until a reader opens it, so this returns once the program
    // has opened its archive. The fork therefore has to come first.
    const int fifo = ::open((dir / "BIG.ZIP").c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    // Repeats after partial writes, moving from forward by what was accepted, and gives up on an
    // error.
    const auto write = [&](std::size_t from, std::size_t to) {
        while (from < to) {
            const ssize_t n = ::write(fifo, archive.data() + from, to - from);
            if (n <= 0) return;
            from += static_cast<std::size_t>(n);
        }
    };
    const std::string named = Banner + "PelVorondo: BIG.DAT ...    ";
    std::string shown;
    // Appends one chunk to shown. False means that the timeout passed, the pipe ended or an error
    // occurred.
    const auto read = [&](int timeout) {
        pollfd wait{fds[0], POLLIN, 0};
        if (::poll(&wait, 1, timeout) <= 0) return false;
        char buffer[512];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) return false;
        shown.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    // These 114688 bytes leave more than 85312 of the entry's 200000 still to come, so the program
    // cannot finish the entry before the name is looked for.
    write(0, 14 * 8192);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shown.size() < named.size() && std::chrono::steady_clock::now() < until) read(100);
    // Kept aside and compared at the end, so that a mismatch does not leave the test before the
    // child is fed, drained and reaped.
    const std::string beforeTheRest = shown;
    write(14 * 8192, archive.size());
    ::close(fifo);
    // Reads to the end of the pipe before waiting for the child, which could otherwise block on a
    // full pipe and not exit.
    while (read(10000)) {
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Equality also demands that no percentage or other text had followed the name by then.
    EXPECT_EQ(beforeTheRest, named);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(shown.starts_with(named) && shown.ends_with(" Listo\r\n")) << shown;
    EXPECT_EQ(fs::file_size(dir / "BIG.DAT"), data.size());
}

// A shrunk entry of 110 KB that would write 476 MB declares one byte: the
// file gets that byte, the rest of the entry is passed over and the next
// entry is extracted.
TEST(Binary, AShrunkEntryEndsAtItsDeclaredSize) {
    auto dir = testing::FreshDirectory("shrinkbomb");
    const std::vector<std::uint8_t> bomb = testing::ShrinkBomb(8191, 60000);
    // Makes sure there is a long compressed remainder to pass over; with a short one the test
    // would prove little.
    ASSERT_GT(bomb.size(), 100000U);
    zipwriter::Archive archive;
    // The one-byte vector stands as the entry's plain content and gives the declared size, while
    // the bomb is stored as its compressed data.
    archive.AddCompressed("BOMBA.DAT", std::vector<std::uint8_t>(1, 0), zipwriter::Method::Shrink,
                          bomb);
    archive.Add("SIGUE.TXT", std::string_view("sigue\r\n"), zipwriter::Method::Stored);
    ASSERT_TRUE(archive.WriteTo((dir / "bomba.zip").string()));
    auto run = RunBinary({"bomba"}, dir);
    EXPECT_EQ(run.exitStatus, 0);
    // The shrunk entry shows no percentage, unlike the stored one, whose seven bytes give steps of
    // a seventh: 14, 29, 43 and so on. Seeing the second entry extracted shows that the reader
    // resumed at the right place.
    EXPECT_EQ(run.output,
              Banner + "PelVorondo: BOMBA.DAT ...     Listo\r\n" +
                  "PelVorondo: SIGUE.TXT ...      0% 14% 29% 43% 57% 71% 86% Listo\r\n");
    EXPECT_EQ(fs::file_size(dir / "BOMBA.DAT"), 1U);
    // Built by count, because a string made from the literal "\0" would be empty.
    EXPECT_EQ(ReadWhole(dir / "BOMBA.DAT"), std::string(1, '\0'));
    EXPECT_EQ(ReadWhole(dir / "SIGUE.TXT"), "sigue\r\n");
}

}  // namespace
}  // namespace pelvoro
