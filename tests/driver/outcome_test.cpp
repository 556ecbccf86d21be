// Whole runs against the in-memory host for what a run leaves behind beyond
// its message stream: files that an entry whose method does not run must not
// touch, the walk kept in step after a method that ends early, the exit
// status of every way a run ends, and the note on standard error for a
// specification that selected nothing.
#include <gtest/gtest.h>

#include "driver/command_line.h"
#include "support/exit_statuses.h"
#include "support/mini_zip.h"
#include "support/program_run.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro {
namespace {

using testing::Banner;
using testing::Bytes;
using testing::MiniEntry;
using testing::MiniZip;
using testing::RunPelvoro;
using Data = std::vector<std::uint8_t>;

using testing::Listed;

// The result is exactly size bytes long, and the same on every call. The line number wraps at 37,
// so longer texts repeat themselves and give the compressing methods something to work with.
std::vector<std::uint8_t> Text(std::size_t size) {
    std::string text;
    // Lines are added until size is reached or passed. A one-digit line takes 19 bytes, so a size
    // of 20 takes two lines, 38 bytes, before the cut.
    for (int k = 0; text.size() < size; ++k)
        text += "linea " + std::to_string(k % 37) + " del texto\r\n";
    // The cut may fall inside a line or between its \r and \n; with size 20 the text ends in the
    // single letter "l" of the second line.
    text.resize(size);
    return {text.begin(), text.end()};
}

// ---- An entry whose method does not run ----------------------------------

TEST(MethodThatDoesNotRun, LeavesAnExistingFileUntouchedAndUnstamped) {
    // Two entries with methods the program answers as unknown, one meeting an existing file and
    // one not, then an ordinary entry that shows the walk goes on after both.
    const auto zip =
        MiniZip()
            .Add(MiniEntry{.name = "DEFL.TXT", .data = Bytes("comprimido"), .method = 8})
            .Add(MiniEntry{.name = "NUEVO.TXT", .data = Bytes("x"), .method = 9})
            .Add("SIGUE.TXT", Bytes("ok"))
            .Bytes();
    // The callback fills the host before the program starts. The name "datos" is found as
    // DATOS.ZIP, and with "!" the existing DEFL.TXT raises no question, so no key has to be
    // supplied.
    auto run = RunPelvoro({"!", "datos"}, [&](platform::FakeHost& host) {
        host.files["DATOS.ZIP"] = zip;
        host.files["DEFL.TXT"] = Bytes("el original, descomprimido");
    });
    // The message stream is as it always was.
    EXPECT_EQ(run.output,
              Banner +
                  "PelVorondo: DEFL.TXT ...    Metodo de compresion desconocido DEFL.TXT\r\n"
                  "Salteando DEFL.TXT ...\r\n Listo\r\n"
                  "PelVorondo: NUEVO.TXT ...    Metodo de compresion desconocido "
                  "NUEVO.TXT\r\nSalteando NUEVO.TXT ...\r\n Listo\r\n" +
                  Listed("SIGUE.TXT", "  0% 50%"));
    // Creating the output before the method is known to run would have emptied this file, so the
    // old contents show that the refusal comes first.
    EXPECT_EQ(run.File("DEFL.TXT"), Bytes("el original, descomprimido"));
    EXPECT_FALSE(run.host->dateTimes.count("DEFL.TXT"));
    // Nor is a file made where there was none.
    EXPECT_FALSE(run.host->files.count("NUEVO.TXT"));
    EXPECT_FALSE(run.host->dateTimes.count("NUEVO.TXT"));
    // Counts the archive too, so the path that skips an entry must leave no handle behind.
    EXPECT_EQ(run.host->OpenFiles(), 0U);
    // One skipped entry is enough for status 1, even though SIGUE.TXT was extracted.
    EXPECT_EQ(run.exitStatus, 1);
}

TEST(MethodThatDoesNotRun, NoMemoryForItsTablesLeavesTheFileAlone) {
    const Data content = Text(3000);
    // Each row pairs a method with one allocation that is made to fail and the notice that method
    // then prints.
    struct Case {
        zipwriter::Method method;
        std::uint16_t failing;  // a block size of that method's tables
        const char* notice;
    } cases[] = {{zipwriter::Method::Shrink, 15870, "No hay Memoria Suficiente (UnShrink)!"},
                 {zipwriter::Method::Reduce3, 4096, "No hay Memoria Suficiente (UnReduce)!"},
                 {zipwriter::Method::Implode, 1024, "No hay Memoria Suficiente (Explode)!"}};
    for (const auto& c : cases) {
        zipwriter::Archive archive;
        archive.Add("A.TXT", content, c.method);
        auto run = RunPelvoro(
            {"!", "datos"},
            [&](platform::FakeHost& host) {
                // The archive is built anew for each method, and A.TXT exists beforehand so that
                // any creation or truncation would show.
                host.files["DATOS.ZIP"] = archive.Bytes();
                host.files["A.TXT"] = Bytes("viejo");
            },
            [&](platform::System& system) {
                // The hook is set in the second callback, which receives the System; Of leads from
                // its host back to the fake one that owns the hook.
                platform::FakeHost::Of(system.host).failAllocation = [&](std::size_t bytes,
                                                                         unsigned) {
                    // The host sees the size after the block allocator has converted it, so the
                    // table's figure goes through the same BlockBytes before the comparison.
                    // Requests of other sizes still succeed, which lets a method obtain part of
                    // its memory before it fails.
                    return bytes == platform::BlockAllocator::BlockBytes(c.failing);
                };
            });
        EXPECT_EQ(run.output, Banner + "PelVorondo: A.TXT ...    " + c.notice +
                                  "\r\nSalteando A.TXT ...\r\n Listo\r\n")
            << c.notice;
        EXPECT_EQ(run.File("A.TXT"), Bytes("viejo")) << c.notice;
        EXPECT_FALSE(run.host->dateTimes.count("A.TXT")) << c.notice;
        // Whatever was obtained before the failing request must have been given back by the end of
        // the run.
        EXPECT_EQ(run.host->bytesHeld, 0U) << c.notice;
        EXPECT_EQ(run.exitStatus, 1) << c.notice;
    }
}

TEST(MethodThatDoesNotRun, StillMeetsTheRefusalsOfACreation) {
    // All three entries carry method 8, which would be reported as unknown if the walk got that
    // far; each name is refused for a reason of its own.
    const auto zip = MiniZip()
                         .Add(MiniEntry{.name = "RO.TXT", .data = Bytes("z"), .method = 8})
                         .Add(MiniEntry{.name = "NODIR/A.TXT", .data = Bytes("z"), .method = 8})
                         .Add(MiniEntry{.name = "DIR", .data = Bytes("z"), .method = 8})
                         .Bytes();
    auto run = RunPelvoro({"!", "datos"}, [&](platform::FakeHost& host) {
        host.files["DATOS.ZIP"] = zip;
        host.files["RO.TXT"] = Bytes("antes");
        host.readOnly.insert("RO.TXT");
        // DIR is taken by a directory of the same name, while NODIR is left out, so the path
        // NODIR/A.TXT leads nowhere.
        host.directories.insert("DIR");
    });
    // The output holds no notice about the method: the refusal of the output file is reported
    // first and is the only report for that entry.
    EXPECT_EQ(
        run.output,
        Banner +
            "Acceso Denegado\r\nNo es posible abrir Archivo de Salida RO.TXT!  Salteando al "
            "proximo...\r\n"
            "Directorio No Encontrado \r\nNo es posible abrir Archivo de Salida NODIR/A.TXT!  "
            "Salteando al proximo...\r\n"
            "Acceso Denegado\r\nNo es posible abrir Archivo de Salida DIR!  Salteando al "
            "proximo...\r\n");
    EXPECT_EQ(run.File("RO.TXT"), Bytes("antes"));
    EXPECT_EQ(run.exitStatus, 1);
}

// ---- A method that ends before its data --------------------------------------

TEST(EarlyEnd, TheRestOfTheDataIsPassedOverAndTheNextHeaderRead) {
    const Data content = Text(5000);
    for (auto method : {zipwriter::Method::Implode, zipwriter::Method::Reduce2}) {
        for (std::uint16_t flags : {std::uint16_t{0}, std::uint16_t{6}}) {
            // The flags vary only for Implode; Reduce2 runs once with 0. With two slack sizes that
            // makes six runs, four of Implode and two of Reduce2.
            if (method != zipwriter::Method::Implode && flags != 0) continue;
            // Five bytes of slack after the stream, counted in its compressed size;
            // 9000 more reach past the reader's buffer.
            for (std::size_t slack : {5U, 9000U}) {
                Data compressed = zipwriter::Compress(content, method, flags);
                // The stream decodes completely without these bytes. A walk that resumed where the
                // method stopped would read 0xA5 where the next header's signature belongs.
                compressed.insert(compressed.end(), slack, 0xA5);
                zipwriter::Archive archive;
                // Takes the padded stream as it is, so the compressed size in the header covers
                // the slack, while content remains what the extraction must yield.
                archive.AddCompressed("HOLGADO.TXT", content, method, compressed, flags);
                archive.Add("SIGUE.TXT", Bytes("despues"), zipwriter::Method::Stored);
                auto run = RunPelvoro({"datos"}, [&](platform::FakeHost& host) {
                    host.files["DATOS.ZIP"] = archive.Bytes();
                });
                // Names the failing combination as method/flags/slack, since every check below is
                // shared by all the runs.
                const std::string what = std::to_string(static_cast<int>(method)) + "/" +
                                         std::to_string(flags) + "/" + std::to_string(slack);
                EXPECT_EQ(run.File("HOLGADO.TXT"), content) << what;
                EXPECT_EQ(run.File("SIGUE.TXT"), Bytes("despues")) << what;
                // "despues" has seven bytes, and each percentage is the position over seven,
                // rounded to the nearest: 1/7 is 14%, 2/7 is 28.57 and shows as 29%.
                EXPECT_TRUE(
                    run.output.ends_with(Listed("SIGUE.TXT", "  0% 14% 29% 43% 57% 71% 86%")))
                    << what;
                // This text belongs to the fatal end on a bad header, which a misplaced walk would
                // run into.
                EXPECT_EQ(run.output.find("Returning to DOS"), std::string::npos) << what;
                EXPECT_EQ(run.exitStatus, 0) << what;
            }
        }
    }
}

// ---- Exit statuses --------------------------------------------------------------

TEST(ExitStatus, EveryWayARunEnds) {
    for (const testing::StatusRow& row : testing::StatusRows()) {
        auto run = RunPelvoro(row.arguments, [&](platform::FakeHost& host) {
            host.files["DATOS.ZIP"] = row.archive;
            // Keys are needed only when a question is asked, so a row with input also gets the
            // existing file that provokes it.
            if (!row.input.empty()) host.files["A.TXT"] = Bytes("viejo");
            // The cast keeps a character above 0x7F from becoming negative where char is signed.
            for (char key : row.input) host.keys.push_back(static_cast<std::uint8_t>(key));
            // Zero in a row means the host keeps its own default space, not a full disk.
            if (row.fileSpace != 0) host.diskSpace = row.fileSpace;
        });
        EXPECT_EQ(run.exitStatus, row.status) << row.what << "\n" << run.output;
        // Only a fragment is looked for, so the row fixes the status exactly but the messages
        // loosely.
        EXPECT_NE(run.output.find(row.shows), std::string::npos) << row.what << "\n" << run.output;
    }
}

// A host on which closing an output file fails with failure; the archive closes.
class FailingClose : public platform::FakeHost {
  public:
    explicit FailingClose(std::uint16_t failure) : failure_(failure) {}
    // The base class closes the file first, so the handle is really released and only the reported
    // result is changed.
    std::uint16_t Close(platform::FileHandle file) override {
        const bool isOutput = file != archive_;
        FakeHost::Close(file);
        return isOutput ? failure_ : platform::status::Ok;
    }
    std::uint16_t OpenForReading(std::string_view path, platform::FileHandle& file) override {
        // The base call fills in file, so the handle can be noted only afterwards. The latest file
        // opened for reading counts as the archive; every other handle is treated as output by
        // Close.
        const std::uint16_t status = FakeHost::OpenForReading(path, file);
        archive_ = file;
        return status;
    }

