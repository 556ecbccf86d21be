// The table lookup of Shannon-Fano codes against the one-bit walk, its
// reference: on sound and damaged imploded data both must leave the same
// outcome, compared whole: the same bytes written at the same moments, the
// same console text, the same use of the budget and the same end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "methods/dispatch.h"
#include "methods/explode.h"
#include "methods/sliding_window.h"
#include "support/damage.h"
#include "support/decoder_traits.h"
#include "support/differential.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro {
namespace {

using Bytes = std::vector<std::uint8_t>;

// diskSpace: the bytes the output may take before a write fails, -1 for no limit.
testing::DecodeOutcome RunExplode(const Bytes& compressed, std::uint16_t flags, std::uint32_t size,
                                  bool useLookup, long diskSpace = -1) {
    return testing::RunExplode(compressed, flags, size,
                               useLookup ? DecodePath::Fast : DecodePath::Reference,
                               diskSpace >= 0 ? testing::DiskSpace(diskSpace) : nullptr);
}

void ExpectSameOutcome(const Bytes& compressed, std::uint16_t flags, std::uint32_t size,
                       const std::string& what, long diskSpace = -1) {
    const testing::DecodeOutcome walk = RunExplode(compressed, flags, size, false, diskSpace);
    const testing::DecodeOutcome lookup = RunExplode(compressed, flags, size, true, diskSpace);
    EXPECT_EQ(testing::Differences(lookup, walk), "") << what;
}

Bytes MixedInput(std::size_t size, std::uint32_t seed) {
    return testing::MixedImplodeInput(size, seed);
}

class ExplodeLookupTest : public ::testing::TestWithParam<std::uint16_t> {};

// (Sound, damaged and random data: tests/methods/fast_path_test.cpp.)

// A write that fails on a full disk ends the program at an output flush,
// which may fall inside a stretch the lookups decode from the register: both
// must have taken the same compressed bytes and written the same output.
TEST_P(ExplodeLookupTest, AFullDiskEndsAsTheWalkEndsIt) {
    const std::uint16_t flags = GetParam();
    std::uint32_t seed = 31U + flags;
    // Mostly copies, and mostly literals, so that flushes come within both.
    for (const Bytes& data : {MixedInput(70000, 29), testing::Noise(70000, seed)}) {
        const Bytes compressed = zipwriter::Compress(data, zipwriter::Method::Implode, flags);
        for (long diskSpace : {0L, 100L, 8192L, 3L * 8192L + 5000L, 60000L}) {
            const std::string what = "disk " + std::to_string(diskSpace);
            const testing::DecodeOutcome lookup =
                RunExplode(compressed, flags, 70000, true, diskSpace);
            EXPECT_EQ(lookup.exitStatus, platform::status::DiskFull) << what;
            EXPECT_TRUE(lookup.console.ends_with("%Disco LLeno\r\n")) << what;
            EXPECT_EQ(lookup.output.size(), static_cast<std::size_t>(diskSpace)) << what;
            ExpectSameOutcome(compressed, flags, 70000, what, diskSpace);
        }
    }
}

// A tree description for these bit lengths, one per symbol in order: the
// count byte, then runs of one length, at most 16 symbols each.
Bytes Describe(const std::vector<std::uint8_t>& lengths) {
    Bytes bytes;
    for (std::size_t i = 0; i < lengths.size();) {
        std::size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == lengths[i] && run < 16) ++run;
        bytes.push_back(static_cast<std::uint8_t>((run - 1) << 4 | (lengths[i] - 1U)));
        i += run;
    }
    bytes.insert(bytes.begin(), static_cast<std::uint8_t>(bytes.size() - 1));
    return bytes;
}

// Trees of equal codes: 256 literals of 8 bits (with a literal tree), then
// lengths and distances of 6 bits each, symbol s coded as 63 - s.
void PutUniformTrees(zipwriter::BitWriter& w, bool literalTree) {
    if (literalTree)
        for (std::uint8_t b : Describe(std::vector<std::uint8_t>(256, 8))) w.Put(b, 8);
    for (int tree = 0; tree < 2; ++tree)
        for (std::uint8_t b : Describe(std::vector<std::uint8_t>(64, 6))) w.Put(b, 8);
}

// The bit lengths of a complete prefix code of count symbols whose longest
// code is deepest bits (count > deepest): a chain 1, 2, ..., deepest, deepest,
// its shortest leaves split further until there are count.
std::vector<std::uint8_t> ChainLengths(unsigned count, unsigned deepest) {
    std::vector<std::uint8_t> lengths;
    for (unsigned d = 1; d <= deepest; ++d) lengths.push_back(static_cast<std::uint8_t>(d));
    lengths.push_back(static_cast<std::uint8_t>(deepest));
    while (lengths.size() < count) {
        auto shortest = std::min_element(lengths.begin(), lengths.end());
        if (*shortest >= deepest) break;
        ++*shortest;
        lengths.push_back(*shortest);
    }
    return lengths;
}

