// The directory search's matcher, the code-page-437 reading of host names and
// typed specifications, and the UTF-8 form of entry names in host paths.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fakes/fake_host.h"
#include "names/spec_match.h"
#include "platform/cp437.h"
#include "platform/host_path.h"
#include "support/mini_zip.h"
#include "support/program_run.h"

namespace pelvoro::platform {
namespace {

// Widens each byte to one unit of the same value, 0 to 255. The cast to an unsigned byte comes
// first because a signed char would be sign-extended: 0xA5 would become 0xFFA5 and equal no byte
// of a code page.
std::u16string Units(std::string_view bytes) {
    std::u16string units;
    for (char c : bytes) units.push_back(static_cast<std::uint8_t>(c));
    return units;
}

// The matcher this host used before: tries every length for every star, so
// its time grows exponentially with the stars. The reference for the results.
bool BacktrackingMatches(std::u16string_view pattern, std::u16string_view text) {
    // Folds only a to z, so units above 127 compare exactly, as the code-page tables further down
    // also expect.
    auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    while (!pattern.empty()) {
        char16_t p = pattern.front();
        if (p == u'*') {
            pattern.remove_prefix(1);
            // The bound is inclusive so that the star may take the whole text: "*" against ""
            // matches at skip 0, and "a*" against "a" with nothing left to take. substr(size()) is
            // valid and empty.
            for (std::size_t skip = 0; skip <= text.size(); ++skip) {
                if (BacktrackingMatches(pattern, text.substr(skip))) return true;
            }
            // The recursive calls have already judged the rest of the pattern for every split, so
            // there is nothing left to try here.
            return false;
        }
        // Must come before text.front(), which is undefined on an empty view. A star never gets
        // this far, so any pattern unit left over here needs a character that is not there.
        if (text.empty()) return false;
        if (p != u'?' && upper(p) != upper(text.front())) return false;
        pattern.remove_prefix(1);
        text.remove_prefix(1);
    }
    // The pattern is used up, so only a text used up with it matches: "" against "a" fails here.
    return text.empty();
}

TEST(SearchMatcher, AgreesWithTheBacktrackingMatcherOnATable) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "abc", true},
        {"?", "", false},
        {"?", "a", true},
        {"a*", "a", true},
        {"*a", "ba", true},
        {"*a", "ab", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "acb", false},
        {"*ab*ab", "abab", true},
        {"*ab*ab", "aab", false},
        {"**?", "x", true},
        {"*?*?*", "a", false},
        {"InF?*", "info", true},
        {"*aab", "aaab", true},
        {"*a?b", "aXaYb", true},
        {"*a*a*a*b", "aaaa", false},
    };
    for (const auto& c : cases) {
        auto p = Units(c.pattern), t = Units(c.text);
        // The reference is held to the written answers too, so that the random test below can rely
        // on it.
        EXPECT_EQ(BacktrackingMatches(p, t), c.match) << c.pattern << " " << c.text;
        EXPECT_EQ(SearchPartMatches(p, t), c.match) << c.pattern << " " << c.text;
    }
}

TEST(SearchMatcher, AgreesWithTheBacktrackingMatcherOnRandomCases) {
    std::mt19937 random(1994);
    // The star stands twice, so about a third of the pattern units are stars; with so few letters,
    // matches and near misses both come up often.
    const std::u16string patternAlphabet = u"aAb*?*";
    const std::u16string textAlphabet = u"aAbB";
    for (int round = 0; round < 20000; ++round) {
        std::u16string pattern, text;
        // The length is drawn once, in the loop's initialiser. At most 9 pattern units against 12
        // text units keeps the exponential reference affordable for 20000 rounds.
        for (int i = std::uniform_int_distribution<int>(0, 9)(random); i > 0; --i)
            pattern.push_back(patternAlphabet[random() % patternAlphabet.size()]);
        for (int i = std::uniform_int_distribution<int>(0, 12)(random); i > 0; --i)
            text.push_back(textAlphabet[random() % textAlphabet.size()]);
        // ASSERT rather than EXPECT: the first disagreement ends the test and prints its pair,
        // instead of thousands of failures.
        ASSERT_EQ(SearchPartMatches(pattern, text), BacktrackingMatches(pattern, text))
            << std::string(pattern.begin(), pattern.end()) << " / "
            << std::string(text.begin(), text.end());
    }
}