  private:
    std::uint16_t failure_;
    platform::FileHandle archive_ = platform::NoFile;
};

TEST(ExitStatus, AFailedCloseOfAnOutputFileIsTheRunsStatus) {
    FailingClose host(platform::status::DiskFull);
    host.files["DATOS.ZIP"] = MiniZip().Add("A.TXT", Bytes("a")).Add("B.TXT", Bytes("b")).Bytes();
    platform::System system(host);
    const std::vector<std::string_view> arguments{"datos"};
    // The program is run directly on this host, because RunPelvoro hands its callbacks a plain
    // FakeHost.
    const int status = RunProgram(system, arguments);
    // Each close is reported and the walk goes on; the run's status is the failure's code.
    EXPECT_EQ(host.output, Banner + Listed("A.TXT", "  0%") + "Disco LLeno\r\n" +
                               Listed("B.TXT", "  0%") + "Disco LLeno\r\n");
    EXPECT_EQ(status, platform::status::DiskFull);
}

TEST(ExitStatus, AFailedCloseOutranksALaterFatalError) {
    FailingClose host(platform::status::DataError);
    // After the entry, a signature that is no header.
    auto zip = MiniZip().Add("A.TXT", Bytes("a")).WithoutCentralDirectory().Bytes();
    const auto bad = Bytes("MZ\x90\x00");
    zip.insert(zip.end(), bad.begin(), bad.end());
    host.files["DATOS.ZIP"] = zip;
    platform::System system(host);
    const std::vector<std::string_view> arguments{"datos"};
    const int status = RunProgram(system, arguments);
    // Proves that the fatal error was really reached; without it the status below would only
    // repeat the previous test.
    EXPECT_NE(host.output.find("Returning to DOS"), std::string::npos) << host.output;
    // The code of the failed close came first and is kept when the fatal error ends the run.
    EXPECT_EQ(status, platform::status::DataError);
}

TEST(ExitStatus, AFullDiskEndsTheRunWithItsCode) {
    auto run = RunPelvoro({"datos"}, [](platform::FakeHost& host) {
        host.files["DATOS.ZIP"] = MiniZip().Add("A.TXT", Text(20000)).Bytes();
        // Less than half of the entry's 20000 bytes fits, so the space runs out during the
        // extraction and not at its start.
        host.diskSpace = 9000;
    });
    EXPECT_TRUE(run.output.ends_with("Disco LLeno\r\n"));
    EXPECT_EQ(run.exitStatus, platform::status::DiskFull);
}

// ---- Specifications that selected nothing ----------------------------------------

TEST(UnusedSpecification, GetsANoteOnStandardErrorAndStatusOne) {
    const auto zip = MiniZip().Add("LEEME.TXT", Bytes("1")).Add("DATOS.DAT", Bytes("2")).Bytes();
    struct Case {
        std::vector<std::string> arguments;
        std::string errors;
        int status;
    } cases[] = {
        // LEEME.TXT matched both; *.TXT took it, LEEME.* still counts as used.
        {{"datos", "*.TXT", "LEEME.*", "*.DAT"}, "", 0},
        {{"datos", "*.EXE", "*.TXT", "FALTA.*"},
         "pelvoro: ningun archivo de DATOS.ZIP coincide con \"*.EXE\"\n"
         "pelvoro: ningun archivo de DATOS.ZIP coincide con \"FALTA.*\"\n",
         1},
        // "!" after the archive is a specification, the usual slip.
        {{"datos", "!"}, "pelvoro: ningun archivo de DATOS.ZIP coincide con \"!\"\n", 1},
        // The default *.* was not typed: an archive without entries gets no note.
        {{"vacio"}, "", 1},
    };
    for (const auto& c : cases) {
        auto run = RunPelvoro(c.arguments, [&](platform::FakeHost& host) {
            host.files["DATOS.ZIP"] = zip;
            // No entry comes before these four bytes, so the run selects nothing although no
            // specification was typed.
            host.files["VACIO.ZIP"] = {0x50, 0x4B, 0x01, 0x02};
        });
        EXPECT_EQ(run.host->errors, c.errors) << c.arguments[1];
        // Status 1 is expected only together with a note. The "vacio" row has status 1 and no
        // errors, so 0 is expected for it; the other rows are compared with their own status.
        EXPECT_EQ(run.exitStatus, c.status == 1 && c.errors.empty() ? 0 : c.status)
            << c.arguments[1];
        // The message stream is what it always was.
        EXPECT_EQ(run.output.find("coincide"), std::string::npos);
    }
}

// ---- Help and version ---------------------------------------------------------------

TEST(Information, HelpAndVersionWhenNoArchiveOfThatName) {
    // The host is left empty, so neither word can be taken as the name of an archive.
    for (const char* help : {"--help", "-h"}) {
        auto run = RunPelvoro({help});
        EXPECT_TRUE(run.output.starts_with(Banner + "   Uso:   PelVoro [!] ArchivoZIP")) << help;
        EXPECT_NE(run.output.find("(Parametro !)\r\n\r\n   Opciones"), std::string::npos) << help;
        EXPECT_TRUE(run.output.ends_with("ni ! con -n.\r\n")) << help;
        EXPECT_EQ(run.exitStatus, 0) << help;
    }
    auto version = RunPelvoro({"--version"});
    // The whole output is compared: the version line comes without the banner that opens the other
    // runs.
    EXPECT_EQ(version.output, std::string(VersionLine()) + "\r\n");
    EXPECT_TRUE(version.output.starts_with("pelvoro 1."));
    EXPECT_EQ(version.exitStatus, 0);

    // Before an archive it is an option like the others; an archive of that
    // name is the archive.
    auto notAlone = RunPelvoro({"--help", "x"});
    EXPECT_TRUE(notAlone.output.starts_with(Banner + "   Uso:   PelVoro [!] ArchivoZIP"));
    EXPECT_TRUE(notAlone.output.ends_with("ni ! con -n.\r\n"));
    EXPECT_EQ(notAlone.exitStatus, 0);
    // An archive name is put in capitals and given its extension, so "-h" finds -H.ZIP just as
    // "datos" finds DATOS.ZIP, and the archive wins over the option.
    auto archive = RunPelvoro({"-h"}, [](platform::FakeHost& host) {
        host.files["-H.ZIP"] = MiniZip().Add("A.TXT", Bytes("a")).Bytes();
    });
    EXPECT_EQ(archive.output, Banner + Listed("A.TXT", "  0%"));
    EXPECT_EQ(archive.exitStatus, 0);
}

}  // namespace
}  // namespace pelvoro
