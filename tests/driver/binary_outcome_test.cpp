// The real program on the real file system, for how a run ends: the
// arguments as execve hands them over, help and version, the exit status of
// every way a run ends, the files an entry whose method does not run must
// leave alone, data that runs out, working directories of any depth, and
// address-space limits below each of the program's allocations.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <set>

#include "support/exit_statuses.h"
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
using Data = std::vector<std::uint8_t>;

using testing::Listed;

Data Text(std::size_t size) {
    std::string text;
    for (int k = 0; text.size() < size; ++k)
        text += "renglon " + std::to_string(k % 41) + " de un archivo de 1993\r\n";
    text.resize(size);
    return {text.begin(), text.end()};
}

std::time_t ModificationTime(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mtime : -1;
}

TEST(BinaryArguments, AreTakenWholeBlanksIncluded) {
    auto dir = testing::FreshDirectory("whole");
    fs::create_directory(dir / "mis archivos");
    WriteArchive(
        dir / "Disco Familia 1.zip",
        MiniZip().Add("CARTA A.TXT", Bytes("querida")).Add("OTRA.TXT", Bytes("no")).Bytes());
    // Empty arguments stand for nothing; "!" is still the first one that counts.
    auto run = RunBinary({"", "!", "Disco Familia 1.zip", "", "mis archivos", "carta a.*"}, dir);
    EXPECT_EQ(run.output,
              Banner + Listed("mis archivos\\CARTA A.TXT", "  0% 14% 29% 43% 57% 71% 86%"));
    EXPECT_EQ(ReadWhole(dir / "mis archivos" / "CARTA A.TXT"), "querida");
    EXPECT_FALSE(fs::exists(dir / "mis archivos" / "OTRA.TXT"));
    EXPECT_EQ(run.exitStatus, 0);
}

TEST(BinaryArguments, HelpAndVersionWhenNoArchiveHasThatName) {
    auto dir = testing::FreshDirectory("help");
    for (const char* help : {"--help", "-h"}) {
        auto run = RunBinary({help}, dir);
        EXPECT_TRUE(run.output.starts_with(Banner + "   Uso:   PelVoro [!] ArchivoZIP")) << help;
        // The DOS text, then the options.
        EXPECT_NE(run.output.find("SIN PEDIR CONFIRMACION, (Parametro !)\r\n\r\n   Opciones"),
                  std::string::npos)
            << help;
        EXPECT_TRUE(
            run.output.ends_with("   -t, -l y -p no se combinan entre si, ni ! con -n.\r\n"))
            << help;
        EXPECT_EQ(run.exitStatus, 0) << help;
    }
    auto version = RunBinary({"--version"}, dir);
    EXPECT_TRUE(version.output.starts_with("pelvoro 1.")) << version.output;
    EXPECT_TRUE(version.output.ends_with("\r\n"));
    EXPECT_EQ(version.output.find("\r\n"), version.output.size() - 2);  // one line
    EXPECT_EQ(version.exitStatus, 0);

    // An archive that the usual lookup finds (here in lower case) is extracted.
    WriteArchive(dir / "--version.zip", MiniZip().Add("V.TXT", Bytes("v")).Bytes());
    auto archive = RunBinary({"--version"}, dir);
    EXPECT_EQ(archive.output, Banner + Listed("V.TXT", "  0%"));
    EXPECT_EQ(archive.exitStatus, 0);
}

// ---- Exit statuses ------------------------------------------------------------

