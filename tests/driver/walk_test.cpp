// Whole runs against an in-memory host: the exact bytes of standard output,
// the exit status and the files written, for the command line, the walk and
// every failure line of the extractor.
#include <gtest/gtest.h>

#include "driver/command_line.h"
#include "methods/dispatch.h"
#include "support/mini_zip.h"
#include "support/program_run.h"

namespace pelvoro {
namespace {

using testing::Banner;
using testing::Bytes;
using testing::MiniEntry;
using testing::MiniZip;
using testing::RunPelvoro;

// Right-aligns each value in three columns and adds "%", so {0, 33, 67} gives "  0% 33% 67%". A
// value may have three digits at most: with four, 3 - number.size() would wrap round to a huge
// unsigned count and the string constructor would throw.
std::string Percents(std::initializer_list<int> values) {
    std::string text;
    for (int v : values) {
        std::string number = std::to_string(v);
        text += std::string(3 - number.size(), ' ') + number + "%";
    }
    return text;
}
// The ten displays of an entry whose size allows one per tenth. There is no 100%: the last display
// comes with a tenth still to go, and " Listo" follows it.
const std::string Tenths = Percents({0, 10, 20, 30, 40, 50, 60, 70, 80, 90});

// The status line of an entry, as a redirected standard output receives it.
std::string Extracted(const std::string& path, const std::string& displays) {
    // An empty entry passes "" for displays, which leaves the four blanks after the dots and the
    // one before Listo.
    return "PelVorondo: " + path + " ...    " + displays + " Listo\r\n";
}

// Bytes 7, 38, 69 and so on, modulo 256. As 31 is odd, the pattern repeats only after 256 bytes,
// so a lost, doubled or shifted byte shows in a comparison. A shorter result is a prefix of a
// longer one, and the truncation test relies on that.
std::vector<std::uint8_t> Filled(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return data;
}

// The default name is what the argument "datos" becomes once it is upper-cased and given .ZIP. The
// closure owns both the bytes and the name, so a caller may pass temporaries.
auto WithArchive(std::vector<std::uint8_t> archive, std::string name = "DATOS.ZIP") {
    return [archive = std::move(archive), name](platform::FakeHost& host) {
        host.files[name] = archive;
    };
}

// Compared byte for byte, so the blanks before some of the line ends belong to the expected text,
// and trimming them breaks the Usage test.
const std::string UsageText =
    "   Uso:   PelVoro [!] ArchivoZIP [Salida] [Archivos [...]]\r\n"
    "   !          -  Parametro Optativo, de ingresarse al descompactar, si los\r\n"
    "                 archivos existen los reemplaza sin pedir confirmacion\r\n"
    "   ArchivoZIP -  Nombre del Archivo ZIP a DesCompactar\r\n"
    "   Salida     -  Directorio en donde se DesCompactaran los Archivos\r\n"
    "   Archivos   -  Lista de Archivos a DesCompactar \r\n"
    "\r\n"
    "   La lista de Archivos puede tener \"*\"\r\n"
    "   Si no se ingresa Salida se asume el directorio Default\r\n"
    "   Si no se ingresa Archivos se Asume *.*\r\n"
    "\r\n"
    " EJEMPLO : \r\n"
    "              PelVORO datos C:\\DOS *.dat \r\n"
    "\r\n"
    " En este ejemplo se descompactaran los archivos *.dat que existan\r\n"
    " dentro del archivo datos.zip colocandolos en el directorio c:\\DOS\r\n"
    "\r\n"
    " EJEMPLO : \r\n"
    "              PelVORO ! datos \r\n"
    "\r\n"
    " En este ejemplo se descompactaran TODOS los archivos que existan\r\n"
    " en el archivo datos.zip colocandolos en el directorio Default, si los\r\n"
    " archivos YA existian los reemplaza SIN PEDIR CONFIRMACION, (Parametro !)\r\n";

// A "!" alone is taken as the option and leaves no archive name, so it ends like an empty command
// line.
TEST(Usage, MissingArgumentsShowTheUsageTextAndExit255) {
    for (const auto& arguments : {std::vector<std::string>{}, std::vector<std::string>{"!"}}) {
        auto run = RunPelvoro(arguments);
        EXPECT_EQ(run.exitStatus, 255);
        EXPECT_EQ(run.output, Banner + UsageText);
    }
}

// Each host holds one empty file under the name expected to be opened. A wrong conversion would
// miss it and print "Archivo No Encontrado", so a bare banner proves the name. A dot in the
// directory part counts too, as "x.y\datos" gets no .ZIP; "!!" is a name and not the option; and
// the byte E9 stays as it is while the "t" beside it is upper-cased.
TEST(CommandLine, ArchiveNameIsUpperCasedAndGetsZipWhenItHasNoDot) {
    struct Case {
        const char* argument;
        const char* opened;
    } cases[] = {
        {"datos", "DATOS.ZIP"}, {"datos.zip", "DATOS.ZIP"}, {"x.y\\datos", "X.Y/DATOS"},
        {"datos.", "DATOS."},   {"!!", "!!.ZIP"},           {"\xe9t\xe9", "\xe9T\xe9.ZIP"}};
    for (const auto& c : cases) {
        auto run = RunPelvoro({c.argument}, [&](platform::FakeHost& host) {
            // Needed by the "x.y\datos" row alone. The host's keys use "/" where the command line
            // has a backslash.
            host.directories.insert("X.Y");
            host.files[c.opened] = {};
        });
        EXPECT_EQ(run.output, Banner) << c.argument;  // found and empty
        EXPECT_EQ(run.exitStatus, 1);                 // its file ended where a header was due
    }
}

// Blanks inside an argument do not split it: the archive, the directory and the specification all
// contain some. The specification "a b.*" picks A B.TXT whatever the case and leaves C.TXT out.
TEST(CommandLine, ArgumentsAreTakenWholeAndEmptyOnesPassedOver) {
    auto run =
        RunPelvoro({"", "!", "", "disco familia 1.zip", "mis archivos", "", "a b.*"},
                   [](platform::FakeHost& host) {
                       host.files["DISCO FAMILIA 1.ZIP"] =
                           MiniZip().Add("A B.TXT", Bytes("x")).Add("C.TXT", Bytes("y")).Bytes();
                       // Kept in lower case because only the archive's name is upper-cased; the
                       // output directory is used as typed.
                       host.directories.insert("mis archivos");
                       // An older file at the target makes the "!" matter: if the empty argument
                       // before it counted as the first, the run would ask before replacing.
                       host.files["mis archivos/A B.TXT"] = Bytes("viejo");
                   });
    // "!" is still the first argument; nothing is asked.
    EXPECT_EQ(run.output, Banner + Extracted("mis archivos\\A B.TXT", Percents({0})));
    // The new content shows that the old file was really replaced, and not just that the question
    // was left out.
    EXPECT_EQ(run.File("mis archivos/A B.TXT"), Bytes("x"));
    EXPECT_EQ(run.exitStatus, 0);
}

// The request that a command line yields, against a host with directories OUT and SUB\IN
// and a plain file NOTE.TXT.
ExtractionRequest Parse(std::vector<std::string_view> arguments) {
    // A fresh host for each call, so no request depends on an earlier one. The directories and the
    // file must exist before the parse, because an argument after the archive is a directory or a
    // specification according to what the host finds under that name.
    platform::FakeHost host;
    host.directories.insert("OUT");
    host.directories.insert("SUB");
    host.directories.insert("SUB/IN");
    host.files["NOTE.TXT"] = {};
    platform::System system(host);
    return ParseCommandLine(system, arguments);
}

// Copies just the first SpecCount elements, the ones in use, into plain strings that EXPECT_EQ can
// compare and print as a whole.
std::vector<std::string> Specs(const ExtractionRequest& request) {
    std::vector<std::string> specs;
    for (std::uint16_t i = 0; i < request.SpecCount; ++i)
        specs.emplace_back(request.SpecList[i].View());
    return specs;
}

TEST(CommandLine, DirectoriesAndSpecificationsInAnyOrder) {
    // OUT stands between two specifications and is still taken as the directory, with a backslash
    // added so that an entry's name can be appended directly.
    auto r = Parse({"datos", "*.txt", "OUT", "a?.c"});
    EXPECT_EQ(r.OutputDirectory.View(), "OUT\\");
    EXPECT_EQ(Specs(r), (std::vector<std::string>{"*.txt", "a?.c"}));
    EXPECT_TRUE(r.ConfirmOverwrite);

    // "OUT\" already ends in a backslash and is accepted as a directory as well. "!" counts as the
    // option only ahead of the archive; at the end of the line it is a specification like any
    // other.
    r = Parse({"!", "datos", "OUT\\", "SUB\\IN", "NOTE.TXT", "!"});
    EXPECT_FALSE(r.ConfirmOverwrite);
    EXPECT_EQ(r.OutputDirectory.View(), "SUB\\IN\\");                  // the later directory wins
    EXPECT_EQ(Specs(r), (std::vector<std::string>{"NOTE.TXT", "!"}));  // a plain file, a later "!"

    // Without further arguments the directory stays empty, so paths are relative, and a single *.*
    // is put in the list.
    r = Parse({"datos"});
    EXPECT_EQ(r.OutputDirectory.View(), "");
    EXPECT_EQ(Specs(r), (std::vector<std::string>{"*.*"}));

    r = Parse({"datos", "O*"});  // the first entry found by the search is the directory OUT
    // The directory is kept as typed, wildcard included, and not replaced by the name that the
    // search found.
    EXPECT_EQ(r.OutputDirectory.View(), "O*\\");

    r = Parse({"datos", "\\"});  // a root shortened to nothing is no directory
    // The empty text still counts as one specification, so the default *.* is not put in its
    // place.
    EXPECT_EQ(Specs(r), (std::vector<std::string>{""}));
}

// The rows below fill this by position, so the order of the fields matters: swapping two of the
// bools would still compile. The views point at string literals, which outlive the table.
struct OptionRow {
    std::vector<std::string_view> arguments;
    RunMode mode;
    bool makeFolders;
    bool neverReplace;
    bool confirmOverwrite;
    std::string_view archive;
    std::vector<std::string> specs;
};

TEST(CommandLine, OptionsBeforeTheArchiveInAnyOrderWithTheBang) {
    const OptionRow rows[] = {
        {{"datos"}, RunMode::Extract, false, false, true, "DATOS.ZIP", {"*.*"}},
        {{"-d", "datos"}, RunMode::Extract, true, false, true, "DATOS.ZIP", {"*.*"}},
        {{"--directorios", "-n", "datos", "a.*"},
         RunMode::Extract,
         true,
         true,
         true,
         "DATOS.ZIP",
         {"a.*"}},
        {{"!", "-d", "datos"}, RunMode::Extract, true, false, false, "DATOS.ZIP", {"*.*"}},
        {{"-d", "!", "datos"}, RunMode::Extract, true, false, false, "DATOS.ZIP", {"*.*"}},
        {{"--no-reemplazar", "datos"}, RunMode::Extract, false, true, true, "DATOS.ZIP", {"*.*"}},
        {{"-t", "datos"}, RunMode::Test, false, false, true, "DATOS.ZIP", {"*.*"}},
        {{"--probar", "-t", "datos"}, RunMode::Test, false, false, true, "DATOS.ZIP", {"*.*"}},
        {{"-l", "datos"}, RunMode::List, false, false, true, "DATOS.ZIP", {"*.*"}},
        {{"--listar", "datos"}, RunMode::List, false, false, true, "DATOS.ZIP", {"*.*"}},
        {{"-p", "datos"}, RunMode::Pipe, false, false, true, "DATOS.ZIP", {"*.*"}},
        {{"--tuberia", "datos", "-d"}, RunMode::Pipe, false, false, true, "DATOS.ZIP", {"-d"}},
        // After the archive and after "--" nothing is an option.
        {{"--", "-d", "-n"}, RunMode::Extract, false, false, true, "-D.ZIP", {"-n"}},
        {{"-t", "--", "--"}, RunMode::Test, false, false, true, "--.ZIP", {"*.*"}},
        // A second "!" is the archive, and a lone "-" is a name.
        {{"!", "!", "x"}, RunMode::Extract, false, false, false, "!.ZIP", {"x"}},
        {{"-", "x"}, RunMode::Extract, false, false, true, "-.ZIP", {"x"}},
    };
    for (const auto& row : rows) {
        const auto r = Parse(row.arguments);
        // Names the row in a failure message by its first argument, so a row needs at least one.
        // Rows that begin alike share the label.
        const std::string what(row.arguments.front());
        EXPECT_EQ(r.Mode, row.mode) << what;
        EXPECT_EQ(r.MakeFolders, row.makeFolders) << what;
        EXPECT_EQ(r.NeverReplace, row.neverReplace) << what;
        EXPECT_EQ(r.ConfirmOverwrite, row.confirmOverwrite) << what;
        EXPECT_EQ(r.ArchiveName.View(), row.archive) << what;
        EXPECT_EQ(Specs(r), row.specs) << what;
    }
}

// Before "-n" is read as an option, the name it would give as an archive, -N.ZIP, is looked up. As
// that file exists, the scan ends at index 1: "-d" has already taken effect, while "-t" after it
// is not read as an option and Mode stays Extract.
TEST(CommandLine, AnOptionThatNamesAnArchiveIsTheArchive) {
    platform::FakeHost host;
    host.files["-N.ZIP"] = {};
    platform::System system(host);
    const std::vector<std::string_view> arguments{"-d", "-n", "-t"};
    const auto options = ParseOptions(system, arguments);
    EXPECT_TRUE(options.MakeFolders);
    EXPECT_FALSE(options.NeverReplace);
    EXPECT_EQ(options.ArchiveIndex, 1U);
    EXPECT_EQ(options.Mode, RunMode::Extract);
    EXPECT_EQ(options.Problem, "");
}

// A full list does not end the parse: OUT comes after the 25 specifications and is still
// recognised as the output directory.
TEST(CommandLine, TwentySpecificationsAreHeldTheRestDropped) {
    std::vector<std::string> texts;
    std::vector<std::string_view> arguments{"datos"};
    for (int i = 1; i <= 25; ++i) texts.push_back("F" + std::to_string(i) + ".*");
    // A second loop on purpose. Growing texts moves its strings, and a view taken of a short
    // string, whose characters lie inside the string object, would be left dangling.
    for (const auto& t : texts) arguments.push_back(t);
    arguments.push_back("OUT");
    auto r = Parse(arguments);
    EXPECT_EQ(r.SpecCount, 20);
    EXPECT_EQ(r.SpecList[19].View(), "F20.*");
    EXPECT_EQ(r.OutputDirectory.View(), "OUT\\");
}

TEST(Walk, MissingEmptyAndCentralFirstArchives) {
    // The three endings differ in status: 2 when the archive is not found, 1 when it stops where a
    // header was due, 0 when the walk meets a central directory header.
    auto missing = RunPelvoro({"nada"});
    EXPECT_EQ(missing.output, Banner + "Archivo No Encontrado \r\n");
    EXPECT_EQ(missing.exitStatus, 2);

    // An empty file ends where a header was due: not a sound archive.
    auto empty = RunPelvoro({"datos"}, WithArchive({}));
    EXPECT_EQ(empty.output, Banner);
    EXPECT_EQ(empty.exitStatus, 1);

    // The first four bytes are the signature of a central directory header, which ends the walk
    // normally. The local header signature behind it must stay unread: taken as an entry, it would
    // be a header cut short and a fatal message.
    auto central =
        RunPelvoro({"datos"}, WithArchive({0x50, 0x4B, 0x01, 0x02, 0x50, 0x4B, 0x03, 0x04}));
    EXPECT_EQ(central.output, Banner);
    EXPECT_EQ(central.exitStatus, 0);
    EXPECT_EQ(central.host->OpenFiles(), 0U);
}

// Covers no data at all, a size that divides evenly into tenths, and two sizes one byte apart,
// 8192 and 8193. The empty entry shows no percentage, yet its file must still be made.
TEST(Walk, StoredEntriesComeOutWithTheirDateAndTime) {
    auto zip = MiniZip()
                   .Add(MiniEntry{.name = "VACIO.TXT", .data = {}, .time = 0x0000, .date = 0x0021})
                   .Add("MIL.BIN", Filled(1000))
                   .Add("JUSTO.BIN", Filled(8192))
                   .Add("MAS.BIN", Filled(8193))
                   .Bytes();
    auto run = RunPelvoro({"datos", "OUT"}, [&](platform::FakeHost& host) {
        host.files["DATOS.ZIP"] = zip;
        host.directories.insert("OUT");
    });
    EXPECT_EQ(run.output,
              Banner + Extracted("OUT\\VACIO.TXT", "") + Extracted("OUT\\MIL.BIN", Tenths) +
                  Extracted("OUT\\JUSTO.BIN", Tenths) + Extracted("OUT\\MAS.BIN", Tenths));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.File("OUT/VACIO.TXT").size(), 0U);
    EXPECT_EQ(run.File("OUT/MIL.BIN"), Filled(1000));
    EXPECT_EQ(run.File("OUT/JUSTO.BIN"), Filled(8192));
    EXPECT_EQ(run.File("OUT/MAS.BIN"), Filled(8193));
    // The pair is the time and then the date, as the entry gives them: 0x0000 and 0x0021. A time
    // of zero is a valid midnight and must be set like any other.
    EXPECT_EQ(run.host->dateTimes["OUT/VACIO.TXT"],
              std::make_pair(std::uint16_t{0}, std::uint16_t{0x21}));
    // This entry was added by name and data alone, so these are the values MiniZip gives an entry
    // that names none.
    EXPECT_EQ(run.host->dateTimes["OUT/MIL.BIN"],
              std::make_pair(std::uint16_t{0x6A21}, std::uint16_t{0x1C9E}));
    // Both the archive and every output file have to be closed by the end of the run.
    EXPECT_EQ(run.host->OpenFiles(), 0U);
}

// The warning comes between the percentages and " Listo". 352441C2 is the CRC-32 of "abc", and no
// bytes at all give 00000000, so an empty entry is checked too. Values are padded to eight digits:
// 0x1F prints as 0000001Fh.
TEST(Walk, ACrcMismatchIsReportedWithBothValues) {
    auto zip = MiniZip()
                   .Add(MiniEntry{.name = "MALO.TXT", .data = Bytes("abc"), .crc = 0x1F})
                   .Add(MiniEntry{.name = "CERO.TXT", .data = {}, .crc = 0xDEADBEEF})
                   .Bytes();
    auto run = RunPelvoro({"datos"}, WithArchive(zip));
    EXPECT_EQ(run.output, Banner + "PelVorondo: MALO.TXT ...    " + Percents({0, 33, 67}) +
                              "\r\nADVERTENCIA: Archivo MALO.TXT falla el chequeo de CRC!\r\n"
                              "   CRC Grabado   = 0000001Fh   CRC Calculado = 352441C2h\r\n"
                              " Listo\r\n"
                              "PelVorondo: CERO.TXT ...    "
                              "\r\nADVERTENCIA: Archivo CERO.TXT falla el chequeo de CRC!\r\n"
                              "   CRC Grabado   = DEADBEEFh   CRC Calculado = 00000000h\r\n"
                              " Listo\r\n");
    EXPECT_EQ(run.File("MALO.TXT"), Bytes("abc"));  // the file stays
}

// The 50 bytes of the skipped entry must be passed over exactly, or the next header would not be
// found and SIGUE.TXT would not come out. Its recorded CRC is arbitrary and brings no warning,
// since nothing was extracted to check.
TEST(Walk, AnUnknownMethodIsSkippedAndTheWalkGoesOn) {
    auto zip =
        MiniZip()
            .Add(MiniEntry{.name = "DEFL.TXT", .data = Filled(50), .method = 8, .crc = 0x12345678})
            .Add("SIGUE.TXT", Bytes("ok"))
            .Bytes();
    auto run = RunPelvoro({"datos"}, WithArchive(zip));
    EXPECT_EQ(run.output,
              Banner +
                  "PelVorondo: DEFL.TXT ...    Metodo de compresion desconocido DEFL.TXT\r\n"
                  "Salteando DEFL.TXT ...\r\n"
                  " Listo\r\n" +
                  Extracted("SIGUE.TXT", Percents({0, 50})));
    // A method that does not run makes no file: an empty one would pass for a
    // success in a listing.
    EXPECT_FALSE(run.host->files.count("DEFL.TXT"));
    EXPECT_EQ(run.File("SIGUE.TXT"), Bytes("ok"));
}

TEST(Walk, ATruncatedStoredEntryKeepsWhatTheArchiveHolds) {
    // 40 bytes claimed, 25 present: the file holds those 25, the line keeps the
    // last percentage due for a byte really read (60, at 16 bytes remaining),
    // and the CRC warning reports the loss.
    auto zip = MiniZip().Add("CORTO.BIN", Filled(40)).WithoutCentralDirectory().Bytes();
    // Without a central directory the archive ends with the entry's data, so cutting 15 bytes
    // takes them from the data and leaves 40 - 15 = 25. With a directory in place the cut would
    // fall there instead.
    zip.resize(zip.size() - 15);
    auto run = RunPelvoro({"datos"}, WithArchive(zip));
    // Made from the full 40 bytes and then cut, so it is also the input for the CRC that the run
    // should calculate. HexLong supplies the closing "h" of the printed value itself.
    auto expected = Filled(40);
    expected.resize(25);
    EXPECT_EQ(run.File("CORTO.BIN"), expected);
    EXPECT_EQ(run.output,
              Banner + "PelVorondo: CORTO.BIN ...    " + Percents({0, 10, 20, 30, 40, 50, 60}) +
                  "\r\nADVERTENCIA: Archivo CORTO.BIN falla el chequeo de CRC!\r\n"
                  "   CRC Grabado   = " +
                  std::string(HexLong(zipwriter::Crc32(Filled(40))).View()) +
                  "   CRC Calculado = " + std::string(HexLong(zipwriter::Crc32(expected)).View()) +
                  "\r\n Listo\r\n");
    // The data runs out and so does the archive, which gives the same status as an empty file: it
    // ended where a header was due.
    EXPECT_EQ(run.exitStatus, 1);
}

// The claim is 2147483632 bytes, and a tenth of it, rounded down, is 214748363. Ten of those make
// 2147483630, which is reached after two bytes; the next display lies far beyond the ten bytes
// present.
TEST(Walk, AHugeClaimedStoredSizeWritesOnlyTheBytesPresent) {
    // A 2 GB claim over 10 bytes: 10 bytes come out, not 2 GB of 0xFF.
    auto zip = MiniZip()
                   .Add(MiniEntry{.name = "ENORME.BIN",
                                  .data = Filled(10),
                                  .crc = 0x12345678,
                                  .compressedSize = 0x7FFFFFF0U,
                                  .uncompressedSize = 0x7FFFFFF0U})
                   .WithoutCentralDirectory()
                   .Bytes();
    auto run = RunPelvoro({"datos"}, WithArchive(zip));
    EXPECT_EQ(run.File("ENORME.BIN"), Filled(10));
    // The one display due within 10 bytes (at 2147483630 remaining) shows 0.
    EXPECT_EQ(run.output, Banner + "PelVorondo: ENORME.BIN ...      0%" +
                              "\r\nADVERTENCIA: Archivo ENORME.BIN falla el chequeo de CRC!\r\n"
                              "   CRC Grabado   = 12345678h   CRC Calculado = " +
                              std::string(HexLong(zipwriter::Crc32(Filled(10))).View()) +
                              "\r\n Listo\r\n");
    EXPECT_EQ(run.exitStatus, 1);
}

// The frame around a message that ends the program: it starts on a new line and closes with an
// empty one.
const std::string Fatal(const std::string& message) {
    return "\r\n" + message + "\r\nReturning to DOS\r\n\r\n";
}

// The limits are tested with 256, the first length that no longer fits 255. The last row stops
// before the name length is reached, and a length that cannot be read gets the same message as one
// that is too long.
TEST(Walk, DamagedHeadersEndTheProgramWithTheirMessage) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> archive;
        std::string after;
    } cases[] = {
        {"a bad signature", Bytes("MZ\x90\x00rest"),
         Fatal("Invalido o Inexistente File Header en DATOS.ZIP")},
        {"only an end record",
         {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0},
         Fatal("Invalido o Inexistente File Header en DATOS.ZIP")},
        {"a name of 256 bytes", MiniZip().Add(std::string(256, 'N'), {}).Bytes(),
         Fatal("Nombre de Archivo exede 255 caracteres!")},
        {"an extra field of 256 bytes",
         MiniZip().Add(MiniEntry{.name = "A", .extra = std::vector<std::uint8_t>(256)}).Bytes(),
         Fatal("Campo Extra de Archivo comprimido exede 255 caracteres!")},
        {"a header cut in its name length",
         {0x50, 0x4B, 0x03, 0x04, 20, 0, 0, 0, 0, 0},
         Fatal("Nombre de Archivo exede 255 caracteres!")},
    };
    for (const auto& c : cases) {
        auto run = RunPelvoro({"datos"}, WithArchive(c.archive));
        EXPECT_EQ(run.output, Banner + c.after) << c.what;
        EXPECT_EQ(run.exitStatus, 2) << c.what;
    }
}

