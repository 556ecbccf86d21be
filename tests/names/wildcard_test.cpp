#include "names/wildcard.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pelvoro {
namespace {

struct WildcardCase {
    std::string_view a;
    std::string_view b;
    bool matches;
};

std::ostream& operator<<(std::ostream& out, const WildcardCase& c) {
    return out << "'" << c.a << "' against '" << c.b << "'";
}

class WildcardTable : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(WildcardTable, Answers) {
    const WildcardCase& c = GetParam();
    EXPECT_EQ(MatchWildcard(c.a, c.b), c.matches);
}

// The edge cases the matcher is defined by: empty texts, stars on either side,
// and a "?" that is tested before a "*" and so takes it as one character.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, WildcardTable,
    ::testing::Values(WildcardCase{"", "", true}, WildcardCase{"*", "", true},
                      WildcardCase{"", "**", true}, WildcardCase{"", "*a", false},
                      WildcardCase{"?", "", false}, WildcardCase{"a?c", "ABC", true},
                      WildcardCase{"A*", "A", true}, WildcardCase{"A*C", "ABC", true},
                      WildcardCase{"A*C", "ABD", false}, WildcardCase{"ABC", "A*", true},
                      WildcardCase{"AB", "A*B", true}, WildcardCase{"*A", "BAB", false},
                      WildcardCase{"*A*", "BAB", true}, WildcardCase{"*B", "*", true},
                      WildcardCase{"X*", "*Y", true}, WildcardCase{"??", "A", false},
                      WildcardCase{"*?", "", false}, WildcardCase{"*?", "A", true},
                      WildcardCase{"?X", "*", false}, WildcardCase{"*", "?X", false}));

// Only a to z fold. The bytes just outside the letters ("@" and "[" before and
// after A to Z, "`" and "{" around a to z) differ by the same 32 and must not
// be taken for each other; accented letters (code page 850 and Latin-1 forms
// of e acute) keep their case.
INSTANTIATE_TEST_SUITE_P(
    CaseFolding, WildcardTable,
    ::testing::Values(WildcardCase{"readme", "README", true},
                      WildcardCase{"README", "readme", true}, WildcardCase{"az", "AZ", true},
                      WildcardCase{"`", "@", false}, WildcardCase{"{", "[", false},
                      WildcardCase{"\x82", "\x90", false}, WildcardCase{"\x90", "\x82", false},
                      WildcardCase{"\xe9", "\xc9", false},
                      WildcardCase{"\x82t\x82", "\x82T\x82", true},
                      WildcardCase{"*\x82", "ABC\x90", false}));

// Backtracking: the first place a star could end is not always the right one,
// and the search must go on to a later one on either side.
INSTANTIATE_TEST_SUITE_P(
    Backtracking, WildcardTable,
    ::testing::Values(WildcardCase{"*AB", "AAB", true}, WildcardCase{"A*B*C", "AXBYBZC", true},
                      WildcardCase{"A*B*C", "AXBYBZD", false}, WildcardCase{"AAB", "*AB", true},
                      WildcardCase{"ABZ", "*C*", false}, WildcardCase{"AB", "**", true},
                      WildcardCase{"A", "A**", true}, WildcardCase{"A**", "A", true},
                      WildcardCase{"A?", "A*", true}));

TEST(Wildcard, HandlesFullLengthTexts) {
    std::string letters(255, 'q');
    std::string pattern = std::string(254, '?') + "*";
    EXPECT_TRUE(MatchWildcard(pattern, letters));
    EXPECT_TRUE(MatchWildcard(letters, pattern));
    EXPECT_FALSE(MatchWildcard(letters, letters.substr(1)));
    EXPECT_FALSE(MatchWildcard("*" + letters.substr(1) + "x", letters));
}

}  // namespace
}  // namespace pelvoro