// The limit the rows that fill the disk run under: a file-size limit makes the
// write of the output file fail.
void LimitFileSize(long bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
        static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Every row runs with the leak checker on (it runs at the exit of a sanitizer
// build and is ignored by any other): a run that ends from inside the walk, a
// decoder or a full disk must have given back every block by then, or the
// checker's report on standard error and its status 1 replace the run's own.
std::function<void()> WithLeakCheck(std::function<void()> inChild) {
    return [inChild] {
        ::setenv("ASAN_OPTIONS", "detect_leaks=1", 1);
        if (inChild) inChild();
    };
}

TEST(BinaryExitStatus, EveryWayARunEnds) {
    const std::vector<testing::StatusRow> rows = testing::StatusRows();
    for (const auto& row : rows) {
        auto dir = testing::FreshDirectory("status");
        WriteArchive(dir / "DATOS.ZIP", row.archive);
        if (!row.input.empty()) testing::WriteWhole(dir / "A.TXT", "viejo");
        const long space = row.fileSpace;
        const auto limit = [space] { LimitFileSize(space); };
        auto run = RunBinary(row.arguments, dir, row.input, "",
                             WithLeakCheck(space != 0 ? std::function<void()>(limit) : nullptr));
        EXPECT_EQ(run.exitStatus, row.status) << row.what << "\n" << run.output << run.errors;
        if (!row.errors.empty()) {
            EXPECT_EQ(run.errors, row.errors) << row.what;
        }
        EXPECT_EQ(run.errors.find("LeakSanitizer"), std::string::npos) << row.what << run.errors;
        EXPECT_NE(run.output.find(row.shows), std::string::npos) << row.what << "\n" << run.output;
    }
}

TEST(BinaryExitStatus, ReadAndPositionFailuresOfTheArchiveGiveTheirCodes) {
    auto dir = testing::FreshDirectory("readfail");
    // Reading this file fails where no security module answers it.
    const char* unreadable = "/proc/self/attr/current";
    char probe[8];
    FILE* file = std::fopen(unreadable, "rb");
    const bool fails =
        file != nullptr && std::fread(probe, 1, sizeof probe, file) == 0 && std::ferror(file) != 0;
    if (file != nullptr) std::fclose(file);
    if (fails) {
        fs::create_symlink(unreadable, dir / "MALO.ZIP");
        auto run = RunBinary({"malo"}, dir);
        EXPECT_EQ(run.exitStatus, 30) << run.output;
    }

    // A pipe has no position: passing over an entry longer than the buffer asks for it.
    ASSERT_EQ(::mkfifo((dir / "TUBO.ZIP").c_str(), 0600), 0);
    const Data archive = MiniZip().Add("GRANDE.BIN", Text(20000)).Bytes();
    pid_t writer = ::fork();
    if (writer == 0) {
        FILE* pipe = std::fopen((dir / "TUBO.ZIP").c_str(), "wb");
        if (pipe != nullptr) {
            std::fwrite(archive.data(), 1, archive.size(), pipe);
            std::fclose(pipe);
        }
        _exit(0);
    }
    auto run = RunBinary({"tubo", "NADA.*"}, dir);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    EXPECT_EQ(run.exitStatus, 31) << run.output;
    EXPECT_TRUE(run.output.starts_with(Banner + "Error I/O Nro# 31")) << run.output;
    if (!fails) GTEST_SKIP() << "no file whose read fails on this host";
}

// ---- Files an entry whose method does not run leaves alone ------------------------

TEST(BinaryMethodThatDoesNotRun, NeitherMakesNorEmptiesNorStampsAFile) {
    // A method outside the table, and an encrypted entry, whose ciphertext
    // decoded as plain data would take the place of a good file.
    auto dir = testing::FreshDirectory("keep");
    WriteArchive(dir / "DATOS.ZIP",
                 MiniZip()
                     .Add(MiniEntry{.name = "DEFL.TXT", .data = Bytes("xx"), .method = 8})
                     .Add(MiniEntry{.name = "NUEVO.TXT", .data = Bytes("xx"), .method = 8})
                     .Add(MiniEntry{.name = "CIFRADO.TXT",
                                    .data = Data(38, 0x5A),
                                    .flags = 0x0001,
                                    .crc = zipwriter::Crc32(Bytes("secreto"))})
                     .Add(MiniEntry{.name = "CLAVE.TXT", .data = Data(12, 0x33), .flags = 0x0009})
                     .Add("BIEN.TXT", Bytes("ok"))
                     .Bytes());
    testing::WriteWhole(dir / "DEFL.TXT", "el original");
    testing::WriteWhole(dir / "CIFRADO.TXT", "secreto");
    const std::time_t before = ModificationTime(dir / "DEFL.TXT");
    const std::time_t beforeCipher = ModificationTime(dir / "CIFRADO.TXT");
    auto run = RunBinary({"!", "datos"}, dir);
    EXPECT_EQ(run.output,
              Banner +
                  "PelVorondo: DEFL.TXT ...    Metodo de compresion desconocido DEFL.TXT\r\n"
                  "Salteando DEFL.TXT ...\r\n Listo\r\n"
                  "PelVorondo: NUEVO.TXT ...    Metodo de compresion desconocido NUEVO.TXT\r\n"
                  "Salteando NUEVO.TXT ...\r\n Listo\r\n"
                  "PelVorondo: CIFRADO.TXT ...    Archivo encriptado CIFRADO.TXT\r\n"
                  "Salteando CIFRADO.TXT ...\r\n Listo\r\n"
                  "PelVorondo: CLAVE.TXT ...    Archivo encriptado CLAVE.TXT\r\n"
                  "Salteando CLAVE.TXT ...\r\n Listo\r\n" +
                  Listed("BIEN.TXT", "  0% 50%"));
    EXPECT_EQ(ReadWhole(dir / "DEFL.TXT"), "el original");
    EXPECT_EQ(ModificationTime(dir / "DEFL.TXT"), before);
    EXPECT_EQ(ReadWhole(dir / "CIFRADO.TXT"), "secreto");
    EXPECT_EQ(ModificationTime(dir / "CIFRADO.TXT"), beforeCipher);
    EXPECT_FALSE(fs::exists(dir / "NUEVO.TXT"));
    EXPECT_FALSE(fs::exists(dir / "CLAVE.TXT"));
    EXPECT_EQ(ReadWhole(dir / "BIEN.TXT"), "ok");
    EXPECT_EQ(run.exitStatus, 1);
}

// ---- Data that runs out, data left over -----------------------------------------

TEST(BinaryData, AClaimOfTwoGigabytesWritesOnlyWhatTheArchiveHolds) {
    auto dir = testing::FreshDirectory("claim");
    // 110 bytes in all, the header claiming 2 GB stored.
    WriteArchive(dir / "DATOS.ZIP", MiniZip()
                                        .Add(MiniEntry{.name = "ENORME.BIN",
                                                       .data = Data(70, 0x41),
                                                       .crc = 0x01020304,
                                                       .compressedSize = 0x7FFFFFFFU,
                                                       .uncompressedSize = 0x7FFFFFFFU})
                                        .WithoutCentralDirectory()
                                        .Bytes());
    ASSERT_EQ(fs::file_size(dir / "DATOS.ZIP"), 110U);
    auto run = RunBinary({"datos"}, dir);
    EXPECT_EQ(ReadWhole(dir / "ENORME.BIN"), std::string(70, 'A'));
    EXPECT_NE(run.output.find("ADVERTENCIA: Archivo ENORME.BIN falla el chequeo de CRC!"),
              std::string::npos);
    EXPECT_EQ(run.exitStatus, 1);
}

TEST(BinaryData, AnImplodedEntryCutShortHoldsOnlyWhatWasDecoded) {
    auto dir = testing::FreshDirectory("cut");
    const Data content = Text(30000);
    const Data compressed = zipwriter::Compress(content, zipwriter::Method::Implode, 0);
    zipwriter::Archive archive;
    archive.Add("CORTADO.TXT", content, zipwriter::Method::Implode);
    Data bytes = archive.Bytes();
    // Cut in the middle of the compressed data.
    bytes.resize(30 + 11 + compressed.size() / 2);
    WriteArchive(dir / "DATOS.ZIP", bytes);
    auto run = RunBinary({"datos"}, dir);
    const std::string written = ReadWhole(dir / "CORTADO.TXT");
    EXPECT_GT(written.size(), 0U);
    EXPECT_LT(written.size(), content.size());
    EXPECT_EQ(written, std::string(content.begin(),
                                   content.begin() + static_cast<std::ptrdiff_t>(written.size())));
    EXPECT_NE(run.output.find("falla el chequeo de CRC!"), std::string::npos);
    EXPECT_EQ(run.exitStatus, 1);
}

TEST(BinaryData, SlackAfterAnImplodedStreamIsPassedOver) {
    auto dir = testing::FreshDirectory("slack");
    const Data content = Text(9000);
    Data compressed = zipwriter::Compress(content, zipwriter::Method::Implode, 2);
    compressed.insert(compressed.end(), 5, 0);
    zipwriter::Archive archive;
    archive.AddCompressed("UNO.TXT", content, zipwriter::Method::Implode, compressed, 2);
    archive.Add("DOS.TXT", Bytes("segundo"), zipwriter::Method::Stored);
    WriteArchive(dir / "DATOS.ZIP", archive.Bytes());
    auto run = RunBinary({"datos"}, dir);
    EXPECT_EQ(ReadWhole(dir / "UNO.TXT"), std::string(content.begin(), content.end()));
    EXPECT_EQ(ReadWhole(dir / "DOS.TXT"), "segundo");
    EXPECT_EQ(run.output.find("Returning to DOS"), std::string::npos) << run.output;
    EXPECT_EQ(run.exitStatus, 0);
}

// ---- Working directories of any depth -------------------------------------------

TEST(BinaryWorkingDirectory, DoesNotChangeWhatASpecificationSelects) {
    const Data zip = MiniZip()
                         .Add("README.TXT", Bytes("r"))
                         .Add("SUB\\UNO.TXT", Bytes("1"))
                         .Add("SUB\\DOS.DAT", Bytes("2"))
                         .Bytes();
    // A short base, so that even the shallowest directory has its length.
    const fs::path base = fs::temp_directory_path() / ("pd" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
    ASSERT_LT(base.string().size(), 20U);
    for (std::size_t depth : {20U, 100U, 250U, 400U}) {
        // Components of up to 60 characters until the path has depth characters.
        fs::path dir = base;
        std::size_t length = base.string().size();
        int k = 0;
        while (length < depth) {
            std::size_t part = std::min<std::size_t>(60, depth - length);
            if (part < 2) part = 2;
            dir /= std::string(part - 1, static_cast<char>('a' + k++ % 26));
            length = dir.string().size();
        }
        fs::create_directories(dir / "SALIDA" / "SUB");
        WriteArchive(dir / "DATOS.ZIP", zip);
        struct Case {
            std::string spec;
            std::set<std::string> written;
        } cases[] = {
            {"SUB\\*.*", {"SUB/UNO.TXT", "SUB/DOS.DAT"}},
            {"*.TXT", {"README.TXT"}},
            {"NOMATCH.XYZ", {}},
            {"..\\*.*", {}},
            // The real working directory, spelled as a DOS path, is not drive C:'s.
            {"C:" +
                 [&] {
                     std::string dos = dir.string();
                     for (char& c : dos)
                         if (c == '/') c = '\\';
                     return dos;
                 }() +
                 "\\*.*",
             {}},
        };
        for (const auto& c : cases) {
            // A specification longer than 255 characters is cut; only those
            // that fit say what they say.
            if (c.spec.size() > 255) continue;
            fs::remove_all(dir / "SALIDA");
            fs::create_directories(dir / "SALIDA" / "SUB");
            auto run = RunBinary({"!", "datos", "SALIDA", c.spec}, dir);
            std::set<std::string> written;
            for (const auto& file : fs::recursive_directory_iterator(dir / "SALIDA")) {
                if (file.is_regular_file())
                    written.insert(fs::relative(file.path(), dir / "SALIDA").string());
            }
            EXPECT_EQ(written, c.written) << depth << " " << c.spec;
            EXPECT_EQ(run.exitStatus, c.written.empty() ? 1 : 0) << depth << " " << c.spec;
        }
        EXPECT_EQ(dir.string().size(), depth);
    }
    fs::remove_all(base);
}

// ---- Address-space limits ---------------------------------------------------------

// The outcome of one run under an address-space limit, without address-space
// randomisation and with the heap grown page by page, so that a limit falls
// between two of the program's own requests.
testing::BinaryRun RunLimited(const fs::path& dir, const std::vector<std::string>& arguments,
                              rlim_t bytes) {
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.top_pad=0", 1);
    auto run = RunBinary(arguments, dir, "", "", [bytes] {
        ::personality(ADDR_NO_RANDOMIZE);
        struct rlimit limit {
            bytes, bytes
        };
        ::setrlimit(RLIMIT_AS, &limit);
    });
    ::unsetenv("GLIBC_TUNABLES");
    return run;
}
testing::BinaryRun RunLimited(const fs::path& dir, const std::string& archive, rlim_t bytes) {
    return RunLimited(dir, {"!", archive}, bytes);
}

TEST(BinaryLowMemory, EveryAllocationSucceedsOrNamesWhatItWasFor) {
    auto dir = testing::FreshDirectory("lowmem");
    const Data content = Text(6000);
    struct Method {
        const char* archive;
        zipwriter::Method method;
        const char* notice;
    } methods[] = {{"S.ZIP", zipwriter::Method::Shrink, "No hay Memoria Suficiente (UnShrink)!"},
                   {"R.ZIP", zipwriter::Method::Reduce4, "No hay Memoria Suficiente (UnReduce)!"},
                   {"I.ZIP", zipwriter::Method::Implode, "No hay Memoria Suficiente (Explode)!"}};
    for (const auto& m : methods) {
        zipwriter::Archive archive;
        archive.Add("A.TXT", content, m.method, m.method == zipwriter::Method::Implode ? 6 : 0);
        WriteArchive(dir / m.archive, archive.Bytes());
    }
    // A limit the program runs under at all: a static build needs little; a
    // sanitizer build reserves far more address space than any limit here.
    if (RunLimited(dir, "S.ZIP", 64U << 20).exitStatus != 0)
        GTEST_SKIP() << "this build does not run under a small address-space limit";

    const std::string buffers = "No hay memoria suficiente para alocar buffers!";
    std::set<std::string> seen;
    for (const auto& m : methods) {
        const std::string extracted = RunBinary({"!", m.archive}, dir).output;
        // The first limit, in steps of 64 KB down from one that is plenty,
        // under which the entry is no longer extracted; from 64 KB above it
        // down a page at a time, until the program no longer starts at all.
        rlim_t coarse = 8U << 20;
        while (coarse > (1U << 20) && RunLimited(dir, m.archive, coarse).output == extracted)
            coarse -= 64U << 10;
        int silent = 0;
        for (rlim_t limit = coarse + (64U << 10); limit > (256U << 10) && silent < 64;
             limit -= 4096) {
            fs::remove(dir / "A.TXT");
            auto run = RunLimited(dir, m.archive, limit);
            const std::string what = std::string(m.archive) + " at " + std::to_string(limit);
            ASSERT_NE(run.exitStatus, 134) << what;  // never an uncaught exception
            if (run.output.empty()) {
                // The C library's own start-up failed before the program ran.
                ++silent;
                continue;
            }
            silent = 0;
            ASSERT_TRUE(run.output.starts_with(Banner)) << what;
            const std::string after = run.output.substr(Banner.size());
            if (run.exitStatus == 0) {
                EXPECT_EQ(run.output, extracted) << what;
                seen.insert("extracted");
            } else if (run.exitStatus == 1) {
                EXPECT_EQ(after, "PelVorondo: A.TXT ...    " + std::string(m.notice) +
                                     "\r\nSalteando A.TXT ...\r\n Listo\r\n")
                    << what;
                // An entry whose method does not run makes no file.
                EXPECT_FALSE(fs::exists(dir / "A.TXT")) << what;
                seen.insert(m.notice);
            } else {
                ASSERT_EQ(run.exitStatus, 2) << what << "\n" << run.output;
                const bool named = after == "\r\n" + buffers + "\r\nReturning to DOS\r\n\r\n" ||
                                   after.ends_with("Error I/O Nro# 8\r\n");
                EXPECT_TRUE(named) << what << "\n" << after;
                seen.insert(after.find(buffers) != std::string::npos ? buffers : "8");
            }
        }
    }
    for (const std::string& expected :
         {std::string("extracted"), buffers, std::string(methods[0].notice),
          std::string(methods[1].notice), std::string(methods[2].notice)})
        EXPECT_TRUE(seen.count(expected)) << expected;
}

TEST(BinaryLowMemory, TheArgumentListItselfIsAnAllocationThatCanFail) {
    // 120,000 empty arguments stand for nothing, but their list takes about
    // 2 MB before the banner: under a limit that leaves no room for it the run
    // still ends with the system's message and status 2, never an abort.
    auto dir = testing::FreshDirectory("lowmem-arguments");
    zipwriter::Archive archive;
    archive.Add("A.TXT", Text(100), zipwriter::Method::Stored);
    WriteArchive(dir / "A.ZIP", archive.Bytes());
    std::vector<std::string> arguments(120000, "");
    arguments.insert(arguments.end(), {"!", "A.ZIP"});
    if (RunLimited(dir, arguments, 64U << 20).exitStatus != 0)
        GTEST_SKIP() << "this build does not run under a small address-space limit";
    const std::string extracted = RunBinary({"!", "A.ZIP"}, dir).output;
    bool reported = false;
    int silent = 0;
    for (rlim_t limit = 12U << 20; limit > (512U << 10) && silent < 8; limit -= 64U << 10) {
        fs::remove(dir / "A.TXT");
        auto run = RunLimited(dir, arguments, limit);
        const std::string what = "at " + std::to_string(limit);
        ASSERT_NE(run.exitStatus, 134) << what;  // never an uncaught exception
        if (run.output.empty()) {
            ++silent;  // the C library's start-up, before the program ran
            continue;
        }
        silent = 0;
        if (run.exitStatus == 0) {
            EXPECT_EQ(run.output, extracted) << what;
        } else {
            // Either the list itself failed (the system's message), or it
            // fit and the buffers after it did not (their own message): which
            // limits give which depends on where the C library's heap starts.
            ASSERT_EQ(run.exitStatus, 2) << what << "\n" << run.output;
            EXPECT_TRUE(run.output.ends_with("Error I/O Nro# 8\r\n") ||
                        run.output.ends_with("\r\nNo hay memoria suficiente para alocar "
                                             "buffers!\r\nReturning to DOS\r\n\r\n"))
                << what << "\n"
                << run.output;
            if (run.output == "\r\nError I/O Nro# 8\r\n") reported = true;
        }
    }
    EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace pelvoro

namespace pelvoro {
namespace {

// ---- Damaged archives through the real host --------------------------------------

TEST(BinaryDamage, CutAndFlippedArchivesEndAsARunMayEnd) {
    auto dir = testing::FreshDirectory("damage");
    const Data content = Text(12000);
    std::mt19937 random(1993);
    struct Variant {
        zipwriter::Method method;
        std::uint16_t flags;
    } variants[] = {{zipwriter::Method::Stored, 0},  {zipwriter::Method::Shrink, 0},
                    {zipwriter::Method::Reduce1, 0}, {zipwriter::Method::Reduce4, 0},
                    {zipwriter::Method::Implode, 0}, {zipwriter::Method::Implode, 6}};
    for (const auto& v : variants) {
        zipwriter::Archive archive;
        archive.Add("UNO.DAT", content, v.method, v.flags);
        archive.Add("DOS.DAT", Text(3000), v.method, v.flags);
        const Data intact = archive.Bytes();
        for (int k = 0; k < 16; ++k) {
            Data damaged = intact;
            if (k % 2 == 0) {
                damaged.resize(random() % intact.size());
            } else {
                damaged[random() % damaged.size()] ^=
                    static_cast<std::uint8_t>(1U << (random() % 8));
            }
            fs::remove_all(dir);
            fs::create_directories(dir);
            WriteArchive(dir / "DANADO.ZIP", damaged);
            auto run = RunBinary({"!", "danado"}, dir, "x");
            const std::string what = std::to_string(static_cast<int>(v.method)) + "/" +
                                     std::to_string(v.flags) + " case " + std::to_string(k);
            EXPECT_TRUE(run.exitStatus >= 0 && run.exitStatus <= 2)
                << what << ": " << run.exitStatus;
            EXPECT_TRUE(run.output.starts_with(Banner)) << what;
            // Nothing runs away, whatever size a damaged header claims: the
            // output stays within what the data present can yield (the exact
            // bounds are the in-memory damage test's).
            for (const char* name : {"UNO.DAT", "DOS.DAT"}) {
                if (v.method != zipwriter::Method::Shrink && fs::exists(dir / name)) {
                    EXPECT_LE(fs::file_size(dir / name), 128 * damaged.size() + 385)
                        << what << " " << name;
                }
            }
        }
    }
}

}  // namespace
}  // namespace pelvoro
