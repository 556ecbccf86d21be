#include "names/spec_match.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "fakes/fake_host.h"

namespace pelvoro {
namespace {

// The current drive is C:, whose current directory the host reports as WORK\SUB.
class SpecMatchTest : public ::testing::Test {
  protected:
    SpecMatchTest() {
        // The two drive numberings differ by one: the current drive counts from 0 for A:, while
        // the directory slots count from 1 for A:. C: is therefore 2 here and 3 on the next line,
        // and both must be changed together to move the tests to another drive.
        host.currentDrive = 2;
        host.driveDirectories[3] = "WORK\\SUB";
    }
    // GoogleTest builds a new fixture for every test and table row, so a test may change drives or
    // directories without affecting the next one.
    platform::FakeHost host;
};

struct ExpandCase {
    std::string_view path;
    std::string_view expanded;
    // Keeps its closing backslash. "C:\A\B\.." expands to "C:\A", which has none at the end, so it
    // splits into directory "C:\" and name "A".
    std::string_view directory;
    // At most 8 characters, ending before the first dot after the last backslash: "A.B.C" gives
    // "A" with extension ".B.C", and ".PROFILE" gives an empty name.
    std::string_view name;
    std::string_view extension;  // with its "."
};

// Quoted, its backslashes doubled: a listing that ends a line in a lone
// backslash would join it to the next test's name.
std::ostream& operator<<(std::ostream& out, const ExpandCase& c) {
    out << '"';
    for (char ch : c.path) {
        if (ch == '\\') out << '\\';
        out << ch;
    }
    return out << '"';
}

class ExpandTable : public SpecMatchTest, public ::testing::WithParamInterface<ExpandCase> {};

TEST_P(ExpandTable, ExpandsAndSplits) {
    const ExpandCase& c = GetParam();
    CountedString full = ExpandPath(host, CountedString(c.path));
    EXPECT_EQ(full.View(), c.expanded);

    // The split takes the expanded path, not the row's input, so an expansion error usually shows
    // up in these checks as well.
    PathParts parts = SplitPath(full);
    EXPECT_EQ(parts.directory.View(), c.directory);
    EXPECT_EQ(parts.name.View(), c.name);
    EXPECT_EQ(parts.extension.View(), c.extension);

    // The single-part functions must agree with the split on the same path.
    EXPECT_EQ(DirectoryPart(full).View(), c.directory);
    EXPECT_EQ(NamePart(full).View(), c.name);
    // ExtensionPart leaves out the dot that SplitPath keeps, so ".TXT" is compared as "TXT" and
    // ".B.C" as "B.C". The empty case is tested first because substr(1) on an empty view throws
    // std::out_of_range.
    std::string_view bare = c.extension.empty() ? c.extension : c.extension.substr(1);
    EXPECT_EQ(ExtensionPart(full).View(), bare);
}

// Relative paths, "." and ".." components, a drive alone, "/" as an ordinary
// character and a trailing "\".
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ExpandTable,
    ::testing::Values(ExpandCase{"readme.txt", "C:\\WORK\\SUB\\README.TXT", "C:\\WORK\\SUB\\",
                                 "README", ".TXT"},
                      ExpandCase{"*.*", "C:\\WORK\\SUB\\*.*", "C:\\WORK\\SUB\\", "*", ".*"},
                      ExpandCase{"..\\*.*", "C:\\WORK\\*.*", "C:\\WORK\\", "*", ".*"},
                      ExpandCase{"c:", "C:\\WORK\\SUB\\", "C:\\WORK\\SUB\\", "", ""},
                      ExpandCase{"C:\\A\\B\\..", "C:\\A", "C:\\", "A", ""},
                      ExpandCase{"C:\\..", "C:\\", "C:\\", "", ""},
                      ExpandCase{"a\\..\\..\\x", "C:\\WORK\\X", "C:\\WORK\\", "X", ""},
                      ExpandCase{"sub/file.txt", "C:\\WORK\\SUB\\SUB/FILE.TXT", "C:\\WORK\\SUB\\",
                                 "SUB/FILE", ".TXT"},
                      ExpandCase{"x\\", "C:\\WORK\\SUB\\X\\", "C:\\WORK\\SUB\\X\\", "", ""}));

// More of the cleaning: "." components vanish, ".." never climbs above the
// root, runs of three dots are names, doubled "\" stays, and only a to z are
// upper-cased.
INSTANTIATE_TEST_SUITE_P(
    Cleaning, ExpandTable,
    ::testing::Values(
        ExpandCase{".\\a.b", "C:\\WORK\\SUB\\A.B", "C:\\WORK\\SUB\\", "A", ".B"},
        ExpandCase{"c:\\x\\.\\y\\.", "C:\\X\\Y", "C:\\X\\", "Y", ""},
        ExpandCase{"\\..\\..\\z", "C:\\Z", "C:\\", "Z", ""},
        ExpandCase{"...\\f", "C:\\WORK\\SUB\\...\\F", "C:\\WORK\\SUB\\...\\", "F", ""},
        ExpandCase{"a\\\\b", "C:\\WORK\\SUB\\A\\\\B", "C:\\WORK\\SUB\\A\\\\", "B", ""},
        ExpandCase{"x\\..", "C:\\WORK\\SUB", "C:\\WORK\\", "SUB", ""},
        ExpandCase{"\xe9t\xe9.txt", "C:\\WORK\\SUB\\\xe9T\xe9.TXT", "C:\\WORK\\SUB\\", "\xe9T\xe9",
                   ".TXT"},
        ExpandCase{"..\\.profile", "C:\\WORK\\.PROFILE", "C:\\WORK\\", "", ".PRO"},
        ExpandCase{"a.b.c", "C:\\WORK\\SUB\\A.B.C", "C:\\WORK\\SUB\\", "A", ".B.C"},
        ExpandCase{"longfilename.html", "C:\\WORK\\SUB\\LONGFILENAME.HTML", "C:\\WORK\\SUB\\",
                   "LONGFILE", ".HTM"}));

// Drives other than the current one: A: has no current directory here, so the
// request fails and the path hangs from the root; a character that is no
// letter is taken as the drive unchanged.
INSTANTIATE_TEST_SUITE_P(OtherDrives, ExpandTable,
                         ::testing::Values(ExpandCase{"a:*.*", "A:\\*.*", "A:\\", "*", ".*"},
                                           ExpandCase{"A:", "A:\\", "A:\\", "", ""},
                                           ExpandCase{"d:\\x.y", "D:\\X.Y", "D:\\", "X", ".Y"},
                                           ExpandCase{"1:f", "1:\\F", "1:\\", "F", ""}));

TEST_F(SpecMatchTest, RootAsCurrentDirectoryAddsNoSecondBackslash) {
    host.driveDirectories[3] = "";
    EXPECT_EQ(ExpandPath(host, CountedString("f.txt")).View(), "C:\\F.TXT");
    EXPECT_EQ(ExpandPath(host, CountedString("c:")).View(), "C:\\");
}

TEST_F(SpecMatchTest, RelativePathUsesTheNamedDrivesDirectory) {
    host.driveDirectories[1] = "floppy\\docs";
    // A: is not the current drive, yet its own directory is the starting point: "floppy\docs"
    // followed by "..\x" drops "docs" and leaves "A:\FLOPPY\X". The host's lower-case text is
    // upper-cased too.
    EXPECT_EQ(ExpandPath(host, CountedString("a:..\\x")).View(), "A:\\FLOPPY\\X");
    // A path without a drive still resolves on C: after the request for A:.
    EXPECT_EQ(ExpandPath(host, CountedString("x")).View(), "C:\\WORK\\SUB\\X");
}

TEST_F(SpecMatchTest, CurrentDriveGivesTheLetter) {
    // Drive 0 is A:, whose directory sits in slot 1.
    host.currentDrive = 0;
    host.driveDirectories[1] = "TOP";
    EXPECT_EQ(ExpandPath(host, CountedString("x")).View(), "A:\\TOP\\X");
}

TEST_F(SpecMatchTest, LongPathKeepsItsFirst255Characters) {
    std::string name(250, 'n');
    CountedString full = ExpandPath(host, CountedString(name));
    // The prefix has 12 characters, so the whole path would have 262; the cut at 255 drops the
    // last 7 and leaves 243 of the N's.
    std::string expected = "C:\\WORK\\SUB\\" + std::string(250, 'N');
    EXPECT_EQ(full.View(), std::string_view(expected).substr(0, 255));
}

TEST(SplitPath, NameAndExtensionFollowACutDirectory) {
    // The directory has 3 + 70 + 1 = 74 characters and is cut to 67, losing its closing backslash.
    // Name and extension must still come from the full text, not from what follows the cut.
    std::string directory = "C:\\" + std::string(70, 'D') + "\\";
    PathParts parts = SplitPath(CountedString(directory + "NAME.EXT"));
    EXPECT_EQ(parts.directory.View(), std::string_view(directory).substr(0, 67));
    EXPECT_EQ(parts.name.View(), "NAME");
    EXPECT_EQ(parts.extension.View(), ".EXT");
}

TEST(SplitPath, TextWithoutSeparatorIsAllName) {
    // Passed to SplitPath unexpanded, since expansion would put a drive and directory in front.
    // With no backslash the directory is empty, and the 11 characters are cut to 8.
    PathParts parts = SplitPath(CountedString("NOSEPARATOR"));
    EXPECT_EQ(parts.directory.View(), "");
    EXPECT_EQ(parts.name.View(), "NOSEPARA");
    EXPECT_EQ(parts.extension.View(), "");
}

struct MatchCase {
    std::string_view spec;
    std::string_view name;
    bool matches;
};

// The quotes keep the ends of both texts visible in a failure message.
std::ostream& operator<<(std::ostream& out, const MatchCase& c) {
    return out << "'" << c.spec << "' selecting '" << c.name << "'";
}

class MatchTable : public SpecMatchTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(MatchTable, Answers) {
    const MatchCase& c = GetParam();
    // Both texts are taken relative to the host's current directory, so "C:*.*" selects
    // "README.TXT" while "..\*.*" does not: the first means C:\WORK\SUB, the second C:\WORK.
    // Extensions are compared with their dot, so "*" fails on "README.TXT", yet ".*" accepts the
    // missing extension of "readme".
    EXPECT_EQ(MatchesSpec(host, CountedString(c.spec), CountedString(c.name)), c.matches);
}

// Wildcards on name and extension apart, 8 and 3 characters compared, "/" as
// part of a name, directories compared without wildcards.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, MatchTable,
    ::testing::Values(
        MatchCase{"*.*", "README.TXT", true}, MatchCase{"*.*", "readme", true},
        MatchCase{"*", "README.TXT", false}, MatchCase{"*", "README", true},
        MatchCase{"R*.T?T", "readme.txt", true}, MatchCase{"*.TXT", "src/main.txt", true},
        MatchCase{"MAIN.DAT", "SRC/MAIN.DAT", false}, MatchCase{"*.*", "SRC\\MAIN.DAT", false},
        MatchCase{"SRC\\*.*", "SRC\\MAIN.DAT", true}, MatchCase{"*\\*.*", "SRC\\MAIN.DAT", false},
        MatchCase{"LONGFILENAME.HTML", "LONGFILEXYZ.HTMQ", true},
        MatchCase{"*.*", ".PROFILE", true}, MatchCase{"*.B?C", "A.B.C", true},
        MatchCase{"..\\*.*", "README.TXT", false}, MatchCase{"C:*.*", "README.TXT", true},
        MatchCase{"C:\\WORK\\SUB\\*.*", "README.TXT", true},
        MatchCase{"\\*.*", "README.TXT", false}));