// The directory counts towards the limit: "OUT\" takes 4 of the 255 characters and leaves 251 for
// the name. The entry is extracted under the shortened name, without a warning.
TEST(Walk, ANameOf255BytesIsAccepted) {
    std::string name(255, 'N');
    auto run = RunPelvoro({"datos", "OUT"}, [&](platform::FakeHost& host) {
        host.files["DATOS.ZIP"] = MiniZip().Add(name, Bytes("x")).Bytes();
        host.directories.insert("OUT");
    });
    // The path is cut at 255 characters, so OUT\ + 251 of them.
    std::string path = "OUT\\" + name.substr(0, 251);
    EXPECT_EQ(run.output, Banner + Extracted(path, Percents({0})));
    EXPECT_EQ(run.File("OUT/" + name.substr(0, 251)), Bytes("x"));
}

// Entries come out in archive order, not in the order of the specifications: LEEME.TXT is first
// although "leeme.*" is given last. Matching ignores case, and "*.dat" also picks the entry inside
// SUB, whose "/" is printed as the archive has it.
TEST(Walk, SelectionBySpecificationWithTheOutputDirectoryBeforeOrAfter) {
    auto zip = MiniZip()
                   .Add("LEEME.TXT", Bytes("1"))
                   .Add("DATOS.DAT", Bytes("2"))
                   .Add("SUB/OTRO.DAT", Bytes("3"))
                   .Add("PROG.EXE", Bytes("4"))
                   .Bytes();
    for (const auto& arguments : {std::vector<std::string>{"datos", "OUT", "*.dat", "leeme.*"},
                                  std::vector<std::string>{"datos", "*.dat", "leeme.*", "OUT"}}) {
        auto run = RunPelvoro(arguments, [&](platform::FakeHost& host) {
            host.files["DATOS.ZIP"] = zip;
            host.directories.insert("OUT");
            // Without the option for making folders, the directory of SUB/OTRO.DAT has to exist
            // already, or the entry would be reported and skipped.
            host.directories.insert("OUT/SUB");
        });
        EXPECT_EQ(run.output, Banner + Extracted("OUT\\LEEME.TXT", Percents({0})) +
                                  Extracted("OUT\\DATOS.DAT", Percents({0})) +
                                  Extracted("OUT\\SUB/OTRO.DAT", Percents({0})));
        EXPECT_FALSE(run.host->files.count("OUT/PROG.EXE"));
    }
}

