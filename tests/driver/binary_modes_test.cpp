// The options before the archive, the runs that write no file (test, list,
// pipe), archives behind a program, and this host's notes on standard error:
// the real program on real files and descriptors, exact standard output and
// standard error, exit status, and what is left on the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/mini_zip.h"
#include "support/program_run.h"
#include "support/seeded.h"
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

// Eight upper-case hexadecimal digits, zero-filled, and an "h", as the program prints a CRC: 0x1F
// gives "0000001Fh". With the closing NUL that is ten characters of the sixteen.
std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08Xh", static_cast<unsigned>(value));
    return text;
}

// The line of counts that closes a test run. The sound ones are worked out as all - failed, so
// failed must not exceed all: Tested(2, 1) reads 2 tested, 1 correct, 1 with errors.
std::string Tested(unsigned all, unsigned failed) {
    return "Archivos probados: " + std::to_string(all) +
           "   Correctos: " + std::to_string(all - failed) +
           "   Con errores: " + std::to_string(failed) + "\r\n";
}

// The text of a fatal header error. The archive's name is given as the program shows it,
// upper-cased and with its extension: "DATOS.ZIP" for an argument of "datos".
std::string HeaderError(const std::string& archive) {
    return "\r\nInvalido o Inexistente File Header en " + archive + "\r\nReturning to DOS\r\n\r\n";
}

// The names in a directory, recursively, with the sizes of the files.
std::set<std::string> Contents(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        std::string name = fs::relative(entry.path(), dir).string();
        // A directory is listed by name alone, a file with its size after it, so comparing two
        // sets shows what was made, removed or resized. A file rewritten at the same size looks
        // unchanged, which is why tests that care also read its content.
        if (entry.is_regular_file()) name += " " + std::to_string(entry.file_size());
        names.insert(name);
    }
    return names;
}

// Numbered lines of text, the number going round from 0 to 36, cut to exactly size bytes even in
// the middle of a line. The repetition gives the compressing methods strings to find again.
Data Text(std::size_t size) {
    std::string text;
    for (int k = 0; text.size() < size; ++k)
        text += "renglon " + std::to_string(k % 37) + " de un disco de 1992\r\n";
    text.resize(size);
    return Bytes(text);
}

// Bytes from the seeded generator, the top eight bits of each value it gives. The seed is a copy,
// so the caller's own stays as it was.
Data Noise(std::size_t size, std::uint32_t state) {
    Data noise;
    for (std::size_t k = 0; k < size; ++k) {
        noise.push_back(static_cast<std::uint8_t>(testing::NextSeed(state) >> 24));
    }
    return noise;
}

// One archive of every method, made by the writer's real encoders, and the
// entries' contents in archive order.
struct Collection {
    zipwriter::Archive archive;
    // The contents before compression, in the order they were added, to compare with what the
    // program brings out.
    std::vector<std::pair<std::string, Data>> entries;
};

// Five entries: text that repeats, noise, and one with no bytes at all, which must still be listed
// and counted. Tests that count entries rely on there being five. The flags of 6 on the imploded
// one choose the 8K window and three trees, which the listing calls "Implotado 8K 3".
Collection EveryMethod() {
    Collection c;
    auto add = [&](const std::string& name, Data content, zipwriter::Method method,
                   std::uint16_t flags = 0) {
        // The archive gets the content before it is moved into entries; in the other order it
        // would be given a moved-from vector.
        c.archive.Add(name, content, method, flags);
        c.entries.emplace_back(name, std::move(content));
    };
    add("LEEME.TXT", Text(3000), zipwriter::Method::Stored);
    add("ENCOGI.TXT", Text(9000), zipwriter::Method::Shrink);
    add("REDUC.DAT", Noise(5000, 3), zipwriter::Method::Reduce3);
    add("IMPLO.TXT", Text(20000), zipwriter::Method::Implode, 6);
    add("VACIO.TXT", {}, zipwriter::Method::Stored);
    return c;
}

// ---- Options -----------------------------------------------------------------

struct RefusedRow {
    const char* what;
    std::vector<std::string> arguments;
    std::string errorLine;  // empty: no line names a fault
    // Set on the rows that hold -p: their usage text is expected on standard error as well, since
    // standard output is kept for the entries' bytes even when the command line is refused.
    bool messagesOnError;   // -p sends every message to standard error
};

