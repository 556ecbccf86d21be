// Explode (method 6): tree building, the item loop, its failures, and round
// trips through the test-archive writer's imploder.
#include "methods/explode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "methods/dispatch.h"
#include "reports/failure.h"
#include "support/damage.h"
#include "support/entry_fixture.h"
#include "support/program_run.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro {
namespace {

using testing::EntryFixture;
using testing::ExitStatusOf;
using zipwriter::BitWriter;

template <typename Case>
std::string NameOf(const ::testing::TestParamInfo<Case>& tested) {
    return tested.param.name;
}

constexpr std::uint16_t Window8k = 0x0002;
constexpr std::uint16_t LiteralTree = 0x0004;

LocalHeader ImplodedHeader(std::uint16_t flags, std::uint32_t uncompressedSize,
                           std::uint32_t crc = 0) {
    LocalHeader header;
    header.Method = 6;
    header.GeneralFlags = flags;
    header.UncompressedSize = uncompressedSize;
    header.Crc32 = crc;
    return header;
}

std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string FatalText(std::string_view message) {
    // The decoder's own line end, then the failure report's.
    return "\r\n\r\n" + std::string(message) + "\r\nReturning to DOS\r\n\r\n";
}

// The console of a run without its progress displays, which stand in front
// of everything else when the cursor cannot step back (column 1).
std::string WithoutProgress(const std::string& console) {
    std::size_t start = 0;
    for (;;) {
        // One display: blanks, digits, a percent sign.
        std::size_t at = console.find_first_not_of(' ', start);
        std::size_t digitsEnd =
            at == std::string::npos ? at : console.find_first_not_of("0123456789", at);
        if (digitsEnd == std::string::npos || digitsEnd == at || console[digitsEnd] != '%') break;
        start = digitsEnd + 1;
    }
    return console.substr(start);
}

const std::string Ambiguous = FatalText("Arbol Ambiguo Shannon-Fano encontrado!");
const std::string Incorrect = FatalText("Codigo Shannon-Fano incorrecto !");

// Both ways of decoding: with the lookups, as the product does, and with the
// one-bit walk alone. The product takes the walk for the last items of every
// entry, so every hand-built case must hold on both.
struct DecodePathCase {
    bool useLookup;
    const char* name;
};
constexpr DecodePathCase BothPaths[] = {{true, "lookup"}, {false, "walk"}};

// One entry decoded by ExplodeDecoder alone, as Decompress would run it.
struct ExplodeRun {
    std::unique_ptr<EntryFixture> fixture = std::make_unique<EntryFixture>();
    SlidingWindow window{fixture->sink};
    ExplodeDecoder decoder;
    int exitStatus = -1;
    std::vector<std::uint8_t> output;

