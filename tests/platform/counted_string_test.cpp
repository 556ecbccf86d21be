#include "platform/counted_string.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

namespace pelvoro {
namespace {

// Distinct bytes, so that a byte copied from the wrong place shows.
std::string Text(std::size_t length, char first = 'a') {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(first + i % 23));
    return text;
}

TEST(CountedString, MadeCopiedAndAssignedAtEveryLengthUpToTheCut) {
    // Lengths at both ends of the capacity, and texts that are cut at 255.
    for (std::size_t length : {0U, 1U, 2U, 254U, 255U, 256U, 300U}) {
        const std::string text = Text(length);
        const std::string kept = text.substr(0, CountedString::Capacity);
        const CountedString made(text);
        EXPECT_EQ(made.Length(), kept.size()) << length;
        EXPECT_EQ(made.View(), kept) << length;
        EXPECT_EQ(made.Empty(), kept.empty()) << length;
        EXPECT_EQ(made.Last(), kept.empty() ? '\0' : kept.back()) << length;
        for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(made[i], kept[i]) << length;

        const CountedString copy(made);
        EXPECT_EQ(copy.View(), kept) << length;
        EXPECT_EQ(copy, made) << length;

        // Assigned over a string that held more, and over one that held less.
        CountedString longer(Text(255, 'A'));
        longer = made;
        EXPECT_EQ(longer.View(), kept) << length;
        CountedString shorter("x");
        shorter = made;
        EXPECT_EQ(shorter.View(), kept) << length;
        CountedString& self = shorter;
        shorter = self;
        EXPECT_EQ(shorter.View(), kept) << length;

        // Moving goes through the copy; the source keeps its text.
        CountedString source(text);
        CountedString moved(std::move(source));
        EXPECT_EQ(moved.View(), kept) << length;
    }
}

TEST(CountedString, JoinsKeepAtMost255Characters) {
    struct Case {
        std::size_t first;
        std::size_t second;
    };
    const Case cases[] = {{0, 0},   {0, 1},   {1, 0},   {1, 1},   {254, 1},   {254, 2},
                          {255, 0}, {255, 1}, {0, 255}, {0, 256}, {100, 155}, {100, 200}};
    for (const auto& c : cases) {
        const std::string a = Text(c.first, 'a');
        const std::string b = Text(c.second, 'A');
        const std::string joined = (a + b).substr(0, 255);
        const CountedString left(a);
        EXPECT_EQ((left + b).View(), joined) << c.first << "+" << c.second;
        EXPECT_EQ((left + CountedString(b)).View(), joined) << c.first << "+" << c.second;
        CountedString appended(a);
        appended.Append(b).Append(std::string_view());
        EXPECT_EQ(appended.View(), joined) << c.first << "+" << c.second;
        // The left side is untouched by the join.
        EXPECT_EQ(left.View(), a.substr(0, 255));

        CountedString byChar(a);
        for (char ch : b) byChar.Append(ch);
        EXPECT_EQ(byChar.View(), joined) << c.first << "+" << c.second;
    }
}

TEST(CountedString, LengthSetShortensOrPadsWithZerosAndStopsAt255) {
    for (std::size_t length : {0U, 1U, 254U, 255U}) {
        CountedString s(Text(length));
        s.SetLength(length / 2);
        EXPECT_EQ(s.View(), Text(length / 2));
        // Growing again shows zeros, never the bytes left from before.
        s.SetLength(length + 10);
        const std::size_t grown = std::min<std::size_t>(length + 10, 255);
        ASSERT_EQ(s.Length(), grown);
        EXPECT_EQ(s.View(), Text(length / 2) + std::string(grown - length / 2, '\0'));
        // What is written through Data is the text.
        s.SetLength(3);
        s.Data()[0] = 'X';
        s.Data()[2] = 'Z';
        EXPECT_EQ(s.View(), std::string("X") + (length / 2 > 1 ? 'b' : '\0') + "Z");
        s.RemoveLast();
        EXPECT_EQ(s.View(), std::string("X") + (length / 2 > 1 ? 'b' : '\0'));
        s.RemoveLast();
        s.RemoveLast();
        s.RemoveLast();
        EXPECT_TRUE(s.Empty());
        EXPECT_EQ(s.Last(), '\0');
    }
    CountedString fresh;
    fresh.SetLength(1000);
    EXPECT_EQ(fresh.View(), std::string(255, '\0'));
}

TEST(CountedString, ComparesByTextOnly) {
    // Equal texts with different bytes beyond their length.
    CountedString a(Text(200));
    a.SetLength(5);
    CountedString b(Text(5));
    EXPECT_EQ(a, b);
    b.Append('z');
    EXPECT_FALSE(a == b);
    const std::array<CountedString, 3> empty{};
    for (const auto& s : empty) EXPECT_EQ(s, CountedString());
}

// The type stays usable in constant expressions: a copy there reads only the text.
constexpr CountedString CopiedAndGrown() {
    CountedString s("ab");
    CountedString copy = s;
    copy.Append("cd").Append('e');
    copy.SetLength(6);
    return copy;
}
static_assert(CopiedAndGrown() == CountedString(std::string_view("abcde\0", 6)));

TEST(CountedString, TextKeptAcrossReuse) {
    // A string reused for shorter texts, as an entry name is for every entry.
    CountedString name;
    for (std::size_t length : {255U, 1U, 254U, 0U, 7U}) {
        name = CountedString(Text(length, 'k'));
        EXPECT_EQ(name.View(), Text(length, 'k'));
    }
}

}  // namespace
}  // namespace pelvoro
