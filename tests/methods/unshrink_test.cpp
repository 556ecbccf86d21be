// UnShrink on hand-built code streams: what each one writes, what the table
// learns, and every report the decoder makes on bad data.
#include "methods/unshrink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "methods/dispatch.h"
#include "reports/failure.h"
#include "support/corpus_manifest.h"
#include "support/entry_fixture.h"
#include "support/program_run.h"
#include "support/seeded.h"
#include "support/shrink_bomb.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro {
namespace {

using testing::EntryFixture;
using testing::ExitStatusOf;
using zipwriter::BitWriter;
using Bytes = std::vector<std::uint8_t>;

const std::string InvalidCodeReport = "\r\nCodigo Invalido encontrado!\r\nReturning to DOS\r\n\r\n";
const std::string BadControlReport =
    "\r\nCodigo 256 no seguido por 1 o 2 !\r\n\r\nOprima Una Tecla Para Continuar ...";

Bytes Stream(const std::function<void(BitWriter&)>& build) {
    BitWriter w;
    build(w);
    return w.Finish();
}

LocalHeader ShrunkHeader() {
    LocalHeader header;
    header.Method = 1;
    header.UncompressedSize = testing::UnreachedSize;
    return header;
}

// How a hand-built case runs: with the fast paths or the code-by-code
// reference, and as it stands or in a long entry. A short stream reaches only
// the code-by-code steps even with the fast loop on: a bit run needs bits
// beyond the code it takes, and a progress display comes at every byte of an
// entry under 20 bytes (a tenth of the entry). In a long entry the case's
// codes are followed by bytes that are never read, the codes being ended by
// a fatal report, so that the fast loop takes them.
struct Way {
    const char* name;
    bool useFastLoop;
    bool inLongEntry;
};
constexpr Way EveryWay[] = {{"Fast", true, false},
                            {"Reference", false, false},
                            {"FastInALongEntry", true, true},
                            {"ReferenceInALongEntry", false, true}};
constexpr Way BothPaths[] = {{"Fast", true, false}, {"Reference", false, false}};

// How the codes of a case end: where the data runs out, or with a fatal
// report of their own.
enum class CodesEnd { DataEnds, Report };

// The status a case whose data runs out ends with when run this way: in a
// long entry its codes are ended by a code past the table.
int EndStatus(const Way& way) {
    return way.inLongEntry ? FatalStatus : -1;
}

// One entry's decoder over the fixture; the tables stay allocated after the
// run so that a test can look at them.
struct Decoding {
    explicit Decoding(const Bytes& compressed, bool useFastLoop = true)
        : decoder{f.context, useFastLoop ? DecodePath::Fast : DecodePath::Reference} {
        f.Load(compressed, ShrunkHeader());
        // The program's report, as the dispatch hooks it.
        decoder.OnBadControl = [this] { ShowBadControlPrompt(f.context); };
        allocated = decoder.AllocateUnShrink();
    }
    // The codes of build, run this way.
    Decoding(const Way& way, const std::function<void(BitWriter&)>& build)
        : Decoding(way, CodesEnd::DataEnds, build) {}
    Decoding(const Way& way, CodesEnd end, const std::function<void(BitWriter&)>& build);
    // Runs the decoder and answers the exit status, -1 when it returned.
    int Run() {
        int status = ExitStatusOf([&] {
            const DecodeEnd end = decoder.UnShrink();
            ReportDecodeEnd(f.context, end, decoder.StackDepth());
        });
        f.system.messages.Flush();
        return status;
    }
    // The bytes that reached the output file, without closing it.
    const Bytes& Written() { return f.host.files["OUT.BIN"]; }

    EntryFixture f;
    UnShrinkDecoder decoder;
    bool allocated = false;
};

// The codes of build, run this way. In a long entry, codes that end with the
// data are first widened from the width they end with to 14 bits (which
// changes neither table nor output) and ended by a code past the table.
Bytes CodesFor(const Way& way, CodesEnd end, const std::function<void(BitWriter&)>& build) {
    if (!way.inLongEntry) return Stream(build);
    unsigned codeSize = 0;
    if (end == CodesEnd::DataEnds) {
        Decoding plain(Stream(build), false);
        plain.Run();
        codeSize = plain.decoder.CodeSize();
    }
    Bytes codes = Stream([&](BitWriter& w) {
        build(w);
        if (end == CodesEnd::Report) return;
        for (unsigned size = codeSize; size < 14; ++size) {
            w.Put(256, size);  // control
            w.Put(1, size);    // one bit wider
        }
        w.Put(8192, 14);  // one past the table
    });
    codes.insert(codes.end(), 4000, 0xA5);  // never read
    return codes;
}

Decoding::Decoding(const Way& way, CodesEnd end, const std::function<void(BitWriter&)>& build)
    : Decoding(CodesFor(way, end, build), way.useFastLoop) {}

class UnShrinkEveryWay : public ::testing::TestWithParam<Way> {};
class UnShrinkBothPaths : public ::testing::TestWithParam<Way> {};

// Names each instance of a table after its case.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& instance) {
    return instance.param.name;
}

// Shows a case by its name in failure messages.
template <typename Case>
requires requires(const Case& c) {
    c.name;
}
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

struct Node {
    std::uint16_t code;
    std::int16_t prefix;
    std::uint8_t suffix;
};

struct DecodeCase {
    const char* name;
    std::function<void(BitWriter&)> build;
    Bytes expected;
    std::vector<Node> nodes;                    // table entries after the run
    int nextFreeIndex = -1;                     // checked when not -1
    std::vector<std::uint16_t> freeListHead{};  // FreeCode from nextFreeIndex on
};

