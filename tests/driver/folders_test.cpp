// The walk with the two settings of the extraction request that the command
// line does not show here: folders made for the entries that need them, and
// existing files kept without the question. Run in-process, on the in-memory
// host and on the real file system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>

#include "driver/archive_walk.h"
#include "fakes/fake_host.h"
#include "platform/posix_host.h"
#include "support/mini_zip.h"
#include "support/program_run.h"
#include "support/subprocess.h"

namespace pelvoro {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::MiniEntry;
using testing::MiniZip;
using Data = std::vector<std::uint8_t>;

// What one run left behind. exitStatus is -1 until Walk has returned, and errors is filled by
// RunOnFake alone: RunOnDisk captures just standard output, so a test on the real disk can't check
// the error lines through it.
struct WalkRun {
    int exitStatus = -1;
    std::string output;
    std::string errors;
};

// The directory goes in front of the entry name as it stands, so a caller passes the separator
// too: "OUT\\" and "A/B/C.TXT" are shown as "OUT\\A/B/C.TXT". An empty directory leaves the entry
// names bare. Fields not set here keep the defaults of ExtractionRequest, and each test sets the
// switches it is about.
ExtractionRequest Request(const std::string& archive, const std::string& outputDirectory) {
    ExtractionRequest request;
    request.ArchiveName = CountedString(archive);
    request.OutputDirectory = CountedString(outputDirectory);
    // Selects names without a dot as well; the folder entries "D/" and "OUT/" below rely on it.
    request.SpecList[0] = CountedString("*.*");
    request.SpecCount = 1;
    return request;
}

// The walk as the program runs it after the command line.
int Walk(platform::System& system, const ExtractionRequest& request) {
    // An early end of the program arrives here as a ProcessExit exception and becomes a plain
    // status, so a test can compare it like any other result. Such an exit skips whatever steps
    // remain, the flush and both reports among them.
    try {
        system.messages.Open();
        ArchiveWalk walk(system, request);
        walk.AllocateTransferBuffers();
        walk.ExtractArchive();
        system.messages.Flush();
        walk.ReportUnusedSpecifications();
        walk.ReportMissingFolders();
        return walk.ExitStatus();
    } catch (const platform::ProcessExit& exit) {
        return exit.status;
    }
}

// The host stays with the caller, who fills its files and keys beforehand and looks at what the
// run did to them afterwards. Output and errors are copied whole, so a host should serve one run
// if the two are to be compared exactly.
WalkRun RunOnFake(platform::FakeHost& host, const ExtractionRequest& request) {
    platform::System system(host);
    WalkRun run;
    run.exitStatus = Walk(system, request);
    run.output = host.output;
    run.errors = host.errors;
    return run;
}

using testing::Listed;

// The first line must come with its own trailing blank where the program prints one: "Directorio
// No Encontrado " has it, "Acceso Denegado" does not. The comparisons are exact, so dropping that
// blank makes them fail.
std::string CannotCreate(const std::string& line, const std::string& path) {
    return line + "\r\nNo es posible abrir Archivo de Salida " + path +
           "!  Salteando al proximo...\r\n";
}

TEST(MakeFolders, MakesEachMissingFolderAndAFolderEntryIsWritten) {
    // The order of the entries matters, as the expected output lists their lines in the same
    // order. "D/" comes before "D/E.TXT", so the file finds its folder already made by the folder
    // entry.
    const auto zip = MiniZip()
                         .Add("A/B/C.TXT", Bytes("c"))
                         .Add("D/", {})
                         .Add("D/E.TXT", Bytes("e"))
                         .Add("X.TXT/Y", Bytes("y"))  // a file where a folder should be
                         .Add("../F/G.TXT", Bytes("g"))
                         .Add(MiniEntry{.name = "H/I.TXT", .data = Bytes("i"), .method = 8})
                         .Add("OUT/", {})  // exists already
                         .Bytes();
    platform::FakeHost host;
    host.files["DATOS.ZIP"] = zip;
    host.files["OUT/X.TXT"] = Bytes("x");
    host.directories.insert("OUT");
    // The entry "OUT/" is placed below the output directory, so it is OUT/OUT that has to exist
    // already, not just OUT.
    host.directories.insert("OUT/OUT");
    auto request = Request("DATOS.ZIP", "OUT\\");
    request.MakeFolders = true;
    auto run = RunOnFake(host, request);
    // The messages keep the backslash after the directory and the slashes of the entry name, while
    // the host's own paths below use "/" throughout. A name that climbs out with ".." gets "Acceso
    // Denegado"; a file in a folder's place gets "Directorio No Encontrado ".
    EXPECT_EQ(run.output,
              Listed("OUT\\A/B/C.TXT", "  0%") + "PelVorondo: OUT\\D/ ... Carpeta Lista\r\n" +
                  Listed("OUT\\D/E.TXT", "  0%") +
                  CannotCreate("Directorio No Encontrado ", "OUT\\X.TXT/Y") +
                  CannotCreate("Acceso Denegado", "OUT\\../F/G.TXT") +
                  "PelVorondo: OUT\\H/I.TXT ...    Metodo de compresion desconocido H/I.TXT\r\n"
                  "Salteando H/I.TXT ...\r\n Listo\r\n"
                  "PelVorondo: OUT\\OUT/ ... Carpeta Lista\r\n");
    EXPECT_EQ(host.files.at("OUT/A/B/C.TXT"), Bytes("c"));
    EXPECT_EQ(host.files.at("OUT/D/E.TXT"), Bytes("e"));
    // One entry, A/B/C.TXT, needs two new levels, and both must be recorded as folders.
    EXPECT_TRUE(host.directories.count("OUT/A") && host.directories.count("OUT/A/B"));
    EXPECT_TRUE(host.directories.count("OUT/D"));
    // Nothing made outside, nor for an entry whose method does not run.
    EXPECT_FALSE(host.directories.count("F"));
    // The unknown method is reported before its folder H would be needed, so the refusal leaves no
    // empty folder behind.
    EXPECT_FALSE(host.directories.count("OUT/H"));
    EXPECT_EQ(host.files.at("OUT/X.TXT"), Bytes("x"));
    // X.TXT/Y fails with the missing folder message, yet no count of missing folders is printed
    // when folders are being made.
    EXPECT_EQ(run.errors, "");
    // Three entries failed (X.TXT/Y, ../F/G.TXT and H/I.TXT), which gives 1 even though the walk
    // carried on to the last entry.
    EXPECT_EQ(run.exitStatus, 1);
}

TEST(MakeFolders, WithoutItOneLineCountsTheEntriesLeftOutForAMissingFolder) {
    // The first row counts 3: A/B.TXT, A/C.TXT and the folder entry D/ itself, while E.TXT is
    // written. The second row counts 1 and checks the singular wording. The third fails in other
    // ways, so it has status 1 with no error line.
    struct Row {
        MiniZip zip;
        std::string errors;
        int status;
    } rows[] = {
        {MiniZip()
             .Add("A/B.TXT", Bytes("b"))
             .Add("A/C.TXT", Bytes("c"))
             .Add("D/", {})
             .Add("E.TXT", Bytes("e")),
         "pelvoro: 3 archivos de DATOS.ZIP no se extrajeron porque su carpeta no existe "
         "(-d crea las carpetas)\n",
         1},
        {MiniZip().Add("A/B.TXT", Bytes("b")).Add("E.TXT", Bytes("e")),
         "pelvoro: 1 archivo de DATOS.ZIP no se extrajo porque su carpeta no existe "
         "(-d crea las carpetas)\n",
         1},
        // Other failures are not counted: a method that does not run, a
        // file in the way, an unsafe name.
        {MiniZip()
             .Add(MiniEntry{.name = "A/B.TXT", .data = Bytes("b"), .method = 8})
             .Add("E.TXT", Bytes("e"))
             .Add("E.TXT/F", Bytes("f"))
             .Add("../G.TXT", Bytes("g")),
         "", 1},
        {MiniZip().Add("E.TXT", Bytes("e")), "", 0},
    };
    for (const auto& row : rows) {
        platform::FakeHost host;
        host.files["DATOS.ZIP"] = row.zip.Bytes();
        auto request = Request("DATOS.ZIP", "");
        request.ConfirmOverwrite = false;
        auto run = RunOnFake(host, request);
        EXPECT_EQ(run.errors, row.errors) << run.output;
        EXPECT_EQ(run.exitStatus, row.status) << run.output;
        // E.TXT is in every row and must come out whole whatever fails around it; in the third row
        // E.TXT/F asks for a folder of that same name.
        EXPECT_EQ(host.files.at("E.TXT"), Bytes("e"));
        EXPECT_EQ(host.directories.count("A"), 0U);
    }
}

TEST(NeverReplace, AnExistingFileIsKeptWithoutTheQuestion) {
    // NeverReplace has to win over both values of ConfirmOverwrite, including the one that would
    // otherwise replace without asking.
    for (const bool confirm : {true, false}) {
        SCOPED_TRACE(confirm ? "asking" : "with !");
        platform::FakeHost host;
        host.files["DATOS.ZIP"] =
            MiniZip().Add("VIEJO.TXT", Bytes("nuevo")).Add("NUEVO.TXT", Bytes("n")).Bytes();
        host.files["VIEJO.TXT"] = Bytes("viejo");
        // Two answers of yes are waiting. If the question were asked after all, VIEJO.TXT would be
        // replaced and keysRead would no longer be 0.
        host.keys = {'s', 's'};
        auto request = Request("DATOS.ZIP", "");
        request.ConfirmOverwrite = confirm;
        request.NeverReplace = true;
        auto run = RunOnFake(host, request);
        EXPECT_EQ(run.output, "ADVERTENCIA: VIEJO.TXT Ya Existe.  No se Reemplaza.\r\n" +
                                  Listed("NUEVO.TXT", "  0%"));
        EXPECT_EQ(host.files.at("VIEJO.TXT"), Bytes("viejo"));
        EXPECT_EQ(host.files.at("NUEVO.TXT"), Bytes("n"));
        EXPECT_EQ(host.keysRead, 0U);
        // Keeping an existing file on request is not a failure, so the status stays 0.
        EXPECT_EQ(run.exitStatus, 0);
    }
}

TEST(FileAppearing, BetweenTheTestAndTheCreateCountsAsExisting) {
    // The file appears after the existence test found nothing: asked about,
    // kept, or replaced with "!", as any existing file.
    struct Row {
        bool confirm;
        bool neverReplace;
        // The last two rows queue an 's' that must go unused: were the question asked, it would
        // replace the file and "ajeno" would be lost.
        std::deque<std::uint8_t> keys;
        // The entry holds two bytes, so its progress shows 0% and then 50%; the one-byte entries
        // of the other tests show 0% alone.
        std::string lines;
        std::string kept;  // what the file holds afterwards
    } rows[] = {
        {true, false, {'n'}, "ADVERTENCIA: A.TXT Ya Existe.  Reemplaza (S/N)? n\r\n", "ajeno"},
        {true,
         false,
         {'S'},
         "ADVERTENCIA: A.TXT Ya Existe.  Reemplaza (S/N)? S\r\n" + Listed("A.TXT", "  0% 50%"),
         "ok"},
        {false, false, {}, Listed("A.TXT", "  0% 50%"), "ok"},
        {true, true, {'s'}, "ADVERTENCIA: A.TXT Ya Existe.  No se Reemplaza.\r\n", "ajeno"},
        {false, true, {'s'}, "ADVERTENCIA: A.TXT Ya Existe.  No se Reemplaza.\r\n", "ajeno"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lines);
        platform::FakeHost host;
        host.files["DATOS.ZIP"] = MiniZip().Add("A.TXT", Bytes("ok")).Bytes();
        host.keys = row.keys;
        bool appeared = false;
        // The hook puts the file there just before the create, after the walk's existence test has
        // passed. It compares with the bare name because the output directory is empty. The flag
        // makes the file appear once, so a second create of A.TXT, as after a yes, doesn't get it
        // planted again.
        host.beforeCreate = [&](const std::string& path) {
            if (path == "A.TXT" && !appeared) {
                host.files["A.TXT"] = Bytes("ajeno");
                appeared = true;
            }
        };
        auto request = Request("DATOS.ZIP", "");
        request.ConfirmOverwrite = row.confirm;
        request.NeverReplace = row.neverReplace;
        auto run = RunOnFake(host, request);
        EXPECT_EQ(run.output, row.lines);
        EXPECT_EQ(host.files.at("A.TXT"), Bytes(row.kept));
        // Archive and output must both be closed, also in the rows where the first create ran into
        // the foreign file.
        EXPECT_EQ(host.OpenFiles(), 0U);
        EXPECT_EQ(run.exitStatus, 0);
    }
}

// ---- On the real file system ----------------------------------------------------

// The walk against the real host, its message stream in a file for the
// time of the run.
WalkRun RunOnDisk(const fs::path& dir, const ExtractionRequest& request) {
    // The log lies beside the directory, not in it, so it can't disturb a test that looks at the
    // directory's contents: "makefolders" gets "makefolders.log" in the parent.
    const fs::path log = dir.parent_path() / (dir.filename().string() + ".log");
    // Keeps the real standard output, which is put back after the run; otherwise the test runner's
    // own messages would go on into the log.
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
    WalkRun run;
    {
        // The block ends both objects, system before host, while standard output still leads to
        // the log, so whatever they might write on destruction is captured as well.
        platform::PosixHost host;
        platform::System system(host);
        run.exitStatus = Walk(system, request);
    }
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    run.output = testing::ReadWhole(log);
    fs::remove(log);
    return run;
}

// The mask can be read only by setting a new one, so 022 holds for the whole process until the
// second call restores the old value. No other thread may create files in between.
mode_t CurrentUmask() {
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

TEST(MakeFolders, OnDiskNeverFollowsALinkNorMakesAnythingOutside) {
    auto dir = testing::FreshDirectory("makefolders");
    fs::create_directories(dir / "out" / "HAY");
    fs::create_directories(dir / "fuera");
    // A relative link target is resolved from the folder holding the link, so "../fuera" in out
    // means dir/fuera, and "../nada" means dir/nada, which doesn't exist.
    fs::create_directory_symlink("../fuera", dir / "out" / "ENLACE");
    fs::create_directory_symlink("../nada", dir / "out" / "ROTO");
    testing::WriteWhole(dir / "out" / "ARCHIVO", "a");
    // The output directory as typed may be a link.
    fs::create_directory_symlink("out", dir / "salida");
    testing::WriteArchive(dir / "DATOS.ZIP", MiniZip()
                                                 .Add("N1/N2/N3.TXT", Bytes("3"))
                                                 .Add("HAY/NUEVA/X.TXT", Bytes("x"))
                                                 .Add("ENLACE/Y.TXT", Bytes("y"))
                                                 .Add("ENLACE/SUB/Z.TXT", Bytes("z"))
                                                 .Add("ROTO/W.TXT", Bytes("w"))
                                                 .Add("ARCHIVO/V.TXT", Bytes("v"))
                                                 .Add("ENLACE/", {})
                                                 .Add("CARPETA/", {})
                                                 .Add("../AFUERA/U.TXT", Bytes("u")));
    auto request = Request((dir / "DATOS.ZIP").string(), (dir / "salida").string() + "\\");
    // The run reads no prepared keys, so the question must not come up.
    request.ConfirmOverwrite = false;
    request.MakeFolders = true;
    auto run = RunOnDisk(dir, request);
    const std::string at = (dir / "salida").string() + "\\";
    const std::string denied = "Directorio No Encontrado ";
    // A link is refused as a folder wherever it stands: before a file, before a further folder,
    // dangling, or as the folder entry "ENLACE/" itself. The output directory "salida" is a link
    // too but is followed, which is why the files are looked for under out.
    EXPECT_EQ(run.output, Listed(at + "N1/N2/N3.TXT", "  0%") +
                              Listed(at + "HAY/NUEVA/X.TXT", "  0%") +
                              CannotCreate(denied, at + "ENLACE/Y.TXT") +
                              CannotCreate(denied, at + "ENLACE/SUB/Z.TXT") +
                              CannotCreate(denied, at + "ROTO/W.TXT") +
                              CannotCreate(denied, at + "ARCHIVO/V.TXT") +
                              CannotCreate(denied, at + "ENLACE/") + "PelVorondo: " + at +
                              "CARPETA/ ... Carpeta Lista\r\n" +
                              CannotCreate("Acceso Denegado", at + "../AFUERA/U.TXT"));
    EXPECT_EQ(testing::ReadWhole(dir / "out" / "N1" / "N2" / "N3.TXT"), "3");
    EXPECT_EQ(testing::ReadWhole(dir / "out" / "HAY" / "NUEVA" / "X.TXT"), "x");
    EXPECT_TRUE(fs::is_directory(dir / "out" / "CARPETA"));
    struct stat info {};
    // lstat describes N1 itself, so a link there couldn't pass with the mode of its target. The
    // assertion stops the test before info is read unfilled.
    ASSERT_EQ(::lstat((dir / "out" / "N1").c_str(), &info), 0);
    // New folders get full permissions less the umask: with 022 that is 0755. The mask 07777
    // brings any setuid, setgid or sticky bit into the comparison.
    EXPECT_EQ(info.st_mode & 07777, 0777 & ~CurrentUmask());
    EXPECT_TRUE(fs::is_empty(dir / "fuera"));
    // Following the dangling link ROTO while making folders would have created this one.
    EXPECT_FALSE(fs::exists(dir / "nada"));
    EXPECT_FALSE(fs::exists(dir / "AFUERA"));
    EXPECT_TRUE(fs::is_symlink(dir / "out" / "ENLACE"));
    EXPECT_EQ(testing::ReadWhole(dir / "out" / "ARCHIVO"), "a");
    EXPECT_EQ(run.exitStatus, 1);
}

// ---- The options on the real binary ---------------------------------------------

const std::string Banner =
    "\r\nPelVORO   DesCompacta Archivos ZIP - Corvaneta\r\nAbril 1994\r\n\r\n";

TEST(FolderOptions, MakeFoldersAndKeepFilesOnTheRealBinary) {
    auto dir = testing::FreshDirectory("options");
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "fuera");
    fs::create_directory_symlink("../fuera", dir / "out" / "ENLACE");
    testing::WriteWhole(dir / "out" / "VIEJO.TXT", "viejo");
    testing::WriteArchive(dir / "DATOS.ZIP", MiniZip()
                                                 .Add("A/B/C.TXT", Bytes("c"))
                                                 .Add("D/", {})
                                                 .Add("ENLACE/X.TXT", Bytes("x"))
                                                 .Add("VIEJO.TXT", Bytes("nuevo")));
    // In the first row three entries get the same missing folder message, but the count is 2:
    // A/B/C.TXT and D/. ENLACE/X.TXT is not counted, since its folder does exist as a link and -d
    // wouldn't help. The second row shows that: with -d it is still refused, so the status stays 1
    // with no error line.
    struct Row {
        std::vector<std::string> arguments;
        std::string lines;
        std::string errors;
        int status;
        bool folders;  // A/B and D were made
    } rows[] = {
        {{"-n", "datos", "out"},
         CannotCreate("Directorio No Encontrado ", "out\\A/B/C.TXT") +
             CannotCreate("Directorio No Encontrado ", "out\\D/") +
             CannotCreate("Directorio No Encontrado ", "out\\ENLACE/X.TXT") +
             "ADVERTENCIA: out\\VIEJO.TXT Ya Existe.  No se Reemplaza.\r\n",
         "pelvoro: 2 archivos de DATOS.ZIP no se extrajeron porque su carpeta no existe "
         "(-d crea las carpetas)\n",
         1,
         false},
        {{"-d", "-n", "datos", "out"},
         Listed("out\\A/B/C.TXT", "  0%") + "PelVorondo: out\\D/ ... Carpeta Lista\r\n" +
             CannotCreate("Directorio No Encontrado ", "out\\ENLACE/X.TXT") +
             "ADVERTENCIA: out\\VIEJO.TXT Ya Existe.  No se Reemplaza.\r\n",
         "",
         1,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments[0] + " " + row.arguments[1]);
        // Both rows share one directory, so the folders a row may have made are removed first.
        // VIEJO.TXT and ENLACE stay, because no row may change them.
        fs::remove_all(dir / "out" / "A");
        fs::remove_all(dir / "out" / "D");
        // The answers are all yes, so VIEJO.TXT survives only if -n keeps the question from being
        // asked.
        auto run = testing::RunBinary(row.arguments, dir, "ssss");
        EXPECT_EQ(run.output, Banner + row.lines);
        EXPECT_EQ(run.errors, row.errors);
        EXPECT_EQ(run.exitStatus, row.status);
        EXPECT_EQ(fs::exists(dir / "out" / "A" / "B" / "C.TXT"), row.folders);
        EXPECT_EQ(fs::is_directory(dir / "out" / "D"), row.folders);
        EXPECT_EQ(testing::ReadWhole(dir / "out" / "VIEJO.TXT"), "viejo");
        EXPECT_TRUE(fs::is_empty(dir / "fuera"));
    }
}

}  // namespace
}  // namespace pelvoro
