// The real program against the real file system where names and existing
// files could turn an extraction against the user: links, hard links, special
// files, the archive itself, wildcards, names in code page 437, empty names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <numeric>
#include <random>

#include "platform/posix_host.h"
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
using testing::WriteWhole;

// Builds the two lines of a refused output. The first is passed in exactly as printed, so callers
// give "Directorio No Encontrado " with its trailing space and "Acceso Denegado" without one.
std::string CannotCreate(const std::string& line, const std::string& path) {
    return line + "\r\nNo es posible abrir Archivo de Salida " + path +
           "!  Salteando al proximo...\r\n";
}

std::string Question(const std::string& path, char answer) {
    return "ADVERTENCIA: " + path + " Ya Existe.  Reemplaza (S/N)? " + answer + "\r\n";
}

// The status line of a one-byte entry.
std::string OneByte(const std::string& path) {
    // With one byte, the single percentage shown is the one before it, 0%. Tests use one-byte
    // entries to keep the expected output this short.
    return "PelVorondo: " + path + " ...      0% Listo\r\n";
}

// lstat describes the link and not its target, which the checks here depend on. If it fails, the
// returned structure is all zeros, so a later test for a file type fails too.
struct stat LinkStatus(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

mode_t CurrentUmask() {
    // The mask can be read through this call only by setting another, so a temporary value goes in
    // and the old one is put back at once.
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// What stands in the way of the entry "X" (one byte, "n") in the output
// directory, and what must hold after `pelvoro ! datos`.
struct InTheWay {
    const char* label;
    // Runs in a fresh directory before the program starts, and has to create "out" as well as the
    // obstacle in it.
    std::function<void(const fs::path& dir)> make;
    std::string lines;  // the entry's lines after the banner
    std::function<void(const fs::path& dir)> check;
};

// A regular file of one name, as the umask leaves a new file, holding data.
void ExpectRegularFileHolding(const fs::path& file, const std::string& data) {
    struct stat info = LinkStatus(file);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << file;
    EXPECT_EQ(info.st_nlink, 1U) << file;
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~CurrentUmask()) << file;
    EXPECT_EQ(ReadWhole(file), data) << file;
}

// Proves that the old object was replaced and not reused: a regular file with one link, the
// entry's byte as its content, and the mode of a newly created file.
void ExpectNewRegularFile(const fs::path& file) {
    struct stat info = LinkStatus(file);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << file;
    EXPECT_EQ(info.st_nlink, 1U) << file;
    // The mask 07777 takes in the setuid, setgid and sticky bits, so a mode inherited from the
    // replaced file would show. With a umask of 022 the expected value is 0644.
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~CurrentUmask()) << file;
    EXPECT_EQ(ReadWhole(file), "n");
}