    ExplodeRun(const std::vector<std::uint8_t>& compressed, const LocalHeader& header,
               bool useLookup = true)
        : decoder{fixture->context, window, useLookup ? DecodePath::Fast : DecodePath::Reference} {
        fixture->Load(compressed, header);
        EXPECT_TRUE(decoder.AllocateExplode());
        exitStatus = ExitStatusOf([&] { ReportDecodeEnd(fixture->context, decoder.Explode()); });
        output = fixture->Output();
    }
    const std::string& Console() const { return fixture->host.output; }
};

// ---- Streams built by hand ------------------------------------------------
// The trees of these streams give every symbol a code that is easy to write
// down: 64 lengths of 6 (symbol s has the code 63 - s) and, with three trees,
// 256 lengths of 8 (byte b has the code 255 - b).

void PutFullTree(BitWriter& w, unsigned bitLength, unsigned symbols) {
    w.Put(symbols / 16 - 1, 8);  // description bytes that follow, minus 1
    for (unsigned i = 0; i < symbols / 16; ++i) w.Put(0xF0U | (bitLength - 1), 8);  // 16 symbols
}

BitWriter Trees(std::uint16_t flags) {
    BitWriter w;
    if ((flags & LiteralTree) != 0) PutFullTree(w, 8, 256);  // literals
    PutFullTree(w, 6, 64);                                   // lengths
    PutFullTree(w, 6, 64);                                   // distances
    return w;
}

void PutLiteral(BitWriter& w, std::uint16_t flags, std::uint8_t b) {
    w.Put(1, 1);  // a literal
    if ((flags & LiteralTree) != 0) {
        w.PutMsbFirst(255U - b, 8);  // its code
    } else {
        w.Put(b, 8);  // the byte itself
    }
}

// distance 1..window, length from the shortest copy up.
void PutCopy(BitWriter& w, std::uint16_t flags, unsigned distance, unsigned length,
             bool withExtraByte = true) {
    const unsigned lowBits = (flags & Window8k) != 0 ? 7 : 6;
    const unsigned minimum = (flags & LiteralTree) != 0 ? 3 : 2;
    const unsigned back = distance - 1;
    w.Put(0, 1);                                    // a copy
    w.Put(back & ((1U << lowBits) - 1U), lowBits);  // low distance bits, raw
    w.PutMsbFirst(63U - (back >> lowBits), 6);      // code of the upper distance bits
    const unsigned code = length - minimum < 63 ? length - minimum : 63;
    w.PutMsbFirst(63U - code, 6);                                      // length code
    if (code == 63 && withExtraByte) w.Put(length - minimum - 63, 8);  // extra length byte
}

// ---- Code assignment ------------------------------------------------------

struct AssignmentCase {
    const char* name;
    bool literalTree;  // built into the LiteralTree, else the LengthTree
    std::vector<std::uint8_t> description;
    std::vector<std::string> codes;  // by symbol, in the order the bits are read
    std::uint16_t nextFreeNode;      // after the tree is built
};

std::vector<std::string> ComplementCodes(unsigned symbols, unsigned bits) {
    std::vector<std::string> codes;
    for (unsigned s = 0; s < symbols; ++s) {
        std::string code;
        for (int i = static_cast<int>(bits) - 1; i >= 0; --i)
            code += (((symbols - 1 - s) >> i) & 1U) != 0 ? '1' : '0';
        codes.push_back(code);
    }
    return codes;
}

std::vector<std::uint8_t> Description(unsigned count, std::uint8_t byte, unsigned repeats) {
    std::vector<std::uint8_t> d{static_cast<std::uint8_t>(count)};
    d.insert(d.end(), repeats, byte);
    return d;
}

class CodeAssignment : public ::testing::TestWithParam<AssignmentCase> {};

TEST_P(CodeAssignment, GivesTheCodesAndDecodesThem) {
    const AssignmentCase& c = GetParam();
    // The description, then every symbol's code in turn.
    BitWriter w;
    for (std::uint8_t b : c.description) w.Put(b, 8);
    for (const std::string& code : c.codes)
        for (char bit : code) w.Put(bit == '1' ? 1 : 0, 1);

    EntryFixture f;
    f.Load(w.Finish(), ImplodedHeader(c.literalTree ? LiteralTree : 0, 0));
    SlidingWindow window{f.sink};
    ExplodeDecoder d{f.context, window};
    ASSERT_TRUE(d.AllocateExplode());
    ShannonFanoTree& tree = c.literalTree ? d.LiteralTree : d.LengthTree;
    d.ReadTree(tree);

    ASSERT_EQ(static_cast<std::uint8_t>(d.EntryCount() - 1U), c.codes.size() - 1);
    for (unsigned k = 0; k < c.codes.size(); ++k) {
        const CodeEntry& entry = d.Entry(static_cast<std::uint8_t>(k));
        const std::string& expected = c.codes.at(entry.Symbol);
        ASSERT_EQ(entry.BitLength, expected.size()) << "symbol " << int{entry.Symbol};
        EXPECT_EQ(entry.Code, std::stoul(expected, nullptr, 2)) << "symbol " << int{entry.Symbol};
    }
    for (unsigned s = 0; s < c.codes.size(); ++s) EXPECT_EQ(tree.DecodeSymbol(f.source), s);
    EXPECT_EQ(tree.NextFreeNode(), c.nextFreeNode);
}

INSTANTIATE_TEST_SUITE_P(
    Explode, CodeAssignment,
    ::testing::Values(
        AssignmentCase{"Lengths1And1", false, {0, 0x10}, {"1", "0"}, 126},
        AssignmentCase{"Lengths1And2And2", false, {1, 0x00, 0x11}, {"1", "01", "00"}, 125},
        AssignmentCase{
            "Lengths33222", false, {1, 0x12, 0x21}, {"001", "000", "11", "10", "01"}, 123},
        // Internal nodes 511 down to 257.
        AssignmentCase{"Literals256OfLength8", true, Description(15, 0xF7, 16),
                       ComplementCodes(256, 8), 256},
        // Internal nodes 127 down to 65.
        AssignmentCase{"Lengths64OfLength6", false, Description(3, 0xF5, 4), ComplementCodes(64, 6),
                       64}),
    NameOf<AssignmentCase>);

// ---- Fatal errors ---------------------------------------------------------

struct FatalCase {
    const char* name;
    std::uint16_t flags;
    std::vector<std::uint8_t> data;
    std::string console;
};

std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

const std::vector<std::uint8_t> Six64 = Description(3, 0xF5, 4);  // 64 lengths of 6
// Items that a sound pair of trees would decode as literals: in the cases
// below the report must come from the tree being built.
const std::vector<std::uint8_t> Literals(32, 0xFF);

class ExplodeFatal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(ExplodeFatal, EndsTheProgramWithItsReport) {
    const FatalCase& c = GetParam();
    for (const DecodePathCase& path : BothPaths) {
        SCOPED_TRACE(path.name);
        ExplodeRun run(c.data, ImplodedHeader(c.flags, 100), path.useLookup);
        EXPECT_EQ(run.exitStatus, FatalStatus);
        EXPECT_EQ(WithoutProgress(run.Console()), c.console);
        EXPECT_TRUE(run.output.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Explode, ExplodeFatal,
    ::testing::Values(
        // More code space than there is: the running code wraps.
        FatalCase{"Lengths111", 0, Join({{0, 0x20}, Six64, Literals}), Ambiguous},
        FatalCase{"Lengths111InDistanceTree", 0, Join({Six64, {0, 0x20}, Literals}), Ambiguous},
        // A code that is not a multiple of the next length's unit.
        FatalCase{"Lengths2And3", 0, Join({{1, 0x01, 0x02}, Six64, Literals}), Ambiguous},
        // Needs more internal nodes than the array has above its leaves.
        FatalCase{"SixtyFourLengths16", 0, Join({Description(3, 0xFF, 4), Six64, Literals}),
                  Ambiguous},
        // A 1 bit where the only code is 0: a copy whose distance code is read.
        FatalCase{"SingleLength1", 0,
                  Join({Six64, {0, 0x00}, {0x80}}),  // flag 0, six low bits 0, then a 1 bit
                  Incorrect}),
    NameOf<FatalCase>);

// Data that ends inside the tree descriptions builds no tree and writes
// nothing: the entry ends there, and its CRC check reports it.
TEST(Explode, DataEndingInTheDescriptionsWritesNothing) {
    const std::vector<std::uint8_t> cuts[] = {{}, {3, 0xF5}, Six64, Join({Six64, {3, 0xF5}})};
    for (const DecodePathCase& path : BothPaths) {
        SCOPED_TRACE(path.name);
        for (std::uint16_t flags : {std::uint16_t{0}, std::uint16_t{LiteralTree | Window8k}}) {
            for (const auto& data : cuts) {
                ExplodeRun run(data, ImplodedHeader(flags, 100), path.useLookup);
                EXPECT_EQ(run.exitStatus, -1) << flags << " " << data.size();
                EXPECT_EQ(WithoutProgress(run.Console()), "") << flags << " " << data.size();
                EXPECT_TRUE(run.output.empty()) << flags << " " << data.size();
                EXPECT_EQ(run.fixture->source.CompressedRemaining(), 0);
            }
        }
    }
}

// A description with more than 64 symbols for the length or the distance tree
// is refused as ambiguous before any code is entered.
struct OversizedCase {
    const char* name;
    bool distanceTree;
    std::vector<std::uint8_t> description;
};

class OversizedTree : public ::testing::TestWithParam<OversizedCase> {};

TEST_P(OversizedTree, IsRefusedWithNothingStored) {
    const OversizedCase& c = GetParam();
    std::vector<std::uint8_t> data = c.distanceTree ? Join({Six64, c.description}) : c.description;
    data.insert(data.end(), 64, 0x00);  // bits that must never be decoded
    for (const DecodePathCase& path : BothPaths) {
        SCOPED_TRACE(path.name);
        ExplodeRun run(data, ImplodedHeader(0, 100), path.useLookup);
        EXPECT_EQ(run.exitStatus, FatalStatus);
        EXPECT_EQ(WithoutProgress(run.Console()), Ambiguous);
        const ShannonFanoTree& tree =
            c.distanceTree ? run.decoder.DistanceTree : run.decoder.LengthTree;
        const TreeNode* nodes = tree.Nodes();
        for (unsigned i = 0; i <= tree.RootNode(); ++i) {
            EXPECT_EQ(nodes[i].ZeroChild, EmptyWord) << "node " << i;
            EXPECT_EQ(nodes[i].OneChild, EmptyWord) << "node " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Explode, OversizedTree,
    ::testing::Values(
        // 64 lengths of 6 and one of 7.
        OversizedCase{"LengthTree65", false, {4, 0xF5, 0xF5, 0xF5, 0xF5, 0x06}},
        OversizedCase{"DistanceTree65", true, {4, 0xF5, 0xF5, 0xF5, 0xF5, 0x06}},
        // 128 lengths of 7.
        OversizedCase{"DistanceTree128", true, Description(7, 0xF6, 8)},
        // 256 entries: the count wraps to 0, which stands for 256.
        OversizedCase{"LengthTree256", false, Description(15, 0xF7, 16)}),
    NameOf<OversizedCase>);

TEST(Explode, DescriptionPast256EntriesWrapsToItsRemainder) {
    // 256 entries of length 16 and then 2 of length 1: the count is 258 mod
    // 256 = 2, and the last two entries land on positions 0 and 1.
    BitWriter w;
    w.Put(16, 8);                                 // 17 description bytes
    for (int i = 0; i < 16; ++i) w.Put(0xFF, 8);  // 16 symbols of length 16
    w.Put(0x10, 8);                               // 2 symbols of length 1
    for (std::uint8_t b : Six64) w.Put(b, 8);     // distances
    w.Put(0, 1);                                  // a copy
    w.Put(0, 6);                                  // low distance bits
    w.PutMsbFirst(63, 6);                         // distance symbol 0: distance 1
    w.Put(0, 1);                                  // length symbol 1: 3 bytes
    for (const DecodePathCase& path : BothPaths) {
        SCOPED_TRACE(path.name);
        ExplodeRun run(w.Finish(), ImplodedHeader(0, 3), path.useLookup);
        EXPECT_EQ(run.exitStatus, -1);
        EXPECT_EQ(run.output, std::vector<std::uint8_t>(3, 0));
    }
}

// ---- The one-pass build against the exchange sort ---------------------------

// How far a tree's wide lookup is checked: not at all, each of its codes, or
// every setting of the bits.
enum class WideCheck : std::uint8_t { None, Codes, Whole };

::testing::AssertionResult BothPathsBuild(const std::vector<std::uint8_t>& description,
                                          bool literals, WideCheck wide = WideCheck::Codes);

// The entries the fast path's ReadTree leaves for a description of these
// lengths are those of the exchange sort (and the codes the reference hands
// out); false, with the lengths in the failure, where any differs. Over 64
// symbols in the literal tree.
::testing::AssertionResult SortsAgree(const std::vector<std::uint8_t>& lengths) {
    return BothPathsBuild(zipwriter::DescribeTree(lengths), lengths.size() > 64);
}

// Every sequence of count lengths drawn from alphabet.
template <typename Check>
void ForEverySequence(const std::vector<std::uint8_t>& alphabet, unsigned count, Check check) {
    std::vector<std::size_t> digits(count, 0);
    std::vector<std::uint8_t> lengths(count);
    for (;;) {
        for (unsigned i = 0; i < count; ++i) lengths[i] = alphabet[digits[i]];
        check(lengths);
        unsigned i = 0;
        while (i < count && ++digits[i] == alphabet.size()) digits[i++] = 0;
        if (i == count) return;
    }
}

TEST(TreeSort, OnePassGivesTheExchangeOrderForEverySmallDescription) {
    std::vector<std::uint8_t> all;
    for (std::uint8_t length = 1; length <= 16; ++length) all.push_back(length);
    // Every length for up to four entries, and many ties among eight.
    for (unsigned count = 1; count <= 4; ++count)
        ForEverySequence(all, count, [](const auto& lengths) { ASSERT_TRUE(SortsAgree(lengths)); });
    for (unsigned count = 5; count <= 8; ++count)
        ForEverySequence({1, 2, 16}, count,
                         [](const auto& lengths) { ASSERT_TRUE(SortsAgree(lengths)); });
}

TEST(TreeSort, OnePassGivesTheExchangeOrderForRandomLargeDescriptions) {
    std::uint32_t state = 2024;
    const auto next = [&state] { return testing::NextSeed(state) >> 8; };
    for (int round = 0; round < 3000; ++round) {
        // Any count up to 256, lengths from a few (many ties) up to all 16.
        const unsigned count = 1 + next() % 256;
        const unsigned distinct = 1 + next() % 16;
        const unsigned lowest = 1 + next() % (17 - distinct);
        std::vector<std::uint8_t> lengths(count);
        for (auto& length : lengths) length = static_cast<std::uint8_t>(lowest + next() % distinct);
        ASSERT_TRUE(SortsAgree(lengths));
    }
}

// What the one-bit walk from node, depth bits deep, meets over the next bits
// of index (the first in bit 0) up to limit bits deep: a symbol after so many
// bits, an empty word (Walk, with the bits taken up to it), or a node still
// above the leaves at limit.
LookupEntry Walked(const ShannonFanoTree& tree, std::uint16_t node, unsigned index, unsigned depth,
                   unsigned limit) {
    const TreeNode* nodes = tree.Nodes();
    for (unsigned bit = 0; depth < limit; ++bit) {
        const std::uint16_t word =
            ((index >> bit) & 1U) != 0 ? nodes[node].OneChild : nodes[node].ZeroChild;
        ++depth;
        if (word == EmptyWord) return LookupEntry{0, static_cast<std::uint8_t>(depth), {}};
        node = word;
        if (node <= tree.LeafLimit())
            return LookupEntry{node, static_cast<std::uint8_t>(depth), LookupEntry::Symbol};
        if (depth == limit)
            return LookupEntry{node, static_cast<std::uint8_t>(depth), LookupEntry::Node};
    }
    return LookupEntry{};
}

bool SameEntry(const LookupEntry& a, const LookupEntry& b) {
    return a.What == b.What &&
           (a.What == LookupEntry::Walk || (a.Word == b.Word && a.Length == b.Length));
}

// How many long codes LookupDisagreement has decoded against the walk.
long longCodesChecked = 0;

// Where a built tree's lookup says something else than the one-bit walk over
// the same bits meets first: a symbol after so many bits, or an empty word;
// and where it leads past LookupBits bits, either the node the walk reaches
// (left to the walk), or, for a tree built in one pass, for every setting of
// the bits up to LongestCode, the symbol and length the walk finds, or -1
// where it meets an empty word. Empty when every entry agrees.
// Whether the fast loop's two ways to an entry of the first lookup land on
// the entry of that index, whatever the bits around the code: after a flag
// bit, and at a shift.
bool EntryReachedAt(const ShannonFanoTree& tree, unsigned index, const LookupEntry& entry) {
    const auto first = tree.First();
    const bool wide = tree.Wide();
    for (const std::uint64_t around : {std::uint64_t{0}, ~std::uint64_t{0}}) {
        const unsigned width = tree.FirstBits();
        const std::uint64_t above = around << (width + 1U) << 6U;
        const std::uint64_t flagged = std::uint64_t{index} << 1U | (around & 1U) | above >> 6U;
        const std::uint64_t shifted = std::uint64_t{index} << 6U | (around & 0x3FU) | above;
        const LookupEntry* afterFlag = wide ? &tree.EntryAfterFlag<true>(first, flagged)
                                            : &tree.EntryAfterFlag<false>(first, flagged);
        const LookupEntry* atShift =
            wide ? &tree.EntryAt<true>(first, shifted, 6) : &tree.EntryAt<false>(first, shifted, 6);
        if (afterFlag != &entry || atShift != &entry) return false;
    }
    return true;
}

std::string LookupDisagreement(const ShannonFanoTree& tree) {
    for (unsigned index = 0; index < (1U << LookupBits); ++index) {
        const LookupEntry walked = Walked(tree, tree.RootNode(), index, 0, LookupBits);
        const LookupEntry& entry = tree.Lookup(index);
        const std::string where = "index " + std::to_string(index);
        if (!tree.Wide() && !EntryReachedAt(tree, index, entry)) return where + " not reached";
        if (walked.What != LookupEntry::Node || entry.What != LookupEntry::Long) {
            if (!SameEntry(entry, walked)) return where;
            continue;
        }
        for (unsigned below = 0; below < (1U << (LongestCode - LookupBits)); ++below) {
            const unsigned bits = index | below << LookupBits;
            const LookupEntry whole = Walked(tree, tree.RootNode(), bits, 0, LongestCode);
            unsigned used = 3;
            const int symbol = tree.SymbolInRegister(std::uint64_t{bits} << 3, used);
            ++longCodesChecked;
            const bool agrees = whole.What == LookupEntry::Symbol
                                    ? symbol == whole.Word && used == 3U + whole.Length
                                    : symbol == -1 && used == 3;
            if (!agrees) return where + " then " + std::to_string(below);
        }
    }
    return {};
}

// How many trees with a wide lookup have been checked against the walk.
long wideTreesChecked = 0;

// Where a tree's wide lookup decodes other than the one-bit walk: every
// setting of the bits of its width, and under codes longer than that every
// setting of the bits up to LongestCode. Empty when all agree.
std::string WideDisagreement(const ShannonFanoTree& tree) {
    const unsigned Wide = tree.FirstBits();
    const auto agrees = [&](unsigned bits, unsigned limit) {
        const LookupEntry walked = Walked(tree, tree.RootNode(), bits, 0, limit);
        unsigned used = 5;
        const int symbol = tree.SymbolInRegister(std::uint64_t{bits} << 5, used);
        if (walked.What == LookupEntry::Node) return false;  // deeper than limit
        return walked.What == LookupEntry::Symbol
                   ? symbol == walked.Word && used == 5U + walked.Length
                   : symbol == -1 && used == 5;
    };
    for (unsigned index = 0; index < (1U << Wide); ++index) {
        const std::string where = "wide index " + std::to_string(index);
        if (!EntryReachedAt(tree, index, tree.First().table[index])) return where + " not reached";
        if (Walked(tree, tree.RootNode(), index, 0, Wide).What != LookupEntry::Node) {
            if (!agrees(index, Wide)) return where;
            continue;
        }
        for (unsigned below = 0; below < (1U << (LongestCode - Wide)); ++below)
            if (!agrees(index | below << Wide, LongestCode))
                return where + " then " + std::to_string(below);
    }
    return {};
}

// Where a tree's wide lookup misreads one of its own codes, followed by
// zeros or by ones: the code's symbol after the code's length. Cheaper than
// WideDisagreement, for the exhaustive sets.
std::string WideCodeDisagreement(const ShannonFanoTree& tree, const ExplodeDecoder& d,
                                 unsigned count) {
    for (unsigned k = 0; k < count; ++k) {
        const CodeEntry& e = d.Entry(static_cast<std::uint8_t>(k));
        unsigned bits = 0;  // the code, the first bit read in bit 0
        for (unsigned b = 0; b < e.BitLength; ++b)
            bits |= ((static_cast<unsigned>(e.Code) >> b) & 1U) << (e.BitLength - 1U - b);
        for (const std::uint64_t after : {std::uint64_t{0}, ~std::uint64_t{0}}) {
            unsigned used = 2;
            const std::uint64_t reg = std::uint64_t{bits} << 2 | (after << (2U + e.BitLength));
            const int symbol = tree.SymbolInRegister(reg, used);
            if (symbol != e.Symbol || used != 2U + e.BitLength)
                return "code of symbol " + std::to_string(e.Symbol);
        }
    }
    return {};
}

// What ReadTree left of one description on one path: how it ended, the
// entries it wrote with their codes, the node array with NextFreeNode, and
// on the fast path, for a tree that stands, where its lookup (filled by
// ReadTree) disagrees with the walk; with data long enough for the wide
// lookup after the description, where that disagrees (every bit setting
// when whole, else each code).
struct BuiltTree {
    int status = 0;
    std::vector<std::uint32_t> entries;
    std::vector<std::uint8_t> nodes;
    std::uint16_t nextFreeNode = 0;
    std::string lookupDisagreement;
    bool cut = false;  // the end of the data came within the description
};

BuiltTree BuildTree(const std::vector<std::uint8_t>& description, bool literals, DecodePath path,
                    WideCheck wide = WideCheck::None) {
    // The positions the description writes (all of them past 256).
    unsigned written = 0;
    for (std::size_t k = 1; k < description.size(); ++k) written += (description[k] >> 4U) + 1U;
    written = std::min(written, 256U);
    BitWriter w;
    for (std::uint8_t b : description) w.Put(b, 8);
    // Data after the description long enough for wide lookups (what the
    // source has read ahead does not count).
    std::vector<std::uint8_t> data = w.Finish();
    // The longest code the description gives sets the wide lookup's width.
    unsigned longest = 0;
    for (std::size_t k = 1; k < description.size(); ++k)
        longest = std::max(longest, (description[k] & 0x0FU) + 1U);
    const unsigned width = std::min(
        longest, literals ? ShannonFanoTree::WideBits : ShannonFanoTree::SmallTreeWideBits);
    if (wide != WideCheck::None)
        data.resize(data.size() +
                    2 * static_cast<std::size_t>(ShannonFanoTree::WideDataFor(width)));
    EntryFixture f;
    f.Load(data, ImplodedHeader(literals ? LiteralTree : 0, 0));
    SlidingWindow window{f.sink};
    ExplodeDecoder d{f.context, window, path};
    BuiltTree built;
    if (!d.AllocateExplode()) {
        ADD_FAILURE() << "no blocks";
        return built;
    }
    ShannonFanoTree& tree = literals ? d.LiteralTree : d.LengthTree;
    DecodeEnd end = DecodeEnd::Done;
    built.status = ExitStatusOf([&] {
        end = DecodeUntilEnd([&] { d.ReadTree(tree); });
        ReportDecodeEnd(f.context, end);
    });
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(tree.Nodes());
    built.nodes.assign(bytes, bytes + (literals ? ExplodeDecoder::LiteralTreeBytes
                                                : ExplodeDecoder::SmallTreeBytes));
    built.nextFreeNode = tree.NextFreeNode();
    for (unsigned k = 0; k < written; ++k) {
        const CodeEntry& e = d.Entry(static_cast<std::uint8_t>(k));
        built.entries.push_back(std::uint32_t{e.BitLength} << 24 | std::uint32_t{e.Symbol} << 16 |
                                e.Code);
    }
    built.cut = f.source.DataEnded();
    if (path == DecodePath::Fast && end == DecodeEnd::Done && !f.source.DataEnded()) {
        built.lookupDisagreement = LookupDisagreement(tree);
        // A tree built in one pass with codes longer than the narrow lookup
        // (some entry of it Long) gets the wide one.
        bool hasLong = false;
        for (unsigned index = 0; index < (1U << LookupBits); ++index)
            hasLong = hasLong || tree.Lookup(index).What == LookupEntry::Long;
        if (wide != WideCheck::None && built.lookupDisagreement.empty()) {
            if (hasLong != tree.Wide()) {
                built.lookupDisagreement = hasLong ? "no wide lookup" : "a wide lookup";
            } else if (tree.Wide() && tree.FirstBits() != width) {
                built.lookupDisagreement = "a wide lookup of " + std::to_string(tree.FirstBits()) +
                                           " bits for codes of up to " + std::to_string(longest);
            } else if (tree.Wide()) {
                ++wideTreesChecked;
                built.lookupDisagreement = wide == WideCheck::Whole
                                               ? WideDisagreement(tree)
                                               : WideCodeDisagreement(tree, d, written);
            }
        }
    }
    d.FreeExplode();
    return built;
}

// The fast path's tree equals the reference's (the same end, entries, codes,
// nodes), and its lookup agrees with the walk.
::testing::AssertionResult BothPathsBuild(const std::vector<std::uint8_t>& description,
                                          bool literals, WideCheck wide) {
    const BuiltTree reference = BuildTree(description, literals, DecodePath::Reference);
    BuiltTree fast = BuildTree(description, literals, DecodePath::Fast);
    if (fast.lookupDisagreement.empty() && !fast.cut && fast.status == reference.status) {
        // The same tree again with data after it long enough for the wide
        // lookup, which must agree too.
        const BuiltTree wider = BuildTree(description, literals, DecodePath::Fast, wide);
        if (wider.entries != fast.entries || wider.nodes != fast.nodes ||
            wider.status != fast.status) {
            fast.lookupDisagreement = "the tree with a wide lookup";
        } else {
            fast.lookupDisagreement = wider.lookupDisagreement;
        }
    }
    const char* differs = fast.status != reference.status               ? "the end"
                          : fast.entries != reference.entries           ? "the entries"
                          : fast.nodes != reference.nodes               ? "the nodes"
                          : fast.nextFreeNode != reference.nextFreeNode ? "NextFreeNode"
                          : !fast.lookupDisagreement.empty()            ? "the lookup"
                                                                        : nullptr;
    if (differs == nullptr) return ::testing::AssertionSuccess();
    std::string text;
    for (std::uint8_t b : description) text += std::to_string(b) + " ";
    return ::testing::AssertionFailure()
           << differs << " differ " << fast.lookupDisagreement << " for the "
           << (literals ? "literal" : "length") << " tree described by " << text;
}

// A whole tree built through the fast path (counting sort, codes entered
// along the last one's path) equals the one the reference builds: the same
// entries with their codes, the same nodes, the same end for a tree that is
// refused.
TEST(TreeSort, ReadTreeBuildsTheSameTreeOnBothPaths) {
    std::uint32_t state = 99;
    const auto next = [&state] { return testing::NextSeed(state) >> 8; };
    for (int round = 0; round < 600; ++round) {
        const bool literals = round % 2 == 0;
        std::vector<std::uint64_t> frequencies(literals ? 256 : 64);
        for (auto& frequency : frequencies) {
            // Skewed counts give long codes and many equal lengths.
            frequency = next() % 7 == 0 ? next() % 5000 : next() % 4;
        }
        std::vector<std::uint8_t> description =
            zipwriter::DescribeTree(zipwriter::CodeLengths(frequencies));
        // Every third round some lengths changed: over- and under-full code
        // spaces, ambiguous trees.
        if (round % 3 == 2) {
            for (int change = 0; change < 3; ++change) {
                auto& byte = description[1 + next() % (description.size() - 1)];
                byte = static_cast<std::uint8_t>((byte & 0xF0U) | (next() & 0x0FU));
            }
        }
        // Some rounds describe more symbols than the tree has, some past 256
        // entries (the positions wrap), some are cut by the end of the data.
        if (round % 5 == 1) {
            const unsigned added = 1 + next() % 40;
            for (unsigned k = 0; k < added && description.size() < 256; ++k)
                description.push_back(static_cast<std::uint8_t>(next()));
            description[0] = static_cast<std::uint8_t>(description.size() - 2U);
        }
        if (round % 7 == 3) description.resize(1 + next() % (description.size() - 1));
        ASSERT_TRUE(BothPathsBuild(description, literals, WideCheck::Whole)) << "round " << round;
    }
}

// Every description of up to four lengths, and of up to six with many ties
// and both ends of the length range: the fast path's tree (built without the
// insertion's checks where they cannot fail) equals the reference's, ambiguous
// and incomplete trees included.
TEST(TreeSort, EverySmallDescriptionBuildsTheSameTreeOnBothPaths) {
    std::vector<std::uint8_t> all;
    for (std::uint8_t length = 1; length <= 16; ++length) all.push_back(length);
    for (unsigned count = 1; count <= 4; ++count)
        ForEverySequence(all, count, [](const auto& lengths) {
            ASSERT_TRUE(BothPathsBuild(zipwriter::DescribeTree(lengths), false));
        });
    for (unsigned count = 5; count <= 6; ++count)
        ForEverySequence({1, 2, 3, 15, 16}, count, [count](const auto& lengths) {
            ASSERT_TRUE(BothPathsBuild(zipwriter::DescribeTree(lengths), count % 2 == 0));
        });
}

// Where the inner nodes run out: a length tree has 63 nodes below its root
// above LeafLimit. Counts of one or two lengths reach that edge from both
// sides: trees that fit, trees whose last node is numbered at LeafLimit (a
// leaf to the decoder, which the reference accepts as long as no code passes
// through it) and trees refused as ambiguous.
TEST(TreeSort, TreesAtTheEndOfTheInnerNodesBuildTheSameOnBothPaths) {
    int fitsExactly = 0;
    int acceptedBelow = 0;
    int refused = 0;
    for (unsigned longer = 1; longer <= 16; ++longer) {
        for (unsigned shorter = 1; shorter <= longer; ++shorter) {
            for (unsigned many = 1; many <= 64; ++many) {
                for (unsigned few : {0U, 1U, 2U, 3U, 5U}) {
                    if (few != 0 && shorter == longer) continue;
                    if (many + few > 64) continue;
                    std::vector<std::uint8_t> lengths(few, static_cast<std::uint8_t>(shorter));
                    lengths.insert(lengths.end(), many, static_cast<std::uint8_t>(longer));
                    const std::vector<std::uint8_t> description = zipwriter::DescribeTree(lengths);
                    ASSERT_TRUE(BothPathsBuild(description, false));
                    const BuiltTree built = BuildTree(description, false, DecodePath::Reference);
                    if (built.status != -1) {
                        ++refused;
                    } else if (built.nextFreeNode == 63) {
                        ++fitsExactly;
                    } else if (built.nextFreeNode < 63) {
                        ++acceptedBelow;
                    }
                }
            }
        }
    }
    // The edge is met from every side.
    EXPECT_GT(fitsExactly, 0);
    EXPECT_GT(acceptedBelow, 0);
    EXPECT_GT(refused, 0);
}

// Large descriptions at random, most of them whole code spaces of long codes
// (up to the literal tree's 256 symbols), some with a length changed or a
// gap left: the same trees on both paths.
TEST(TreeSort, RandomLongCodesBuildTheSameTreeOnBothPaths) {
    std::uint32_t state = 4242;
    const auto next = [&state] { return testing::NextSeed(state) >> 8; };
    for (int round = 0; round < 1500; ++round) {
        const bool literals = round % 3 != 0;
        std::vector<std::uint64_t> frequencies(literals ? 256 : 64);
        // Counts falling off steeply give codes up to 16 bits.
        for (auto& frequency : frequencies) frequency = 1 + (next() % 60000) / (1 + next() % 3000);
        const unsigned used = 2 + next() % (frequencies.size() - 1);
        frequencies.resize(used);
        std::vector<std::uint8_t> lengths = zipwriter::CodeLengths(frequencies);
        if (round % 4 == 1) {
            // One code longer: a gap in the code space.
            auto& length = lengths[next() % lengths.size()];
            if (length < 16) ++length;
        } else if (round % 4 == 2) {
            auto& length = lengths[next() % lengths.size()];
            length = static_cast<std::uint8_t>(1 + next() % 16);
        }
        ASSERT_TRUE(BothPathsBuild(zipwriter::DescribeTree(lengths), literals, WideCheck::Whole))
            << "round " << round;
    }
    EXPECT_GT(wideTreesChecked, 0);
}

// The one-bit walk straight after a build, before anything else asks for the
// nodes: a tree built in one pass enters its nodes then, and the walk over
// the bits after the description meets the same symbols, the same empty
// words and the same end on both paths, complete and incomplete trees, long
// codes included.
TEST(TreeSort, TheWalkRightAfterABuildIsTheSameOnBothPaths) {
    std::uint32_t state = 515;
    const auto next = [&state] { return testing::NextSeed(state) >> 8; };
    int whole = 0;
    int incomplete = 0;
    for (int round = 0; round < 300; ++round) {
        const bool literals = round % 2 == 0;
        std::vector<std::uint64_t> frequencies(literals ? 256 : 64);
        for (auto& frequency : frequencies) frequency = 1 + (next() % 60000) / (1 + next() % 3000);
        std::vector<std::uint8_t> lengths = zipwriter::CodeLengths(frequencies);
        // Every third tree without one of its shortest codes: a gap at the
        // top of the code space, which the walk meets as an empty word.
        if (round % 3 == 1) lengths.erase(std::min_element(lengths.begin(), lengths.end()));
        BitWriter w;
        for (std::uint8_t b : zipwriter::DescribeTree(lengths)) w.Put(b, 8);
        for (int k = 0; k < 64; ++k) w.Put(next() & 0xFFU, 8);
        const std::vector<std::uint8_t> data = w.Finish();
        struct Walked {
            std::vector<std::uint8_t> symbols;
            DecodeEnd end = DecodeEnd::Done;
        } walked[2];
        for (int path = 0; path < 2; ++path) {
            EntryFixture f;
            f.Load(data, ImplodedHeader(literals ? LiteralTree : 0, 0));
            SlidingWindow window{f.sink};
            ExplodeDecoder d{f.context, window,
                             path == 0 ? DecodePath::Fast : DecodePath::Reference};
            ASSERT_TRUE(d.AllocateExplode());
            ShannonFanoTree& tree = literals ? d.LiteralTree : d.LengthTree;
            walked[path].end = DecodeUntilEnd([&] {
                d.ReadTree(tree);
                while (!f.source.DataEnded()) {
                    const std::uint8_t symbol = tree.DecodeSymbol(f.source);
                    if (!f.source.DataEnded()) walked[path].symbols.push_back(symbol);
                }
            });
            d.FreeExplode();
        }
        ASSERT_EQ(walked[0].end, walked[1].end) << "round " << round;
        ASSERT_EQ(walked[0].symbols, walked[1].symbols) << "round " << round;
        if (walked[0].end == DecodeEnd::Done) ++whole;
        if (walked[0].end == DecodeEnd::IncorrectCode && !walked[0].symbols.empty()) ++incomplete;
    }
    // Walks to the end of the data, and walks that met an empty word after
    // some symbols.
    EXPECT_GT(whole, 0);
    EXPECT_GT(incomplete, 0);
}

// Every entry of a tree's lookup says what the one-bit walk over the same
// bits meets first: a symbol after so many bits, an empty word, or a node
// still above the leaves after all LookupBits bits. Complete trees, trees
// with empty words and trees whose codes run longer than the lookup.
TEST(TreeLookup, EveryEntryIsWhatTheWalkOverItsBitsMeets) {
    std::uint32_t state = 7;
    const auto next = [&state] { return testing::NextSeed(state) >> 8; };
    int built = 0;
    for (int round = 0; round < 400; ++round) {
        const bool literals = round % 2 == 0;
        std::vector<std::uint64_t> frequencies(literals ? 256 : 64);
        for (auto& frequency : frequencies)
            frequency = next() % 5 == 0 ? next() % 9000 : next() % 3;
        std::vector<std::uint8_t> description =
            zipwriter::DescribeTree(zipwriter::CodeLengths(frequencies));
        // Every other round one length made longer: empty words in the tree.
        if (round % 4 >= 2) {
            auto& byte = description[1 + next() % (description.size() - 1)];
            if ((byte & 0x0FU) < 15) byte = static_cast<std::uint8_t>(byte + 1U);
        }
        BitWriter w;
        for (std::uint8_t b : description) w.Put(b, 8);
        EntryFixture f;
        f.Load(w.Finish(), ImplodedHeader(literals ? LiteralTree : 0, 0));
        SlidingWindow window{f.sink};
        ExplodeDecoder d{f.context, window};
        ASSERT_TRUE(d.AllocateExplode());
        ShannonFanoTree& tree = literals ? d.LiteralTree : d.LengthTree;
        if (DecodeUntilEnd([&] { d.ReadTree(tree); }) != DecodeEnd::Done) continue;
        ++built;
        ASSERT_EQ(LookupDisagreement(tree), "") << "round " << round;
        d.FreeExplode();
    }
    EXPECT_GT(built, 200);  // most descriptions give a tree
    EXPECT_GT(longCodesChecked, 0);
}

// ---- Items ----------------------------------------------------------------

struct ItemCase {
    const char* name;
    std::uint16_t flags;
    std::uint32_t uncompressedSize;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> expected;
};

class ExplodeItems : public ::testing::TestWithParam<ItemCase> {};

TEST_P(ExplodeItems, WritesTheEntry) {
    const ItemCase& c = GetParam();
    for (const DecodePathCase& path : BothPaths) {
        SCOPED_TRACE(path.name);
        ExplodeRun run(c.data, ImplodedHeader(c.flags, c.uncompressedSize), path.useLookup);
        EXPECT_EQ(run.exitStatus, -1) << run.Console();
        EXPECT_EQ(run.output, c.expected);
        EXPECT_EQ(WithoutProgress(run.Console()), "");
    }
}

std::vector<std::uint8_t> Repeat(std::vector<std::uint8_t> start, std::size_t count,
                                 std::uint8_t b) {
    start.insert(start.end(), count, b);
    return start;
}

ItemCase CopyAtStart(std::uint16_t flags, unsigned distance) {
    BitWriter w = Trees(flags);
    PutCopy(w, flags, distance, 5);  // reaches before the first byte
    return {"", flags, 5, w.Finish(), std::vector<std::uint8_t>(5, 0)};
}

ItemCase CopyCrossingTheSize(std::uint16_t flags) {
    BitWriter w = Trees(flags);
    PutLiteral(w, flags, 'a');
    PutLiteral(w, flags, 'b');
    PutCopy(w, flags, 2, 10);   // overlaps its own output, ends past the size
    PutLiteral(w, flags, 'Z');  // never decoded
    return {"", flags, 5, w.Finish(), Bytes("abababababab")};
}

ItemCase EmptyEntry(std::uint16_t flags) {
    BitWriter w = Trees(flags);
    PutLiteral(w, flags, 'x');  // never decoded: an empty entry stays empty
    PutLiteral(w, flags, 'y');
    return {"", flags, 0, w.Finish(), {}};
}

ItemCase LongestDistance(std::uint16_t flags) {
    const unsigned window = (flags & Window8k) != 0 ? 8192 : 4096;
    BitWriter w = Trees(flags);
    std::vector<std::uint8_t> expected;
    for (unsigned i = 0; i < window + 3; ++i) {
        auto b = static_cast<std::uint8_t>((i * 7U + i / 256U) & 0xFFU);
        PutLiteral(w, flags, b);
        expected.push_back(b);
    }
    // From the byte at the current window position: the one written
    // `window` bytes ago.
    PutCopy(w, flags, window, 4);
    for (unsigned i = 3; i < 7; ++i) expected.push_back(expected[i]);
    return {"", flags, static_cast<std::uint32_t>(expected.size()), w.Finish(), expected};
}

ItemCase LongestCopy(std::uint16_t flags) {
    const unsigned longest = (flags & LiteralTree) != 0 ? 321 : 320;
    BitWriter w = Trees(flags);
    PutLiteral(w, flags, 'q');
    PutCopy(w, flags, 1, longest);  // length code 63, extra byte 255
    return {"", flags, longest + 1, w.Finish(), Repeat({}, longest + 1, 'q')};
}

ItemCase ShortestCopy(std::uint16_t flags) {
    const unsigned shortest = (flags & LiteralTree) != 0 ? 3 : 2;
    BitWriter w = Trees(flags);
    PutLiteral(w, flags, 'q');
    PutCopy(w, flags, 1, shortest);  // length code 0
    PutLiteral(w, flags, 'r');
    std::vector<std::uint8_t> expected = Repeat(Bytes("q"), shortest, 'q');
    expected.push_back('r');
    return {"", flags, shortest + 2, w.Finish(), expected};
}

ItemCase Truncated(std::uint16_t flags) {
    BitWriter w = Trees(flags);
    // Eight literals end the data before the size: nothing more is written.
    for (char c : std::string("abcdefgh")) PutLiteral(w, flags, static_cast<std::uint8_t>(c));
    return {"", flags, 13, w.Finish(), Bytes("abcdefgh")};
}

ItemCase ExtraByteMissing(std::uint16_t flags) {
    // The data ends where the extra length byte should be: the copy it cut
    // is not written.
    const unsigned minimum = (flags & LiteralTree) != 0 ? 3 : 2;
    BitWriter w = Trees(flags);
    PutLiteral(w, flags, 'q');
    PutCopy(w, flags, 1, 63 + minimum, false);
    return {"", flags, 63 + minimum, w.Finish(), Bytes("q")};
}

ItemCase Named(const char* name, ItemCase c) {
    c.name = name;
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Explode, ExplodeItems,
    ::testing::Values(Named("CopyAtStart4k", CopyAtStart(0, 1)),
                      Named("CopyAtStart8k", CopyAtStart(6, 8192)),
                      Named("CopyCrossingTheSizeTwoTrees", CopyCrossingTheSize(0)),
                      Named("CopyCrossingTheSizeThreeTrees", CopyCrossingTheSize(LiteralTree)),
                      Named("EmptyEntryTwoTrees", EmptyEntry(0)),
                      Named("EmptyEntryThreeTrees", EmptyEntry(LiteralTree | Window8k)),
                      Named("LongestDistance4k", LongestDistance(0)),
                      Named("LongestDistance8k", LongestDistance(Window8k)),
                      Named("LongestDistance8kThreeTrees", LongestDistance(Window8k | LiteralTree)),
                      Named("Copy320TwoTrees", LongestCopy(0)),
                      Named("Copy321ThreeTrees", LongestCopy(LiteralTree | Window8k)),
                      Named("Copy2TwoTrees", ShortestCopy(0)),
                      Named("Copy3ThreeTrees", ShortestCopy(LiteralTree)),
                      // Data used up before the size: the file holds what was decoded.
                      Named("TruncatedTwoTrees", Truncated(0)),
                      Named("TruncatedTwoTrees8k", Truncated(Window8k)),
                      Named("TruncatedThreeTrees", Truncated(LiteralTree)),
                      Named("ExtraByteMissingTwoTrees", ExtraByteMissing(0)),
                      Named("ExtraByteMissingThreeTrees", ExtraByteMissing(LiteralTree))),
    NameOf<ItemCase>);

// ---- Memory ---------------------------------------------------------------

struct MemoryCase {
    const char* name;
    std::uint16_t flags;
    std::vector<std::uint16_t> sizes;  // the blocks requested, in order
};

class ExplodeMemory : public ::testing::TestWithParam<MemoryCase> {};

// Every block is requested even after one failed, all are given back, and the
// entry is skipped with no CRC warning.
TEST_P(ExplodeMemory, EachMissingBlockSkipsTheEntry) {
    const MemoryCase& c = GetParam();
    for (unsigned failing = 0; failing < c.sizes.size(); ++failing) {
        SCOPED_TRACE("failing block " + std::to_string(failing));
        EntryFixture f;
        BitWriter w = Trees(c.flags);
        PutLiteral(w, c.flags, 'a');
        f.Load(w.Finish(), ImplodedHeader(c.flags, 1, 0x12345678), {0x50, 0x4B});
        Decompressor decompressor{f.context};
        const unsigned before = f.system.allocator.Requests();
        const unsigned heldBefore = f.system.allocator.BlocksHeld();
        std::vector<std::size_t> requested;
        f.host.failAllocation = [&](std::size_t bytes, unsigned request) {
            requested.push_back(bytes);
            return request - before == failing + 1;
        };
        EXPECT_EQ(ExitStatusOf([&] { decompressor.Decompress(CountedString()); }), -1);
        f.system.messages.Flush();
        std::vector<std::size_t> expected;
        for (std::uint16_t size : c.sizes)
            expected.push_back(platform::BlockAllocator::BlockBytes(size));
        EXPECT_EQ(requested, expected);
        EXPECT_EQ(f.system.allocator.BlocksHeld(), heldBefore);
        EXPECT_EQ(f.host.output,
                  "No hay Memoria Suficiente (Explode)!\r\nSalteando OUT.BIN ...\r\n");
        EXPECT_TRUE(f.Output().empty());
        EXPECT_EQ(f.reader.NextByte(), 0x50);  // the data was passed over
    }
}

TEST_P(ExplodeMemory, AllBlocksAreReleasedAfterARun) {
    const MemoryCase& c = GetParam();
    EntryFixture f;
    BitWriter w = Trees(c.flags);
    PutLiteral(w, c.flags, 'a');
    const std::vector<std::uint8_t> expected = Bytes("a");
    f.Load(w.Finish(), ImplodedHeader(c.flags, 1, zipwriter::Crc32(expected)));
    const unsigned heldBefore = f.system.allocator.BlocksHeld();
    Decompressor decompressor{f.context};
    decompressor.Decompress(CountedString());
    EXPECT_EQ(f.system.allocator.Requests() - 2, c.sizes.size());
    EXPECT_EQ(f.system.allocator.BlocksHeld(), heldBefore);
    EXPECT_EQ(f.Output(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Explode, ExplodeMemory,
    ::testing::Values(MemoryCase{"Flags0", 0, {512, 512, 4096, 1024}},
                      MemoryCase{"Flags2", Window8k, {512, 512, 8192, 1024}},
                      MemoryCase{"Flags4", LiteralTree, {512, 512, 2048, 4096, 1024}},
                      MemoryCase{"Flags6", LiteralTree | Window8k, {512, 512, 2048, 8192, 1024}}),
    NameOf<MemoryCase>);

// ---- Round trips through the writer's imploder ----------------------------

std::vector<std::uint8_t> Sample(const std::string& kind, std::size_t size) {
    std::vector<std::uint8_t> data(size);
    std::uint32_t state = 12345;
    auto random = [&] { return static_cast<std::uint8_t>(testing::NextSeed(state) >> 16); };
    const std::string text =
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
        "incididunt ut labore et dolore magna aliqua. ";
    for (std::size_t i = 0; i < size; ++i) {
        if (kind == "text") {
            // Words of the text in a shuffled order, so that copies vary in length.
            data[i] =
                static_cast<std::uint8_t>(text[(i + (i / 97) * (random() % 8)) % text.size()]);
        } else if (kind == "random") {
            data[i] = random();
        } else if (kind == "zeros") {
            data[i] = 0;
        } else {
            // A random block of 5000 bytes repeated: copies from far back.
            state = static_cast<std::uint32_t>(i % 5000) * 2654435761U;
            data[i] = static_cast<std::uint8_t>(state >> 24);
        }
    }
    return data;
}

struct RoundTripCase {
    std::uint16_t flags;
    std::string kind;
    std::size_t size;
};

class ExplodeRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ExplodeRoundTrip, GivesBackTheInput) {
    const RoundTripCase& c = GetParam();
    const std::vector<std::uint8_t> data = Sample(c.kind, c.size);
    const std::vector<std::uint8_t> compressed =
        zipwriter::Implode(data, zipwriter::ImplodeOptions::FromFlags(c.flags));
    EntryFixture f;
    f.Load(compressed, ImplodedHeader(c.flags, static_cast<std::uint32_t>(data.size()),
                                      zipwriter::Crc32(data)));
    Decompressor decompressor{f.context};
    decompressor.Decompress(CountedString());
    EXPECT_EQ(f.Output(), data);
    EXPECT_EQ(f.source.CompressedRemaining(), 0);  // the reader stands on the next header
    EXPECT_EQ(f.host.output.find("ADVERTENCIA"), std::string::npos);
}

std::vector<RoundTripCase> RoundTripCases() {
    std::vector<RoundTripCase> cases;
    for (std::uint16_t flags : {0, 2, 4, 6})
        for (const char* kind : {"text", "random", "zeros", "repeats"})
            for (std::size_t size : {1, 2, 300, 8193, 70000}) cases.push_back({flags, kind, size});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Explode, ExplodeRoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         [](const ::testing::TestParamInfo<RoundTripCase>& tested) {
                             return "Flags" + std::to_string(tested.param.flags) + "_" +
                                    tested.param.kind + "_" + std::to_string(tested.param.size);
                         });

// ---- Whole runs -------------------------------------------------------------

// A sound imploded entry, then one whose length tree is ambiguous: the first
// is extracted and completed, the second ends the program after its status
// line, with exit status 0.
TEST(ExplodeTranscript, AmbiguousTreeEndsTheRunAfterTheStatusLine) {
    const std::vector<std::uint8_t> good = Bytes("abcabcabcabcabcabcabcabc");
    zipwriter::Archive archive;
    BitWriter w = Trees(0);
    for (char c : std::string("abc")) PutLiteral(w, 0, static_cast<std::uint8_t>(c));
    PutCopy(w, 0, 3, 21);
    archive.AddCompressed("GOOD.TXT", good, zipwriter::Method::Implode, w.Finish());
    archive.AddCompressed("BAD.TXT", Bytes("never"), zipwriter::Method::Implode,
                          Join({{0, 0x20}, Six64, Literals}));  // lengths 1, 1, 1
    const std::vector<std::uint8_t> zip = archive.Bytes();
    const std::size_t goodSize = archive.Entries()[0].data.size();
    ASSERT_LT(goodSize, 20U);  // one display per compressed byte

    testing::ProgramRun run = testing::RunPelvoro({"TEST.ZIP"}, [&](platform::FakeHost& host) {
        host.characterDevice = true;
        host.files["TEST.ZIP"] = zip;
    });

    std::string expected = testing::Banner + "PelVorondo: GOOD.TXT ...    ";
    for (std::size_t remaining = goodSize; remaining > 0; --remaining) {
        const int percent =
            100 - static_cast<int>(std::lround(static_cast<double>(remaining) / goodSize * 100.0));
        std::string field = std::to_string(percent);
        expected += std::string(3 - field.size(), ' ') + field + "%";
    }
    expected += " Listo\r\n";
    // 39 compressed bytes, a display every 3: only the first byte shows one
    // before the length tree is found ambiguous.
    expected += "PelVorondo: BAD.TXT ...      0%" + Ambiguous;
    EXPECT_EQ(run.exitStatus, FatalStatus);
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.File("GOOD.TXT"), good);
}

}  // namespace
}  // namespace pelvoro