// The same limit seen in a whole run: F21.TXT is in the archive, but its specification is the one
// dropped, so nothing is printed for it.
TEST(Walk, TwentyOneSpecificationsKeepTheFirstTwenty) {
    auto zip = MiniZip().Add("F1.TXT", Bytes("a")).Add("F21.TXT", Bytes("b")).Bytes();
    std::vector<std::string> arguments{"datos"};
    for (int i = 1; i <= 21; ++i) arguments.push_back("F" + std::to_string(i) + ".TXT");
    auto run = RunPelvoro(arguments, WithArchive(zip));
    EXPECT_EQ(run.output, Banner + Extracted("F1.TXT", Percents({0})));
}

// The entry is taken at the first match. A second extraction would find A.TXT on disk and ask
// about it, and the output shows no question.
TEST(Walk, AnEntryMatchingTwoSpecificationsIsExtractedOnce) {
    auto run = RunPelvoro({"datos", "*.*", "A.*"},
                          WithArchive(MiniZip().Add("A.TXT", Bytes("z")).Bytes()));
    EXPECT_EQ(run.output, Banner + Extracted("A.TXT", Percents({0})));
}

// Only "s" and "S" replace; Enter, Escape and a zero byte keep the file just as "n" does. When the
// file is kept, the data of A.TXT is passed over and B.TXT still comes out.
TEST(Overwrite, TheAnswerDecidesAndIsEchoedAsTyped) {
    struct Case {
        std::uint8_t key;
        bool replaced;
    } cases[] = {{'s', true}, {'S', true}, {'n', false}, {'\r', false}, {0x1B, false}, {0, false}};
    const auto zip = MiniZip().Add("A.TXT", Bytes("nuevo")).Add("B.TXT", Bytes("b")).Bytes();
    for (const auto& c : cases) {
        auto run = RunPelvoro({"datos"}, [&](platform::FakeHost& host) {
            host.files["DATOS.ZIP"] = zip;
            host.files["A.TXT"] = Bytes("viejo");
            host.keys.push_back(c.key);
        });
        // Built with a count and a character so that the zero key stays in the string as a byte;
        // as a C string it would end the text there.
        std::string question = "ADVERTENCIA: A.TXT Ya Existe.  Reemplaza (S/N)? " +
                               std::string(1, static_cast<char>(c.key)) + "\r\n";
        std::string first = c.replaced ? Extracted("A.TXT", Percents({0, 20, 40, 60, 80})) : "";
        EXPECT_EQ(run.output, Banner + question + first + Extracted("B.TXT", Percents({0})))
            << int(c.key);
        EXPECT_EQ(run.File("A.TXT"), Bytes(c.replaced ? "nuevo" : "viejo"));
        // One key for the whole run: B.TXT does not exist yet, so it must not ask.
        EXPECT_EQ(run.host->keysRead, 1U);
    }
}