TEST(BinaryOptions, RefusedCommandLinesShowTheUsageWithTheOptionsAndEnd255) {
    auto dir = testing::FreshDirectory("refused");
    WriteArchive(dir / "datos.zip", MiniZip().Add("A.TXT", Bytes("a")));
    // The usage text is taken from --help instead of being spelled out here, so the rows check
    // that a refused command line shows the same text, with status 255 in place of 0.
    const auto help = RunBinary({"--help"}, dir);
    ASSERT_EQ(help.exitStatus, 0);
    const RefusedRow rows[] = {
        {"unknown", {"-x", "datos"}, "pelvoro: opcion desconocida: -x", false},
        {"options are case-sensitive", {"-T", "datos"}, "pelvoro: opcion desconocida: -T", false},
        {"unknown long form",
         {"--probar", "--todo", "datos"},
         "pelvoro: opcion desconocida: --todo",
         false},
        {"two modes",
         {"--probar", "--listar", "datos"},
         "pelvoro: las opciones -t y -l no se combinan",
         false},
        {"list and pipe",
         {"-l", "-p", "datos"},
         "pelvoro: las opciones -l y -p no se combinan",
         true},
        {"pipe and test",
         {"-p", "-t", "datos"},
         "pelvoro: las opciones -p y -t no se combinan",
         true},
        {"replace and never replace",
         {"!", "-n", "datos"},
         "pelvoro: las opciones ! y -n no se combinan",
         false},
        {"never replace and replace",
         {"--no-reemplazar", "!", "datos"},
         "pelvoro: las opciones ! y -n no se combinan",
         false},
        {"no archive after the options", {"-t", "-d"}, "", false},
        {"no archive after the end of the options", {"-t", "--"}, "", false},
    };
    for (const auto& row : rows) {
        const auto run = RunBinary(row.arguments, dir);
        EXPECT_EQ(run.exitStatus, 255) << row.what;
        // The line that names the fault ends with a bare line feed, unlike the CR LF of the DOS
        // messages. A row without such a line expects the usage text alone.
        const std::string line = row.errorLine.empty() ? "" : row.errorLine + "\n";
        if (row.messagesOnError) {
            EXPECT_EQ(run.output, "") << row.what;
            // Both texts share one stream here, so their order counts: the usage first, the fault
            // after it.
            EXPECT_EQ(run.errors, help.output + line) << row.what;
        } else {
            EXPECT_EQ(run.output, help.output) << row.what;
            EXPECT_EQ(run.errors, line) << row.what;
        }
    }
    // Nothing was extracted by any of them.
    EXPECT_EQ(
        Contents(dir),
        (std::set<std::string>{"datos.zip " + std::to_string(fs::file_size(dir / "datos.zip"))}));
}

TEST(BinaryOptions, TheDosUsageTextIsUnchangedWithoutOptions) {
    auto dir = testing::FreshDirectory("dos-usage");
    const auto help = RunBinary({"--help"}, dir);
    // An empty command line, and "!" alone: neither names an archive, and neither holds one of the
    // added options, so the usage must end where the DOS text ends.
    for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"!"}}) {
        const auto run = RunBinary(arguments, dir);
        EXPECT_EQ(run.exitStatus, 255);
        // The 23 DOS lines, which --help goes on after.
        const std::string dosText = help.output.substr(0, run.output.size());
        EXPECT_EQ(run.output, dosText);
        // Also keeps the comparison above from passing on nothing: an empty output would equal the
        // empty start of the help text.
        EXPECT_TRUE(run.output.ends_with("SIN PEDIR CONFIRMACION, (Parametro !)\r\n"));
        // A search with rfind from position 0 can match only there, so this asks that the options'
        // section follows the DOS text directly.
        EXPECT_EQ(help.output.substr(run.output.size()).rfind("\r\n   Opciones, antes del ", 0),
                  0U);
        EXPECT_EQ(run.errors, "");
    }
}