class UnShrinkDecodes : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(UnShrinkDecodes, WritesTheStringsAndLearnsTheTable) {
    const DecodeCase& c = GetParam();
    // The fast paths and the code-by-code reference alike, in a long entry too.
    for (const Way& way : EveryWay) {
        // An empty stream has no codes to lengthen.
        if (way.inLongEntry && Stream(c.build).empty()) continue;
        SCOPED_TRACE(way.name);
        Decoding d(way, c.build);
        ASSERT_TRUE(d.allocated);
        EXPECT_EQ(d.Run(), EndStatus(way));
        for (const Node& node : c.nodes) {
            EXPECT_EQ(d.decoder.Prefix(node.code), node.prefix) << "code " << node.code;
            EXPECT_EQ(d.decoder.Suffix(node.code), node.suffix) << "code " << node.code;
        }
        if (c.nextFreeIndex != -1) {
            EXPECT_EQ(d.decoder.NextFreeIndex(), c.nextFreeIndex);
        }
        for (std::size_t i = 0; i < c.freeListHead.size(); ++i) {
            auto position = static_cast<std::uint16_t>(d.decoder.NextFreeIndex() + i);
            EXPECT_EQ(d.decoder.FreeCode(position), c.freeListHead[i]) << "position " << position;
        }
        EXPECT_EQ(d.decoder.StackDepth(), 0);
        EXPECT_EQ(d.f.Output(), c.expected);
    }
}

const DecodeCase DecodeCases[] = {
    {"NoData", [](BitWriter&) {}, {}, {}, 257},
    {"SingleCode",
     [](BitWriter& w) {
         w.Put(65, 9);  // the first code, a literal
     },
     {65},
     {},
     257},
    {"FreeCodeRightAfterTheFirst",
     [](BitWriter& w) {
         w.Put(97, 9);   // a literal
         w.Put(257, 9);  // the code being defined: 97 and its own first byte
     },
     {97, 97, 97},
     {{257, 97, 97}},
     258},
    {"KnownCodeAfterTwoLiterals",
     [](BitWriter& w) {
         w.Put(97, 9);   // a
         w.Put(98, 9);   // b; learns 257 = a b
         w.Put(257, 9);  // a b; learns 258 = b a
     },
     {97, 98, 97, 98},
     {{257, 97, 98}, {258, 98, 97}},
     259},
    {"WidthGrowsWithEveryPairAndStays",
     [](BitWriter& w) {
         w.Put(65, 9);    // A
         w.Put(256, 9);   // control
         w.Put(1, 9);     // wider: 10 bits from here
         w.Put(66, 10);   // B
         w.Put(256, 10);  // control
         w.Put(1, 10);    // wider: 11 bits
         w.Put(67, 11);   // C
         w.Put(256, 11);  // control
         w.Put(2, 11);    // a partial clear leaves the width alone
         w.Put(68, 11);   // D
     },
     {65, 66, 67, 68},
     {{257, 67, 68}, {258, -1, 0}},  // the clear freed A B and B C, C D took 257
     258},
    {"PartialClearFreesOnlyWhatWasChildless",
     [](BitWriter& w) {
         w.Put(97, 9);   // a
         w.Put(98, 9);   // b; 257 = a b
         w.Put(257, 9);  // a b; 258 = b a
         w.Put(99, 9);   // c; 259 = (a b) c
         w.Put(256, 9);  // control
         w.Put(2, 9);    // partial clear: frees 258 and 259, keeps 257
         w.Put(100, 9);  // d; learns c d under the lowest freed code, 258
     },
     {97, 98, 97, 98, 99, 100},
     {{257, 97, 98}, {258, 99, 100}, {259, -1, 0}},
     259,
     {259, 260, 261}},
    {"PartialClearBeforeAnyCodeKeepsTheStartingOrder",
     [](BitWriter& w) {
         w.Put(65, 9);   // A
         w.Put(256, 9);  // control
         w.Put(2, 9);    // partial clear with nothing learnt
         w.Put(66, 9);   // B; learns A B under 257
     },
     {65, 66},
     {{257, 65, 66}},
     258,
     {258, 259, 260}},
    {"AnyFreeCodeTakesTheFreeCodePath",
     [](BitWriter& w) {
         w.Put(97, 9);   // a
         w.Put(300, 9);  // free but not next: a a; learns 257 = a a
         w.Put(98, 9);   // b; learns 258 = 300 b, 300 still being free
     },
     {97, 97, 97, 98},
     {{257, 97, 97}, {258, 300, 98}, {300, -1, 0}},
     259},
    {"FirstCodeAboveTheLiteralsIsTakenAsALiteral",
     [](BitWriter& w) {
         w.Put(321, 9);  // the first code: its low 8 bits, 0x41
         w.Put(66, 9);   // B; learns 257 = 321 B
     },
     {0x41, 66},
     {{257, 321, 66}},
     258},
};

INSTANTIATE_TEST_SUITE_P(HandBuilt, UnShrinkDecodes, ::testing::ValuesIn(DecodeCases),
                         CaseName<DecodeCase>);

TEST_P(UnShrinkEveryWay, ChildCountsFollowTheClear) {
    Decoding d(GetParam(), [](BitWriter& w) {
        w.Put(97, 9);   // a
        w.Put(98, 9);   // b; 257 = a b
        w.Put(257, 9);  // a b; 258 = b a
        w.Put(99, 9);   // c; 259 = (a b) c
        w.Put(256, 9);  // control
        w.Put(2, 9);    // partial clear
        w.Put(100, 9);  // d; 258 = c d
    });
    ASSERT_EQ(d.Run(), EndStatus(GetParam()));
    EXPECT_EQ(d.decoder.ChildCount(257), 0);  // lost its child 259 in the clear
    EXPECT_EQ(d.decoder.ChildCount(97), 1);   // 257
    EXPECT_EQ(d.decoder.ChildCount(98), 0);   // 258 = b a was freed
    EXPECT_EQ(d.decoder.ChildCount(99), 1);   // the new 258
    // The whole free list: every code but 257, ascending, 258 handed out already.
    for (std::uint16_t position = 259; position <= 8191; ++position) {
        ASSERT_EQ(d.decoder.FreeCode(position), position);
    }
}