// A random prefix code of up to count symbols and codes of up to 16 bits:
// leaves split at random, the last one split again half of the time (long
// chains, so second-level tables of every width); shuffled over the symbols.
// With drop, one leaf is left out, leaving empty words in the tree.
std::vector<std::uint8_t> RandomLengths(unsigned count, std::uint32_t& seed, bool drop) {
    const auto next = [&seed] { return testing::NextSeed(seed) >> 8; };
    std::vector<std::uint8_t> lengths{1, 1};
    std::size_t last = 0;
    while (lengths.size() < count) {
        std::size_t pick = next() % 2 == 0 ? last : next() % lengths.size();
        if (lengths[pick] >= 16) pick = next() % lengths.size();
        if (lengths[pick] >= 16) continue;
        ++lengths[pick];
        lengths.push_back(lengths[pick]);
        last = next() % 2 == 0 ? pick : lengths.size() - 1;
    }
    for (std::size_t i = lengths.size() - 1; i > 0; --i)
        std::swap(lengths[i], lengths[next() % (i + 1)]);
    if (drop) lengths.erase(lengths.begin() + static_cast<std::ptrdiff_t>(next() % lengths.size()));
    return lengths;
}

// Trees with codes longer than the first level of the lookup, followed by
// noise: every code length up to 16 bits in each tree, then random trees
// (complete or with empty words), decoded as the walk decodes them.
TEST_P(ExplodeLookupTest, LongCodesDecodeAsTheWalkDecodesThem) {
    const std::uint16_t flags = GetParam();
    const bool literalTree = (flags & 4U) != 0;
    std::uint32_t seed = 123U + flags;
    const auto stream = [&](const std::vector<std::uint8_t>& literals,
                            const std::vector<std::uint8_t>& lengths,
                            const std::vector<std::uint8_t>& distances) {
        Bytes data;
        if (literalTree) data = Describe(literals);
        for (const auto& tree : {lengths, distances}) {
            const Bytes described = Describe(tree);
            data.insert(data.end(), described.begin(), described.end());
        }
        const Bytes noise = testing::Noise(4000, seed);
        data.insert(data.end(), noise.begin(), noise.end());
        return data;
    };
    const std::vector<std::uint8_t> plain64(64, 6);
    const std::vector<std::uint8_t> plain256(256, 8);
    for (unsigned deepest = 1; deepest <= 16; ++deepest) {
        const std::string what = "deepest " + std::to_string(deepest);
        if (literalTree)
            ExpectSameOutcome(stream(ChainLengths(256, deepest), plain64, plain64), flags, 6000,
                              "literals, " + what);
        if (deepest < 16) {
            ExpectSameOutcome(stream(plain256, ChainLengths(64, deepest), plain64), flags, 6000,
                              "lengths, " + what);
            ExpectSameOutcome(stream(plain256, plain64, ChainLengths(64, deepest)), flags, 6000,
                              "distances, " + what);
        }
    }
    for (int trial = 0; trial < 60; ++trial) {
        const bool drop = trial % 3 == 2;
        ExpectSameOutcome(stream(RandomLengths(256, seed, drop), RandomLengths(64, seed, drop),
                                 RandomLengths(64, seed, drop)),
                          flags, 6000, "trial " + std::to_string(trial));
    }
}

