// Compressed data made to hit the decoders' limits: data that ends where a
// count is due, counts too large for their rows, sizes that are negative as
// signed numbers, trees with too many symbols, code widths past what the bit
// reader delivers, prefix chains that run into freed codes. Each entry goes
// through the method dispatch; the program must end the entry or the run as
// stated, and never write more than the entry allows. Under the sanitizers
// this also shows that no table is read or written outside its block.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "methods/dispatch.h"
#include "support/entry_fixture.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro {
namespace {

using Bytes = std::vector<std::uint8_t>;
using zipwriter::BitWriter;

constexpr int Returns = -1;  // the entry ended and the walk would go on
constexpr int Fatal = 2;     // the program ended with its report, status 2

struct HostileCase {
    const char* name;
    std::uint16_t method;
    std::uint16_t flags;
    std::uint32_t uncompressedSize;
    std::function<void(BitWriter&)> write;
    int exitStatus;
    std::uint64_t leastOutput;  // bytes the entry must at least produce
    std::uint64_t mostOutput;   // bytes it may produce at most
    const char* console;        // text the console must show, or empty
};

// Follower sets with the same count for every byte value, each follower the
// value of its slot.
void FollowerSets(BitWriter& w, unsigned count) {
    for (int i = 255; i >= 0; --i) {
        w.Put(count, 6);  // the row's count
        for (unsigned s = 0; s < count; ++s) w.Put(s, 8);
    }
}

// A 64-symbol tree of bit lengths 6: one count byte and four bytes of sixteen.
void FlatTree(BitWriter& w) {
    w.Put(3, 8);
    for (int k = 0; k < 4; ++k) w.Put(0xF5, 8);
}

const HostileCase Cases[] = {
    {"ReduceDataEndsInsideTheFollowerSets", 2, 0, 1000,
     [](BitWriter& w) {
         w.Put(63, 6);  // the count of row 255, then only two of its followers
         w.Put(1, 8);
         w.Put(2, 8);
     },
     Returns, 0, 0, ""},
    {"ReduceCountsAboveTheRowsSlots", 5, 0, 50,
     [](BitWriter& w) {
         FollowerSets(w, 63);
         // Flag 0 and the 6-bit index 63: a slot past the row's 32, which holds
         // nothing of the entry.
         for (int k = 0; k < 60; ++k) w.Put(0, 1).Put(63, 6);
     },
     Returns, 50, 50, ""},
    {"ReduceCopyCrossesTheSize", 2, 0, 3,
     [](BitWriter& w) {
         FollowerSets(w, 0);
         w.Put('a', 8);
         w.Put(144, 8);  // marker
         w.Put(127, 8);  // V: length at its mask, an extra length byte follows
         w.Put(255, 8);  // extra length: 385 bytes in all
         w.Put(0, 8);    // distance 1
     },
     Returns, 3, 3 + 385, ""},
    {"ReduceSizeZero", 3, 0, 0,
     [](BitWriter& w) {
         FollowerSets(w, 0);
         w.Put('a', 8);
     },
     Returns, 0, 0, ""},
    // A size that is negative as a signed count is reached before any item.
    {"ExplodeNegativeSizeWritesNothing", 6, 0, 0x80000000U,
     [](BitWriter& w) {
         FlatTree(w);  // lengths
         FlatTree(w);  // distances
         for (int k = 0; k < 100; ++k) w.Put(1, 1).Put('x', 8);
     },
     Returns, 0, 0, ""},
    {"ExplodeLengthTreeOfSixtyFiveSymbols", 6, 0, 100,
     [](BitWriter& w) {
         w.Put(4, 8);  // five bytes follow: 64 lengths of 6, then one more
         for (int k = 0; k < 4; ++k) w.Put(0xF5, 8);
         w.Put(0x05, 8);
         FlatTree(w);
     },
     Fatal, 0, 0, "Arbol Ambiguo Shannon-Fano encontrado!"},
    // Data that ends before the size writes nothing that is not in it.
    {"ExplodeDataEndsAfterTheTrees", 6, 0, 1000,
     [](BitWriter& w) {
         FlatTree(w);
         FlatTree(w);
     },
     Returns, 0, 0, ""},
    {"ExplodeDataEndsInsideTheFirstDescription", 6, 4, 1000, [](BitWriter& w) { w.Put(200, 8); },
     Returns, 0, 0, ""},

    {"ShrinkWidthPastSixteenBits", 1, 0, testing::UnreachedSize,
     [](BitWriter& w) {
         w.Put(65, 9);
         for (unsigned width = 9; width < 20; ++width) w.Put(256, width).Put(1, width);
         w.Put(66, 20);
         w.Put(0xFFFFF, 20);
     },
     -2, 1, 2 * 8194, ""},
    {"ShrinkChainRunsIntoAFreeCode", 1, 0, testing::UnreachedSize,
     [](BitWriter& w) {
         w.Put(97, 9);
         w.Put(300, 9);  // a free code that is not the next one: 97, 97; 257 learnt
         w.Put(257, 9);  // 97, 97; learns 258 with the free code 300 as prefix
         w.Put(258, 9);  // its chain meets 300, whose prefix is none
         w.Put(65, 9);
     },
     -2, 4, 6 * 8194, ""},
};

class HostileStream : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileStream, EndsWithinItsBounds) {
    const HostileCase& c = GetParam();
    BitWriter writer;
    c.write(writer);
    testing::EntryFixture f;
    LocalHeader header{};
    header.Method = c.method;
    header.GeneralFlags = c.flags;
    header.UncompressedSize = c.uncompressedSize;
    f.Load(writer.Finish(), header);
    Decompressor decompressor(f.context);
    const int status = testing::ExitStatusOf([&] { decompressor.Decompress(CountedString()); });
    // -2: the end is the decoder's choice (the entry ends, or the invalid-code
    // report ends the run); only the bounds hold.
    if (c.exitStatus != -2) {
        EXPECT_EQ(status, c.exitStatus);
    } else {
        EXPECT_TRUE(status == Returns || status == Fatal) << status;
    }
    const std::uint64_t written = f.sink.Written();
    EXPECT_GE(written, c.leastOutput);
    EXPECT_LE(written, c.mostOutput);
    if (*c.console) {
        EXPECT_NE(f.host.output.find(c.console), std::string::npos) << f.host.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, HostileStream, ::testing::ValuesIn(Cases),
                         [](const auto& param) { return std::string(param.param.name); });

// Header sizes of 2^31 and more. A compressed size that large is taken as the
// largest signed count, so the entry's data runs to the end of the archive
// and no further; an uncompressed size that large is negative as a signed
// count, and an imploded entry ends before its first item.
struct ClaimCase {
    const char* name;
    std::uint16_t method;
    std::uint32_t compressedSize;  // the header's claim, 0 for the data's own size
    std::uint32_t uncompressedSize;
    std::uint32_t written;  // exactly
};

// An imploded entry of 96 literals 'x' (the trees and the items fill exactly
// 118 bytes), or a stored one of 70 bytes 'A'; after the data the archive holds
// 50 more bytes 0xFF, which a claim of 2^31 bytes or more takes as the entry's.
constexpr int ImplodedLiterals = 96;
Bytes ClaimData(std::uint16_t method) {
    if (method == 0) return Bytes(70, 'A');
    BitWriter w;
    FlatTree(w);  // lengths
    FlatTree(w);  // distances
    for (int k = 0; k < ImplodedLiterals; ++k) w.Put(1, 1).Put('x', 8);
    return w.Finish();
}
const Bytes ArchiveAfterTheData(50, 0xFF);

const ClaimCase Claims[] = {
    {"StoredLargestSignedSize", 0, 0x7FFFFFFFU, 0x7FFFFFFFU, 70 + 50},
    {"Stored2To31", 0, 0x80000000U, 0x80000000U, 70 + 50},
    {"StoredAllOnes", 0, 0xFFFFFFFFU, 0xFFFFFFFFU, 70 + 50},
    {"ImplodedLargestSignedSize", 6, 0, 0x7FFFFFFFU, ImplodedLiterals},
    {"Imploded2To31", 6, 0, 0x80000000U, 0},
    {"ImplodedAllOnes", 6, 0, 0xFFFFFFFFU, 0},
    {"ImplodedBothSizes2To31", 6, 0x80000000U, 0x80000000U, 0},
    // The items run on into the bytes 0xFF: their 400 bits are 44 literals
    // 0xFF of 9 bits, and 4 bits that end the data inside a literal, which is
    // not written.
    {"ImplodedCompressed2To31", 6, 0x80000000U, 0x7FFFFFFFU, ImplodedLiterals + 44},
};

class HugeSizeClaim : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(HugeSizeClaim, WritesExactlyWhatTheRuleGives) {
    const ClaimCase& c = GetParam();
    const Bytes data = ClaimData(c.method);
    testing::EntryFixture f;
    LocalHeader header{};
    header.Method = c.method;
    header.UncompressedSize = c.uncompressedSize;
    f.Load(data, header, ArchiveAfterTheData);
    if (c.compressedSize != 0) f.reader.header.CompressedSize = c.compressedSize;
    Decompressor decompressor(f.context);
    EXPECT_EQ(testing::ExitStatusOf([&] { decompressor.Decompress(CountedString()); }), Returns);
    EXPECT_EQ(f.sink.Written(), c.written);
    Bytes expected;
    if (c.method == 0) {
        expected = data;
        expected.insert(expected.end(), ArchiveAfterTheData.begin(), ArchiveAfterTheData.end());
    } else if (c.written != 0) {
        expected.assign(ImplodedLiterals, 'x');
        expected.resize(c.written, 0xFF);
    }
    EXPECT_EQ(f.Output(), expected);
}

INSTANTIATE_TEST_SUITE_P(Limits, HugeSizeClaim, ::testing::ValuesIn(Claims),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace pelvoro