// 7936 literals A: the first is the first code, each later one teaches the
// table A A, until all 7935 codes 257..8191 are children of A.
void FillTable(BitWriter& w) {
    for (int i = 0; i < 7936; ++i) w.Put(65, 9);  // A
}

TEST_P(UnShrinkBothPaths, FullTableDecodesButLearnsNothing) {
    Decoding d(GetParam(), [](BitWriter& w) {
        FillTable(w);
        w.Put(300, 9);  // A A, one of the learnt codes; would teach A A once more
        w.Put(66, 9);   // B; would teach 300 B
    });
    ASSERT_EQ(d.Run(), -1);
    EXPECT_EQ(d.decoder.NextFreeIndex(), 8192);
    EXPECT_EQ(d.decoder.ChildCount(65), 7935);
    EXPECT_EQ(d.decoder.ChildCount(300), 0);
    EXPECT_EQ(d.decoder.Prefix(8191), 65);
    Bytes expected(7936 + 2, 65);
    expected.push_back(66);
    EXPECT_EQ(d.f.Output(), expected);
}

// Streams this decoder reads though encoders of the time never send them and
// other extractors reject some: the code being defined taking the table's
// last free code, and codes being defined one after another right after a
// partial clear. Both paths decode them alike.
TEST(UnShrink, CodeBeingDefinedTakesTheLastFreeCode) {
    const Bytes stream = Stream([](BitWriter& w) {
        for (int i = 0; i < 7935; ++i) w.Put(65, 9);  // A; teaches A A under 257..8190
        for (unsigned width = 9; width < 13; ++width) w.Put(256, width).Put(1, width);
        w.Put(8191, 13);  // the last free code, being defined: A A
        w.Put(66, 13);    // B; the table is full, nothing is learnt
    });
    for (bool fast : {true, false}) {
        Decoding d(stream, fast);
        ASSERT_EQ(d.Run(), -1);
        EXPECT_EQ(d.decoder.NextFreeIndex(), 8192);
        EXPECT_EQ(d.decoder.Prefix(8191), 65);
        EXPECT_EQ(d.decoder.Suffix(8191), 65);
        EXPECT_EQ(d.decoder.ChildCount(65), 7935);
        Bytes expected(7935 + 2, 65);
        expected.push_back(66);
        EXPECT_EQ(d.f.Output(), expected) << (fast ? "fast" : "reference");
    }
}

TEST(UnShrink, CodesBeingDefinedInARowAfterAPartialClear) {
    const Bytes stream = Stream([](BitWriter& w) {
        w.Put(97, 9);   // a
        w.Put(257, 9);  // being defined: a a
        w.Put(258, 9);  // being defined: a a a (257 a)
        w.Put(97, 9);   // a; teaches 259 = 258 a
        w.Put(256, 9);  // partial clear: 259 and the free codes go, 257 and 258 had children
        w.Put(2, 9);
        w.Put(259, 9);  // the lowest freed code, being defined: a a (97 a)
        w.Put(260, 9);  // and the next one: a a a (259 a)
    });
    for (bool fast : {true, false}) {
        Decoding d(stream, fast);
        ASSERT_EQ(d.Run(), -1);
        EXPECT_EQ(d.decoder.Prefix(258), 257);
        EXPECT_EQ(d.decoder.ChildCount(258), 0);
        EXPECT_EQ(d.decoder.Prefix(259), 97);
        EXPECT_EQ(d.decoder.Prefix(260), 259);
        EXPECT_EQ(d.decoder.Suffix(260), 97);
        EXPECT_EQ(d.decoder.NextFreeIndex(), 261);
        EXPECT_EQ(d.f.Output(), Bytes(12, 97)) << (fast ? "fast" : "reference");
    }
}

TEST_P(UnShrinkBothPaths, FullTableLearnsAgainAfterAPartialClear) {
    Decoding d(GetParam(), [](BitWriter& w) {
        FillTable(w);
        w.Put(256, 9);  // control
        w.Put(2, 9);    // partial clear: every learnt code is childless
        w.Put(66, 9);   // B; learns A B under 257
        w.Put(67, 9);   // C; learns B C under 258
    });
    ASSERT_EQ(d.Run(), -1);
    EXPECT_EQ(d.decoder.Prefix(257), 65);
    EXPECT_EQ(d.decoder.Suffix(257), 66);
    EXPECT_EQ(d.decoder.Prefix(258), 66);
    EXPECT_EQ(d.decoder.Suffix(258), 67);
    EXPECT_EQ(d.decoder.Prefix(259), -1);
    EXPECT_EQ(d.decoder.NextFreeIndex(), 259);
    EXPECT_EQ(d.decoder.ChildCount(65), 1);
    Bytes expected(7936, 65);
    expected.push_back(66);
    expected.push_back(67);
    EXPECT_EQ(d.f.Output(), expected);
}

// The pair 256, X with X neither 1 nor 2: the report, one key, the prompt
// deleted, and decoding goes on as if the pair had not been there.
struct ControlCase {
    const char* name;
    std::function<void(BitWriter&)> build;
    Bytes expected;
    std::string stdoutText;  // with the percentage displays of the 5 or 3 bytes
};

