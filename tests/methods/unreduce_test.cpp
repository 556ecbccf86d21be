#include "methods/unreduce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "methods/dispatch.h"
#include "methods/sliding_window.h"
#include "support/entry_fixture.h"
#include "support/seeded.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro {
namespace {

using zipwriter::BitWriter;
using Bytes = std::vector<std::uint8_t>;
using FollowerRows = std::map<std::uint8_t, Bytes>;

constexpr std::uint8_t Marker = 144;

// The follower sets as they lead the data: for byte values 255 down to 0 a
// 6-bit count and that many 8-bit followers. Rows not named have count 0.
void PutFollowerSets(BitWriter& w, const FollowerRows& rows = {}) {
    for (int i = 255; i >= 0; --i) {
        auto row = rows.find(static_cast<std::uint8_t>(i));
        if (row == rows.end()) {
            w.Put(0, 6);  // no followers
            continue;
        }
        w.Put(static_cast<std::uint32_t>(row->second.size()), 6);  // count
        for (std::uint8_t follower : row->second) w.Put(follower, 8);
    }
}

// Bytes that are neither 0 nor the marker, so that literals pass the expander
// unchanged and copies from the cleared window stand out; scrambled, so that
// a copy from the wrong distance does not find the same bytes.
std::uint8_t HistoryByte(std::uint32_t n) {
    return static_cast<std::uint8_t>(((n * 2654435761U) >> 24) % 140 + 1);
}

constexpr std::uint8_t TrailingByte = 0xA5;

struct Decoded {
    Bytes output;
    std::uint32_t bytesWritten = 0;
    std::uint8_t expanderState = 0;
};

// Runs allocate, UnReduce and free on one entry, checking the block
// bookkeeping on the way; the data is followed by bytes that must stay unread.
Decoded RunUnReduce(const Bytes& compressed, std::uint16_t method, std::uint32_t size) {
    testing::EntryFixture f;
    LocalHeader header;
    header.Method = method;
    header.UncompressedSize = size;
    f.Load(compressed, header, Bytes(16, TrailingByte));
    const unsigned heldBefore = f.system.allocator.BlocksHeld();
    SlidingWindow window{f.sink};
    UnReduceDecoder decoder{f.context, window};
    Decoded result;
    EXPECT_TRUE(decoder.AllocateUnReduce());
    EXPECT_EQ(window.WindowSize(), 4096);
    decoder.UnReduce();
    // UnReduce gives the follower table back itself; the window stays.
    EXPECT_EQ(decoder.FollowerTable(), nullptr);
    EXPECT_NE(window.WindowBuffer(), nullptr);
    decoder.FreeUnReduce();
    EXPECT_EQ(window.WindowBuffer(), nullptr);
    EXPECT_EQ(f.system.allocator.BlocksHeld(), heldBefore);
    result.bytesWritten = f.sink.Written();
    result.expanderState = decoder.ExpanderState();
    result.output = f.Output();
    return result;
}

// A decoder that ends holding its follower table (a full disk leaves the
// method before FreeUnReduce) gives it back itself; the window's block is
// the window's, given back when the window ends.
TEST(UnReduce, ADecoderThatEndsGivesItsFollowerTableBack) {
    testing::EntryFixture f;
    LocalHeader header;
    header.Method = 2;
    f.Load(Bytes(40, 0), header);
    const unsigned heldBefore = f.system.allocator.BlocksHeld();
    {
        SlidingWindow window{f.sink};
        {
            UnReduceDecoder decoder{f.context, window};
            ASSERT_TRUE(decoder.AllocateUnReduce());
            EXPECT_EQ(f.system.allocator.BlocksHeld(), heldBefore + 2U);
        }
        EXPECT_EQ(f.system.allocator.BlocksHeld(), heldBefore + 1U);
        EXPECT_NE(window.WindowBuffer(), nullptr);
    }
    EXPECT_EQ(f.system.allocator.BlocksHeld(), heldBefore);
}

TEST(BitsForCount, FollowsTheCountRanges) {
    struct {
        std::uint8_t first, last, bits;
    } const ranges[] = {{1, 2, 1}, {3, 4, 2}, {5, 8, 3}, {9, 16, 4}, {17, 32, 5}, {33, 255, 6}};
    for (const auto& range : ranges) {
        for (unsigned count = range.first; count <= range.last; ++count) {
            EXPECT_EQ(UnReduceDecoder::BitsForCount(static_cast<std::uint8_t>(count)), range.bits)
                << "count " << count;
        }
    }
}

// ---- Hand-built streams: the format's edge cases and the implementer's choices

struct StreamCase {
    std::string name;
    std::uint16_t method;
    std::uint32_t size;
    std::function<void(BitWriter&)> build;
    Bytes expected;
};

std::ostream& operator<<(std::ostream& out, const StreamCase& c) {
    return out << c.name;
}

class StreamTable : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamTable, DecodesToTheExpectedBytes) {
    const StreamCase& c = GetParam();
    BitWriter w;
    c.build(w);
    Decoded decoded = RunUnReduce(w.Finish(), c.method, c.size);
    EXPECT_EQ(decoded.output, c.expected);
    EXPECT_EQ(decoded.bytesWritten, c.expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    FormatEdgeCases, StreamTable,
    ::testing::Values(
        // With every count 0 each coded byte is a plain 8 bits, without a flag.
        StreamCase{"AllCountsZero",
                   2,
                   3,
                   [](BitWriter& w) {
                       PutFollowerSets(w);  // 192 bytes of zero bits
                       w.Put('H', 8);
                       w.Put('I', 8);
                       w.Put('!', 8);
                   },
                   {'H', 'I', '!'}},
        // A flag of 1 is followed by a plain byte even when the row has followers.
        StreamCase{"FlagOneIsAPlainByte",
                   3,
                   2,
                   [](BitWriter& w) {
                       PutFollowerSets(w, {{0, {'x'}}, {'Q', {'x'}}});
                       w.Put(1, 1);    // flag: plain byte
                       w.Put('Q', 8);  // the byte
                       w.Put(1, 1);    // flag: plain byte
                       w.Put('R', 8);  // the byte
                   },
                   {'Q', 'R'}},
        // Marker, 0 is the byte 144 itself.
        StreamCase{"MarkerZeroWrites144",
                   2,
                   3,
                   [](BitWriter& w) {
                       PutFollowerSets(w);
                       w.Put('A', 8);
                       w.Put(Marker, 8);  // marker
                       w.Put(0, 8);       // a literal 144
                       w.Put('B', 8);
                   },
                   {'A', Marker, 'B'}},
        // After 144, 0 the next byte is coded with the set of 0, not of 144.
        StreamCase{"FollowerSetAfterMarkerZeroIsThatOfZero",
                   2,
                   2,
                   [](BitWriter& w) {
                       PutFollowerSets(w, {{0, {'Q'}}, {Marker, {'R'}}});
                       w.Put(1, 1);       // flag: plain byte (row 0)
                       w.Put(Marker, 8);  // marker
                       w.Put(1, 1);       // flag: plain byte (row 144)
                       w.Put(0, 8);       // a literal 144
                       w.Put(0, 1);       // flag: index (row 0)
                       w.Put(0, 1);       // slot 0 of row 0
                   },
                   {Marker, 'Q'}},
        // After a copy the next byte is coded with the set of the distance
        // byte, not of the last byte the copy wrote ('A').
        StreamCase{"FollowerSetAfterCopyIsThatOfTheDistanceByte",
                   2,
                   8,
                   [](BitWriter& w) {
                       PutFollowerSets(w, {{'A', {'N'}}, {'B', {'N'}}, {1, {'Y'}}});
                       w.Put('A', 8);     // row 0 is empty: plain byte
                       w.Put(1, 1);       // flag: plain byte (row 'A')
                       w.Put('B', 8);     //
                       w.Put(1, 1);       // flag: plain byte (row 'B')
                       w.Put(Marker, 8);  // marker
                       w.Put(2, 8);       // V: length 2, so 5 bytes
                       w.Put(1, 8);       // distance byte: distance 2
                       w.Put(0, 1);       // flag: index (row 1)
                       w.Put(0, 1);       // slot 0 of row 1
                   },
                   {'A', 'B', 'A', 'B', 'A', 'B', 'A', 'Y'}},
        // Every source position before the entry's first byte gives 0.
        StreamCase{"CopyAtTheStartWritesZeros",
                   2,
                   6,
                   [](BitWriter& w) {
                       PutFollowerSets(w);
                       w.Put(Marker, 8);  // marker
                       w.Put(2, 8);       // V: length 2, so 5 bytes
                       w.Put(9, 8);       // distance 10
                       w.Put('A', 8);
                   },
                   {0, 0, 0, 0, 0, 'A'}},
        StreamCase{"CopyReachingPartlyBeforeTheStart",
                   5,
                   6,
                   [](BitWriter& w) {
                       PutFollowerSets(w);
                       w.Put('A', 8);
                       w.Put('B', 8);
                       w.Put(Marker, 8);  // marker
                       w.Put(1, 8);       // V: length 1, so 4 bytes
                       w.Put(3, 8);       // distance 4
                   },
                   {'A', 'B', 0, 0, 'A', 'B'}},
        // The size is reached by the last copy; what follows in the data is
        // never decoded.
        StreamCase{"SizeReachedByTheLastCopy",
                   2,
                   5,
                   [](BitWriter& w) {
                       PutFollowerSets(w);
                       w.Put('A', 8);
                       w.Put(Marker, 8);  // marker
                       w.Put(1, 8);       // V: length 1, so 4 bytes
                       w.Put(0, 8);       // distance 1
                       w.Put(0x7, 3);     // high bits left in the last byte
                       w.Put('Z', 8);     // a further byte that must not appear
                   },
                   {'A', 'A', 'A', 'A', 'A'}}),
    [](const auto& testInfo) { return testInfo.param.name; });

INSTANTIATE_TEST_SUITE_P(
    ImplementersChoices, StreamTable,
    ::testing::Values(
        // Size 0: the follower sets are read, then nothing is decoded.
        StreamCase{"SizeZeroDecodesNothing",
                   2,
                   0,
                   [](BitWriter& w) {
                       PutFollowerSets(w);
                       w.Put('A', 8);  // would be a coded byte
                   },
                   {}},
        StreamCase{"SizeZeroWithoutData", 5, 0, [](BitWriter&) {}, {}},
        // A copy that would carry the output past the size is cut there.
        StreamCase{"CopyOvershootIsCutAtTheSize",
                   2,
                   6,
                   [](BitWriter& w) {
                       PutFollowerSets(w);
                       w.Put('A', 8);
                       w.Put(Marker, 8);  // marker
                       w.Put(5, 8);       // V: length 5, so 8 bytes
                       w.Put(0, 8);       // distance 1
                       w.Put('B', 8);     // never reached
                   },
                   {'A', 'A', 'A', 'A', 'A', 'A'}},
        StreamCase{"LongCopyOvershootIsCutAtTheSize", 5, 10,
                   [](BitWriter& w) {
                       PutFollowerSets(w);
                       w.Put('A', 8);
                       w.Put(Marker, 8);  // marker
                       w.Put(0x0F, 8);    // V: length at the mask, an extra byte follows
                       w.Put(255, 8);     // extra length: 273 bytes in all
                       w.Put(0, 8);       // distance 1
                   },
                   Bytes(10, 'A')},
        // The data ends inside the follower sets: nothing is decoded, and the
        // end is never taken as a count (which would then write bytes 0xFF).
        StreamCase{"DataEndsInTheCounts",
                   2,
                   4,
                   [](BitWriter& w) {
                       for (int i = 0; i < 100; ++i) w.Put(0, 8);  // 133 counts and 2 bits
                   },
                   {}},
        StreamCase{"DataEndsInAFollowerList",
                   2,
                   3,
                   [](BitWriter& w) {
                       w.Put(5, 6);  // row 255: five followers
                       w.Put(1, 8);  // only two of them
                       w.Put(2, 8);
                   },
                   {}},
        // The data ends between coded bytes: what was decoded stays, and no
        // byte 0xFF stands in for the missing ones.
        StreamCase{"DataEndsBeforeTheSize",
                   3,
                   100,
                   [](BitWriter& w) {
                       PutFollowerSets(w);
                       w.Put('A', 8);
                       w.Put('B', 8);
                       w.Put('C', 8);
                   },
                   {'A', 'B', 'C'}},
        // Two-bit codes (flag 0, slot 0): the padding of the last byte decodes
        // as one more, and the end comes inside the code after it.
        StreamCase{"DataEndsInsideACode",
                   4,
                   10,
                   [](BitWriter& w) {
                       PutFollowerSets(w, {{0, {'A'}}, {'A', {'A'}}});
                       for (int i = 0; i < 3; ++i) {
                           w.Put(0, 1);  // flag: index
                           w.Put(0, 1);  // slot 0
                       }
                   },
                   {'A', 'A', 'A', 'A'}},
        // The data ends right after a marker: the entry simply stops.
        StreamCase{"DataEndsAfterAMarker",
                   2,
                   5,
                   [](BitWriter& w) {
                       PutFollowerSets(w);
                       w.Put('A', 8);
                       w.Put(Marker, 8);  // marker, and nothing after it
                   },
                   {'A'}},
        // An index at or past the row's count selects no follower: byte 0.
        StreamCase{"IndexAtTheCountYieldsZero",
                   2,
                   2,
                   [](BitWriter& w) {
                       PutFollowerSets(w, {{0, {7, 8, 9}}});
                       w.Put(0, 1);  // flag: index (row 0)
                       w.Put(3, 2);  // slot 3: past the count
                       w.Put(0, 1);  // flag: index (row 0 again, previous byte 0)
                       w.Put(1, 2);  // slot 1
                   },
                   {0, 8}},
        // A count above 32: all its followers are read (so the counts after it
        // stay in step), the first 32 are kept, its index has 6 bits, and a
        // slot past 31 yields 0.
        StreamCase{"CountAbove32",
                   2,
                   6,
                   [](BitWriter& w) {
                       Bytes row1(40);
                       for (std::size_t k = 0; k < row1.size(); ++k)
                           row1[k] = static_cast<std::uint8_t>(50 + k);
                       row1[31] = 1;
                       PutFollowerSets(w, {{1, row1}, {0, {1}}});
                       w.Put(0, 1);    // flag: index (row 0)
                       w.Put(0, 1);    // slot 0: byte 1
                       w.Put(0, 1);    // flag: index (row 1)
                       w.Put(31, 6);   // slot 31: byte 1
                       w.Put(0, 1);    // flag: index (row 1)
                       w.Put(35, 6);   // slot 35: read but not kept, byte 0
                       w.Put(0, 1);    // flag: index (row 0)
                       w.Put(0, 1);    // slot 0: byte 1
                       w.Put(0, 1);    // flag: index (row 1)
                       w.Put(50, 6);   // slot 50: past the count, byte 0
                       w.Put(1, 1);    // flag: plain byte (row 0)
                       w.Put('Z', 8);  //
                   },
                   {1, 1, 0, 1, 0, 'Z'}},
        // Count 63 in the last row of the table: the 6-bit index reaches 63,
        // and nothing past the table is read or written.
        StreamCase{"Count63InTheLastRow",
                   5,
                   5,
                   [](BitWriter& w) {
                       Bytes row255(63, 7);
                       row255[0] = 255;
                       PutFollowerSets(w, {{255, row255}, {0, {255}}});
                       w.Put(0, 1);    // flag: index (row 0)
                       w.Put(0, 1);    // slot 0: byte 255
                       w.Put(0, 1);    // flag: index (row 255)
                       w.Put(63, 6);   // slot 63: byte 0
                       w.Put(0, 1);    // flag: index (row 0)
                       w.Put(0, 1);    // slot 0: byte 255
                       w.Put(0, 1);    // flag: index (row 255)
                       w.Put(0, 6);    // slot 0: byte 255
                       w.Put(1, 1);    // flag: plain byte (row 255)
                       w.Put('Z', 8);  //
                   },
                   {255, 0, 255, 255, 'Z'}}),
    [](const auto& testInfo) { return testInfo.param.name; });

// ---- Index widths: the index after a 0 flag takes BitsForCount(count) bits

struct WidthCase {
    std::uint8_t count;
    unsigned bits;
};

class IndexWidthTable : public ::testing::TestWithParam<WidthCase> {};

TEST_P(IndexWidthTable, ReadsTheLastSlotWithTheCountsWidth) {
    const WidthCase c = GetParam();
    // Row 0 holds 100, 101, ...; their own rows are empty, so the byte after
    // the index is a plain 8 bits and shows whether the index took its width.
    Bytes row0(c.count);
    for (std::size_t k = 0; k < row0.size(); ++k) row0[k] = static_cast<std::uint8_t>(100 + k);
    BitWriter w;
    PutFollowerSets(w, {{0, row0}});
    w.Put(0, 1);                  // flag: index
    w.Put(c.count - 1U, c.bits);  // the last slot
    w.Put('Z', 8);                // plain byte (empty row)
    Decoded decoded = RunUnReduce(w.Finish(), 2, 2);
    EXPECT_EQ(decoded.output, (Bytes{static_cast<std::uint8_t>(100 + c.count - 1), 'Z'}));
}

INSTANTIATE_TEST_SUITE_P(Counts, IndexWidthTable,
                         ::testing::Values(WidthCase{1, 1}, WidthCase{2, 1}, WidthCase{3, 2},
                                           WidthCase{4, 2}, WidthCase{5, 3}, WidthCase{8, 3},
                                           WidthCase{9, 4}, WidthCase{16, 4}, WidthCase{17, 5},
                                           WidthCase{32, 5}),
                         [](const auto& testInfo) {
                             return "Count" + std::to_string(testInfo.param.count);
                         });

// ---- Copies by factor: length mask, extra length byte, distance formula

struct CopyCase {
    std::string name;
    std::uint16_t method;
    std::uint8_t markerValue;  // V
    std::optional<std::uint8_t> extraLength;
    std::uint8_t distanceByte;
    std::uint16_t written;  // copy length + 3
    std::uint16_t distance;
};

std::ostream& operator<<(std::ostream& out, const CopyCase& c) {
    return out << c.name;
}

class CopyTable : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyTable, CopiesLengthBytesFromDistanceBack) {
    const CopyCase& c = GetParam();
    constexpr std::uint32_t history = 4200;  // more than the window
    BitWriter w;
    PutFollowerSets(w);
    Bytes expected;
    for (std::uint32_t n = 0; n < history; ++n) {
        w.Put(HistoryByte(n), 8);
        expected.push_back(HistoryByte(n));
    }
    w.Put(Marker, 8);                             // marker
    w.Put(c.markerValue, 8);                      // V
    if (c.extraLength) w.Put(*c.extraLength, 8);  // extra length
    w.Put(c.distanceByte, 8);                     // low byte of the distance
    w.Put('Z', 8);  // a plain byte after the copy: the stream stays in step
    for (std::uint16_t k = 0; k < c.written; ++k)
        expected.push_back(expected[expected.size() - c.distance]);
    expected.push_back('Z');

