// The real program on the real file system, detached from any terminal:
// exact standard output, exit status, files and their modification times.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "support/mini_zip.h"
#include "support/program_run.h"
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

TEST(Binary, WithoutArgumentsTheUsageAndExit255) {
    auto dir = testing::FreshDirectory("usage");
    auto run = RunBinary({}, dir);
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_TRUE(run.output.starts_with(
        Banner + "   Uso:   PelVoro [!] ArchivoZIP [Salida] [Archivos [...]]\r\n"));
    EXPECT_TRUE(run.output.ends_with(
        " archivos YA existian los reemplaza SIN PEDIR CONFIRMACION, (Parametro !)\r\n"));
}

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
    auto run = RunBinary({"datos", "salida", "*.txt"}, dir);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output,
              Banner + "PelVorondo: salida\\LEEME.TXT ...      0% 17% 33% 50% 67% 83% Listo\r\n");
    EXPECT_EQ(ReadWhole(dir / "salida" / "LEEME.TXT"), "hola\r\n");
    EXPECT_FALSE(fs::exists(dir / "salida" / "OTRO.DAT"));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "salida" / "LEEME.TXT").c_str(), &info), 0);
    std::tm local{};
    ::localtime_r(&info.st_mtime, &local);
    EXPECT_EQ(local.tm_year, 94);
    EXPECT_EQ(local.tm_mon, 3);
    EXPECT_EQ(local.tm_mday, 30);
    EXPECT_EQ(local.tm_hour, 13);
    EXPECT_EQ(local.tm_min, 17);
    EXPECT_EQ(local.tm_sec, 2);
}

TEST(Binary, AnImpossibleDateLeavesTheFilesTimeAlone) {
    auto dir = testing::FreshDirectory("baddate");
    // Month 13.
    WriteArchive(
        dir / "DATOS.ZIP",
        MiniZip().Add(MiniEntry{.name = "A.TXT", .data = Bytes("a"), .date = 0x01BF}).Bytes());
    std::time_t before = std::time(nullptr);
    auto run = RunBinary({"datos"}, dir);
    EXPECT_EQ(run.exitStatus, 0);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "A.TXT").c_str(), &info), 0);
    EXPECT_GE(info.st_mtime + 2, before);
}

TEST(Binary, TheQuestionTakesItsKeyFromStandardInputWithoutATerminal) {
    auto dir = testing::FreshDirectory("question");
    WriteArchive(dir / "DATOS.ZIP",
                 MiniZip().Add("A.TXT", Bytes("nuevo")).Add("B.TXT", Bytes("nuevo")).Bytes());
    testing::WriteWhole(dir / "A.TXT", "viejo");
    testing::WriteWhole(dir / "B.TXT", "viejo");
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
    EXPECT_NE(none.output.find("A.TXT Ya Existe.  Reemplaza (S/N)? \0\r\n"s), std::string::npos);
}

TEST(Binary, HostFailuresGiveTheirLines) {
    auto dir = testing::FreshDirectory("failures");
    fs::create_directory(dir / "DIR");
    WriteArchive(dir / "DATOS.ZIP", MiniZip()
                                        .Add("FALTA/A.TXT", Bytes("a"))
                                        .Add("DIR", Bytes("b"))
                                        .Add("../ESCAPE.TXT", Bytes("c"))
                                        .Bytes());
    auto run = RunBinary({"!", "datos"}, dir);
    EXPECT_EQ(run.output, Banner +
                              "Directorio No Encontrado \r\nNo es posible abrir Archivo de Salida "
                              "FALTA/A.TXT!  Salteando al proximo...\r\n"
                              "Acceso Denegado\r\nNo es posible abrir Archivo de Salida DIR!  "
                              "Salteando al proximo...\r\n"
                              "Acceso Denegado\r\nNo es posible abrir Archivo de Salida "
                              "../ESCAPE.TXT!  Salteando al proximo...\r\n");
    EXPECT_FALSE(fs::exists(dir.parent_path() / "ESCAPE.TXT"));
    EXPECT_EQ(RunBinary({"nada"}, dir).output, Banner + "Archivo No Encontrado \r\n");
}

TEST(Binary, AReadOnlyFileIsNotReplaced) {
    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
    auto dir = testing::FreshDirectory("readonly");
    WriteArchive(dir / "DATOS.ZIP", MiniZip().Add("RO.TXT", Bytes("nuevo")).Bytes());
    testing::WriteWhole(dir / "RO.TXT", "viejo");
    fs::permissions(dir / "RO.TXT", fs::perms::owner_read);
    auto run = RunBinary({"datos"}, dir, "s");
    EXPECT_EQ(run.output, Banner +
                              "ADVERTENCIA: RO.TXT Ya Existe.  Reemplaza (S/N)? s\r\n"
                              "Acceso Denegado\r\nNo es posible abrir Archivo de Salida RO.TXT!  "
                              "Salteando al proximo...\r\n");
    EXPECT_EQ(ReadWhole(dir / "RO.TXT"), "viejo");
}

TEST(Binary, AStandardOutputThatFailsEndsTheRunWithItsCode) {
    auto dir = testing::FreshDirectory("full");
    WriteArchive(dir / "DATOS.ZIP", MiniZip().Add("A.TXT", Bytes("a")).Bytes());
    auto full = RunBinary({"datos"}, dir, "", "/dev/full");
    EXPECT_EQ(full.exitStatus, 101);
    EXPECT_NE(full.errors.find("101"), std::string::npos);
}

TEST(Binary, AClosedPipeIsAFailedWriteNotASignal) {
    auto dir = testing::FreshDirectory("pipe");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fds[1], 1);
        ::execl(PELVORO_BINARY, PELVORO_BINARY, static_cast<char*>(nullptr));
        _exit(121);
    }
    ::close(fds[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 29);
}

}  // namespace
}  // namespace pelvoro