// A specification on another drive selects no entry, whose names never carry
// one; wildcards in the entry's name also match; accented letters keep their
// case; and the name must be matched, not only the extension.
INSTANTIATE_TEST_SUITE_P(MoreCases, MatchTable,
                         ::testing::Values(MatchCase{"A:*.*", "README.TXT", false},
                                           MatchCase{"A:*.*", "readme", false},
                                           MatchCase{"a:\\*.*", "README.TXT", false},
                                           MatchCase{"README.TXT", "*.TXT", true},
                                           MatchCase{"\xe9t\xe9.txt", "\xe9T\xe9.TXT", true},
                                           MatchCase{"\xe9t\xe9.txt", "\xc9T\xc9.TXT", false},
                                           MatchCase{"\x82*.*", "\x90TE.DOC", false},
                                           MatchCase{"R*.TXT", "LISTA.TXT", false},
                                           MatchCase{"*.T?T", "README.DOC", false},
                                           MatchCase{"..\\*.*", "..\\README.TXT", true},
                                           MatchCase{"SRC\\*.*", "src\\sub\\..\\main.c", true}));

TEST_F(SpecMatchTest, EntryOnTheSpecsDriveMatches) {
    host.driveDirectories[1] = "";
    EXPECT_TRUE(MatchesSpec(host, CountedString("A:*.*"), CountedString("A:\\README.TXT")));
    // The bare name belongs to the current drive C:, so the same specification that accepts the
    // entry written with A: rejects it.
    EXPECT_FALSE(MatchesSpec(host, CountedString("A:*.*"), CountedString("README.TXT")));
}

}  // namespace
}  // namespace pelvoro