    Decoded decoded =
        RunUnReduce(w.Finish(), c.method, static_cast<std::uint32_t>(expected.size()));
    ASSERT_EQ(decoded.output.size(), expected.size());
    EXPECT_EQ(decoded.output, expected);
    EXPECT_EQ(decoded.expanderState, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Factors, CopyTable,
    ::testing::Values(
        // V = 85h: length 5 (8 bytes), high distance bit 1: 256 + 16 + 1.
        CopyCase{"Method2Example", 2, 0x85, std::nullopt, 16, 8, 273},
        // V = FFh: length 15 at the mask, extra 2, so 20 bytes; 15 * 256 + 0 + 1.
        CopyCase{"Method5Example", 5, 0xFF, 2, 0, 20, 3841},
        CopyCase{"Method2LargestDistance", 2, 0x80, std::nullopt, 255, 3, 512},
        CopyCase{"Method3LargestDistance", 3, 0xC0, std::nullopt, 255, 3, 1024},
        CopyCase{"Method4LargestDistance", 4, 0xE0, std::nullopt, 255, 3, 2048},
        // 4096 back is the byte at the current window position.
        CopyCase{"Method5LargestDistance", 5, 0xF0, std::nullopt, 255, 3, 4096},
        CopyCase{"Method2LongestCopy", 2, 0x7F, 255, 0, 385, 1},
        CopyCase{"Method3ExtraLengthZero", 3, 0x3F, 0, 4, 66, 5},
        CopyCase{"Method4LengthBelowMask", 4, 0x3E, std::nullopt, 0x10, 33, 256 + 0x10 + 1},
        CopyCase{"Method5MaskLengthWithHighBits", 5, 0xAF, 1, 0x20, 19, 10 * 256 + 0x20 + 1},
        // A distance shorter than the length repeats the last bytes.
        CopyCase{"Method2OverlappingCopy", 2, 0x01, std::nullopt, 2, 4, 3}),
    [](const auto& testInfo) { return testInfo.param.name; });

// ---- Entries in a row: the expander and the window start afresh

TEST(UnReduce, NextEntryStartsInTheNormalStateWithAClearWindow) {
    testing::EntryFixture f;
    SlidingWindow window{f.sink};
    UnReduceDecoder decoder{f.context, window};
    LocalHeader header;
    header.Method = 2;

    // The first entry ends (its data runs out) right after a marker.
    BitWriter first;
    PutFollowerSets(first);
    first.Put('A', 8);
    first.Put(Marker, 8);  // marker, and the data ends
    header.UncompressedSize = 9;
    f.Load(first.Finish(), header);
    ASSERT_TRUE(decoder.AllocateUnReduce());
    decoder.UnReduce();
    decoder.FreeUnReduce();
    EXPECT_EQ(decoder.ExpanderState(), 1);
    EXPECT_EQ(f.Output(), Bytes{'A'});

    // The second begins with a plain byte and a copy from before its start.
    BitWriter second;
    PutFollowerSets(second);
    second.Put('B', 8);     // a plain byte, not V
    second.Put(Marker, 8);  // marker
    second.Put(1, 8);       // V: length 1, so 4 bytes
    second.Put(2, 8);       // distance 3: two zeros, then 'B' twice
    header.UncompressedSize = 5;
    f.Load(second.Finish(), header);
    ASSERT_TRUE(decoder.AllocateUnReduce());
    decoder.UnReduce();
    decoder.FreeUnReduce();
    EXPECT_EQ(f.Output(), (Bytes{'B', 0, 0, 'B', 0}));
}

// ---- Through Decompress: memory failures and the verdict

class MemoryFailureTable : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(MemoryFailureTable, ReportsSkipsAndReleasesEverything) {
    const std::uint16_t failingSize = GetParam();
    testing::EntryFixture f;
    BitWriter w;
    PutFollowerSets(w);
    w.Put('A', 8);
    LocalHeader header;
    header.Method = 3;
    header.UncompressedSize = 1;
    header.Crc32 = 0x12345678;  // not the CRC of anything decoded: a warning would show
    f.Load(w.Finish(), header, {0x50, 0x4B, 0x03, 0x04});
    const unsigned heldBefore = f.system.allocator.BlocksHeld();
    const unsigned requestsBefore = f.system.allocator.Requests();
    f.host.failAllocation = [failingSize](std::size_t bytes, unsigned) {
        return bytes == platform::BlockAllocator::BlockBytes(failingSize);
    };
    f.host.output.clear();

