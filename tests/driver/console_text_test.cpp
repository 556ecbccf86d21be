// What the message stream knows about the text it carries: an entry name is
// the archive's text, the archive and output directory are the user's, the
// rest is the program's. Whole runs against the in-memory host: the bytes a
// redirected standard output receives, the kind of every byte the console
// receives, and what a terminal apart from standard output is shown.
#include <gtest/gtest.h>

#include "reports/failure.h"
#include "support/entry_fixture.h"
#include "support/mini_zip.h"
#include "support/program_run.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro {
namespace {

using namespace std::string_literals;
using testing::Banner;
using testing::Bytes;
using testing::MiniEntry;
using testing::MiniZip;
using testing::RunPelvoro;

// Every kind of line that names an entry, each name holding control bytes:
// backspaces that would overwrite what precedes them, an escape sequence that
// would clear the screen, CR, LF, TAB, BEL, NUL and DEL.
const std::string Evil = "EVIL.SH\b\b\b\b\b\b\bGOOD.TXT";
const std::string Asked = "Q\x1b[2J.TXT";
const std::string NoDirectory = "NO\rDIR/X.TXT";
const std::string Unknown = "M\t\a\0.TXT"s;
const std::string BadCrc = "C\n\x7f\x82.TXT";  // 0x82 is a letter of the code page, kept

std::vector<std::uint8_t> EvilArchive() {
    return MiniZip()
        .Add(Evil, Bytes("x"))
        .Add(Asked, Bytes("y"))
        .Add(NoDirectory, Bytes("z"))
        .Add(MiniEntry{.name = Unknown, .data = Bytes("w"), .method = 8})
        .Add(MiniEntry{.name = BadCrc, .data = Bytes("v"), .crc = 0x1F})
        .Bytes();
}

void PlaceEvilArchive(platform::FakeHost& host) {
    host.files["DATOS.ZIP"] = EvilArchive();
    host.directories.insert("salida");
    host.files["salida/" + Asked] = Bytes("old");
    host.keys.push_back('n');
}

TEST(ArchiveText, ControlBytesOfANameAreQuestionMarksInRedirectedOutput) {
    auto run = RunPelvoro({"datos", "salida"}, PlaceEvilArchive);
    EXPECT_EQ(run.output,
              Banner +
                  "PelVorondo: salida\\EVIL.SH???????GOOD.TXT ...      0% Listo\r\n"
                  "ADVERTENCIA: salida\\Q?[2J.TXT Ya Existe.  Reemplaza (S/N)? n\r\n"
                  "Directorio No Encontrado \r\n"
                  "No es posible abrir Archivo de Salida salida\\NO?DIR/X.TXT!  Salteando al "
                  "proximo...\r\n"
                  "PelVorondo: salida\\M???.TXT ...    Metodo de compresion desconocido "
                  "M???.TXT\r\n"
                  "Salteando M???.TXT ...\r\n"
                  " Listo\r\n"
                  "PelVorondo: salida\\C??\x82.TXT ...      0%\r\n"
                  "ADVERTENCIA: Archivo salida\\C??\x82.TXT falla el chequeo de CRC!\r\n"
                  "   CRC Grabado   = 0000001Fh   CRC Calculado = 6B643B84h\r\n"
                  " Listo\r\n");
    // On disk the control bytes of the names stay; 0x82 is written in UTF-8.
    EXPECT_EQ(run.File("salida/" + Evil), Bytes("x"));
    EXPECT_EQ(run.File("salida/" + Asked), Bytes("old"));
    EXPECT_EQ(run.File("salida/C\n\x7f\xc3\xa9.TXT"), Bytes("v"));
}

// The kind of each byte on the console: p the program's, u the user's, a the
// archive's; the bytes themselves reach the host unchanged.
std::string Kinds(std::initializer_list<std::pair<char, std::size_t>> runs) {
    std::string kinds;
    for (auto [kind, count] : runs) kinds.append(count, kind);
    return kinds;
}

TEST(ArchiveText, OnTheConsoleEveryPartOfALineIsWrittenAsItsKind) {
    auto run = RunPelvoro({"datos", "salida"}, [](platform::FakeHost& host) {
        PlaceEvilArchive(host);
        host.characterDevice = true;
    });
    const std::size_t banner = Banner.size();
    const std::string status = "PelVorondo: salida\\" + Evil + " ...    ";
    ASSERT_EQ(run.output.substr(banner, status.size()), status);
    EXPECT_EQ(run.host->outputKinds.substr(banner, status.size()),
              Kinds({{'p', 12}, {'u', 7}, {'a', Evil.size()}, {'p', 8}}));

    // The CRC warning names the path in the same two parts; its numbers are
    // the program's.
    const std::string warning = "ADVERTENCIA: Archivo salida\\" + BadCrc + " falla";
    std::size_t at = run.output.find(warning);
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_EQ(run.host->outputKinds.substr(at, warning.size()),
              Kinds({{'p', 21}, {'u', 7}, {'a', BadCrc.size()}, {'p', 6}}));
    const std::string skip = "Salteando " + Unknown + " ...";
    at = run.output.find(skip);
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_EQ(run.host->outputKinds.substr(at, skip.size()),
              Kinds({{'p', 10}, {'a', Unknown.size()}, {'p', 4}}));
}

TEST(ArchiveText, TheArchivesNameInTheHeaderErrorIsTheUsersText) {
    auto run = RunPelvoro({"a\xc3\xb1o"}, [](platform::FakeHost& host) {
        host.files["A\xc3\xb1O.ZIP"] = Bytes("not an archive");
        host.characterDevice = true;
    });
    const std::string line = "Invalido o Inexistente File Header en A\xc3\xb1O.ZIP\r\n";
    std::size_t at = run.output.find(line);
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_EQ(run.host->outputKinds.substr(at, line.size()),
              Kinds({{'p', 38}, {'u', 8}, {'p', 2}}));
}

// The keys come from a terminal that does not show standard output.
TEST(KeyboardApart, TheQuestionAndItsAnswerAreShownWhereTheKeyIsTyped) {
    auto run = RunPelvoro({"datos", "salida"}, [](platform::FakeHost& host) {
        host.files["DATOS.ZIP"] =
            MiniZip().Add("A\x1b.TXT", Bytes("nuevo")).Add("B.TXT", Bytes("b")).Bytes();
        host.directories.insert("salida");
        host.files["salida/A\x1b.TXT"] = Bytes("viejo");
        host.keyboardApart = true;
        host.keys.push_back('s');
    });
    // Only the question line: neither what came before it nor the status
    // lines after it.
    EXPECT_EQ(run.host->keyboardScreen,
              "<p>ADVERTENCIA: <u>salida\\<a>A\x1b.TXT<p> Ya Existe.  Reemplaza (S/N)? "
              "<p>s<p>\r\n");
    // Standard output is as ever.
    EXPECT_EQ(run.output, Banner +
                              "ADVERTENCIA: salida\\A?.TXT Ya Existe.  Reemplaza (S/N)? s\r\n"
                              "PelVorondo: salida\\A?.TXT ...      0% 20% 40% 60% 80% Listo\r\n"
                              "PelVorondo: salida\\B.TXT ...      0% Listo\r\n");
}

TEST(KeyboardApart, TheUnShrinkPromptIsShownThenCleared) {
    // 9-bit codes: the literal a, the control code 256 followed by 3 (neither
    // 1 nor 2), the literal b.
    zipwriter::BitWriter bits;
    bits.Put(97, 9).Put(256, 9).Put(3, 9).Put(98, 9);
    auto plain = Bytes("ab");
    auto run = RunPelvoro({"datos"}, [&](platform::FakeHost& host) {
        host.files["DATOS.ZIP"] = MiniZip()
                                      .Add(MiniEntry{.name = "S.TXT",
                                                     .data = bits.Finish(),
                                                     .method = 1,
                                                     .crc = zipwriter::Crc32(plain),
                                                     .uncompressedSize = 2})
                                      .Bytes();
        host.keyboardApart = true;
    });
    EXPECT_EQ(run.host->keyboardScreen, "<p>Oprima Una Tecla Para Continuar ...[clear]");
    EXPECT_EQ(run.File("S.TXT"), plain);
}

TEST(StandardOutput, OneThatCannotBeUsedEndsTheRunBeforeAnythingIsWritten) {
    auto run = RunPelvoro({"datos"}, [](platform::FakeHost& host) {
        host.files["DATOS.ZIP"] = MiniZip().Add("A.TXT", Bytes("a")).Bytes();
        host.stdoutStatus = platform::status::InvalidHandle;
    });
    EXPECT_EQ(run.exitStatus, platform::status::InvalidHandle);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.host->stdoutFailureReport, "Error I/O Nro# 6 escribiendo la salida estandar");
    EXPECT_EQ(run.host->files.size(), 1U);  // the archive alone
}

}  // namespace
}  // namespace pelvoro