TEST(SearchMatcher, ManyStarsAgainstALongTextAreDecidedWithoutBlowingUp) {
    std::u16string stars;
    // Thirty times "*a" needs at least thirty letters a, in any spread. Trying every spread over
    // 20000 letters would not end in practice, so the reference matcher is left out of this test.
    for (int i = 0; i < 30; ++i) stars += u"*a";
    std::u16string text(20000, u'a');
    // The text has no b, so every placement of the thirty letters fails; this is the worst case
    // for backtracking. One b at the end makes the same pattern match, and 29 letters are one too
    // few for the stars alone.
    EXPECT_FALSE(SearchPartMatches(stars + u"*b", text));
    EXPECT_TRUE(SearchPartMatches(stars + u"*b", text + u"b"));
    EXPECT_TRUE(SearchPartMatches(stars, text));
    EXPECT_FALSE(SearchPartMatches(stars, std::u16string(29, u'a')));
}

// Pattern and name are both cut: "b.txtold" is compared as "b" and "txt", so "*.TX?" matches. The
// extension starts after the first dot, which makes "a.tar.gz" match "*.TAR". A pattern without a
// dot asks for an empty extension: "*" takes "README" but not "a.txt".
TEST(DosSearch, NameAndExtensionCompareOnTheirFirstEightAndThreeCharacters) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "readme.txt", true},
        {"*.*", "README", true},
        {"*", "README", true},
        {"*", "a.txt", false},
        {"*.TXT", "b.txt", true},
        {"?.txt", "ab.txt", false},
        {"*.*", ".", false},
        {"*.*", "..", false},
        {"D*", "datos", true},
        {"LARGONOM*.TXT", "largonombre.txt", true},
        {"LARGONO?", "largonombre", true},
        {"*.TX?", "b.txtold", true},
        {"*a*a*a*a*a*b", "aaaaaaaaaaaa", true},  // "*a*a*a*a" against "aaaaaaaa"
        {"*b*a*a*a*a*a", "aaaaaaaaaaaa", false},
        {"A.*", "a.tar.gz", true},
        {"*.TAR", "a.tar.gz", true},
        {"*.", "noext", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DosPatternMatches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(DosSearch, HostNamesAreReadInCodePage437) {
    struct Case {
        const char* pattern;  // code page 437
        const char* name;     // as on the host
        bool match;
    } cases[] = {
        {"A\xA5O.*", "A\xC3\x91O.TXT", true},    // AÑO.TXT in UTF-8
        {"a\xA5o.txt", "A\xC3\x91O.TXT", true},  // a to z without case
        {"A\xA4O.*", "A\xC3\x91O.TXT", false},   // ñ is not Ñ
        {"A?O.TXT",
         "A\xE2\x82\xAC"
         "O.TXT",
         true},  // € only matches "?" and "*"
        {"A\xEEO.TXT",
         "A\xE2\x82\xAC"
         "O.TXT",
         false},  // nor the byte of ε
        {"A*", "A\xE2\x82\xAC", true},
        {"A\xA5O.*", "A\xA5O.TXT", true},         // a name written in the code page itself
        {"A?O.*", "A\xC3O.TXT", true},            // a cut UTF-8 sequence is a byte
        {"??.*", "\xF0\x9F\x98\x80.TXT", false},  // one character outside the code page
        {"?.*", "\xF0\x9F\x98\x80.TXT", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DosPatternMatches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(Cp437, Utf8CharactersBecomeTheirByteAndOtherBytesStay) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"ABC", "ABC"},
        {"A\xC3\x91O", "A\xA5O"},                          // Ñ
        {"\xC2\xA0\xCE\xB5\xE2\x94\x80", "\xFF\xEE\xC4"},  // no-break space, ε, ─
        {"\xE2\x82\xAC", std::string(1, '#')},             // € is not in the code page
        {"\xC3", "\xC3"},                                  // cut short
        {"\xC3\x28", "\xC3\x28"},                          // not a continuation
        {"\xC0\x80", "\xC0\x80"},                          // overlong
        {"\xE0\x80\x80", "\xE0\x80\x80"},                  // overlong
        {"\xED\xA0\x80", "\xED\xA0\x80"},                  // a surrogate
        {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},          // beyond U+10FFFF
        {"\xF0\x9F\x98\x80x", "#x"},                       // four bytes, one character
        {"\x01\x7F", "\x01\x7F"},                          // control bytes are ASCII
    };
    for (const auto& c : cases) {
        std::string out;
        // The last argument replaces a character that the code page lacks, once per character and
        // not per byte: four bytes followed by x give "#x".
        AppendCp437FromUtf8(out, c.text, '#');
        EXPECT_EQ(out, c.expected) << c.text;
    }
    // Every byte above 127 survives the way to UTF-8 and back.
    for (int b = 128; b < 256; ++b) {
        // Both strings are new in each round because the two functions append to what they are
        // given.
        std::string utf8;
        AppendGlyph(utf8, static_cast<std::uint8_t>(b));
        std::string back;
        AppendCp437FromUtf8(back, utf8, '#');
        EXPECT_EQ(back, std::string(1, static_cast<char>(b))) << b;
    }
}

// Bytes before nameStart are copied as they stand and those from it on are converted, while
// separators change throughout and the drive goes. In "C:\D\x82\\x9B" the name starts at 6: with 0
// the byte 0x82 becomes C3 A9, with 6 it stays, and 0x9B becomes C2 A2 both times. The first
// literal is split because a hex escape would swallow the D and A after it.
TEST(HostPath, OnlyTheEntryNameIsWrittenInUtf8) {
    struct Case {
        std::string dos;
        std::size_t nameStart;
        std::string host;
    } cases[] = {
        {"SAL\xC3\xAD"
         "DA\\A\xA5O.TXT",
         8,
         "SAL\xC3\xAD"
         "DA/A\xC3\x91O.TXT"},
        {"SAL\xA5\\A\xA5O.TXT", 5, "SAL\xA5/A\xC3\x91O.TXT"},  // typed bytes stay
        {"A\xA5O.TXT", 0, "A\xC3\x91O.TXT"},
        {"C:\\D\x82\\\x9B", 0, "/D\xC3\xA9/\xC2\xA2"},
        {"C:\\D\x82\\\x9B", 6, "/D\x82/\xC2\xA2"},
        {std::string("\xA5\0\xA5", 3), 0, "\xC3\x91"},  // the name ends at its NUL
        {"A\x01\x7F", 0, "A\x01\x7F"},                  // control bytes are not glyphs here
    };
    for (const auto& c : cases) {
        std::string host;
        EXPECT_TRUE(ToHostPath(c.dos, c.nameStart, host));
        EXPECT_EQ(host, c.host) << c.dos;
    }
}

TEST(TypedSpecification, IsComparedInCodePage437) {
    EXPECT_EQ(SpecFromArgument("*.TXT").View(), "*.TXT");
    EXPECT_EQ(SpecFromArgument("A\xC3\x91O.*").View(), "A\xA5O.*");
    EXPECT_EQ(SpecFromArgument("\xE9T\xE9").View(), "\xE9T\xE9");  // no UTF-8: as typed
    // A character outside the code page becomes a NUL, so the expected text needs its length, 4;
    // as a plain literal it would end after the A.
    EXPECT_EQ(SpecFromArgument("A\xE2\x82\xAC.*").View(), std::string_view("A\0.*", 4));

    FakeHost host;
    struct Case {
        const char* typed;
        std::string_view entry;
        bool match;
    } cases[] = {
        {"A\xC3\x91O.*", "A\xA5O.TXT", true},
        {"*.*", "A\xA5O.TXT", true},
        {"A\xE2\x82\xAC.*", "A\xE2\x82\xAC.TXT", false},  // € matches nothing
        {"A\xE2\x82\xAC.*", std::string_view("A\0.TXT", 6), false},
        {"*\xE2\x82\xAC*.*", "ABC.TXT", false},
    };
    for (const auto& c : cases) {
        // The NUL left by such a character matches nothing, not even a NUL at the same place in
        // the entry, and a star beside it does not absorb it.
        EXPECT_EQ(MatchesSpec(host, SpecFromArgument(c.typed), CountedString(c.entry)), c.match)
            << c.typed;
    }
}

// The in-memory host keeps the real host's rules, so that whole-program runs
// in the process show what the real program shows.
TEST(FakeHostFiles, KeepsTheRealHostsRulesForNamesAndTheArchive) {
    using testing::Bytes;
    // The entry order matters. "*.TXT" is asked about although no file has that name: the check
    // takes it as a pattern, met by the A\xA5O.TXT written just before. The empty name leaves the
    // output directory itself as the path, and "SUB/" meets a directory that exists.
    auto zip = testing::MiniZip()
                   .Add("DATOS.ZIP", Bytes("1"))
                   .Add("A\xA5O.TXT", Bytes("2"))
                   .Add("*.TXT", Bytes("3"))
                   .Add("", Bytes("4"))
                   .Add("SUB/", {})
                   .Bytes();
    auto run = testing::RunPelvoro({"datos", "SALIDA"}, [&](FakeHost& host) {
        host.files["DATOS.ZIP"] = zip;
        host.files["SALIDA/DATOS.ZIP"] = {};
        host.directories.insert("SALIDA");
        host.directories.insert("SALIDA/SUB");
        // One key for each of the two overwrite questions, DATOS.ZIP and "*.TXT".
        host.keys = {'s', 's'};
    });
    auto cannot = [](const std::string& line, const std::string& path) {
        return line + "\r\nNo es posible abrir Archivo de Salida " + path +
               "!  Salteando al proximo...\r\n";
    };
    EXPECT_EQ(run.output, testing::Banner +
                              "ADVERTENCIA: SALIDA\\DATOS.ZIP Ya Existe.  Reemplaza (S/N)? s\r\n" +
                              "PelVorondo: SALIDA\\DATOS.ZIP ...      0% Listo\r\n" +
                              "PelVorondo: SALIDA\\A\xA5O.TXT ...      0% Listo\r\n" +
                              "ADVERTENCIA: SALIDA\\*.TXT Ya Existe.  Reemplaza (S/N)? s\r\n" +
                              cannot("Directorio No Encontrado ", "SALIDA\\*.TXT") +
                              cannot("Acceso Denegado", "SALIDA\\") +
                              cannot("Acceso Denegado", "SALIDA\\SUB/"));
    // The console shows the name with its code-page byte A5, while the file on the host has it in
    // UTF-8, C3 91.
    EXPECT_EQ(run.File("SALIDA/A\xC3\x91O.TXT"), Bytes("2"));
    EXPECT_FALSE(run.host->files.count("SALIDA/*.TXT"));

    // The archive itself, and the retry with ".ZIP".
    auto self = testing::RunPelvoro({"!", "./datos"}, [&](FakeHost& host) {
        host.files["DATOS.ZIP"] = testing::MiniZip().Add("DATOS.ZIP", Bytes("1")).Bytes();
    });
    // The entry's target is the archive being read, so it is refused at once, with no overwrite
    // question even though the file exists.
    EXPECT_EQ(self.output, testing::Banner + cannot("Acceso Denegado", "DATOS.ZIP"));
}

}  // namespace
}  // namespace pelvoro::platform