TEST(Overwrite, TheBangReplacesWithoutAQuestion) {
    auto run = RunPelvoro({"!", "datos"}, [&](platform::FakeHost& host) {
        host.files["DATOS.ZIP"] = MiniZip().Add("A.TXT", Bytes("nuevo")).Bytes();
        // Longer than the new content on purpose: a file written over without being emptied first
        // would keep the tail of the old one.
        host.files["A.TXT"] = Bytes("viejo y largo");
    });
    EXPECT_EQ(run.output, Banner + Extracted("A.TXT", Percents({0, 20, 40, 60, 80})));
    EXPECT_EQ(run.File("A.TXT"), Bytes("nuevo"));
    EXPECT_EQ(run.host->keysRead, 0U);
}

// The first entry creates A.TXT, so the second finds a file made by this same run and asks as it
// would for an older one. The single key is enough, since the first entry does not ask.
TEST(Overwrite, TwoEntriesOfOneNameAskTheSecondTime) {
    auto run = RunPelvoro({"datos"}, [&](platform::FakeHost& host) {
        host.files["DATOS.ZIP"] =
            MiniZip().Add("A.TXT", Bytes("1")).Add("A.TXT", Bytes("2")).Bytes();
        host.keys.push_back('S');
    });
    EXPECT_EQ(run.output, Banner + Extracted("A.TXT", Percents({0})) +
                              "ADVERTENCIA: A.TXT Ya Existe.  Reemplaza (S/N)? S\r\n" +
                              Extracted("A.TXT", Percents({0})));
    EXPECT_EQ(run.File("A.TXT"), Bytes("2"));
}

