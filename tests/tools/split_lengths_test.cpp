// The writer's Shannon-Fano split trees: the lengths a split gives, that they
// always fill the code space within 16 bits, and that entries imploded with
// them decode to their input on both of the decoder's paths, with codes
// longer than the first level of its lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "methods/decode_end.h"
#include "methods/explode.h"
#include "methods/shannon_fano.h"
#include "methods/sliding_window.h"
#include "support/entry_fixture.h"
#include "support/seeded.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro {
namespace {

namespace zw = zipwriter;
using Bytes = std::vector<std::uint8_t>;

struct SplitCase {
    const char* name;
    std::vector<std::uint64_t> counts;
    std::vector<std::uint8_t> lengths;
};

void PrintTo(const SplitCase& c, std::ostream* out) {
    *out << c.name;
}

class SplitLengths : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitLengths, CutWhereTheCountsHalve) {
    EXPECT_EQ(zw::SplitCodeLengths(GetParam().counts), GetParam().lengths);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitLengths,
    ::testing::Values(SplitCase{"OneSymbol", {5}, {1}}, SplitCase{"TwoEqual", {1, 1}, {1, 1}},
                      // 4 | 2 1 1, then 2 | 1 1.
                      SplitCase{"Halving", {4, 2, 1, 1}, {1, 2, 3, 3}},
                      // The order is by count: the same cuts whatever the symbols' order.
                      SplitCase{"ByCountNotBySymbol", {1, 2, 1, 4}, {3, 2, 3, 1}},
                      // No count at all: cut in the middle, a balanced tree.
                      SplitCase{"NoCounts", {0, 0, 0, 0}, {2, 2, 2, 2}},
                      // One symbol takes half; the seven without a count share the rest
                      // (3 | 4, then 1 | 2 and 2 | 2).
                      SplitCase{
                          "OneAndUnused", {10, 0, 0, 0, 0, 0, 0, 0}, {1, 3, 4, 4, 4, 4, 4, 4}},
                      // The cut nearer to half when the first past it is further.
                      SplitCase{"NearerCut", {3, 3, 2}, {1, 2, 2}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SplitLengths, FillTheCodeSpaceWithinSixteenBits) {
    std::vector<std::vector<std::uint64_t>> tables;
    tables.emplace_back(64, 0);
    tables.emplace_back(256, 5);
    std::vector<std::uint64_t> fibonacci(64);  // an unlimited split would go deeper than 16
    fibonacci[0] = fibonacci[1] = 1;
    for (std::size_t i = 2; i < 64; ++i) fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
    tables.push_back(fibonacci);
    std::mt19937 generator(11);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::uint64_t> counts(round % 2 == 0 ? 256 : 64);
        for (auto& count : counts)
            count = generator() % 3 == 0 ? 0 : std::uint64_t{1} << (generator() % 40);
        tables.push_back(counts);
    }
    for (const auto& counts : tables) {
        const std::vector<std::uint8_t> lengths = zw::SplitCodeLengths(counts);
        ASSERT_EQ(lengths.size(), counts.size());
        std::uint64_t space = 0;
        for (const std::uint8_t length : lengths) {
            ASSERT_GE(length, 1);
            ASSERT_LE(length, 16);
            space += std::uint64_t{1} << (16 - length);
        }
        EXPECT_EQ(space, 65536U);
    }
}

// Text with a few bytes of every other value: rare symbols, long codes.
Bytes TextWithRareBytes(std::size_t size) {
    static const std::string words[] = {"split ", "tree ", "code ", "length ", "tail\r\n"};
    Bytes data;
    std::uint32_t state = 5;
    while (data.size() < size) {
        testing::NextSeed(state);
        if ((state >> 24) == 0) {
            data.push_back(static_cast<std::uint8_t>(state >> 8));
        } else {
            const std::string& word = words[(state >> 16) % std::size(words)];
            data.insert(data.end(), word.begin(), word.end());
        }
    }
    data.resize(size);
    return data;
}

// One imploded entry decoded on one path: how it ended, what it wrote, the
// data it left, and the literal tree's first lookup as the entry left it.
struct Exploded {
    DecodeEnd end = DecodeEnd::Done;
    Bytes output;
    std::int32_t remaining = 0;
    bool literalWide = false;
    unsigned literalBits = 0;
};

Exploded ExplodeOn(DecodePath path, const Bytes& compressed, std::uint16_t flags,
                   std::size_t size) {
    testing::EntryFixture f;
    LocalHeader header{};
    header.Method = 6;
    header.GeneralFlags = flags;
    header.UncompressedSize = static_cast<std::uint32_t>(size);
    f.Load(compressed, header);
    SlidingWindow window{f.sink};
    ExplodeDecoder decoder{f.context, window, path};
    Exploded result;
    if (!decoder.AllocateExplode()) {
        ADD_FAILURE() << "no blocks";
        return result;
    }
    result.end = decoder.Explode();
    result.literalWide = decoder.LiteralTree.Wide();
    result.literalBits = decoder.LiteralTree.FirstBits();
    decoder.FreeExplode();
    result.remaining = f.source.CompressedRemaining();
    result.output = f.Output();
    return result;
}

TEST(SplitTrees, ImplodedEntriesDecodeOnBothPathsWithLongCodes) {
    const Bytes input = TextWithRareBytes(100000);
    for (const std::uint16_t flags : {0, 2, 4, 6}) {
        zw::ImplodeOptions options = zw::ImplodeOptions::FromFlags(flags);
        options.lengths = zw::TreeLengths::ShannonFano;
        const Bytes compressed = zw::Implode(input, options);
        // The first description: literals with three trees, else lengths.
        unsigned longest = 0;
        for (std::size_t k = 1; k <= compressed[0] + 1U; ++k)
            longest = std::max(longest, (compressed[k] & 0x0FU) + 1U);
        EXPECT_GT(longest, 9U) << "flags " << flags;
        for (const DecodePath path : {DecodePath::Fast, DecodePath::Reference}) {
            const Exploded exploded = ExplodeOn(path, compressed, flags, input.size());
            EXPECT_EQ(exploded.end, DecodeEnd::Done);
            EXPECT_EQ(exploded.output, input) << "flags " << flags;
        }
    }
}

// Trees fitted to a first block of text alone, used on binary bytes after
// it: the bytes the block lacks share a flat tail of long codes, and most
// literals of the entry take them; fitted to the block's items, or to its
// bytes (those in copies too). The report says so; the entry, long enough
// for the wide lookups, decodes on both paths to its input and takes all its
// data, the literal tree's wide lookup as wide as its longest code, up to
// WideBits.
TEST(SplitTrees, TreesFittedToAFirstBlockGiveLongCodesTheRestUses) {
    Bytes input = TextWithRareBytes(32768);
    std::uint32_t state = 11;
    while (input.size() < 1200000) {
        input.push_back(static_cast<std::uint8_t>(testing::NextSeed(state) >> 16));
    }
    const auto total = [](const auto& counts) {
        std::uint64_t sum = 0;
        for (const auto count : counts) sum += count;
        return sum;
    };
    std::vector<std::array<std::uint32_t, 17>> lengthsSeen;
    for (const bool fromBytes : {false, true}) {
        SCOPED_TRACE(fromBytes ? "fitted to the bytes" : "fitted to the items");
        zw::ImplodeOptions options = zw::ImplodeOptions::FromFlags(6);
        options.lengths = zw::TreeLengths::ShannonFano;
        options.sampleBytes = 32768;
        options.literalsFromBytes = fromBytes;
        zw::TreeReport report;
        options.report = &report;
        const Bytes compressed = zw::Implode(input, options);

        EXPECT_EQ(total(report.literal.symbols), 256U);
        EXPECT_EQ(total(report.length.symbols), 64U);
        EXPECT_EQ(total(report.distance.symbols), 64U);
        std::uint64_t longCodes = 0;
        std::uint64_t longItems = 0;
        unsigned longest = 0;
        for (unsigned length = 1; length <= 16; ++length) {
            if (report.literal.symbols[length] != 0) longest = length;
            if (length < 10) continue;
            longCodes += report.literal.symbols[length];
            longItems += report.literal.items[length];
        }
        EXPECT_GT(longCodes, 128U);
        EXPECT_GT(2 * longItems, total(report.literal.items));  // most literals
        // Past the 12 bits of a lookup that stays in the first-level cache.
        EXPECT_GT(longest, 12U);
        lengthsSeen.push_back(report.literal.symbols);
        const unsigned width = std::min(longest, ShannonFanoTree::WideBits);
        ASSERT_GE(compressed.size(),
                  2U * static_cast<std::size_t>(ShannonFanoTree::WideDataFor(width)));

        for (const DecodePath path : {DecodePath::Fast, DecodePath::Reference}) {
            const Exploded exploded = ExplodeOn(path, compressed, 6, input.size());
            EXPECT_EQ(exploded.end, DecodeEnd::Done);
            EXPECT_EQ(exploded.literalWide, path == DecodePath::Fast);
            if (path == DecodePath::Fast) {
                EXPECT_EQ(exploded.literalBits, width);
            }
            EXPECT_EQ(exploded.remaining, 0);
            EXPECT_EQ(exploded.output, input);
        }
    }
    ASSERT_EQ(lengthsSeen.size(), 2U);
    EXPECT_NE(lengthsSeen[0], lengthsSeen[1]);  // the bytes are not the items
    // Fitted to the whole entry the same input leaves long codes to few items.
    zw::ImplodeOptions options = zw::ImplodeOptions::FromFlags(6);
    options.lengths = zw::TreeLengths::ShannonFano;
    zw::TreeReport fitted;
    options.report = &fitted;
    zw::Implode(input, options);
    std::uint64_t fittedLongItems = 0;
    for (unsigned length = 10; length <= 16; ++length)
        fittedLongItems += fitted.literal.items[length];
    EXPECT_LT(10 * fittedLongItems, total(fitted.literal.items));
}

}  // namespace
}  // namespace pelvoro