class UnShrinkBadControl : public ::testing::TestWithParam<ControlCase> {};

TEST_P(UnShrinkBadControl, PromptsAndGoesOn) {
    const ControlCase& c = GetParam();
    for (const Way& way : BothPaths) {
        SCOPED_TRACE(way.name);
        Decoding d(way, c.build);
        d.f.host.keys = {'x', 'y'};
        ASSERT_EQ(d.Run(), -1);
        EXPECT_EQ(d.f.host.output, c.stdoutText);
        EXPECT_EQ(d.f.host.keysRead, 1U);
        EXPECT_EQ(d.f.host.consoleLog, (std::vector<std::string>{"delete", "move 1,1"}));
        EXPECT_EQ(d.f.Output(), c.expected);
    }
}

// A decoder without the program's hook (the library's) shows nothing, reads
// no key, and writes the same bytes.
TEST_P(UnShrinkBadControl, WithoutAHookGoesOnSilently) {
    const ControlCase& c = GetParam();
    for (const Way& way : BothPaths) {
        SCOPED_TRACE(way.name);
        Decoding d(way, c.build);
        d.decoder.OnBadControl = nullptr;
        d.f.host.keys = {'x', 'y'};
        ASSERT_EQ(d.Run(), -1);
        EXPECT_EQ(d.f.host.output.find("Codigo 256"), std::string::npos) << d.f.host.output;
        EXPECT_EQ(d.f.host.keysRead, 0U);
        EXPECT_TRUE(d.f.host.consoleLog.empty());
        EXPECT_EQ(d.f.Output(), c.expected);
    }
}

const ControlCase ControlCases[] = {
    {"ThreeAfterTheControlCode",
     [](BitWriter& w) {
         w.Put(65, 9);   // A
         w.Put(256, 9);  // control
         w.Put(3, 9);    // neither wider nor clear
         w.Put(257, 9);  // still the code defined next: A A
     },
     {65, 65, 65},
     "  0% 20% 40% 60%" + BadControlReport + " 80%"},
};

TEST_P(UnShrinkBothPaths, DataEndingAfterAControlCodeEndsTheEntryWithoutAPrompt) {
    Decoding d(GetParam(), [](BitWriter& w) {
        w.Put(65, 9);   // A
        w.Put(256, 9);  // control, and the data ends
    });
    ASSERT_EQ(d.Run(), -1);
    EXPECT_EQ(d.f.host.output, "  0% 33% 67%");
    EXPECT_EQ(d.f.host.keysRead, 0U);
    EXPECT_EQ(d.f.Output(), Bytes{65});
}

INSTANTIATE_TEST_SUITE_P(HandBuilt, UnShrinkBadControl, ::testing::ValuesIn(ControlCases),
                         CaseName<ControlCase>);

TEST_P(UnShrinkEveryWay, LoopingChainOverflowsTheStack) {
    Decoding d(GetParam(), CodesEnd::Report, [](BitWriter& w) {
        w.Put(257, 9);  // first code, written as its low byte 1; the previous code is 257
        w.Put(65, 9);   // A; learns 257 = 257 A, a chain that loops on itself
        w.Put(257, 9);  // walks 257 -> 257 -> ... until the stack is full
    });
    EXPECT_EQ(d.Run(), FatalStatus);
    const std::string& text = d.f.host.output;
    const std::string report = "\r\nStack Overflow (8192)!\r\n";
    ASSERT_GE(text.size(), report.size());
    EXPECT_EQ(text.substr(text.size() - report.size()), report);
    // What was decoded before the looping code was flushed to the file.
    EXPECT_EQ(d.Written(), (Bytes{1, 65}));
}

// Streams that name a code outside the table, with the implementer's choices
// for codes wider than 13 bits and chains that end on a free code.
struct InvalidCase {
    const char* name;
    std::function<void(BitWriter&)> build;
};

class UnShrinkInvalidCode : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(UnShrinkInvalidCode, EndsTheProgram) {
    for (const Way& way : EveryWay) {
        SCOPED_TRACE(way.name);
        Decoding d(way, CodesEnd::Report, GetParam().build);
        EXPECT_EQ(d.Run(), FatalStatus);
        const std::string& text = d.f.host.output;
        ASSERT_GE(text.size(), InvalidCodeReport.size());
        EXPECT_EQ(text.substr(text.size() - InvalidCodeReport.size()), InvalidCodeReport);
        // The bytes still held by the sink are not written out first.
        EXPECT_TRUE(d.Written().empty());
    }
}

// Widens the codes from 9 to width bits after the literal A.
void WidenTo(BitWriter& w, unsigned width) {
    w.Put(65, 9);  // A
    for (unsigned size = 9; size < width; ++size) {
        w.Put(256, size);  // control
        w.Put(1, size);    // one bit wider
    }
}

const InvalidCase InvalidCases[] = {
    {"Code8192At14Bits",
     [](BitWriter& w) {
         WidenTo(w, 14);
         w.Put(8192, 14);  // one past the table
     }},
    {"AllOnesAt16Bits",
     [](BitWriter& w) {
         WidenTo(w, 16);
         w.Put(0xFFFF, 16);  // a full code, not the end of the data
         w.Put(0, 16);       // so that data follows it
     }},
    {"HighBitAt17Bits",
     [](BitWriter& w) {
         WidenTo(w, 17);
         w.Put(0x10041, 17);  // low 16 bits say A, bit 16 puts it outside the table
     }},
    {"ChainEndsOnAFreeCode",
     [](BitWriter& w) {
         w.Put(97, 9);   // a
         w.Put(300, 9);  // free: a a, learns 257; the previous code is now 300
         w.Put(98, 9);   // b; learns 258 = 300 b
         w.Put(258, 9);  // walks b, then 300, whose prefix is -1
     }},
};