// Literals that follow each other, which the fast path may take two at a
// time: every size up to 40 and sizes around the ends of the output buffer,
// where a second literal must be neither written past the entry's size nor
// past the buffer's end before its flush. Literals alone must come out
// exactly; with a copy of 2 or 3 bytes after every fifth literal as the
// walk decodes them.
TEST_P(ExplodeLookupTest, LiteralsInARowStopAtTheSizeAndAtTheBuffersEnd) {
    const std::uint16_t flags = GetParam();
    const bool literalTree = (flags & 4U) != 0;
    const unsigned lowBits = (flags & 2U) != 0 ? 7 : 6;
    for (const bool withCopies : {false, true}) {
        zipwriter::BitWriter w;
        PutUniformTrees(w, literalTree);
        Bytes literals;
        std::uint32_t seed = 41;
        for (int item = 0; item < 17000; ++item) {
            if (withCopies && item % 6 == 5) {
                w.Put(0, 1);           // a copy
                w.Put(0, lowBits);     // from 1 byte back
                w.PutMsbFirst(63, 6);  // distance symbol 0
                w.PutMsbFirst(63, 6);  // length symbol 0: the shortest copy
                continue;
            }
            testing::NextSeed(seed);
            const auto byte = static_cast<std::uint8_t>(seed >> 24);
            literals.push_back(byte);
            w.Put(1, 1);  // a literal
            if (literalTree) {
                w.PutMsbFirst(255U - byte, 8);  // 256 codes of 8 bits: the complement
            } else {
                w.Put(byte, 8);
            }
        }
        const Bytes compressed = w.Finish();
        std::vector<std::uint32_t> sizes;
        for (std::uint32_t size = 1; size <= 40; ++size) sizes.push_back(size);
        for (std::uint32_t size : {8190U, 8191U, 8192U, 8193U, 8194U, 16383U, 16384U, 16385U})
            sizes.push_back(size);
        for (std::uint32_t size : sizes) {
            const std::string what =
                (withCopies ? "with copies, size " : "size ") + std::to_string(size);
            if (!withCopies) {
                const testing::DecodeOutcome lookup = RunExplode(compressed, flags, size, true);
                EXPECT_EQ(lookup.output, Bytes(literals.begin(), literals.begin() + size)) << what;
            }
            ExpectSameOutcome(compressed, flags, size, what);
        }
    }
}

// Copies that end at, cross or start across the end of the window, with
// sources behind and across it, overlapping their own output or not, short
// and long: each placed k bytes short of the window's end, the place brought
// there by long copies from one byte back. The bytes must be the window's
// (checked against a model) and the walk's.
TEST_P(ExplodeLookupTest, CopiesAtTheWindowsEndDecodeAsTheWalkDecodesThem) {
    const std::uint16_t flags = GetParam();
    const bool literalTree = (flags & 4U) != 0;
    const unsigned lowBits = (flags & 2U) != 0 ? 7 : 6;
    const unsigned windowSize = (flags & 2U) != 0 ? 8192 : 4096;
    const unsigned minMatch = literalTree ? 3 : 2;
    zipwriter::BitWriter w;
    PutUniformTrees(w, literalTree);
    Bytes model;
    const auto literal = [&](std::uint8_t byte) {
        w.Put(1, 1);
        if (literalTree) {
            w.PutMsbFirst(255U - byte, 8);
        } else {
            w.Put(byte, 8);
        }
        model.push_back(byte);
    };
    const auto copy = [&](unsigned distance, unsigned length) {
        w.Put(0, 1);
        w.Put((distance - 1U) & ((1U << lowBits) - 1U), lowBits);
        w.PutMsbFirst(63U - ((distance - 1U) >> lowBits), 6);
        const unsigned symbol = std::min(length - minMatch, 63U);
        w.PutMsbFirst(63U - symbol, 6);
        if (symbol == 63) w.Put(length - minMatch - 63U, 8);
        for (unsigned i = 0; i < length; ++i)
            model.push_back(model.size() >= distance ? model[model.size() - distance] : 0);
    };
    const unsigned longest = 63 + 255 + minMatch;
    for (int i = 0; i < 50; ++i) literal(static_cast<std::uint8_t>(i * 37 + 11));
    std::uint32_t seed = 3;
    for (unsigned k : {0U, 1U, 3U, 7U, 8U, 9U, 15U, 16U, 17U, 30U}) {
        for (unsigned distance : {1U, 3U, 8U, 16U, 17U, windowSize - 1U, windowSize}) {
            for (unsigned length : {minMatch, 9U, 17U, 40U, longest}) {
                unsigned advance = (windowSize - k - model.size() % windowSize) % windowSize;
                for (; advance >= minMatch; advance -= std::min(advance, longest))
                    copy(1, std::min(advance, longest));
                for (; advance > 0; --advance) {
                    testing::NextSeed(seed);
                    literal(static_cast<std::uint8_t>(seed >> 24));
                }
                copy(distance, length);
                literal(static_cast<std::uint8_t>(k + distance + length));
            }
        }
    }
    const Bytes compressed = w.Finish();
    const auto size = static_cast<std::uint32_t>(model.size());
    const testing::DecodeOutcome lookup = RunExplode(compressed, flags, size, true);
    EXPECT_EQ(lookup.output, model);
    ExpectSameOutcome(compressed, flags, size, "copies at the window's end");
}

INSTANTIATE_TEST_SUITE_P(EveryVariant, ExplodeLookupTest, ::testing::Values(0, 2, 4, 6));

}  // namespace
}  // namespace pelvoro