TEST(BinaryOptions, AnArgumentThatNamesAnArchiveIsTheArchive) {
    auto dir = testing::FreshDirectory("option-archive");
    // Found as any archive is: upper-cased, ".ZIP" added, looked up without case.
    WriteArchive(dir / "-t.zip", MiniZip().Add("DENTRO.TXT", Bytes("d")));
    WriteArchive(dir / "datos.zip", MiniZip().Add("A.TXT", Bytes("ab")));
    // "-t" is the spelling of an option, but -t.zip exists and no other argument names an archive,
    // so the entry is extracted and not merely tested: DENTRO.TXT must be on the disk afterwards.
    const auto asArchive = RunBinary({"-t"}, dir);
    EXPECT_EQ(asArchive.output, Banner + Listed("DENTRO.TXT", "  0%"));
    EXPECT_EQ(asArchive.exitStatus, 0);
    EXPECT_EQ(ReadWhole(dir / "DENTRO.TXT"), "d");
    // Cleared away so that its absence after the next run shows that listing wrote nothing.
    fs::remove(dir / "DENTRO.TXT");

    // After "--" nothing is an option; before it, -l is one.
    const auto listed = RunBinary({"-l", "--", "-t"}, dir);
    EXPECT_EQ(listed.exitStatus, 0);
    EXPECT_NE(listed.output.find("  DENTRO.TXT\r\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "DENTRO.TXT"));

    // The options in any order with "!", which keeps its meaning.
    fs::create_directory(dir / "salida");
    // An older file under the entry's name: with "!" it must be replaced without a question, and
    // the exact transcript below would show one.
    testing::WriteWhole(dir / "salida" / "A.TXT", "viejo");
    const auto replaced = RunBinary({"-d", "!", "datos", "salida"}, dir);
    // The program shows the path with a backslash, while the file itself is found inside the
    // directory salida. The two bytes of the entry appear as 0% and 50%; no 100% is expected.
    EXPECT_EQ(replaced.output, Banner + Listed("salida\\A.TXT", "  0% 50%"));
    EXPECT_EQ(ReadWhole(dir / "salida" / "A.TXT"), "ab");
    EXPECT_EQ(replaced.exitStatus, 0);
}

// ---- Test --------------------------------------------------------------------

struct TestRow {
    // One archive tested with -t: its bytes, the specifications typed after its name, and the
    // exact output and status expected.
    const char* what;
    Data archive;
    std::vector<std::string> specs;
    std::string transcript;  // after the banner
    int status;
};

TEST(BinaryTest, VerdictsAndCountsWithNothingWritten) {
    const std::uint32_t crcOfX = zipwriter::Crc32(Bytes("x"));
    // An entry followed by bytes that are no header, with no central directory between them: the
    // walk handles A.TXT, then meets "BASURA" where the next header is due.
    Data cut = MiniZip().Add("A.TXT", Bytes("x")).WithoutCentralDirectory().Bytes();
    const Data junk = Bytes("BASURA");
    cut.insert(cut.end(), junk.begin(), junk.end());
    // Status 0 is for sound entries, 1 for an entry that failed, 2 for a walk cut off by a header
    // error, which prints no counts. Only selected entries are counted, so "b.*" gives one of two,
    // matched without regard to case. An entry of an unknown method is skipped but still counted
    // as tested and failed.
    const TestRow rows[] = {
        {"sound",
         MiniZip().Add("A.TXT", Bytes("x")).Add("B.TXT", Bytes("yz")).Bytes(),
         {},
         Listed("A.TXT", "  0%") + Listed("B.TXT", "  0% 50%") + Tested(2, 0),
         0},
        {"selected by specification",
         MiniZip().Add("A.TXT", Bytes("x")).Add("B.TXT", Bytes("yz")).Bytes(),
         {"b.*"},
         Listed("B.TXT", "  0% 50%") + Tested(1, 0),
         0},
        {"CRC failure",
         MiniZip()
             .Add(MiniEntry{.name = "A.TXT", .data = Bytes("x"), .crc = 0x1F})
             .Add("B.TXT", Bytes("yz"))
             .Bytes(),
         {},
         "PelVorondo: A.TXT ...      0%\r\nADVERTENCIA: Archivo A.TXT falla el chequeo de CRC!\r\n"
         "   CRC Grabado   = 0000001Fh   CRC Calculado = " +
             Hex(crcOfX) + "\r\n Listo\r\n" + Listed("B.TXT", "  0% 50%") + Tested(2, 1),
         1},
        {"method that does not run",
         MiniZip().Add(MiniEntry{.name = "D.TXT", .data = Bytes("zz"), .method = 8}).Bytes(),
         {},
         "PelVorondo: D.TXT ...    Metodo de compresion desconocido D.TXT\r\n"
         "Salteando D.TXT ...\r\n Listo\r\n" +
             Tested(1, 1),
         1},
        {"header error after an entry",
         cut,
         {},
         Listed("A.TXT", "  0%") + HeaderError("DATOS.ZIP"),
         2},
    };
    for (const auto& row : rows) {
        auto dir = testing::FreshDirectory("test-mode");
        WriteArchive(dir / "datos.zip", row.archive);
        // A file of an entry's name stays as it is, and nothing is asked.
        testing::WriteWhole(dir / "A.TXT", "viejo");
        // The file is dated two days back because st_mtime counts whole seconds: a file written a
        // moment ago and written again by the run could keep the same time.
        fs::last_write_time(dir / "A.TXT",
                            fs::file_time_type::clock::now() - std::chrono::hours(48));
        const auto before = Contents(dir);
        struct stat old {};
        ::stat((dir / "A.TXT").c_str(), &old);
        std::vector<std::string> arguments{"-t", "datos"};
        arguments.insert(arguments.end(), row.specs.begin(), row.specs.end());
        // The answers SSSS are there for a run that does ask about A.TXT; the question would then
        // show up in the transcript.
        const auto run = RunBinary(arguments, dir, "SSSS");
        EXPECT_EQ(run.output, Banner + row.transcript) << row.what;
        EXPECT_EQ(run.errors, "") << row.what;
        EXPECT_EQ(run.exitStatus, row.status) << row.what;
        // Names and sizes first; the time and the content of A.TXT are compared separately, as a
        // rewrite could leave both the name and the size alone.
        EXPECT_EQ(Contents(dir), before) << row.what;
        struct stat now {};
        ::stat((dir / "A.TXT").c_str(), &now);
        EXPECT_EQ(now.st_mtime, old.st_mtime) << row.what;
        EXPECT_EQ(ReadWhole(dir / "A.TXT"), "viejo") << row.what;
    }
}

// Runs one archive through testing and through extraction, in two directories so that neither run
// meets the other's files. The messages must agree to the byte, with the counts as the only
// addition.
TEST(BinaryTest, TheTranscriptIsTheExtractionsWithTheCountsAfterIt) {
    auto testDir = testing::FreshDirectory("test-every-method");
    auto extractDir = testing::FreshDirectory("extract-every-method");
    const Collection c = EveryMethod();
    c.archive.WriteTo((testDir / "coleccion.zip").string());
    c.archive.WriteTo((extractDir / "coleccion.zip").string());
    const auto tested = RunBinary({"--probar", "coleccion"}, testDir);
    const auto extracted = RunBinary({"coleccion"}, extractDir);
    // The extraction is the yardstick, so it has to succeed before a comparison with it means
    // anything.
    ASSERT_EQ(extracted.exitStatus, 0);
    EXPECT_EQ(tested.output, extracted.output + Tested(5, 0));
    EXPECT_EQ(tested.exitStatus, 0);
    // Only coleccion.zip itself.
    EXPECT_EQ(Contents(testDir).size(), 1U);
}

// ---- Pipe --------------------------------------------------------------------

TEST(BinaryPipe, StandardOutputHoldsTheEntriesBytesAndNothingElse) {
    auto pipeDir = testing::FreshDirectory("pipe-every-method");
    auto extractDir = testing::FreshDirectory("pipe-extract-every-method");
    const Collection c = EveryMethod();
    c.archive.WriteTo((pipeDir / "coleccion.zip").string());
    c.archive.WriteTo((extractDir / "coleccion.zip").string());
    // A file of an entry's name is neither asked about nor touched.
    testing::WriteWhole(pipeDir / "LEEME.TXT", "mio");
    const auto piped = RunBinary({"-p", "coleccion"}, pipeDir, "SSSSS");
    const auto extracted = RunBinary({"coleccion"}, extractDir);
    ASSERT_EQ(extracted.exitStatus, 0);
    std::string expected;
    // Extraction is first held against the content the encoders were given, then joined in archive
    // order. The piped bytes are therefore compared with known content, not merely with another
    // output of the same program.
    for (const auto& [name, content] : c.entries) {
        EXPECT_EQ(ReadWhole(extractDir / name), std::string(content.begin(), content.end()));
        expected += ReadWhole(extractDir / name);
    }
    EXPECT_EQ(piped.output, expected);
    // Every message, as extraction shows it, on standard error.
    EXPECT_EQ(piped.errors, extracted.output);
    EXPECT_EQ(piped.exitStatus, 0);
    EXPECT_EQ(ReadWhole(pipeDir / "LEEME.TXT"), "mio");
    // The archive and the LEEME.TXT put there beforehand, nothing more.
    EXPECT_EQ(Contents(pipeDir).size(), 2U);

    // Selected entries only, in archive order whatever the order typed.
    const auto two = RunBinary({"--tuberia", "coleccion", "REDUC.DAT", "LEEME.*"}, pipeDir);
    // REDUC.DAT was typed first, yet LEEME.TXT comes out first, because the archive holds it
    // first.
    EXPECT_EQ(two.output,
              ReadWhole(extractDir / "LEEME.TXT") + ReadWhole(extractDir / "REDUC.DAT"));
    EXPECT_EQ(two.exitStatus, 0);
}

TEST(BinaryPipe, ACrcFailureIsReportedOnStandardErrorWithStatus1) {
    auto dir = testing::FreshDirectory("pipe-crc");
    WriteArchive(dir / "datos.zip",
                 MiniZip()
                     .Add(MiniEntry{.name = "A.TXT", .data = Bytes("x"), .crc = 0x1F})
                     .Add("B.TXT", Bytes("yz")));
    const auto run = RunBinary({"-p", "datos"}, dir);
    // The "x" of the failing entry comes out all the same, and the next entry follows it. Whoever
    // reads the pipe learns of the failure only from standard error and the status.
    EXPECT_EQ(run.output, "xyz");
    EXPECT_EQ(run.errors,
              Banner +
                  "PelVorondo: A.TXT ...      0%\r\nADVERTENCIA: Archivo A.TXT falla el "
                  "chequeo de CRC!\r\n   CRC Grabado   = 0000001Fh   CRC Calculado = " +
                  Hex(zipwriter::Crc32(Bytes("x"))) + "\r\n Listo\r\n" +
                  Listed("B.TXT", "  0% 50%"));
    EXPECT_EQ(run.exitStatus, 1);
}

// Two outputs that refuse a write, each with its own status and message. Both must stop the run
// inside the first entry, through the exit in OutputSink::FlushOutput, and leave no file behind.
TEST(BinaryPipe, AStandardOutputThatCannotTakeTheBytesEndsTheRunWithItsCode) {
    struct Row {
        const char* what;
        std::string stdoutPath;
        std::function<void()> inChild;
        int status;
        std::string line;
    };
    const Row rows[] = {
        {"a full device", "/dev/full", {}, 101, "Disco LLeno\r\n"},
        {"a pipe nobody reads", "",
         [] {
             // Standard output becomes the writing end of a pipe whose reading end is closed. The
             // run must end with a status and a message of its own, not by the signal such a write
             // can raise. Should the pipe not be made, 122 matches no expected status and the row
             // fails.
             int channel[2];
             if (::pipe(channel) != 0) _exit(122);
             ::close(channel[0]);
             ::dup2(channel[1], 1);
         },
         29, "Error I/O Nro# 29\r\n"},
    };
    for (const auto& row : rows) {
        auto dir = testing::FreshDirectory("pipe-refused");
        // At 20000 bytes, A.TXT is more than twice the sink's buffer of 8192, so the first write
        // comes well before the entry ends. B.TXT would show up in the messages if the run went on
        // after the failure.
        WriteArchive(dir / "datos.zip",
                     MiniZip().Add("A.TXT", Text(20000)).Add("B.TXT", Bytes("b")));
        const auto run = RunBinary({"-p", "datos"}, dir, "", row.stdoutPath, row.inChild);
        EXPECT_EQ(run.exitStatus, row.status) << row.what;
        // The first full buffer meets it, inside the first entry.
        EXPECT_TRUE(run.errors.starts_with(Banner + "PelVorondo: A.TXT ...    ")) << run.errors;
        // Only the start and the end of the messages are compared; the percentages between them
        // are left open.
        EXPECT_TRUE(run.errors.ends_with(row.line)) << run.errors;
        EXPECT_EQ(run.errors.find("B.TXT"), std::string::npos) << row.what;
        EXPECT_FALSE(fs::exists(dir / "A.TXT")) << row.what;
    }
}

TEST(BinaryPipe, AClosedStandardOutputEndsTheRunBeforeTheArchiveIsRead) {
    auto dir = testing::FreshDirectory("pipe-closed");
    // The entry has no bytes, so no write of its data could fail. Only a check of standard output
    // itself can give the error, and the banner with the message right after it shows that no
    // entry was begun.
    WriteArchive(dir / "datos.zip", MiniZip().Add("VACIO.TXT", {}));
    const auto run = RunBinary({"-p", "datos"}, dir, "", "", [] { ::close(1); });
    EXPECT_EQ(run.errors, Banner + "Error I/O Nro# 6\r\n");
    EXPECT_EQ(run.exitStatus, 6);
}

// ---- List --------------------------------------------------------------------

TEST(BinaryList, EveryHeaderWithItsMethodDateSizesAndCrc) {
    auto dir = testing::FreshDirectory("list");
    // The listing reads the headers alone: the data need not be what the
    // methods claim.
    auto entry = [](std::string name, std::uint16_t method, std::uint16_t flags, std::uint32_t size,
                    std::uint32_t crc) {
        // Seven data bytes for each of these entries, whatever size, method and CRC the header
        // claims; that is the 7 in the column of compressed sizes.
        return MiniEntry{.name = std::move(name),
                         .data = Data(7, 0x41),
                         .method = method,
                         .flags = flags,
                         .crc = crc,
                         .uncompressedSize = size};
    };
    // The DOS time 0x6A21 holds 13 in its top five bits, 17 in the next six and 1 in the last
    // five, which counts pairs of seconds: 13:17:02. The date 0x1C9E holds 14 years after 1980,
    // month 4 and day 30. The entries made by the helper set neither, and their rows expect the
    // same values as the default of MiniEntry.
    MiniZip zip;
    zip.Add(MiniEntry{.name = "LEEME.TXT",
                      .data = Bytes("hola\r\n"),
                      .time = 0x6A21,  // 13:17:02
                      .date = 0x1C9E,  // 30-04-1994
                      .crc = 0x0BADCAFE})
        .Add(entry("ENCOGI.DAT", 1, 0, 1000, 0xFFFFFFFF))
        .Add(entry("RED1.DAT", 2, 0, 12, 1))
        .Add(entry("RED4.DAT", 5, 0, 4294967295U, 0x10))
        .Add(entry("IMP42.DAT", 6, 0, 100, 0xABCDEF01))
        .Add(entry("IMP82.DAT", 6, 2, 100, 0))
        .Add(entry("IMP43.DAT", 6, 4, 100, 0))
        .Add(entry("DIR/IMP83.DAT", 6, 6, 100, 0))
        .Add(entry("DEFL.DAT", 8, 0, 50, 0x12345678))
        .Add(entry(std::string("ES\x1B"
                               "C.TXT"),
                   0, 0, 7, 0));
    // The last name holds an escape character, which the listing must show as "?" and not send to
    // the terminal. Its literal is in two pieces because "\x1BC" would be read as one longer
    // hexadecimal escape.
    WriteArchive(dir / "datos.zip", zip);
    const auto run = RunBinary({"--listar", "datos"}, dir);
    const std::string heading =
        "  Original  Comprimido  Metodo          Fecha       Hora      CRC-32    Nombre\r\n";
    const std::string rule =
        "----------  ----------  --------------  ----------  --------  --------  ------\r\n";
    // Methods 2 and 5 are shown as reductions 1 and 4. For method 6, flag 2 turns 4K into 8K and
    // flag 4 turns 2 into 3. A method without a name is shown by its number, and a size of
    // 4294967295 fills its column exactly.
    const std::string rows =
        "         6           6  Almacenado      30-04-1994  13:17:02  0BADCAFE  LEEME.TXT\r\n"
        "      1000           7  Encogido        30-04-1994  13:17:02  FFFFFFFF  ENCOGI.DAT\r\n"
        "        12           7  Reducido 1      30-04-1994  13:17:02  00000001  RED1.DAT\r\n"
        "4294967295           7  Reducido 4      30-04-1994  13:17:02  00000010  RED4.DAT\r\n"
        "       100           7  Implotado 4K 2  30-04-1994  13:17:02  ABCDEF01  IMP42.DAT\r\n"
        "       100           7  Implotado 8K 2  30-04-1994  13:17:02  00000000  IMP82.DAT\r\n"
        "       100           7  Implotado 4K 3  30-04-1994  13:17:02  00000000  IMP43.DAT\r\n"
        "       100           7  Implotado 8K 3  30-04-1994  13:17:02  00000000  DIR/IMP83.DAT\r\n"
        "        50           7  Metodo 8        30-04-1994  13:17:02  12345678  DEFL.DAT\r\n"
        "         7           7  Almacenado      30-04-1994  13:17:02  00000000  ES?C.TXT\r\n";
    // The original sizes add up to 4294967295 + 1475 = 4294968770, which no longer fits in 32
    // bits, so the sum must be kept in a wider type. The compressed ones are 6 + 9 * 7 = 69. Fifty
    // spaces bring the count under the column of names.
    const std::string totals = "4294968770          69" + std::string(50, ' ') + "Archivos: 10\r\n";
    EXPECT_EQ(run.output, Banner + heading + rule + rows + rule + totals);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(Contents(dir).size(), 1U);
}

// A listing that meets something other than a header stops with the fatal message, without the
// closing rule and totals. One whose file simply ends still prints both, but with status 1.
TEST(BinaryList, StopsWhereTheWalkWould) {
    const std::string heading =
        "  Original  Comprimido  Metodo          Fecha       Hora      CRC-32    Nombre\r\n"
        "----------  ----------  --------------  ----------  --------  --------  ------\r\n";
    const std::string row =
        "         1           1  Almacenado      30-04-1994  13:17:02  8CDC1683  A.TXT\r\n";
    Data junk = MiniZip().Add("A.TXT", Bytes("x")).WithoutCentralDirectory().Bytes();
    // Copied before the junk is added, so this one ends right after the data of its only entry.
    const Data cutShort = junk;
    const Data text = Bytes("BASURA");
    junk.insert(junk.end(), text.begin(), text.end());
    struct Row {
        const char* what;
        Data archive;
        std::string transcript;
        int status;
        std::string errors;
    };
    const Row rows[] = {
        {"header error", junk, heading + row + HeaderError("DATOS.ZIP"), 2, ""},
        // As in every mode: the file ended where a header was due.
        {"no central directory", cutShort,
         heading + row +
             "----------  ----------  --------------  ----------  --------  --------  ------\r\n"
             "         1           1" +
             std::string(50, ' ') + "Archivos: 1\r\n",
         1, ""},
    };
    for (const auto& r : rows) {
        auto dir = testing::FreshDirectory("list-stop");
        WriteArchive(dir / "datos.zip", r.archive);
        const auto run = RunBinary({"-l", "datos"}, dir);
        EXPECT_EQ(run.output, Banner + r.transcript) << r.what;
        EXPECT_EQ(run.exitStatus, r.status) << r.what;
        EXPECT_EQ(run.errors, r.errors) << r.what;
    }
}

// ---- Archives behind a program -------------------------------------------------

// A DOS program's first bytes, and "PK\3\4" inside it where a scan for the
// first signature would take it for an entry.
Data Stub(bool holdsSignature) {
    // A program of 1536 bytes. The false entry starts at 700, which leaves it 836 bytes, ample for
    // a short header, name and content. It is made without a central directory, so that the stub
    // holds no end record of its own.
    Data stub = Bytes("MZ");
    stub.resize(1536, 0x90);
    if (holdsSignature) {
        const Data fake = MiniZip().Add("FALSO.TXT", Bytes("no")).WithoutCentralDirectory().Bytes();
        std::copy(fake.begin(), fake.end(), stub.begin() + 700);
    }
    return stub;
}

// Two entries behind the stub. The offsets recorded in the archive count either from the start of
// the file, stub included, or from the start of the archive, and the program has to cope with
// both. The false entry FALSO.TXT is in the stub only when asked for.
zipwriter::Archive Behind(zipwriter::StubOffsets offsets, bool holdsSignature = false) {
    zipwriter::Archive archive;
    archive.Add("UNO.TXT", "uno\r\n", zipwriter::Method::Stored);
    archive.Add("DOS.TXT", std::string(5000, 'd'), zipwriter::Method::Shrink);
    archive.PrependStub(Stub(holdsSignature), offsets);
    return archive;
}

Data WithBytesAfter(Data archive, std::size_t count) {
    // The advert itself holds the signature of an end record. A search that goes back from the end
    // of the file meets these false ones first and must pass over them to reach the real record.
    const Data advert = Bytes("Llame a nuestro BBS! 300-2400 baudios, 24 horas. PK\x05\x06 ");
    for (std::size_t k = 0; k < count; ++k) archive.push_back(advert[k % advert.size()]);
    return archive;
}

// The bytes of the end record's field at offset within it, changed.
Data WithEndRecordField(Data archive, std::size_t offset, std::uint8_t delta) {
    // The last signature in the file is taken, so this is for archives with nothing added behind
    // them, and one must be present. The offset counts from the signature's first byte: offset 3
    // with a delta of 1 turns its 06 into 07.
    const Data signature{0x50, 0x4B, 0x05, 0x06};
    auto at = std::find_end(archive.begin(), archive.end(), signature.begin(), signature.end());
    at[static_cast<std::ptrdiff_t>(offset)] =
        static_cast<std::uint8_t>(at[static_cast<std::ptrdiff_t>(offset)] + delta);
    return archive;
}

TEST(BinarySelfExtracting, TheWalkStartsWhereTheCentralDirectorySays) {
    using zipwriter::StubOffsets;
    const std::string sound = Listed("UNO.TXT", "  0% 20% 40% 60% 80%");
    // The same two entries with no program in front; its transcript is what each row that is found
    // must reproduce.
    const auto plain = [] {
        zipwriter::Archive archive;
        archive.Add("UNO.TXT", "uno\r\n", zipwriter::Method::Stored);
        archive.Add("DOS.TXT", std::string(5000, 'd'), zipwriter::Method::Shrink);
        return archive.Bytes();
    }();
    auto commented = Behind(StubOffsets::FromArchiveStart);
    commented.SetComment(Bytes("Archivo autoextraible de 1993"));
    struct Row {
        const char* what;
        Data archive;
        // Whether the archive must be found behind the stub; if not, the run has to end with a
        // header error.
        bool found;
    };
    // The comment after an end record has a 16-bit length, so the record can lie at most 65535
    // bytes before the end of the file: that many added bytes still work, one more does not. The
    // damaged rows show that an end record must agree with the central directory it points to. The
    // last row holds an entry's signature but no end record, and the signature alone must not be
    // enough.
    const Row rows[] = {
        {"offsets from the file's start", Behind(StubOffsets::FromFileStart).Bytes(), true},
        {"offsets from the archive's start", Behind(StubOffsets::FromArchiveStart).Bytes(), true},
        {"a stub holding PK 3 4, file offsets", Behind(StubOffsets::FromFileStart, true).Bytes(),
         true},
        {"a stub holding PK 3 4, archive offsets",
         Behind(StubOffsets::FromArchiveStart, true).Bytes(), true},
        {"a comment", commented.Bytes(), true},
        {"an advert after the end record",
         WithBytesAfter(Behind(StubOffsets::FromArchiveStart).Bytes(), 3000), true},
        {"the end record at the far end of its reach",
         WithBytesAfter(Behind(StubOffsets::FromFileStart).Bytes(), 65535), true},
        {"the end record beyond its reach",
         WithBytesAfter(Behind(StubOffsets::FromFileStart).Bytes(), 65536), false},
        {"a damaged end record signature",
         WithEndRecordField(Behind(StubOffsets::FromFileStart).Bytes(), 3, 1), false},
        {"a damaged central directory size",
         WithEndRecordField(Behind(StubOffsets::FromArchiveStart).Bytes(), 12, 7), false},
        {"a damaged central directory offset, archive offsets",
         WithEndRecordField(Behind(StubOffsets::FromArchiveStart).Bytes(), 16, 1), false},
        {"no archive at all", Stub(true), false},
    };
    // The plain archive has the name prog.exe too, so the outputs can be compared whole.
    auto plainDir = testing::FreshDirectory("sfx-plain");
    WriteArchive(plainDir / "prog.exe", plain);
    const auto reference = RunBinary({"-t", "prog.exe"}, plainDir);
    ASSERT_EQ(reference.exitStatus, 0);
    // Makes sure that the reference itself shows the first entry as sound. The progress of DOS.TXT
    // is not spelled out, only compared between the runs.
    ASSERT_TRUE(reference.output.starts_with(Banner + sound));
    for (const auto& row : rows) {
        auto dir = testing::FreshDirectory("sfx");
        WriteArchive(dir / "prog.exe", row.archive);
        const auto run = RunBinary({"-t", "prog.exe"}, dir);
        if (row.found) {
            EXPECT_EQ(run.output, reference.output) << row.what;
            EXPECT_EQ(run.exitStatus, 0) << row.what;
        } else {
            // The same message and status as for any archive whose first header is not one, and no
            // counts.
            EXPECT_EQ(run.output, Banner + HeaderError("PROG.EXE")) << row.what;
            EXPECT_EQ(run.exitStatus, 2) << row.what;
        }
        EXPECT_EQ(run.errors, "") << row.what;
    }
}

TEST(BinarySelfExtracting, AnArchiveBehindAProgramIsExtracted) {
    for (auto offsets :
         {zipwriter::StubOffsets::FromFileStart, zipwriter::StubOffsets::FromArchiveStart}) {
        auto dir = testing::FreshDirectory("sfx-extract");
        // Both kinds of offsets are tried with the false entry in the stub, the case in which a
        // scan for the first signature would go astray.
        Behind(offsets, true).WriteTo((dir / "juego.exe").string());
        const auto run = RunBinary({"juego.exe"}, dir);
        EXPECT_TRUE(run.output.starts_with(Banner + Listed("UNO.TXT", "  0% 20% 40% 60% 80%") +
                                           "PelVorondo: DOS.TXT ...    "));
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(ReadWhole(dir / "UNO.TXT"), "uno\r\n");
        EXPECT_EQ(ReadWhole(dir / "DOS.TXT"), std::string(5000, 'd'));
        // The name that the stub's false entry carries; a file of that name would mean the walk
        // began inside the program.
        EXPECT_FALSE(fs::exists(dir / "FALSO.TXT"));
    }
}

// ---- Notes on standard error -----------------------------------------------------

TEST(BinaryNotes, WhatWasLookedForWhatWasFoundAndWhatWasTyped) {
    auto dir = testing::FreshDirectory("notes");
    testing::WriteWhole(dir / "vacio.zip", "");
    // Its name has a dot, which must not pass for the extension of the archive named after it. The
    // note then gives both names tried, SUB.D/NADA and SUB.D/NADA.ZIP.
    fs::create_directory(dir / "sub.d");
    // The byte A5 is the letter Ñ in the DOS character set. One row types that letter in UTF-8 and
    // must still match this name, while the transcript shows the byte as stored.
    WriteArchive(dir / "datos.zip", MiniZip().Add("A\xA5O.TXT", Bytes("x")));
    struct Row {
        const char* what;
        std::vector<std::string> arguments;
        std::string transcript;  // after the banner
        // The whole of standard error. The DOS messages stay on standard output, so a note can add
        // what was looked for without altering the transcript.
        std::string errors;
        int status;
    };
    // A specification that matches nothing gives status 1 even when another one matched and its
    // entry is sound. The note repeats it as typed, not in the DOS character set. An empty file
    // prints nothing after the banner, and its note alone tells why the status is 1.
    const Row rows[] = {
        {"a missing archive",
         {"nada"},
         "Archivo No Encontrado \r\n",
         "pelvoro: no se encontro el archivo ZIP; se busco NADA.ZIP (sin distinguir mayusculas)\n",
         2},
        {"a dot in a directory only",
         {"sub.d/nada"},
         "Archivo No Encontrado \r\n",
         "pelvoro: no se encontro el archivo ZIP; se buscaron SUB.D/NADA y SUB.D/NADA.ZIP (sin "
         "distinguir mayusculas)\n",
         2},
        {"a missing directory",
         {"falta/nada"},
         "Directorio No Encontrado \r\n",
         "pelvoro: no se encontro el archivo ZIP; se busco FALTA/NADA.ZIP (sin distinguir "
         "mayusculas)\n",
         2},
        {"in test mode too",
         {"-t", "nada"},
         "Archivo No Encontrado \r\n",
         "pelvoro: no se encontro el archivo ZIP; se busco NADA.ZIP (sin distinguir mayusculas)\n",
         2},
        {"an empty file",
         {"vacio"},
         "",
         "pelvoro: VACIO.ZIP esta vacio (0 bytes): no es un archivo ZIP\n",
         1},
        {"a typed specification as typed",
         {"-t", "datos", "AÑO.*", "OTRO.*"},
         Listed("A\xA5O.TXT", "  0%") + Tested(1, 0),
         "pelvoro: ningun archivo de DATOS.ZIP coincide con \"OTRO.*\"\n",
         1},
        {"a typed UTF-8 specification that matched nothing",
         {"-t", "datos", "NIÑO.*"},
         Tested(0, 0),
         "pelvoro: ningun archivo de DATOS.ZIP coincide con \"NIÑO.*\"\n",
         1},
    };
    for (const auto& row : rows) {
        const auto run = RunBinary(row.arguments, dir);
        EXPECT_EQ(run.output, Banner + row.transcript) << row.what;
        EXPECT_EQ(run.errors, row.errors) << row.what;
        EXPECT_EQ(run.exitStatus, row.status) << row.what;
    }
}

}  // namespace
}  // namespace pelvoro