INSTANTIATE_TEST_SUITE_P(HandBuilt, UnShrinkInvalidCode, ::testing::ValuesIn(InvalidCases),
                         CaseName<InvalidCase>);

TEST_P(UnShrinkBothPaths, WideCodesWithinTheTableDecode) {
    Decoding d(GetParam(), [](BitWriter& w) {
        WidenTo(w, 20);
        w.Put(66, 20);   // B at 20 bits, all high bits clear
        w.Put(257, 20);  // A B
        w.Put(256, 20);  // control
        w.Put(7, 20);    // neither 1 nor 2: the prompt
        w.Put(67, 20);   // C
    });
    EXPECT_EQ(d.Run(), -1);
    EXPECT_EQ(d.decoder.CodeSize(), 20);
    EXPECT_EQ(d.f.host.keysRead, 1U);
    EXPECT_EQ(d.f.Output(), (Bytes{65, 66, 65, 66, 67}));
}

INSTANTIATE_TEST_SUITE_P(HandBuilt, UnShrinkEveryWay, ::testing::ValuesIn(EveryWay), CaseName<Way>);
INSTANTIATE_TEST_SUITE_P(HandBuilt, UnShrinkBothPaths, ::testing::ValuesIn(BothPaths),
                         CaseName<Way>);

TEST(UnShrink, EveryEntryStartsFromAFreshTable) {
    const Bytes compressed = Stream([](BitWriter& w) {
        w.Put(97, 9);    // a
        w.Put(256, 9);   // control
        w.Put(1, 9);     // 10 bits
        w.Put(257, 10);  // a a
    });
    Decoding d(compressed);
    ASSERT_EQ(d.Run(), -1);
    EXPECT_EQ(d.f.Output(), (Bytes{97, 97, 97}));
    d.decoder.FreeUnShrink();
    EXPECT_EQ(d.f.system.allocator.BlocksHeld(), 2U);  // the fixture's two buffers

    d.f.Load(compressed, ShrunkHeader());
    ASSERT_TRUE(d.decoder.AllocateUnShrink());
    ASSERT_EQ(d.Run(), -1);
    EXPECT_EQ(d.decoder.NextFreeIndex(), 258);
    EXPECT_EQ(d.f.Output(), (Bytes{97, 97, 97}));
}

TEST(UnShrink, TakesItsThreeBlocksInOrder) {
    EntryFixture f;
    std::vector<std::size_t> sizes;
    f.host.failAllocation = [&](std::size_t bytes, unsigned) {
        sizes.push_back(bytes);
        return false;
    };
    UnShrinkDecoder decoder{f.context};
    ASSERT_TRUE(decoder.AllocateUnShrink());
    using platform::BlockAllocator;
    EXPECT_EQ(sizes, (std::vector<std::size_t>{BlockAllocator::BlockBytes(40960),
                                               BlockAllocator::BlockBytes(15870),
                                               BlockAllocator::BlockBytes(16384)}));
    EXPECT_EQ(f.system.allocator.BlocksHeld(), 5U);
    decoder.FreeUnShrink();
    EXPECT_EQ(f.system.allocator.BlocksHeld(), 2U);
    EXPECT_EQ(decoder.NodeTable(), nullptr);
    EXPECT_EQ(decoder.FreeCodeList(), nullptr);
    EXPECT_EQ(decoder.DecodeStack(), nullptr);
}

// A decoder that ends holding its blocks (a fatal report leaves the method
// before FreeUnShrink) gives them back itself.
TEST(UnShrink, ADecoderThatEndsGivesItsBlocksBack) {
    EntryFixture f;
    f.Load(Bytes(40, 0x41), ShrunkHeader());
    const unsigned before = f.system.allocator.BlocksHeld();
    {
        UnShrinkDecoder decoder{f.context};
        ASSERT_TRUE(decoder.AllocateUnShrink());
        EXPECT_EQ(f.system.allocator.BlocksHeld(), before + 3U);
    }
    EXPECT_EQ(f.system.allocator.BlocksHeld(), before);
}

class UnShrinkWithoutMemory : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(UnShrinkWithoutMemory, SkipsTheEntryAndReleasesEveryBlock) {
    const std::uint16_t missing = GetParam();
    EntryFixture f;
    LocalHeader header = ShrunkHeader();
    header.Crc32 = 0x12345678;  // no CRC warning may follow the skip
    f.Load(Stream([](BitWriter& w) { w.Put(65, 9); }), header, {0x50, 0x4B});
    f.host.failAllocation = [&](std::size_t bytes, unsigned) {
        return bytes == platform::BlockAllocator::BlockBytes(missing);
    };
    Decompressor decompressor(f.context);
    EXPECT_EQ(ExitStatusOf([&] { decompressor.Decompress(CountedString()); }), -1);
    f.system.messages.Flush();
    EXPECT_EQ(f.host.output, "No hay Memoria Suficiente (UnShrink)!\r\nSalteando OUT.BIN ...\r\n");
    EXPECT_EQ(f.system.allocator.BlocksHeld(), 2U);
    // The reader stands on the bytes after the entry's data.
    EXPECT_EQ(f.reader.NextByte(), 0x50);
    EXPECT_TRUE(f.Output().empty());
}

INSTANTIATE_TEST_SUITE_P(EachBlock, UnShrinkWithoutMemory,
                         ::testing::Values(std::uint16_t{40960}, std::uint16_t{15870},
                                           std::uint16_t{16384}));