// The line gives the reason and is used exactly as passed: "Directorio No Encontrado " ends in a
// blank, "Acceso Denegado" does not. It stands in place of the entry's status line.
const std::string CannotCreate(const std::string& line, const std::string& path) {
    return line + "\r\nNo es posible abrir Archivo de Salida " + path +
           "!  Salteando al proximo...\r\n";
}

// "!" removes the question but does not override a read-only file. Names that climb with "..",
// start at a root or carry a drive are denied, and an entry ending in "/" fails as a missing
// directory. ULTIMO.TXT comes last to show that none of these failures stops the walk.
TEST(CreateOutput, FailuresAreReportedAndTheEntrySkipped) {
    auto zip = MiniZip()
                   .Add("RO.TXT", Bytes("x"))
                   .Add("NODIR/A.TXT", Bytes("y"))
                   .Add("../FUERA.TXT", Bytes("z"))
                   .Add("/ETC/PASSWD", Bytes("z"))
                   .Add("C:\\RAIZ.TXT", Bytes("z"))
                   .Add("CARPETA/", {})
                   .Add("ULTIMO.TXT", Bytes("w"))
                   .Bytes();
    auto run = RunPelvoro({"!", "datos"}, [&](platform::FakeHost& host) {
        host.files["DATOS.ZIP"] = zip;
        host.files["RO.TXT"] = Bytes("antes");
        host.readOnly.insert("RO.TXT");
    });
    EXPECT_EQ(run.output, Banner + CannotCreate("Acceso Denegado", "RO.TXT") +
                              CannotCreate("Directorio No Encontrado ", "NODIR/A.TXT") +
                              CannotCreate("Acceso Denegado", "../FUERA.TXT") +
                              CannotCreate("Acceso Denegado", "/ETC/PASSWD") +
                              CannotCreate("Acceso Denegado", "C:\\RAIZ.TXT") +
                              CannotCreate("Directorio No Encontrado ", "CARPETA/") +
                              Extracted("ULTIMO.TXT", Percents({0})));
    EXPECT_EQ(run.File("RO.TXT"), Bytes("antes"));
    // The refused names must not be shortened to something that fits either: no file appears under
    // the rest of the path.
    EXPECT_FALSE(run.host->files.count("FUERA.TXT"));
    EXPECT_FALSE(run.host->files.count("ETC/PASSWD"));
}