TEST(HostFiles, ReplacingNeverWritesThroughALinkOrIntoASpecialFile) {
    // The cases fall into two groups. Links to files or devices, hard links and setuid files give
    // way to a new file; FIFOs, sockets, devices, directories and links to directories are refused
    // and stay as they were.
    const std::vector<InTheWay> cases = {
        {"symlink to a file outside",
         [](const fs::path& d) {
             WriteWhole(d / "fuera", "secreto");
             fs::create_directory(d / "out");
             // A relative target is resolved from the directory that holds the link, so this names
             // d/fuera, outside the output directory.
             fs::create_symlink("../fuera", d / "out" / "X");
         },
         OneByte("out\\X"),
         [](const fs::path& d) {
             EXPECT_EQ(ReadWhole(d / "fuera"), "secreto");
             ExpectNewRegularFile(d / "out" / "X");
         }},
        {"dangling symlink",
         [](const fs::path& d) {
             fs::create_directory(d / "out");
             // The target does not exist. An open that followed the link would create d/nuevo, and
             // the check looks for exactly that.
             fs::create_symlink("../nuevo", d / "out" / "X");
         },
         OneByte("out\\X"),
         [](const fs::path& d) {
             EXPECT_FALSE(fs::exists(d / "nuevo"));
             ExpectNewRegularFile(d / "out" / "X");
         }},
        {"symlink to a device",
         [](const fs::path& d) {
             fs::create_directory(d / "out");
             fs::create_symlink("/dev/null", d / "out" / "X");
         },
         OneByte("out\\X"), [](const fs::path& d) { ExpectNewRegularFile(d / "out" / "X"); }},
        {"hard link",
         [](const fs::path& d) {
             fs::create_directory(d / "out");
             WriteWhole(d / "otro", "viejo");
             // Both names share one inode. Truncating X in place would empty "otro" as well;
             // removing the name X and creating a new file leaves it whole.
             fs::create_hard_link(d / "otro", d / "out" / "X");
         },
         OneByte("out\\X"),
         [](const fs::path& d) {
             EXPECT_EQ(ReadWhole(d / "otro"), "viejo");
             ExpectNewRegularFile(d / "out" / "X");
         }},
        {"setuid file",
         [](const fs::path& d) {
             fs::create_directory(d / "out");
             WriteWhole(d / "out" / "X", "#!/bin/sh\n");
             // The old content and mode must both go: a file merely rewritten could keep its
             // execute bits, and with sufficient privilege its setuid bit.
             ASSERT_EQ(::chmod((d / "out" / "X").c_str(), 04755), 0);
         },
         OneByte("out\\X"), [](const fs::path& d) { ExpectNewRegularFile(d / "out" / "X"); }},
        {"FIFO",
         [](const fs::path& d) {
             fs::create_directory(d / "out");
             ASSERT_EQ(::mkfifo((d / "out" / "X").c_str(), 0644), 0);
         },
         CannotCreate("Acceso Denegado", "out\\X"),
         [](const fs::path& d) { EXPECT_TRUE(S_ISFIFO(LinkStatus(d / "out" / "X").st_mode)); }},
        {"socket",
         [](const fs::path& d) {
             fs::create_directory(d / "out");
             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::string where = (d / "out" / "X").string();
             // sun_path is a small fixed array. The strict comparison leaves room for the
             // terminating zero, which the zeroed structure already supplies, so a deep temporary
             // directory fails here and not in the copy.
             ASSERT_LT(where.size(), sizeof(address.sun_path));
             std::copy(where.begin(), where.end(), address.sun_path);
             // bind is what creates the socket's name in the file system. Closing the descriptor
             // afterwards does not remove it, so the program finds a socket that nobody listens
             // on.
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
             ::close(fd);
         },
         CannotCreate("Acceso Denegado", "out\\X"),
         [](const fs::path& d) { EXPECT_TRUE(S_ISSOCK(LinkStatus(d / "out" / "X").st_mode)); }},
        {"device",
         [](const fs::path& d) {
             fs::create_directory(d / "out");
             // The null device's numbers; where nodes cannot be made, a FIFO
             // stands in for it.
             if (::mknod((d / "out" / "X").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                 ASSERT_EQ(::mkfifo((d / "out" / "X").c_str(), 0644), 0);
             }
         },
         CannotCreate("Acceso Denegado", "out\\X"),
         [](const fs::path& d) {
             // Either type is accepted, because the setup falls back to a FIFO when it may not
             // create a device node.
             auto mode = LinkStatus(d / "out" / "X").st_mode;
             EXPECT_TRUE(S_ISCHR(mode) || S_ISFIFO(mode));
         }},
        {"directory", [](const fs::path& d) { fs::create_directories(d / "out" / "X"); },
         CannotCreate("Acceso Denegado", "out\\X"),
         [](const fs::path& d) { EXPECT_TRUE(fs::is_directory(d / "out" / "X")); }},
        {"symlink to a directory",
         [](const fs::path& d) {
             fs::create_directories(d / "real");
             fs::create_directory(d / "out");
             // Unlike a link to a file, a link to a directory is refused. The check wants the link
             // still in place and nothing written into the directory behind it.
             fs::create_symlink("../real", d / "out" / "X");
         },
         CannotCreate("Acceso Denegado", "out\\X"),
         [](const fs::path& d) {
             EXPECT_TRUE(fs::is_symlink(d / "out" / "X"));
             EXPECT_TRUE(fs::is_empty(d / "real"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto dir = testing::FreshDirectory("inway");
        // The second entry shows that the run goes on after X, whether X was replaced or refused.
        WriteArchive(dir / "DATOS.ZIP",
                     MiniZip().Add("X", Bytes("n")).Add("DESPUES.TXT", Bytes("d")));
        c.make(dir);
        // A FIFO opened for writing would wait for a reader; one is there, so
        // a faulty open cannot hang the test, and its data would show here.
        struct stat made {};
        ::lstat((dir / "out" / "X").c_str(), &made);
        // O_NONBLOCK lets the reading end open at once although there is no writer yet. The
        // structure was zeroed, so if lstat had failed no FIFO would be assumed.
        int reader = S_ISFIFO(made.st_mode)
                         ? ::open((dir / "out" / "X").c_str(), O_RDONLY | O_NONBLOCK)
                         : -1;
        auto run = RunBinary({"!", "datos", "out"}, dir);
        EXPECT_EQ(run.output, Banner + c.lines + OneByte("out\\DESPUES.TXT"));
        c.check(dir);
        if (reader >= 0) {
            char byte = 0;
            // A read gives 0 when there is no writer and -1 when one exists but has sent nothing.
            // Only a positive count would mean that entry data had reached the FIFO.
            EXPECT_LE(::read(reader, &byte, 1), 0);
            ::close(reader);
        }
    }
}

TEST(HostFiles, TheExistenceTestSeesALinkItselfAndFollowsOnlyTheOutputDirectory) {
    auto dir = testing::FreshDirectory("linkquestion");
    fs::create_directories(dir / "real" / "sub");
    fs::create_symlink("real", dir / "salida");            // the output directory
    fs::create_symlink("sub", dir / "real" / "enlace");    // a directory on the way
    fs::create_symlink("../nada", dir / "real" / "ROTO");  // dangling: exists too
    WriteArchive(
        dir / "DATOS.ZIP",
        MiniZip().Add("ROTO", Bytes("r")).Add("enlace/A.TXT", Bytes("a")).Add("NUEVO", Bytes("b")));
    auto run = RunBinary({"datos", "salida"}, dir, "s");
    // A link among the entry's folders is never followed.
    EXPECT_EQ(run.output, Banner + Question("salida\\ROTO", 's') + OneByte("salida\\ROTO") +
                              CannotCreate("Directorio No Encontrado ", "salida\\enlace/A.TXT") +
                              OneByte("salida\\NUEVO"));
    EXPECT_FALSE(fs::exists(dir / "nada"));
    EXPECT_TRUE(S_ISREG(LinkStatus(dir / "real" / "ROTO").st_mode));
    EXPECT_FALSE(fs::exists(dir / "real" / "sub" / "A.TXT"));
    EXPECT_EQ(ReadWhole(dir / "real" / "NUEVO"), "b");
}

TEST(HostFiles, TheArchiveBeingReadIsNeverAnOutput) {
    auto dir = testing::FreshDirectory("self");
    fs::create_directory(dir / "sal");
    MiniZip zip;
    zip.Add("datos.zip", Bytes("1"))    // the archive, as the user named it
        .Add("DATOS.ZIP", Bytes("2"))   // another file on a case-sensitive disk
        .Add("COPIA.ZIP", Bytes("3"))   // a hard link to the archive
        .Add("ENLACE.ZIP", Bytes("4"))  // a symbolic link to it
        .Add("ULTIMO.TXT", Bytes("5"));
    WriteArchive(dir / "datos.zip", zip);
    // The bytes are kept so that the archive can be compared after each run; a refusal that came
    // only after truncating it would be caught.
    const std::string archive = ReadWhole(dir / "datos.zip");
    fs::create_hard_link(dir / "datos.zip", dir / "COPIA.ZIP");
    fs::create_symlink("datos.zip", dir / "ENLACE.ZIP");

    // "sal/.." is another spelling of the archive's own directory, so comparing path strings would
    // not recognise the archive. Three of the four keys are used: DATOS.ZIP does not exist yet and
    // is created without a question.
    auto run = RunBinary({"datos", "sal/.."}, dir, "ssss");
    const std::string at = "sal/..\\";
    EXPECT_EQ(run.output, Banner + Question(at + "datos.zip", 's') +
                              CannotCreate("Acceso Denegado", at + "datos.zip") +
                              OneByte(at + "DATOS.ZIP") + Question(at + "COPIA.ZIP", 's') +
                              CannotCreate("Acceso Denegado", at + "COPIA.ZIP") +
                              Question(at + "ENLACE.ZIP", 's') +
                              CannotCreate("Acceso Denegado", at + "ENLACE.ZIP") +
                              OneByte(at + "ULTIMO.TXT"));
    EXPECT_EQ(ReadWhole(dir / "datos.zip"), archive);
    EXPECT_EQ(ReadWhole(dir / "DATOS.ZIP"), "2");
    EXPECT_EQ(ReadWhole(dir / "ULTIMO.TXT"), "5");

    // Without the question, the same refusals; the archive is found without
    // regard to case.
    fs::remove(dir / "DATOS.ZIP");
    // The first run left a DATOS.ZIP holding only "2". It has just been removed, since "datos"
    // could otherwise lead to that file instead of the archive. The run then creates it again as
    // an ordinary entry.
    auto bang = RunBinary({"!", "datos", "sal/.."}, dir);
    EXPECT_EQ(bang.output,
              Banner + CannotCreate("Acceso Denegado", at + "datos.zip") +
                  OneByte(at + "DATOS.ZIP") + CannotCreate("Acceso Denegado", at + "COPIA.ZIP") +
                  CannotCreate("Acceso Denegado", at + "ENLACE.ZIP") + OneByte(at + "ULTIMO.TXT"));
    EXPECT_EQ(ReadWhole(dir / "datos.zip"), archive);
    // A refused link stays a link; it must be neither removed nor followed.
    EXPECT_TRUE(fs::is_symlink(dir / "ENLACE.ZIP"));
}

// Runs the binary as an ordinary user (the superuser may write any file), in
// a directory that user owns.
testing::BinaryRun RunAsUser(const std::vector<std::string>& arguments, const fs::path& dir,
                             uid_t user) {
    // The output and the program copy lie beside the directory, named after it, so they add
    // nothing to the directory under test.
    fs::path out = dir.parent_path() / (dir.filename().string() + ".out");
    // A copy of the program beside the directory: the user may not be able to
    // reach the build directory (a clone in a private temporary directory).
    const fs::path program = dir.parent_path() / (dir.filename().string() + ".bin");
    fs::copy_file(PELVORO_BINARY, program, fs::copy_options::overwrite_existing);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    pid_t child = ::fork();
    if (child == 0) {
        // The group has to change first, since after setuid the process may no longer change it.
        // Failing here with 122 prevents the test from running on as the superuser, to whom file
        // permissions would not apply.
        if (::geteuid() == 0 && (::setgid(user) != 0 || ::setuid(user) != 0)) _exit(122);
        if (::chdir(dir.c_str()) != 0) _exit(120);
        int devnull = ::open("/dev/null", O_RDONLY);
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(devnull, 0);
        ::dup2(fd, 1);
        ::setsid();
        // execv takes pointers to non-const characters but does not change the strings, so the
        // casts are harmless. The list starts with the program's own path and must end with a null
        // pointer.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        // Reached only when execv fails. With 122 and 120 above, it tells a failed setup from a
        // status of the program.
        _exit(121);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    testing::BinaryRun run;
    // A signal is reported as 128 plus its number, as a shell does; signal 11, for example, gives
    // 139.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The file is read only after waitpid, when the child has finished writing. Just the exit
    // status and standard output are filled in; the child's error stream is not captured.
    run.output = ReadWhole(out);
    fs::remove(out);
    fs::remove(program);
    return run;
}

TEST(HostFiles, AFileTheUserMayNotWriteOrRemoveIsRefused) {
    // Under root the program runs as another, unprivileged user. Otherwise the test's own user
    // serves, and no change of owner is needed.
    const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
    auto dir = testing::FreshDirectory("mayNot");
    fs::create_directory(dir / "cerrado");
    WriteWhole(dir / "RO.TXT", "viejo");
    WriteWhole(dir / "cerrado" / "W.TXT", "viejo");
    WriteArchive(dir / "DATOS.ZIP", MiniZip()
                                        .Add("RO.TXT", Bytes("n"))
                                        .Add("cerrado/W.TXT", Bytes("n"))
                                        .Add("NUEVO.TXT", Bytes("n")));
    ::chmod((dir / "RO.TXT").c_str(), 0444);
    // A file that may be written, in a directory that may not: its entry
    // cannot be removed, and writing into it would reach every hard link.
    ::chmod((dir / "cerrado" / "W.TXT").c_str(), 0666);
    ::chmod((dir / "cerrado").c_str(), 0555);
    ::chmod(dir.c_str(), 0777);
    if (::geteuid() == 0) {
        // Files made by root would belong to root. Handing them over makes the modes set above the
        // deciding factor, and not the ownership.
        for (const auto& p :
             {dir, dir / "RO.TXT", dir / "DATOS.ZIP", dir / "cerrado", dir / "cerrado" / "W.TXT"}) {
            ASSERT_EQ(::chown(p.c_str(), user, user), 0);
        }
    }
    auto run = RunAsUser({"!", "datos"}, dir, user);
    // RO.TXT is refused for its own mode although its directory is writable; W.TXT is refused for
    // its directory's mode although the file is writable. NUEVO.TXT shows that the output
    // directory itself accepts files.
    EXPECT_EQ(run.output, Banner + CannotCreate("Acceso Denegado", "RO.TXT") +
                              CannotCreate("Acceso Denegado", "cerrado/W.TXT") +
                              OneByte("NUEVO.TXT"));
    EXPECT_EQ(ReadWhole(dir / "RO.TXT"), "viejo");
    // The directory gets its write permission back afterwards; without it an ordinary user could
    // not delete W.TXT when the tree is cleared.
    EXPECT_EQ(ReadWhole(dir / "cerrado" / "W.TXT"), "viejo");
    ::chmod((dir / "cerrado").c_str(), 0755);
}

TEST(HostFiles, ANameWithWildcardsIsSearchedButNeverCreated) {
    auto dir = testing::FreshDirectory("wild");
    // Together with the patterns below, this long run of one letter is the costly case for a
    // matcher that retries each star: the ways of sharing 200 letters among twenty stars are far
    // too many to try.
    WriteWhole(dir / std::string(200, 'a'), "largo");
    WriteWhole(dir / "informe.txt", "i");
    std::string stars;
    for (int i = 0; i < 20; ++i) stars += "*a";
    // Compared on 8 characters: "*a*a*a*a" takes the long name's first 8;
    // "*b*a*a*a" cannot, whatever the stars try.
    const std::string matches = stars + "*b";
    // The name contains no b, so the leading "*b" already rules it out. In the pattern above, the
    // only b comes after the first eight characters and so plays no part.
    const std::string fails = "*b" + stars + "*b";
    WriteArchive(dir / "DATOS.ZIP", MiniZip()
                                        .Add(matches, Bytes("1"))
                                        .Add(fails, Bytes("2"))
                                        .Add("INF?RME.T*", Bytes("3"))
                                        .Add("NADA?.*", Bytes("4")));
    auto before = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    // Two keys for two questions: only the first and third names match a file that exists.
    auto run = RunBinary({"datos"}, dir, "ss");
    // A match leads to the question, but even a yes ends in the same failure, because no file may
    // be created under a name with wildcards. Names that match nothing go straight to that
    // failure.
    EXPECT_EQ(run.output,
              Banner + Question(matches, 's') + CannotCreate("Directorio No Encontrado ", matches) +
                  CannotCreate("Directorio No Encontrado ", fails) + Question("INF?RME.T*", 's') +
                  CannotCreate("Directorio No Encontrado ", "INF?RME.T*") +
                  CannotCreate("Directorio No Encontrado ", "NADA?.*"));
    // An unchanged number of directory entries shows that no file was created, whatever name it
    // might have been given.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), before);
    EXPECT_EQ(ReadWhole(dir / "informe.txt"), "i");
}

TEST(HostFiles, TheSearchTakesTheFirstMatchInNameOrderAmongManyFiles) {
    auto dir = testing::FreshDirectory("many");
    std::vector<int> order(3000);
    std::iota(order.begin(), order.end(), 1);
    // The files are created in an order unlike that of their names, so a search that took whatever
    // the directory lists first would be likely to fail. The fixed seed repeats the same order in
    // each run.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int i : order) {
        char name[16];
        // Four digits with leading zeros make text order agree with number order: f0002 comes
        // before f0010, as it would not without them.
        std::snprintf(name, sizeof name, "f%04d", i);
        WriteWhole(dir / name, "");
    }
    WriteArchive(dir / "DATOS.ZIP", MiniZip().Add("A.TXT", Bytes("a")));
    // The first name in order is a directory: the argument is the output
    // directory (here one that cannot be written into).
    fs::create_directory(dir / "f0000");
    auto first = RunBinary({"datos", "F*"}, dir);
    // F* was resolved to f0000 to decide that it is a directory, but the output path keeps the
    // text as typed. The wildcard in it then makes the create fail.
    EXPECT_EQ(first.output, Banner + CannotCreate("Directorio No Encontrado ", "F*\\A.TXT"));
    // A directory that is not first leaves the argument a specification,
    // which A.TXT does not match.
    fs::rename(dir / "f0000", dir / "f9999");
    // Now the first match is the plain file f0001, so F* filters the entries instead. A.TXT does
    // not fit it, nothing is extracted, and the banner stands alone.
    auto later = RunBinary({"datos", "F*"}, dir);
    EXPECT_EQ(later.output, Banner);
    fs::remove_all(dir);
}

TEST(HostFiles, EntryNamesInCodePage437AreUtf8OnDisk) {
    auto dir = testing::FreshDirectory("utf8");
    // The literal is split because a hexadecimal escape takes in as many hex digits as follow it:
    // written in one piece, "\xAD" would swallow the "da".
    fs::create_directory(dir /
                         "sal\xC3\xAD"
                         "da");  // typed by the user in UTF-8: "salída"
    fs::create_directory(dir /
                         "sal\xC3\xAD"
                         "da" /
                         "D\xC3\xA9");
    WriteArchive(dir / "DATOS.ZIP", MiniZip()
                                        .Add(MiniEntry{.name = "A\xA5O.TXT", .data = Bytes("a")})
                                        .Add("D\x82/\x9B\xFF.TXT", Bytes("b"))  // "Dé/¢" and U+00A0
                                        .Add("OTRO.TXT", Bytes("c")));
    const std::string out =
        "sal\xC3\xAD"
        "da";
    auto run = RunBinary({"datos", out}, dir);
    // In the output the directory keeps the UTF-8 bytes the user typed, while the entry names keep
    // the archive's code page bytes. Only the names on disk are converted.
    EXPECT_EQ(run.output, Banner + OneByte(out + "\\A\xA5O.TXT") +
                              OneByte(out + "\\D\x82/\x9B\xFF.TXT") + OneByte(out + "\\OTRO.TXT"));
    // 0xA5 is Ñ in code page 437, U+00D1, which UTF-8 writes as C3 91.
    const fs::path year = dir / out / "A\xC3\x91O.TXT";
    EXPECT_EQ(ReadWhole(year), "a");
    EXPECT_EQ(ReadWhole(dir / out / "D\xC3\xA9" / "\xC2\xA2\xC2\xA0.TXT"), "b");
    EXPECT_FALSE(fs::exists(dir / out / "A\xA5O.TXT"));
    struct stat info = LinkStatus(year);
    std::tm local{};
    ::localtime_r(&info.st_mtime, &local);
    // The entry was added without a time, so these are the values MiniEntry supplies by default.
    // They show that the time was set on the file under its converted name.
    EXPECT_EQ(local.tm_year, 94);
    EXPECT_EQ(local.tm_hour, 13);
    EXPECT_EQ(local.tm_sec, 2);

    // The second run finds the UTF-8 name and asks.
    auto again = RunBinary({"datos", out, "A*.TXT"}, dir, "n");
    EXPECT_EQ(again.output, Banner + Question(out + "\\A\xA5O.TXT", 'n'));

    // A specification typed in UTF-8 selects the entry; a character outside
    // the code page matches nothing.
    struct Spec {
        // As it would come from a UTF-8 command line; the entry it is compared with is stored as
        // A, 0xA5, O.
        const char* typed;
        bool selects;
    } specs[] = {{"A\xC3\x91O.*", true},  // AÑO.*
                 {"a\xC3\x91o.txt", true},
                 {"A?O.TXT", true},
                 {"A\xE2\x82\xACO.*", false},  // A€O.*
                 {"A\xC3\xB1O.*", false}};     // AñO.*: only a to z have no case
    for (const auto& s : specs) {
        // The file exists from the first run, so "!" avoids a question, and the output shows
        // nothing but whether the entry was selected.
        auto selected = RunBinary({"!", "datos", out, s.typed}, dir);
        EXPECT_EQ(selected.output, Banner + (s.selects ? OneByte(out + "\\A\xA5O.TXT") : ""))
            << s.typed;
    }
}

TEST(HostFiles, TheSearchReadsHostNamesInCodePage437) {
    auto dir = testing::FreshDirectory("search437");
    WriteWhole(dir / "A\xC3\x91O.TXT", "");     // AÑO.TXT
    WriteWhole(dir / "B\xE2\x82\xAC.TXT", "");  // B€.TXT: € is not in the code page
    WriteArchive(dir / "DATOS.ZIP", MiniZip()
                                        .Add("A\xA5?.*", Bytes("1"))
                                        .Add("B\xEE.*", Bytes("2"))
                                        .Add("B?.T*", Bytes("3"))
                                        .Add("B*.TX?", Bytes("4"))
                                        .Add("\xA5*.*", Bytes("5")));
    // More keys are given than needed. Three names match a host file and use one each: answering n
    // ends such an entry without a create, while the two names without a match go on to the create
    // and fail there.
    auto run = RunBinary({"datos"}, dir, "nnnnn");
    const std::string fail = "Directorio No Encontrado ";
    // The euro sign can be matched by ? or * but by no particular byte, so B followed by 0xEE
    // finds nothing. The last pattern fails because no host name begins with Ñ.
    EXPECT_EQ(run.output, Banner + Question("A\xA5?.*", 'n') + CannotCreate(fail, "B\xEE.*") +
                              Question("B?.T*", 'n') + Question("B*.TX?", 'n') +
                              CannotCreate(fail, "\xA5*.*"));
}

TEST(HostFiles, ANameWhoseDotStandsInADirectoryAlsoTriesZip) {
    auto dir = testing::FreshDirectory("dotdir");
    fs::create_directories(dir / "x.d" / "abajo");
    WriteArchive(dir / "datos.zip", MiniZip().Add("A.TXT", Bytes("a")));
    WriteArchive(dir / "x.d" / "Datos.Zip", MiniZip().Add("B.TXT", Bytes("b")));
    // The dot in "./" belongs to the directory part and must not pass for an extension, or ".zip"
    // would never be tried. The same holds for ".." and for "x.d" below.
    EXPECT_EQ(RunBinary({"./datos"}, dir).output, Banner + OneByte("A.TXT"));
    EXPECT_EQ(RunBinary({"../datos"}, dir / "x.d").output, Banner + OneByte("A.TXT"));
    // From x.d/abajo two steps up lead back to dir, and from there into x.d. The archive there is
    // stored as Datos.Zip, so case is ignored in this form too.
    EXPECT_EQ(RunBinary({"../../x.d/datos"}, dir / "x.d" / "abajo").output,
              Banner + OneByte("B.TXT"));
    EXPECT_EQ(RunBinary({"./nada"}, dir).output, Banner + "Archivo No Encontrado \r\n");
}

TEST(HostFiles, AnEmptyEntryNameAsksNothingAboutTheOutputDirectory) {
    auto dir = testing::FreshDirectory("emptyname");
    fs::create_directories(dir / "salida" / "SUB");
    WriteArchive(dir / "DATOS.ZIP",
                 MiniZip().Add("", Bytes("1")).Add("SUB/", {}).Add("A.TXT", Bytes("a")));
    auto run = RunBinary({"datos", "salida"}, dir, "");
    // An empty name leaves the output directory itself as the path, and "SUB/" names an existing
    // directory. Both are refused without a question, although the paths exist; with the empty
    // input a question would show up in the output.
    EXPECT_EQ(run.output, Banner + CannotCreate("Acceso Denegado", "salida\\") +
                              CannotCreate("Acceso Denegado", "salida\\SUB/") +
                              OneByte("salida\\A.TXT"));
    // An output directory typed with "/" is still recognised.
    auto slash = RunBinary({"!", "datos", "salida/", "A.TXT"}, dir);
    // The program puts its own separator after the one typed, hence "/\" in the path shown, and
    // the file is still written into "salida".
    EXPECT_EQ(slash.output, Banner + OneByte("salida/\\A.TXT"));
}

// An entry whose method will not run is probed: whatever refuses a
// replacement refuses it too, and nothing is made or touched. A replacement
// meets the same refusals and leaves the old file whole until it is closed.
TEST(HostFiles, ProbingAndReplacingMeetTheSameRefusals) {
    using platform::CreatedFile;
    using platform::CreateMode;
    using platform::FileHandle;
    namespace status = platform::status;
    auto dir = testing::FreshDirectory("keep");
    WriteWhole(dir / "ARCHIVO.ZIP", "zip");
    WriteWhole(dir / "VIEJO", "viejo");
    WriteWhole(dir / "AJENO", "ajeno");
    fs::create_symlink("nada", dir / "ROTO");
    fs::create_symlink("AJENO", dir / "ENLACE");
    ASSERT_EQ(::mkfifo((dir / "FIFO").c_str(), 0644), 0);
    fs::create_directory(dir / "DIR");
    fs::create_hard_link(dir / "ARCHIVO.ZIP", dir / "COPIA");
    WriteWhole(dir / "SOLOLEER", "leer");
    ASSERT_EQ(::chmod((dir / "SOLOLEER").c_str(), 0444), 0);

    platform::PosixHost host;
    FileHandle archive = platform::NoFile;
    const std::string at = dir.string() + "/";
    ASSERT_EQ(host.OpenForReading(at + "ARCHIVO.ZIP", archive), status::Ok);
    struct Case {
        std::string name;
        std::uint16_t answer;  // Probe and Replace alike
        bool replaces;         // Replace writes a temporary file for an old one
    } cases[] = {
        {"VIEJO", status::Ok, true},
        {"ROTO", status::Ok, true},
        {"ENLACE", status::Ok, true},
        {"NUEVO", status::Ok, false},
        {"FIFO", status::AccessDenied, false},
        {"DIR", status::AccessDenied, false},
        {"COPIA", status::AccessDenied, false},
        {"ARCHIVO.ZIP", status::AccessDenied, false},
        {"SOLOLEER", status::AccessDenied, false},  // no write bit, for root too
        {"N?EVO", status::PathNotFound, false},
        {"FALTA/X", status::PathNotFound, false},
        {"VIEJO/X", status::PathNotFound, false},  // a file where a folder should be
        {"ENLACE/X", status::PathNotFound, false},
    };
    auto entries = [&] {
        return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    };
    const auto before = entries();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CreatedFile created;
        EXPECT_EQ(host.Create(at + c.name, at.size(), {CreateMode::Probe, false}, created),
                  c.answer);
        EXPECT_EQ(created.file, platform::NoFile);
        EXPECT_FALSE(created.exists);
    }
    // With folders to be made, a missing one stands in nobody's way, and
    // probing makes none.
    CreatedFile probed;
    EXPECT_EQ(host.Create(at + "FALTA/MAS/X", at.size(), {CreateMode::Probe, true}, probed),
              status::Ok);
    EXPECT_EQ(host.Create(at + "ENLACE/X", at.size(), {CreateMode::Probe, true}, probed),
              status::PathNotFound);
    EXPECT_EQ(entries(), before);  // nothing made, not even a folder
    EXPECT_FALSE(fs::exists(dir / "FALTA"));
    EXPECT_EQ(ReadWhole(dir / "VIEJO"), "viejo");
    EXPECT_TRUE(fs::is_symlink(dir / "ROTO"));
    EXPECT_FALSE(fs::exists(dir / "nada"));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CreatedFile created;
        EXPECT_EQ(host.Create(at + c.name, at.size(), {CreateMode::Replace, false}, created),
                  c.answer);
        EXPECT_EQ(created.replaces, c.replaces);
        EXPECT_EQ(created.file != platform::NoFile, c.answer == status::Ok);
        if (created.file == platform::NoFile) continue;
        EXPECT_EQ(host.WriteBlock(created.file, Bytes("nuevo")), status::Ok);
        if (c.replaces) {
            // Until the close, the old name still leads to the old entry.
            EXPECT_TRUE(c.name != "VIEJO" || ReadWhole(dir / "VIEJO") == "viejo");
            EXPECT_EQ(entries(), before + 1);
        }
        EXPECT_EQ(host.Close(created.file), status::Ok);
        ExpectRegularFileHolding(dir / c.name, "nuevo");
    }
    EXPECT_EQ(entries(), before + 1);  // NUEVO, and no temporary file left
    EXPECT_EQ(ReadWhole(dir / "AJENO"), "ajeno");
    EXPECT_FALSE(fs::exists(dir / "nada"));
    EXPECT_EQ(ReadWhole(dir / "ARCHIVO.ZIP"), "zip");
    EXPECT_EQ(ReadWhole(dir / "SOLOLEER"), "leer");
    host.Close(archive);
    // Once the archive is closed, it is a file like any other.
    CreatedFile created;
    EXPECT_EQ(host.Create(at + "COPIA", at.size(), {}, created), status::Ok);
    host.Close(created.file);
    EXPECT_EQ(ReadWhole(dir / "ARCHIVO.ZIP"), "zip");
}

TEST(HostFiles, WhatAppearsBetweenTheExistenceTestAndTheCreateExists) {
    // A create after a test that found nothing makes a new file only; what
    // appears there in between is answered as existing, left as it is, and
    // a replacement of it gets what an existing file always got.
    using platform::CreatedFile;
    using platform::CreateMode;
    namespace status = platform::status;
    auto dir = testing::FreshDirectory("appears");
    WriteWhole(dir / "ARCHIVO.ZIP", "zip");
    WriteWhole(dir / "AJENO", "ajeno");
    platform::PosixHost host;
    platform::FileHandle archive = platform::NoFile;
    const std::string at = dir.string() + "/";
    ASSERT_EQ(host.OpenForReading(at + "ARCHIVO.ZIP", archive), status::Ok);
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> appear;
        std::uint16_t replace;  // answered with Replace
    } cases[] = {
        {"NADA", [](const fs::path&) {}, status::Ok},
        {"VIEJO", [](const fs::path& p) { WriteWhole(p, "viejo"); }, status::Ok},
        {"ENLACE", [&](const fs::path& p) { fs::create_symlink(dir / "AJENO", p); }, status::Ok},
        {"ROTO", [](const fs::path& p) { fs::create_symlink("nada", p); }, status::Ok},
        {"DURO", [&](const fs::path& p) { fs::create_hard_link(dir / "AJENO", p); }, status::Ok},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
         status::AccessDenied},
        {"DIR", [](const fs::path& p) { fs::create_directory(p); }, status::AccessDenied},
        {"COPIA", [&](const fs::path& p) { fs::create_hard_link(dir / "ARCHIVO.ZIP", p); },
         status::AccessDenied},
        {"AL.ZIP", [&](const fs::path& p) { fs::create_symlink(dir / "ARCHIVO.ZIP", p); },
         status::AccessDenied},
    };
    for (const CreateMode mode : {CreateMode::New, CreateMode::Replace}) {
        const bool asking = mode == CreateMode::New;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (asking ? " new" : " replaced"));
            const fs::path where = dir / c.name;
            fs::remove_all(where);
            std::uint8_t attributes = 0;
            ASSERT_EQ(host.FindFirst(at + c.name, at.size(), 0x3F, attributes),
                      status::FileNotFound);
            c.appear(where);
            const bool appeared = fs::exists(fs::symlink_status(where));
            CreatedFile created;
            EXPECT_EQ(host.Create(at + c.name, at.size(), {mode, false}, created),
                      asking ? status::Ok : c.replace);
            EXPECT_EQ(created.exists, asking && appeared);
            const bool made = !appeared || (!asking && c.replace == status::Ok);
            EXPECT_EQ(created.file != platform::NoFile, made);
            if (created.file != platform::NoFile) {
                EXPECT_EQ(host.WriteBlock(created.file, Bytes("datos")), status::Ok);
                EXPECT_EQ(host.Close(created.file), status::Ok);
                ExpectRegularFileHolding(where, "datos");
            }
            if (!made && c.name == "VIEJO") {
                EXPECT_EQ(ReadWhole(where), "viejo");
            }
            EXPECT_EQ(ReadWhole(dir / "AJENO"), "ajeno");
            EXPECT_EQ(ReadWhole(dir / "ARCHIVO.ZIP"), "zip");
        }
    }
    EXPECT_FALSE(fs::exists(dir / "nada"));
    host.Close(archive);
}

}  // namespace
}  // namespace pelvoro