// Random data: the decoder either reaches the end of the data or ends the
// program with one of its own reports, and never reads outside its tables
// (the sanitizer build checks the latter).
TEST(UnShrink, RandomDataEndsInAnOrderlyWay) {
    std::uint32_t state = 2024;
    for (int round = 0; round < 1500; ++round) {
        Bytes data(1 + (testing::NextQuickSeed(state) >> 22) % 700);
        for (auto& b : data) b = static_cast<std::uint8_t>(testing::NextQuickSeed(state) >> 24);
        Decoding d(data);
        int status = d.Run();
        const std::string& text = d.f.host.output;
        if (status == -1) {
            EXPECT_EQ(d.decoder.StackDepth(), 0);
            EXPECT_EQ(d.f.source.CompressedRemaining(), 0);
        } else {
            ASSERT_EQ(status, FatalStatus) << "round " << round;
            const bool reported = text.ends_with(InvalidCodeReport) ||
                                  text.ends_with("\r\nStack Overflow (8192)!\r\n");
            EXPECT_TRUE(reported) << "round " << round;
        }
    }
}

// ---- The declared size ---------------------------------------------------------

// An entry ends at its declared size whatever its codes would still write:
// the string that reaches the size is cut there, no code after it is read,
// and the dispatch passes over the rest of the data, so that the walk reads
// the next header where it stands.
struct DeclaredSizeCase {
    const char* name;
    std::uint32_t declared;
};

// The small bomb: 345 strings growing to 345 bytes, then that one 20 times more.
constexpr unsigned SmallBombLastCode = 600;
constexpr std::size_t SmallBombRepeats = 20;
const std::uint32_t SmallBombOutput =
    static_cast<std::uint32_t>(testing::ShrinkBombOutput(SmallBombLastCode, SmallBombRepeats));

const DeclaredSizeCase DeclaredSizes[] = {
    {"Zero", 0},
    {"One", 1},
    {"InsideTheSecondString", 2},
    {"JustBeforeTwoRows", 15},
    {"TwoRows", 16},
    {"JustAfterTwoRows", 17},
    {"OneBufferLessOne", 8191},
    {"OneBuffer", 8192},
    {"OneBufferAndOne", 8193},
    {"InsideTheRepeats", 60000},
    {"AllButTheLastByte", SmallBombOutput - 1},
    {"AllOfIt", SmallBombOutput},
    {"MoreThanItWrites", SmallBombOutput + 1},
};

class UnShrinkDeclaredSize : public ::testing::TestWithParam<DeclaredSizeCase> {};

// Decodes stream declaring size through the dispatch, as the program does,
// and answers the fixture's output; the reader must stand on the bytes after
// the entry's data.
Bytes DecompressedDeclaring(const Bytes& stream, std::uint32_t size, std::uint32_t expected) {
    EntryFixture f;
    LocalHeader header = ShrunkHeader();
    header.UncompressedSize = size;
    header.Crc32 = zipwriter::Crc32(Bytes(expected, 0));
    f.Load(stream, header, {0x50, 0x4B, 0x03, 0x04});
    Decompressor decompressor(f.context);
    EXPECT_EQ(ExitStatusOf([&] { decompressor.Decompress(CountedString()); }), -1);
    f.system.messages.Flush();
    // No CRC warning: what was written is the entry.
    EXPECT_EQ(f.host.output.find("ADVERTENCIA"), std::string::npos) << f.host.output;
    EXPECT_EQ(f.sink.Written(), expected);
    EXPECT_EQ(f.reader.NextByte(), 0x50);
    return f.Output();
}