// The check for an existing name does not tell a directory from a file, so the question comes
// first; the answer "s" then leads to a failed creation, reported like any other.
TEST(CreateOutput, AnExistingDirectoryOfThatNameIsAskedAboutThenRefused) {
    auto run = RunPelvoro({"datos"}, [&](platform::FakeHost& host) {
        host.files["DATOS.ZIP"] = MiniZip().Add("DIR", Bytes("x")).Bytes();
        host.directories.insert("DIR");
        host.keys.push_back('s');
    });
    EXPECT_EQ(run.output, Banner + "ADVERTENCIA: DIR Ya Existe.  Reemplaza (S/N)? s\r\n" +
                              CannotCreate("Acceso Denegado", "DIR"));
}

TEST(Walk, ADataDescriptorEntryLeavesItsDataInThePathOfTheNextHeader) {
    // Where its data ends is unknown: nothing is made or emptied for it, asked
    // or not, before the walk meets that data where a header is due.
    auto zip = MiniZip()
                   .Add(MiniEntry{.name = "DESC.TXT",
                                  .data = Bytes("datos"),
                                  .flags = 0x0008,
                                  .crc = 0,
                                  .compressedSize = 0,
                                  .uncompressedSize = 0})
                   .Bytes();
    // Runs all four pairings of a file present or absent with "!" given or not. No key is queued,
    // and keysRead must stay 0 even where a file exists and the question would otherwise be due.
    for (bool existing : {false, true}) {
        for (const char* first : {"datos", "!"}) {
            std::vector<std::string> arguments{first};
            if (arguments[0] == "!") arguments.push_back("datos");
            auto run = RunPelvoro(arguments, [&](platform::FakeHost& host) {
                host.files["DATOS.ZIP"] = zip;
                if (existing) host.files["DESC.TXT"] = Bytes("el original");
            });
            SCOPED_TRACE(std::string(first) + (existing ? " over a file" : ""));
            EXPECT_EQ(run.output,
                      Banner + Fatal("Invalido o Inexistente File Header en DATOS.ZIP"));
            EXPECT_EQ(run.exitStatus, 2);
            EXPECT_EQ(run.host->files.count("DESC.TXT"), existing ? 1U : 0U);
            if (existing) {
                EXPECT_EQ(run.File("DESC.TXT"), Bytes("el original"));
            }
            EXPECT_EQ(run.host->keysRead, 0U);
        }
    }
}