    Decompressor decompressor{f.context};
    decompressor.Decompress(CountedString());
    f.system.messages.Flush();

    EXPECT_EQ(f.host.output, "No hay Memoria Suficiente (UnReduce)!\r\nSalteando OUT.BIN ...\r\n");
    EXPECT_EQ(f.system.allocator.BlocksHeld(), heldBefore);
    // The table is asked for first; when it fails the window is not asked for.
    EXPECT_EQ(f.system.allocator.Requests() - requestsBefore, failingSize == 8704 ? 1U : 2U);
    EXPECT_EQ(f.sink.Crc(), header.Crc32);
    // The skip leaves the reader on the next header.
    EXPECT_EQ(f.reader.NextByte(), 0x50);
    EXPECT_TRUE(f.Output().empty());
}

INSTANTIATE_TEST_SUITE_P(Blocks, MemoryFailureTable, ::testing::Values(8704, 4096),
                         [](const auto& testInfo) {
                             return testInfo.param == 8704 ? "FollowerTable" : "WindowBuffer";
                         });

TEST(UnReduce, DecompressRunsMethods2To5AndJudgesTheCrc) {
    const Bytes content = {'R', 'E', 'D', Marker, 'R', 'E', 'D', 'R', 'E', 'D'};
    for (std::uint16_t method = 2; method <= 5; ++method) {
        testing::EntryFixture f;
        BitWriter w;
        PutFollowerSets(w);
        for (std::uint8_t b : {'R', 'E', 'D'}) w.Put(b, 8);
        w.Put(Marker, 8);  // marker
        w.Put(0, 8);       // a literal 144
        w.Put('R', 8);
        w.Put('E', 8);
        w.Put('D', 8);
        w.Put(Marker, 8);  // marker
        w.Put(0x01, 8);    // V: length 1, 4 bytes, cut to the 3 the size leaves
        w.Put(2, 8);       // distance 3
        LocalHeader header;
        header.Method = method;
        header.UncompressedSize = static_cast<std::uint32_t>(content.size());
        header.Crc32 = zipwriter::Crc32(content);
        f.Load(w.Finish(), header);
        const unsigned heldBefore = f.system.allocator.BlocksHeld();
        f.host.output.clear();
        Decompressor decompressor{f.context};
        decompressor.Decompress(CountedString());
        f.system.messages.Flush();
        EXPECT_EQ(f.host.output.find("CRC"), std::string::npos) << "method " << method;
        EXPECT_EQ(f.system.allocator.BlocksHeld(), heldBefore);
        EXPECT_EQ(f.Output(), content) << "method " << method;
    }
}

// ---- Round trips through the writer's encoder

struct RoundTripInput {
    std::string name;
    std::function<Bytes()> make;
};

std::ostream& operator<<(std::ostream& out, const RoundTripInput& c) {
    return out << c.name;
}

Bytes Pseudorandom(std::size_t size, std::uint32_t seed, unsigned alphabet) {
    Bytes data(size);
    std::uint32_t state = seed;
    for (auto& b : data) b = static_cast<std::uint8_t>((testing::NextSeed(state) >> 16) % alphabet);
    return data;
}

Bytes Text(std::size_t size) {
    const std::string words =
        "the follower sets of a reduced entry hold the bytes most likely to come next; ";
    Bytes data;
    for (std::size_t i = 0; data.size() < size; ++i) {
        data.push_back(static_cast<std::uint8_t>(words[(i * 7 + i / words.size()) % words.size()]));
    }
    return data;
}

const RoundTripInput RoundTripInputs[] = {
    {"Empty", [] { return Bytes{}; }},
    {"OneByte", [] { return Bytes{'x'}; }},
    {"OneMarker", [] { return Bytes{Marker}; }},
    {"MarkersOnly", [] { return Bytes(1000, Marker); }},
    {"Zeros", [] { return Bytes(20000, 0); }},
    {"Text", [] { return Text(30000); }},
    {"SmallAlphabet", [] { return Pseudorandom(20000, 7, 4); }},
    {"AllByteValues", [] { return Pseudorandom(20000, 11, 256); }},
    {"MarkerHeavy",
     [] {
         Bytes data = Pseudorandom(10000, 3, 3);
         for (auto& b : data) b = b == 0 ? Marker : static_cast<std::uint8_t>('a' + b);
         return data;
     }},
    // A random block repeated at the window's length: copies from 4096 back.
    {"RepeatAtWindowSize",
     [] {
         Bytes block = Pseudorandom(4096, 5, 256);
         Bytes data = block;
         data.insert(data.end(), block.begin(), block.end());
         data.insert(data.end(), block.begin(), block.begin() + 1000);
         return data;
     }},
};

class RoundTrip : public ::testing::TestWithParam<std::tuple<int, RoundTripInput>> {};

TEST_P(RoundTrip, DecodesWhatTheWriterReduced) {
    const int factor = std::get<0>(GetParam());
    const Bytes content = std::get<1>(GetParam()).make();
    const Bytes compressed = zipwriter::Reduce(content, factor);
    Decoded decoded = RunUnReduce(compressed, static_cast<std::uint16_t>(factor + 1),
                                  static_cast<std::uint32_t>(content.size()));
    ASSERT_EQ(decoded.output.size(), content.size());
    EXPECT_TRUE(decoded.output == content);
}

INSTANTIATE_TEST_SUITE_P(Writer, RoundTrip,
                         ::testing::Combine(::testing::Values(1, 2, 3, 4),
                                            ::testing::ValuesIn(RoundTripInputs)),
                         [](const auto& testInfo) {
                             return "Factor" + std::to_string(std::get<0>(testInfo.param)) + "_" +
                                    std::get<1>(testInfo.param).name;
                         });

}  // namespace
}  // namespace pelvoro