TEST_P(UnShrinkDeclaredSize, EndsTheEntryThereAndPassesOverTheRest) {
    const DeclaredSizeCase& c = GetParam();
    const Bytes stream = testing::ShrinkBomb(SmallBombLastCode, SmallBombRepeats);
    const std::uint32_t expected = std::min(c.declared, SmallBombOutput);
    EXPECT_EQ(DecompressedDeclaring(stream, c.declared, expected), Bytes(expected, 0));
    // Both paths stop at the same byte; neither reads a code past it.
    for (const Way& way : BothPaths) {
        Decoding d(stream, way.useFastLoop);
        d.f.reader.header.UncompressedSize = c.declared;
        ASSERT_EQ(d.Run(), -1) << way.name;
        EXPECT_EQ(d.f.sink.Written(), expected) << way.name;
        EXPECT_EQ(d.f.Output(), Bytes(expected, 0)) << way.name;
        // Short of the last string, the last codes are never fetched.
        if (c.declared < SmallBombOutput - (SmallBombLastCode - 255U)) {
            EXPECT_GT(d.f.source.CompressedRemaining(), 0) << way.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SmallBomb, UnShrinkDeclaredSize, ::testing::ValuesIn(DeclaredSizes),
                         [](const auto& param) { return std::string(param.param.name); });

// The stream that made 476 MB of a 110 KB entry declaring one byte: one byte,
// and the reader on the next header at once.
TEST(UnShrink, TheBombDeclaringOneByteWritesOneByte) {
    const Bytes stream = testing::ShrinkBomb(8191, 60000);
    ASSERT_GT(stream.size(), 100000U);
    EXPECT_EQ(DecompressedDeclaring(stream, 1, 1), Bytes(1, 0));
}

// ---- Round trips through the writer's Shrink encoder -------------------------

Bytes Text(std::size_t size, std::uint32_t seed) {
    static const char* const words[] = {"the ",  "archive ", "shrunk ", "code ",  "table ",
                                        "free ", "prefix ",  "suffix ", "clear ", "\r\n"};
    Bytes data;
    std::uint32_t state = seed;
    while (data.size() < size) {
        const char* word = words[(testing::NextSeed(state) >> 16) % 10];
        for (const char* c = word; *c != '\0' && data.size() < size; ++c) {
            data.push_back(static_cast<std::uint8_t>(*c));
        }
    }
    return data;
}

Bytes Noise(std::size_t size, std::uint32_t seed) {
    Bytes data(size);
    std::uint32_t state = seed;
    for (auto& b : data) b = static_cast<std::uint8_t>(testing::NextQuickSeed(state) >> 24);
    return data;
}

struct RoundTrip {
    const char* name;
    std::function<Bytes()> input;
    zipwriter::ShrinkOptions options;
    unsigned finalCodeSize;  // the widest code the encoder reached
    std::size_t minimumClears;
};

class UnShrinkRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(UnShrinkRoundTrip, GivesBackTheInput) {
    const RoundTrip& c = GetParam();
    const Bytes input = c.input();
    zipwriter::ShrinkStats stats;
    Decoding d(zipwriter::Shrink(input, c.options, &stats));
    EXPECT_EQ(stats.finalCodeSize, c.finalCodeSize);
    EXPECT_GE(stats.partialClears, c.minimumClears);
    ASSERT_EQ(d.Run(), -1);
    // Every compressed byte was taken: the reader would stand on the next header.
    EXPECT_EQ(d.f.source.CompressedRemaining(), 0);
    EXPECT_EQ(d.f.sink.Written(), input.size());
    EXPECT_EQ(d.f.Output(), input);
}

const RoundTrip RoundTrips[] = {
    {"Empty", [] { return Bytes{}; }, {}, 9, 0},
    {"OneByte", [] { return Bytes{'x'}; }, {}, 9, 0},
    {"ShortText", [] { return Text(300, 1); }, {}, 9, 0},
    // Each code one byte longer than the one before, up to the longest string
    // the table can hold (7936 bytes), then the full table sent over and over.
    {"LongestStrings", [] { return Bytes(7936 * 7937 / 2 + 20000, 'z'); }, {}, 13, 0},
    {"Text200k", [] { return Text(200000, 2); }, {}, 13, 2},
    {"Noise150k", [] { return Noise(150000, 3); }, {}, 13, 10},
    {"TextWithClearsAndEarlyWidening",
     [] { return Text(60000, 4); },
     {{10, 20, 30, 40}, {1000, 5000, 9000, 20000, 40000}},
     13,
     5},
    {"NoiseClearedOften",
     [] { return Noise(30000, 5); },
     {{}, {2000, 4000, 6000, 8000, 10000, 12000}},
     13,
     6},
};

INSTANTIATE_TEST_SUITE_P(Writer, UnShrinkRoundTrip, ::testing::ValuesIn(RoundTrips),
                         CaseName<RoundTrip>);

// ---- Real archives -----------------------------------------------------------

using testing::ReadCorpusFile;

struct CorpusEntry {
    std::string name;  // test name
    std::string archive;
    std::string entry;
    std::uint32_t crc;
};

// The manifest's shrunk entries: path, entry, method and CRC columns.
std::vector<CorpusEntry> ShrunkCorpusEntries() {
    std::vector<CorpusEntry> entries;
    for (const testing::CorpusRow& row : testing::CorpusManifest()) {
        if (row.method != 1) continue;
        CorpusEntry e{std::to_string(entries.size()) + "_", row.path, row.entry, row.crc};
        for (char c : row.path.substr(row.path.rfind('/') + 1) + "_" + row.entry) {
            e.name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
        }
        entries.push_back(e);
    }
    return entries;
}

// Runs the whole program on an archive, asking for the one entry named,
// with the output directory SALIDA.
testing::ProgramRun ExtractOne(const Bytes& archive, const std::string& entry) {
    return testing::RunPelvoro({"A.ZIP", "SALIDA", entry}, [&](platform::FakeHost& host) {
        host.files["A.ZIP"] = archive;
        host.directories.insert("SALIDA");
    });
}

class UnShrinkCorpus : public ::testing::TestWithParam<CorpusEntry> {};

TEST_P(UnShrinkCorpus, ExtractsWithItsCrc) {
    PELVORO_SKIP_WITHOUT_CORPUS();
    const CorpusEntry& c = GetParam();
    const Bytes archive = ReadCorpusFile(c.archive);
    ASSERT_FALSE(archive.empty()) << c.archive;
    auto run = ExtractOne(archive, c.entry);
    // A damaged archive may still end the run later, past the entry.
    EXPECT_EQ(run.exitStatus, run.output.ends_with("Returning to DOS\r\n\r\n") ? 2 : 0);
    EXPECT_EQ(run.output.find("ADVERTENCIA"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Codigo"), std::string::npos) << run.output;
    const std::string path = "SALIDA/" + c.entry;
    ASSERT_TRUE(run.host->files.count(path)) << run.output;
    EXPECT_EQ(zipwriter::Crc32(run.File(path)), c.crc);
}

INSTANTIATE_TEST_SUITE_P(Manifest, UnShrinkCorpus,
                         ::testing::ValuesIn(testing::CorpusCases(
                             ShrunkCorpusEntries(), CorpusEntry{"NoCorpus", "", "", 0})),
                         CaseName<CorpusEntry>);

TEST(UnShrinkCorpus, ManifestRowsAreRead) {
    PELVORO_SKIP_WITHOUT_CORPUS();
    // A row the table above must contain, so that an unreadable manifest cannot pass unseen.
    auto entries = ShrunkCorpusEntries();
    auto found = std::find_if(entries.begin(), entries.end(), [](const CorpusEntry& e) {
        return e.archive.ends_with("SHRUNK.ZIP") && e.entry == "TEST1.XML";
    });
    ASSERT_NE(found, entries.end());
    EXPECT_EQ(found->crc, 0x393A497AU);
}

// Entries whose plain content the corpus holds as well.
struct PlainCopy {
    const char* name;
    const char* archive;
    const char* entry;
    const char* plain;
};

class UnShrinkPlainCopy : public ::testing::TestWithParam<PlainCopy> {};

TEST_P(UnShrinkPlainCopy, MatchesByteForByte) {
    PELVORO_SKIP_WITHOUT_CORPUS();
    const PlainCopy& c = GetParam();
    const Bytes plain = ReadCorpusFile(c.plain);
    ASSERT_FALSE(plain.empty()) << c.plain;
    auto run = ExtractOne(ReadCorpusFile(c.archive), c.entry);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.File(std::string("SALIDA/") + c.entry), plain);
}

const PlainCopy PlainCopies[] = {
    {"CommonsTest1", "apache-commons-compress/src/test/resources/SHRUNK.ZIP", "TEST1.XML",
     "apache-commons-compress/src/test/resources/test1.xml"},
    {"CommonsTest2", "apache-commons-compress/src/test/resources/SHRUNK.ZIP", "TEST2.XML",
     "apache-commons-compress/src/test/resources/test2.xml"},
    {"Defacto2Testdat3", "Defacto2-archive/testdata/HWSHRINK.ZIP", "TESTDAT3.TXT",
     "Defacto2-archive/testdata/TESTDAT3.TXT"},
    {"ZipRsFirst", "zip-rs-zip2/tests/data/legacy/shrink.zip", "FIRST.TXT",
     "zip-rs-zip2/tests/data/folder/first.txt"},
    {"SharpCompressExe", "sharpcompress/tests/TestArchives/Archives/Zip.shrink.zip", "TEST.EXE",
     "sharpcompress/tests/TestArchives/Original/exe/test.exe"},
    // 2.4 MB with 350 partial clears.
    {"Pkz110Exe", "Defacto2-server/assets/testdata/PKZ110ES.ZIP", "TEST.EXE",
     "Defacto2-archive/testdata/TEST.EXE"},
};

INSTANTIATE_TEST_SUITE_P(Corpus, UnShrinkPlainCopy, ::testing::ValuesIn(PlainCopies),
                         CaseName<PlainCopy>);

// The megazeux raw shrink streams, without a ZIP container, straight into the decoder.
struct RawStream {
    const char* name;
    const char* stream;
    const char* plain;
};

class UnShrinkRawStream : public ::testing::TestWithParam<RawStream> {};

TEST_P(UnShrinkRawStream, MatchesTheOriginal) {
    PELVORO_SKIP_WITHOUT_CORPUS();
    const RawStream& c = GetParam();
    const Bytes plain = ReadCorpusFile(c.plain);
    ASSERT_FALSE(plain.empty()) << c.plain;
    Decoding d(ReadCorpusFile(c.stream));
    ASSERT_EQ(d.Run(), -1);
    EXPECT_EQ(d.f.Output(), plain);
}

const RawStream RawStreams[] = {
    {"CharacterSet", "megazeux/unit/io/data/CN_S.CHR.shrink", "megazeux/unit/io/data/CN_S.CHR"},
    {"Module", "megazeux/unit/io/data/ct_level.shrink", "megazeux/unit/io/data/CT_LEVEL.MOD"},
    {"Text", "megazeux/unit/io/data/dch1.shrink", "megazeux/unit/io/data/dch1.txt"},
    {"World", "megazeux/unit/io/data/freaksof.shrink", "megazeux/unit/io/data/FREAKSOF.MZX"},
};

INSTANTIATE_TEST_SUITE_P(Megazeux, UnShrinkRawStream, ::testing::ValuesIn(RawStreams),
                         CaseName<RawStream>);

// ---- Whole-run transcripts ----------------------------------------------------

TEST(UnShrinkTranscript, OneShrunkEntryOfARealArchive) {
    PELVORO_SKIP_WITHOUT_CORPUS();
    auto run = ExtractOne(ReadCorpusFile("apache-commons-compress/src/test/resources/SHRUNK.ZIP"),
                          "TEST1.XML");
    EXPECT_EQ(run.exitStatus, 0);
    // 66 compressed bytes: a display every 6 bytes, then the completion.
    EXPECT_EQ(run.output, testing::Banner +
                              "PelVorondo: SALIDA\\TEST1.XML ...    "
                              "  0%  9% 18% 27% 36% 45% 55% 64% 73% 82% 91%"
                              " Listo\r\n");
    EXPECT_EQ(run.File("SALIDA/TEST1.XML").size(), 76U);
}

TEST(UnShrinkTranscript, LoopingChainEndsTheRun) {
    const Bytes content = {1, 65, 65};  // what the header claims; never reached
    const Bytes looping = Stream([](BitWriter& w) {
        w.Put(257, 9);  // first code, written as its low byte 1
        w.Put(65, 9);   // A; learns 257 = 257 A
        w.Put(257, 9);  // loops
    });
    zipwriter::Archive archive;
    archive.AddCompressed("BUCLE.TXT", content, zipwriter::Method::Shrink, looping);
    auto run = ExtractOne(archive.Bytes(), "BUCLE.TXT");
    EXPECT_EQ(run.exitStatus, FatalStatus);
    EXPECT_EQ(run.output, testing::Banner + "PelVorondo: SALIDA\\BUCLE.TXT ...    " +
                              "  0% 25% 50% 75%" + "\r\nStack Overflow (8192)!\r\n");
    EXPECT_EQ(run.File("SALIDA/BUCLE.TXT"), (Bytes{1, 65}));
    // The file was left as it was: it never got the entry's date and time.
    EXPECT_FALSE(run.host->dateTimes.count("SALIDA/BUCLE.TXT"));
}

}  // namespace
}  // namespace pelvoro