// Fails the first and then the second request for memory, counted from 1, as either must end the
// run alike. The archive is empty, which would give status 1 and a bare banner if the walk were
// reached.
TEST(Walk, NoMemoryForTheTransferBuffersIsFatal) {
    for (unsigned failing : {1U, 2U}) {
        auto run = RunPelvoro({"datos"}, WithArchive({}), [&](platform::System& system) {
            platform::FakeHost::Of(system.host).failAllocation =
                [failing](std::size_t, unsigned request) { return request == failing; };
        });
        EXPECT_EQ(run.output, Banner + Fatal("No hay memoria suficiente para alocar buffers!"));
        EXPECT_EQ(run.exitStatus, 2);
    }
}

// The number in the message and the exit status are the same code, so ReadFault appears as 30. No
// entry line is printed, because the failure comes before an entry is known.
TEST(Walk, AFailedReadOfTheArchiveEndsTheRunWithItsCode) {
    auto run = RunPelvoro({"datos"}, [](platform::FakeHost& host) {
        host.files["DATOS.ZIP"] = MiniZip().Add("A.TXT", Bytes("a")).Bytes();
        host.readFailure = platform::status::ReadFault;
    });
    EXPECT_EQ(run.exitStatus, platform::status::ReadFault);
    EXPECT_EQ(run.output, Banner + "Error I/O Nro# 30 leyendo el archivo ZIP\r\n");
}

TEST(Walk, AFailedSeekIsReportedAndEndsTheRunWithItsCode) {
    // "NADA.*" matches nothing in the archive, so the data of A.TXT has to be passed over instead
    // of read, and that brings the failing seek into play.
    auto run = RunPelvoro({"datos", "NADA.*"}, [](platform::FakeHost& host) {
        host.files["DATOS.ZIP"] = MiniZip().Add("A.TXT", Filled(9000)).Bytes();
        host.seekFailure = platform::status::DataError;
    });
    EXPECT_EQ(run.exitStatus, platform::status::DataError);
    EXPECT_EQ(run.output, Banner + "Error I/O Nro# 154\r\n");
}

// The failure cannot be told on the output that failed, so it is looked for in the host's separate
// report.
TEST(Walk, AFailingStandardOutputEndsTheRunWithItsCode) {
    auto run = RunPelvoro({"datos"}, [](platform::FakeHost& host) {
        host.files["DATOS.ZIP"] = MiniZip().Add("A.TXT", Filled(100000)).Bytes();
        host.failStdoutAfter = 10;
    });
    EXPECT_EQ(run.exitStatus, platform::status::WriteFault);
    EXPECT_FALSE(run.host->stdoutFailureReport.empty());
}

// Redirected, an entry's name line is written before its data only when the
// entry is large enough to take a while; a small one's goes with the next.
TEST(Walk, ALargeEntrysNameIsWrittenBeforeItsData) {
    for (std::size_t size : {std::size_t{65535}, std::size_t{65536}}) {
        auto run = RunPelvoro({"datos"}, [size](platform::FakeHost& host) {
            host.files["DATOS.ZIP"] = MiniZip().Add("A.DAT", Filled(size)).Bytes();
        });
        ASSERT_EQ(run.exitStatus, 0);
        // Stops the test here if no file was written, because front() on an empty vector is
        // undefined.
        ASSERT_FALSE(run.host->outputAtFileWrites.empty());
        const std::string named = Banner + "PelVorondo: A.DAT ...    ";
        // The first element is the length of the standard output when the first file write took
        // place. At 65535 bytes just the banner is out by then; at 65536 the entry's name is out
        // too.
        EXPECT_EQ(run.host->outputAtFileWrites.front(),
                  size >= 65536 ? named.size() : Banner.size())
            << size;
        // The threshold changes when the text is written and not what is written, so both sizes
        // end with the same output.
        EXPECT_EQ(run.output, Banner + Extracted("A.DAT", Tenths)) << size;
    }
}

}  // namespace
}  // namespace pelvoro
