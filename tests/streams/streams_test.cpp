// The archive reader, the output sink with its CRC-32, the compressed-byte
// budget with its percentage display, and the bit reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string>

#include "support/entry_fixture.h"
#include "support/mini_zip.h"
#include "support/seeded.h"

namespace pelvoro {
namespace {

using testing::EntryFixture;

// Entry 0 stays 0, and entry 128 is the reflected polynomial itself: its one set bit leaves at the
// last of the eight shifts, so the polynomial is folded in exactly once. CBF43926 is the standard
// CRC-32 check value of "123456789". It pins zipwriter::Crc32 itself, which later tests take as
// the measure for the sink's CRC.
TEST(Crc32, TableIsTheReflectedPolynomialTable) {
    EXPECT_EQ(CrcTable[0], 0x00000000U);
    EXPECT_EQ(CrcTable[1], 0x77073096U);
    EXPECT_EQ(CrcTable[128], 0xEDB88320U);
    EXPECT_EQ(CrcTable[255], 0x2D02EF8DU);
    EXPECT_EQ(zipwriter::Crc32(testing::Bytes("123456789")), 0xCBF43926U);
    EXPECT_EQ(zipwriter::Crc32({}), 0x00000000U);
}

// Each case: the compressed bytes, the bit counts asked one after another, the answers.
struct BitCase {
    // Shown only when the answers differ.
    const char* what;
    std::vector<std::uint8_t> data;
    // Asked in order on one source, so each request starts at the bit where the one before it
    // stopped.
    std::vector<std::uint8_t> requests;
    // One answer for each request; -1 where the data did not suffice.
    std::vector<std::int16_t> answers;
};

class ReadBitsTest : public ::testing::TestWithParam<BitCase> {};

// The answers are gathered first and compared as one list, so a failure shows the whole sequence
// and not just the first wrong request.
TEST_P(ReadBitsTest, AnswersTheBitsLeastSignificantFirst) {
    const BitCase& c = GetParam();
    EntryFixture f;
    f.Load(c.data, LocalHeader{});
    std::vector<std::int16_t> answers;
    for (std::uint8_t n : c.requests) answers.push_back(f.source.ReadBits(n));
    EXPECT_EQ(answers, c.answers) << c.what;
}

// In the first case 0xB5 is 10110101: its low three bits 101 give 5, the other five 10110 give 22,
// and the next byte gives 1. The 9-bit codes read 0x41, 0x02, 0x00 as one number with the first
// byte lowest: 0x241 keeps 0x41 = 65 in its low nine bits and leaves 1 above them. A request that
// runs out uses up the bits it found, so the 1-bit request after it fails too. Zero bits answer 0
// once a first byte was fetched, even at the end, but -1 if there was none.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBitsTest,
    ::testing::Values(
        BitCase{"groups across a byte boundary", {0xB5, 0x01}, {3, 5, 8}, {5, 22, 1}},
        BitCase{"a whole byte, then the end", {0xA7}, {8, 1, 0}, {0xA7, -1, 0}},
        BitCase{"a request that runs out part-way", {0xFF}, {6, 4, 1}, {63, -1, -1}},
        BitCase{"no data at all, also for 0 bits", {}, {0, 1, 9}, {-1, -1, -1}},
        BitCase{"a 9-bit code spanning two bytes", {0x41, 0x02, 0x00}, {9, 9}, {65, 1}},
        BitCase{"16 bits set cannot be told from the end", {0xFF, 0xFF, 0x12}, {16, 8}, {-1, 0x12}},
        BitCase{"more than 16 bits keeps the first 16",
                {0x34, 0x12, 0xFF, 0x05},
                {20, 4},
                {0x1234, 15}},
        BitCase{"0 bits inside the data", {0x0F}, {2, 0, 2}, {3, 0, 3}}));

// The fetch is eager: taking the last bit of a byte already takes the next byte from the budget.
// Code that looks at CompressedRemaining between requests has to count on this byte being gone,
// and LastFetched turns to -1 right after the last bit, before any request has failed.
TEST(ReadBits, FetchesTheNextByteAsSoonAsTheCurrentOneIsUsed) {
    EntryFixture f;
    f.Load({0x12, 0x34}, LocalHeader{});
    EXPECT_EQ(f.source.ReadBits(8), 0x12);
    EXPECT_EQ(f.source.CompressedRemaining(), 0);  // the second byte is already taken
    EXPECT_EQ(f.source.ReadBits(8), 0x34);
    EXPECT_EQ(f.source.LastFetched(), -1);
}

// A first fetch that fails leaves NeedFirstByte set, so the next request tries it again instead of
// reading bits from a byte that was not there.
TEST(ReadBits, WithoutDataKeepsTryingTheFirstFetch) {
    EntryFixture f;
    f.Load({}, LocalHeader{});
    EXPECT_EQ(f.source.ReadBits(3), -1);
    EXPECT_TRUE(f.source.NeedFirstByte());
}

// The text the percentage displays leave on a redirected standard output, and
// after which byte each of them came.
struct Displays {
    std::string text;
    // Counted from 1: the value 101 means that the display came while the 101st byte was taken.
    std::vector<std::int32_t> afterByte;
};

// Standard output as a character device, so that every display reaches it at once.
void Immediate(EntryFixture& f) {
    f.host.characterDevice = true;
    f.host.screenWidth = 1000;
    f.system.messages.Open();
}

// Takes a budget of size bytes through NextCompressedByte alone, and notes a display whenever the
// output has grown during a call. This is what the faster paths are measured against. With size 0
// the first call answers -1 and both fields stay empty.
Displays ByteByByte(std::int32_t size) {
    EntryFixture f;
    Immediate(f);
    f.Load(std::vector<std::uint8_t>(static_cast<std::size_t>(size), 0x55), LocalHeader{});
    std::size_t before = f.host.output.size();
    Displays d;
    for (std::int32_t i = 1; f.source.NextCompressedByte() != -1; ++i) {
        if (f.host.output.size() != before) d.afterByte.push_back(i);
        before = f.host.output.size();
    }
    d.text = f.host.output;
    return d;
}

// Each value takes four columns, the number right-aligned in three and then the sign: 0 gives "
// 0%" and 12 gives " 12%". Values must fit in three characters, or the padding count would wrap
// around.
std::string Percents(std::initializer_list<int> values) {
    std::string text;
    for (int v : values) {
        std::string number = std::to_string(v);
        text += std::string(3 - number.size(), ' ') + number + "%";
    }
    return text;
}

// A display comes when the bytes remaining before the take are a multiple of a tenth of the size,
// or of 1 for sizes under 10. So 8 bytes show one for each byte: at 7 remaining the share is 87.5,
// rounded to 88, which shows 12. No 100% appears, since nothing is taken at 0 remaining.
TEST(Progress, ShowsTheSharesOfTheBudgetAlreadyTaken) {
    EXPECT_EQ(ByteByByte(8).text, Percents({0, 12, 25, 37, 50, 62, 75, 87}));
    Displays thousand = ByteByByte(1000);
    EXPECT_EQ(thousand.text, Percents({0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
    EXPECT_EQ(thousand.afterByte,
              (std::vector<std::int32_t>{1, 101, 201, 301, 401, 501, 601, 701, 801, 901}));
    Displays odd = ByteByByte(1005);
    EXPECT_EQ(odd.text, Percents({0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
    // The step for 1005 is 100, so the first multiple met is 1000, after five bytes went by
    // without a display. 1000 of 1005 is 99.5025 percent, which rounds to 100 and still shows 0.
    EXPECT_EQ(odd.afterByte.front(), 6);  // remaining 1000
    EXPECT_EQ(ByteByByte(0).text, "");
}

// The sizes lie around the points where something changes: 19, 20 and 21 where the step goes from
// 1 to 2, 8191 and 8193 on both sides of a full block, and 1005 where the budget is no multiple of
// its step.
TEST(Progress, RunsOfBytesShowTheSameDisplaysAtTheSameBytes) {
    for (std::int32_t size : {1, 8, 19, 20, 21, 99, 1000, 1005, 8191, 8193, 20000, 65537}) {
        Displays expected = ByteByByte(size);
        EntryFixture f;
        Immediate(f);
        f.Load(std::vector<std::uint8_t>(static_cast<std::size_t>(size), 0x55), LocalHeader{});
        Displays d;
        std::int32_t taken = 0;
        std::size_t before = 0;
        while (f.source.CompressedRemaining() > 0) {
            // An empty run means that the next byte has to come singly, for instance because a
            // display is due with it; the comma expression then takes that one byte and counts 1.
            // Every pass therefore takes at least a byte and the loop ends.
            auto run = f.source.TakeRun(f.source.CompressedRemaining());
            taken += run.empty() ? (f.source.NextCompressedByte(), 1)
                                 : static_cast<std::int32_t>(run.size());
            // The growth is booked on the total after the whole run. That equals the byte-by-byte
            // record only if no display falls inside a run, so this also checks that TakeRun stops
            // before a byte with a display.
            if (f.host.output.size() != before) d.afterByte.push_back(taken);
            before = f.host.output.size();
        }
        EXPECT_EQ(f.host.output, expected.text) << size;
        EXPECT_EQ(d.afterByte, expected.afterByte) << size;
    }
}

// The text has 21 characters, so the cursor stands in column 22, and a display is four columns
// wide: it moves to 18, writes, and ends in 22 again. The second display therefore moves to the
// same place. The four blanks at the end of the text are what the first one covers.
TEST(Progress, MovesBackOverThePreviousDisplayOnAConsole) {
    EntryFixture f;
    f.host.characterDevice = true;
    f.system.messages.Open();
    f.Load(std::vector<std::uint8_t>(2, 0), LocalHeader{});
    f.system.messages.Write("PelVorondo: X ...    ");  // ends in column 22
    f.source.NextCompressedByte();
    f.source.NextCompressedByte();
    EXPECT_EQ(f.host.consoleLog, (std::vector<std::string>{"move 18,1", "move 18,1"}));
    EXPECT_EQ(f.host.output,
              "PelVorondo: X ...      0% 50%");  // the fake records the stream, not the screen
}

TEST(Progress, InTheFirstFourColumnsTheCursorStays) {
    EntryFixture f;
    f.host.column = 3;
    f.Load(std::vector<std::uint8_t>(1, 0), LocalHeader{});
    f.source.NextCompressedByte();
    EXPECT_TRUE(f.host.consoleLog.empty());
}

// The percentage as the division and rounding in floating point give it.
std::int32_t FloatingPercent(std::int32_t remaining, std::int32_t size) {
    const double share = static_cast<double>(remaining) / static_cast<double>(size);
    return 100 - static_cast<std::int32_t>(std::round(share * 100.0));
}

// ProgressPercent must match the floating-point result for each pair tried here, and the ties are
// the critical ones. The small sizes are covered completely, about 1.28 million pairs; the large
// ones by chosen points and a fixed random sequence. The assertions stop the test at the first
// pair that differs.
TEST(Progress, IntegerPercentEqualsTheFloatingPointOneForEverySize) {
    // Every remaining count of every small size, halves and ties included.
    for (std::int32_t size = 1; size <= 1600; ++size)
        for (std::int32_t remaining = 1; remaining <= size; ++remaining)
            ASSERT_EQ(ProgressPercent(remaining, size), FloatingPercent(remaining, size))
                << remaining << " of " << size;
    // Exact halves of large sizes: (2k+1)/200 of a multiple of 200.
    for (std::int32_t size : {200 * 10'737'418, 200 * 1'000'003, 200 * 65'536}) {
        // The sizes are multiples of 200, so the division leaves no rest and the share is exactly
        // k + 0.5 percent: for 13107200 and k = 0 the count is 65536, which is 0.5 percent. The
        // product needs 64 bits, since 199 times the largest size is far beyond 2^31.
        for (std::int32_t k = 0; k < 100; ++k) {
            const auto remaining = static_cast<std::int32_t>(std::int64_t{2 * k + 1} * size / 200);
            ASSERT_EQ(ProgressPercent(remaining, size), FloatingPercent(remaining, size))
                << remaining << " of " << size;
        }
    }
    // Sizes near 2^31, at each display's count and its neighbours, and random pairs.
    std::uint64_t state = 0x9E3779B97F4A7C15U;
    // The shift by 33 leaves the upper 31 bits, so the value is never negative as a signed number.
    auto next = [&state] { return static_cast<std::uint32_t>(testing::NextSeed64(state) >> 33); };
    for (std::int32_t size : {0x7FFFFFFF, 0x7FFFFFFE, 0x7FFFFFF0, 0x7FFFFF9C, 0x40000000,
                              0x40000001, 1'000'000'000, 999'999'999}) {
        const std::int32_t step = size / 10;
        // Starts at the largest multiple of the step that is not above the size and goes down to
        // the step itself. For 0x7FFFFFFF the step is 214748364 and the first count 2147483640, so
        // adding 1 to it still fits in 32 signed bits.
        for (std::int32_t at = size - size % step; at > 0; at -= step) {
            for (std::int32_t delta : {-1, 0, 1}) {
                const std::int32_t remaining = at + delta;
                // Needed where the step divides the size: for 1000000000 the first count is the
                // size itself, and its upper neighbour would be more bytes than the entry has.
                if (remaining < 1 || remaining > size) continue;
                ASSERT_EQ(ProgressPercent(remaining, size), FloatingPercent(remaining, size))
                    << remaining << " of " << size;
            }
        }
        for (std::int32_t remaining : {1, 2, size / 2, size - 1, size})
            ASSERT_EQ(ProgressPercent(remaining, size), FloatingPercent(remaining, size))
                << remaining << " of " << size;
    }
    for (int i = 0; i < 2'000'000; ++i) {
        // The modulus is 2^31 - 1, so after adding 1 the size lies in 1 to 0x7FFFFFFF and does not
        // overflow. The remaining count is drawn in 1 to size the same way, which keeps out a
        // division by zero and a share above 100 percent.
        const auto size = static_cast<std::int32_t>(next() % 0x7FFFFFFFU) + 1;
        const auto remaining =
            static_cast<std::int32_t>(next() % static_cast<std::uint32_t>(size)) + 1;
        ASSERT_EQ(ProgressPercent(remaining, size), FloatingPercent(remaining, size))
            << remaining << " of " << size;
    }
}

TEST(Progress, EachDisplayIsOneWriteOfNumberAndSign) {
    // Standard output a terminal: every write is passed on at once, so the
    // host sees each display whole.
    EntryFixture f;
    Immediate(f);
    f.Load(std::vector<std::uint8_t>(1000, 0x55), LocalHeader{});
    // Only the difference is judged, so writes made while setting up do not count. 1000 bytes give
    // ten displays; a number and a sign written apart would give 20 writes.
    const unsigned writesBefore = f.host.stdoutWrites;
    while (f.source.NextCompressedByte() != -1) {
    }
    EXPECT_EQ(f.host.stdoutWrites - writesBefore, 10U);
    EXPECT_EQ(f.host.output, Percents({0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
}

// Seven times the index alone repeats every 256 bytes, so data moved by a whole block would look
// the same. The term i / 251 breaks that: byte 0 is 0, but byte 8192 is 32. A block read twice or
// left out therefore shows in the comparison.
std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    return data;
}

// The reader with every byte taken through NextByte, as ReadBytes must answer.
struct ByteReference {
    std::vector<std::uint8_t> bytes;
    // The state right after the last byte of the read, before the extra byte below is asked for.
    bool archiveEnd;
    // The byte after the read, or -1 at the end; it shows that the reader stands in the right
    // place.
    std::int16_t nextByte;
};

// Skips to the start of the read, then takes length bytes singly. A byte the archive no longer has
// answers -1, which the mask turns into 0xFF, so ReadBytes is expected to fill its missing bytes
// with 0xFF.
ByteReference ReadOneByOne(const std::vector<std::uint8_t>& archive, std::size_t skip,
                           std::size_t length) {
    EntryFixture f;
    f.Load(archive, LocalHeader{});
    for (std::size_t i = 0; i < skip; ++i) f.reader.NextByte();
    ByteReference r;
    for (std::size_t i = 0; i < length; ++i)
        r.bytes.push_back(static_cast<std::uint8_t>(f.reader.NextByte() & 0xFF));
    // Has to be noted before the next call, since asking for one more byte can itself meet the end
    // of the archive and set the flag.
    r.archiveEnd = f.reader.ArchiveEnd;
    r.nextByte = f.reader.NextByte();
    return r;
}

TEST(ReadBytes, AgreesWithNextByteAcrossTheBufferEndAndTheArchiveEnd) {
    const auto whole = Pattern(2 * TransferBufferSize + 500);
    for (std::size_t length : {1U, 4U, 26U, 30U, 255U, 300U}) {
        // The start moves from where the read ends one byte short of the buffer's end to where it
        // begins one byte past it, so every split of the read between two buffers occurs once.
        for (std::size_t skip = TransferBufferSize - length - 1; skip <= TransferBufferSize + 1;
             ++skip) {
            // The whole archive, then archives that end at every byte inside the
            // read and just after it.
            std::vector<std::size_t> ends{whole.size()};
            // For lengths up to 30 the archive also ends at every place from the first byte of the
            // read to one byte behind it. The longer reads run against the whole archive only.
            if (length <= 30)
                for (std::size_t e = skip; e <= skip + length + 1; ++e) ends.push_back(e);
            for (std::size_t end : ends) {
                const std::vector<std::uint8_t> archive(whole.begin(),
                                                        whole.begin() + static_cast<long>(end));
                const ByteReference expected = ReadOneByOne(archive, skip, length);
                EntryFixture f;
                f.Load(archive, LocalHeader{});
                for (std::size_t i = 0; i < skip; ++i) f.reader.NextByte();
                // Zeros and not 0xFF, so the 0xFF expected for missing bytes must have been
                // written by ReadBytes.
                std::vector<std::uint8_t> got(length, 0);
                f.reader.ReadBytes(got);
                ASSERT_EQ(got, expected.bytes) << skip << " + " << length << " of " << end;
                ASSERT_EQ(f.reader.ArchiveEnd, expected.archiveEnd) << skip << " of " << end;
                ASSERT_EQ(f.reader.NextByte(), expected.nextByte) << skip << " of " << end;
            }
        }
    }
}

// Places the same 48-byte header so that the buffer ends at each of its bytes in turn, and once
// just before and just behind it. A field put together from the wrong bytes at a buffer change
// would show in its value.
TEST(ReadLocalHeader, HeadersAndNamesAcrossTheBufferEndAtEveryOffset) {
    const std::string name = "SUBDIR/SOME.TXT";
    const std::vector<std::uint8_t> extra{0xAA, 0xBB, 0xCC};
    const auto nameLength = static_cast<std::uint8_t>(name.size());
    const auto extraLength = static_cast<std::uint8_t>(extra.size());
    // The bytes of each number differ from one another, so a wrong byte order is visible: 0x34,
    // 0x12 must come out as 0x1234. The compressed size is far larger than the archive, which must
    // not matter, because reading the header only stores it.
    std::vector<std::uint8_t> header{0x50,       0x4B, 0x03,        0x04,  // signature
                                     10,         0,    0,           0,
                                     0,          0,  // version needed, flags, method 0
                                     0x34,       0x12, 0x78,        0x56,  // time, date
                                     0x21,       0x43, 0x65,        0x87,  // CRC-32
                                     0x11,       0x22, 0x33,        0x44,  // compressed size
                                     5,          0,    0,           0,     // uncompressed size
                                     nameLength, 0,    extraLength, 0};
    header.insert(header.end(), name.begin(), name.end());
    header.insert(header.end(), extra.begin(), extra.end());
    const std::vector<std::uint8_t> data{'h', 'e', 'l', 'l', 'o'};
    for (std::size_t filler = TransferBufferSize - header.size() - 1;
         filler <= TransferBufferSize + 1; ++filler) {
        std::vector<std::uint8_t> archive(filler, 0x77);
        archive.insert(archive.end(), header.begin(), header.end());
        archive.insert(archive.end(), data.begin(), data.end());
        EntryFixture f;
        f.Load(archive, LocalHeader{});
        for (std::size_t i = 0; i < filler; ++i) f.reader.NextByte();
        ASSERT_TRUE(f.reader.ReadLocalHeader()) << filler;
        EXPECT_EQ(f.reader.header.Method, 0U);
        EXPECT_EQ(f.reader.header.ModTime, 0x1234U) << filler;
        EXPECT_EQ(f.reader.header.ModDate, 0x5678U) << filler;
        EXPECT_EQ(f.reader.header.Crc32, 0x87654321U) << filler;
        EXPECT_EQ(f.reader.header.CompressedSize, 0x44332211U) << filler;
        EXPECT_EQ(f.reader.header.UncompressedSize, 5U) << filler;
        EXPECT_EQ(f.reader.EntryName.View(), name) << filler;
        EXPECT_EQ(f.reader.ExtraField.View(), std::string("\xAA\xBB\xCC")) << filler;
        // The reader must stop right behind the extra field, on the first byte of the entry's
        // data.
        EXPECT_EQ(f.reader.NextByte(), 'h') << filler;
        EXPECT_EQ(f.host.output, "");
        // An archive that ends inside the name or the extra field: the missing
        // bytes read as 0xFF, and the archive has ended.
        for (std::size_t cut = 30; cut < header.size(); ++cut) {
            std::vector<std::uint8_t> shortened(archive.begin(),
                                                archive.begin() + static_cast<long>(filler + cut));
            EntryFixture g;
            g.Load(shortened, LocalHeader{});
            for (std::size_t i = 0; i < filler; ++i) g.reader.NextByte();
            // A header whose name is cut off still counts as read; ReadLocalHeader answers true
            // and a caller learns of the end from ArchiveEnd.
            ASSERT_TRUE(g.reader.ReadLocalHeader()) << filler << " cut " << cut;
            std::string expectedName = name + std::string(extra.begin(), extra.end());
            // cut - 30 is the number of name and extra bytes present. With cut 33 the three
            // letters "SUB" remain and the other 15 of the 18 characters are 0xFF.
            for (std::size_t i = cut - 30; i < expectedName.size(); ++i) expectedName[i] = '\xFF';
            // Both fields are compared as one string, since the missing part can begin in the name
            // and run through the extra field. Their lengths still come from the fixed part, 15
            // and 3.
            EXPECT_EQ(
                std::string(g.reader.EntryName.View()) + std::string(g.reader.ExtraField.View()),
                expectedName)
                << filler << " cut " << cut;
            EXPECT_TRUE(g.reader.ArchiveEnd);
            EXPECT_EQ(g.reader.NextByte(), -1);
        }
    }
}

TEST(SkipBytes, LandsOnTheByteThatFollowsInsideAndAcrossBuffers) {
    const auto data = Pattern(30000);
    // Each case: the position reached first by reading, the skip, the position expected.
    struct Case {
        std::size_t readFirst;
        std::int32_t skip;
    } cases[] = {{0, 0},    {10, 100}, {10, 8181},   {10, 8182},
                 {8191, 1}, {8192, 0}, {100, 20000}, {0, 8192}};
    // The targets lie around the block size: 10 + 8181 is byte 8191, the last of the first 8192,
    // and 10 + 8182 is the first of the next. 100 + 20000 passes over a whole block that need not
    // be delivered, and the skips of 0 must leave the position alone.
    for (const auto& c : cases) {
        EntryFixture f;
        f.Load(data, LocalHeader{});
        for (std::size_t i = 0; i < c.readFirst; ++i) ASSERT_EQ(f.reader.NextByte(), data[i]);
        f.reader.SkipBytes(c.skip);
        std::size_t expected = c.readFirst + static_cast<std::size_t>(c.skip);
        EXPECT_EQ(f.reader.NextByte(), data[expected]) << c.readFirst << " + " << c.skip;
    }
}

// Skipping more than is there is no error of its own: the reader is left at the end, the next
// header is answered with false and nothing is printed.
TEST(SkipBytes, BeyondTheEndEndsTheArchiveQuietly) {
    EntryFixture f;
    f.Load(Pattern(100), LocalHeader{});
    f.reader.SkipBytes(5000);
    EXPECT_TRUE(f.reader.ArchiveEnd);
    EXPECT_EQ(f.reader.NextByte(), -1);
    EXPECT_FALSE(f.reader.ReadLocalHeader());
    EXPECT_EQ(f.host.output, "");
}

// As a signed 32-bit number, 0xFFFFFFFB is -5. Added to the position it would go back before the
// start and read old bytes as new headers; instead such a skip ends the archive.
TEST(SkipBytes, ASizeOfTwoGigabytesOrMoreNeverMovesBackwards) {
    EntryFixture f;
    f.Load(Pattern(100), LocalHeader{});
    f.reader.NextByte();
    f.reader.SkipBytes(-5);
    EXPECT_TRUE(f.reader.ArchiveEnd);
}

TEST(OutputSink, WritesFullBuffersAtOnceAndTheRestOnClose) {
    for (std::size_t size : {0U, 1U, 8191U, 8192U, 8193U, 20000U}) {
        EntryFixture f;
        f.Load({}, LocalHeader{.ModTime = 0x1234, .ModDate = 0x2345});
        const auto data = Pattern(size);
        for (std::uint8_t b : data) f.sink.PutByte(b);
        // Has to be checked before Output, after which the file is expected to be complete. Of
        // 20000 bytes 16384 are in the file here and 3616 still wait in the buffer; with exactly
        // 8192 nothing waits, because a full buffer is written at once.
        EXPECT_EQ(f.host.files["OUT.BIN"].size(), size - size % 8192) << size;
        EXPECT_EQ(f.Output(), data);
        EXPECT_EQ(f.sink.Written(), size);
        // Crc gives the running value without the final inversion of CRC-32, so it is inverted
        // here before the comparison.
        EXPECT_EQ(~f.sink.Crc(), zipwriter::Crc32(data));
        // The time and date of the header must have reached the finished file, also when it is
        // empty.
        EXPECT_EQ(f.host.dateTimes["OUT.BIN"],
                  std::make_pair(std::uint16_t{0x1234}, std::uint16_t{0x2345}));
    }
}

TEST(OutputSink, RunsAndSingleBytesAgree) {
    const auto data = Pattern(20000);
    EntryFixture a, b;
    a.Load({}, LocalHeader{});
    b.Load({}, LocalHeader{});
    for (std::uint8_t x : data) a.sink.PutByte(x);
    // The pieces hold 5, 9000 and 10995 bytes. The second runs over the buffer's end at 8192 and
    // the third over the one at 16384, each starting from a buffer already partly filled.
    b.sink.PutBytes(std::span(data).first(5));
    b.sink.PutBytes(std::span(data).subspan(5, 9000));
    b.sink.PutBytes(std::span(data).subspan(9005));
    // The CRC is read before the file is finished, while the last 3616 bytes are still unwritten;
    // folding brings the value up to all bytes put so far.
    a.sink.FoldCrc();
    b.sink.FoldCrc();
    EXPECT_EQ(a.sink.Crc(), b.sink.Crc());
    EXPECT_EQ(~a.sink.Crc(), zipwriter::Crc32(data));
    EXPECT_EQ(a.sink.Written(), b.sink.Written());
    EXPECT_EQ(a.Output(), b.Output());
}

// A decoder writing through runs of every shape (short, across flushes,
// empty, with scratch bytes past the end) leaves the same file, count, CRC
// and writes as the same bytes put one at a time.
TEST(OutputRun, LeavesWhatPuttingTheSameBytesLeaves) {
    const auto data = Pattern(30000);
    // 1 and 7 make many runs in one buffer. 8191 leaves a single free byte for the next run, 8192
    // fills the buffer exactly as the run closes, and the longer ones need flushes in the middle
    // of a run.
    for (std::size_t piece : {1U, 7U, 100U, 8191U, 8192U, 8193U, 30000U}) {
        SCOPED_TRACE("runs of " + std::to_string(piece));
        EntryFixture put, lent;
        put.Load({}, LocalHeader{});
        lent.Load({}, LocalHeader{});
        for (std::uint8_t b : data) put.sink.PutByte(b);
        std::size_t done = 0;
        while (done < data.size()) {
            OutputRun run = lent.sink.OpenRun();
            ASSERT_GT(run.Room(), 0U);
            const std::size_t take = std::min(piece, data.size() - done);
            for (std::size_t i = 0; i < take; ++i) {
                // The writer has to test for a full run before each byte: next equal to end means
                // no room, and FlushRun writes the buffer out and gives the run new room.
                if (run.next == run.end) lent.sink.FlushRun(run);
                *run.next++ = data[done + i];
                // While the run is open its bytes are known only through run.next, so the count
                // needs the run as its argument.
                EXPECT_EQ(lent.sink.Written(run), done + i + 1);
            }
            // Scratch past the run's next byte is not the entry's.
            if (run.Room() >= 3) std::fill_n(run.next, 3, std::uint8_t{0xEE});
            done += take;
            // Hands the position back to the sink, which counts up to run.next; the three bytes
            // 0xEE behind it must therefore not show up in the file, the count or the CRC.
            lent.sink.CloseRun(run);
            // A run that filled the buffer wrote it out as it closed.
            EXPECT_GT(lent.sink.Room(), 0U);
            EXPECT_EQ(lent.sink.Written(), done);
            lent.sink.CloseRun(run = lent.sink.OpenRun());  // an empty run changes nothing
        }
        EXPECT_EQ(lent.sink.Written(), put.sink.Written());
        // After FinishCrc the value already has the final inversion, so the next line compares it
        // with zipwriter::Crc32 as it stands.
        EXPECT_EQ(lent.sink.FinishCrc(), put.sink.FinishCrc());
        EXPECT_EQ(lent.sink.Crc(), zipwriter::Crc32(data));
        EXPECT_EQ(lent.Output(), put.Output());
        // The writes must agree one by one, not just their sum: the runs may not change where the
        // output is split.
        EXPECT_EQ(lent.host.fileWrites, put.host.fileWrites);
    }
}

#ifndef NDEBUG
// While a run is lent, the sink's own position is stale: any other call is a fault.
TEST(OutputRunDeathTest, NoOtherSinkCallWhileARunIsOpen) {
    const std::uint8_t byte = 1;
    const std::function<void(OutputSink&)> calls[] = {
        [](OutputSink& sink) { sink.PutByte(1); },
        [&](OutputSink& sink) { sink.PutBytes(std::span(&byte, 1)); },
        [](OutputSink& sink) { sink.FlushOutput(); },
        [](OutputSink& sink) { sink.FoldCrc(); },
        [](OutputSink& sink) { static_cast<void>(sink.Written()); },
        [](OutputSink& sink) { static_cast<void>(sink.OpenRun()); },
        [](OutputSink& sink) { sink.CloseOutput(0, 0); },
    };
    // EXPECT_DEATH runs its block in a child process, so each call meets a fresh fixture with one
    // open run. The child must also name runOpen_ in its error text, which a failed assert prints
    // as part of its condition; ending for another reason does not pass.
    for (const auto& call : calls) {
        EXPECT_DEATH(
            {
                EntryFixture f;
                f.Load({}, LocalHeader{});
                OutputRun run = f.sink.OpenRun();
                *run.next++ = 5;
                call(f.sink);
            },
            "runOpen_");
    }
}
#endif

TEST(OutputSink, AFullDiskEndsTheProgramWithItsLine) {
    EntryFixture f;
    f.Load({}, LocalHeader{});
    f.host.diskSpace = 100;
    f.host.output.clear();
    int status = testing::ExitStatusOf([&] {
        // More bytes than one buffer are needed, since the disk is first touched by the flush at
        // 8192. Of that write 100 bytes fit, and the run ends there with the part that did fit
        // left in the file.
        for (int i = 0; i < 9000; ++i) f.sink.PutByte(1);
    });
    EXPECT_EQ(status, platform::status::DiskFull);
    EXPECT_EQ(f.host.output, "Disco LLeno\r\n");
    EXPECT_EQ(f.host.files["OUT.BIN"].size(), 100U);
}

TEST(OutputSink, RefusesNamesThatLeaveTheOutputDirectory) {
    // Refused are a separator at the start, a colon as second character and a component that is
    // exactly "..", with either separator. "A/../B" is refused although it would stay inside,
    // while "..A", "A.." and "..." are ordinary names.
    struct Case {
        const char* name;
        bool escapes;
    } cases[] = {{"A.TXT", false}, {"SUB/A.TXT", false},   {"SUB\\A.TXT", false}, {"..A", false},
                 {"A..", false},   {"/ETC/X", true},       {"\\X", true},         {"C:X", true},
                 {"../X", true},   {"A\\..\\..\\X", true}, {"A/..", true},        {"..", true},
                 {"A/../B", true}, {"...", false}};
    for (const auto& c : cases)
        EXPECT_EQ(EscapesOutputDirectory(CountedString(c.name)), c.escapes) << c.name;
}

// The names refused, as found component by component.
bool EscapesByComponents(std::string_view name) {
    // The name counts only up to its first zero character, so "A" followed by a zero and "/.." is
    // judged as "A", and one that begins with a zero is empty and not refused.
    std::size_t nul = name.find('\0');
    if (nul != std::string_view::npos) name = name.substr(0, nul);
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return true;
    if (name.size() >= 2 && name[1] == ':') return true;
    std::size_t start = 0;
    // Goes from separator to separator; for "A/.." the components are "A" from 0 to 1 and ".."
    // from 2 to 4. A start equal to the size is a last, empty component after a closing separator,
    // and still a valid argument for substr.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

TEST(OutputSink, RefusesTheSameNamesAsAComponentByComponentSearch) {
    // Every name of up to seven characters from the ones that matter.
    const char alphabet[] = {'.', '/', '\\', ':', 'A', '\0'};
    std::string name;
    // Checks the current name, then each name made by adding one character, and takes the
    // character off again on the way back. With six characters and up to seven places that makes
    // 335923 names, the empty one included. It is a std::function because the lambda has to call
    // itself.
    std::function<void(std::size_t)> each = [&](std::size_t length) {
        // The view carries the length, so zero characters inside the name reach CountedString
        // instead of ending it.
        ASSERT_EQ(EscapesOutputDirectory(CountedString(std::string_view(name))),
                  EscapesByComponents(name))
            << ::testing::PrintToString(name);
        if (length == 7) return;
        for (char c : alphabet) {
            name.push_back(c);
            each(length + 1);
            name.pop_back();
        }
    };
    each(0);
}

}  // namespace
}  // namespace pelvoro

namespace pelvoro {
namespace {

// The bit reader written out plainly, byte by byte with its eager fetch, as the
// reference for the reader's faster paths: every answer, the budget after it
// and the progress displays so far must agree.
struct ReferenceBits {
    std::vector<std::uint8_t> data;
    // The budget still to take. It may be larger than the bytes left in data, for an archive that
    // ends early.
    std::int32_t remaining;
    // A display is due at each multiple of this; at least 1, since it is used as a divisor.
    std::int32_t step;
    std::size_t next = 0;
    // Cleared only by a successful first fetch.
    bool needFirst = true;
    // The last byte fetched, or -1 once no more came.
    int last = -1;
    // buffer holds the unused bits of the current byte, shifted down to bit 0, and left says how
    // many they are.
    unsigned buffer = 0, left = 0, displays = 0;

    // Assumes that the budget is the size of the data. A test with a cut archive has to set
    // remaining and step again afterwards.
    explicit ReferenceBits(std::vector<std::uint8_t> bytes)
        : data(std::move(bytes)), remaining(static_cast<std::int32_t>(data.size())) {
        step = std::max<std::int32_t>(1, remaining / 10);
    }
    // With the budget used up nothing is taken or shown. A byte the archive lacks answers -1 too,
    // but it does use up budget, so remaining falls in both the good and the missing case.
    int NextByte() {
        if (remaining == 0) return -1;
        int b = next < data.size() ? data[next++] : -1;
        // A byte the archive no longer has shows no percentage.
        if (remaining % step == 0 && b != -1) ++displays;
        // Comes after the display test: the percentage is that of the count before this byte, so
        // the first byte of a budget of 1000 shows 0.
        --remaining;
        return b;
    }
    int Read(unsigned n) {
        // Comes before the request's size is looked at, so without data even a request for 0 bits
        // answers -1.
        if (needFirst) {
            last = NextByte();
            if (last == -1) return -1;
            buffer = static_cast<unsigned>(last);
            left = 8;
            needFirst = false;
        }
        unsigned wanted = n, value = 0;
        // Takes the request in groups, each at most what the current byte still has, and places
        // each group above the bits already gathered. For 9 bits with 3 left the groups are 3 and
        // 6.
        while (wanted > 0 && last != -1) {
            unsigned take = std::min(wanted, left);
            // Groups that start at bit 16 or later are consumed but not kept. One that starts
            // below 16 can still reach past it, as 5 bits from bit 12 do; the mask at the end
            // removes that.
            if (n - wanted < 16) value |= (buffer & ((1U << take) - 1U)) << (n - wanted);
            buffer >>= take;
            wanted -= take;
            left -= take;
            // The eager fetch: it is done even when the request is already satisfied. If it fails,
            // left stays 0 and each later request for one bit or more answers -1.
            if (left == 0) {
                last = NextByte();
                if (last != -1) {
                    buffer = static_cast<unsigned>(last);
                    left = 8;
                }
            }
        }
        // Sixteen bits all set become -1 through the signed cast, the same answer as at the end of
        // the data.
        return wanted == 0 ? static_cast<std::int16_t>(value & 0xFFFF) : -1;
    }
};

TEST(ReadBits, FastPathsAgreeWithTheByteByByteReader) {
    std::uint32_t seed = 12345;
    auto random = [&] { return testing::NextSeed(seed) >> 8; };
    for (std::size_t size : {0U, 1U, 7U, 9U, 30U, 1000U, 8191U, 8200U, 20000U}) {
        std::vector<std::uint8_t> data(size);
        for (auto& b : data) b = static_cast<std::uint8_t>(random());
        // The archive may end before the budget does: the missing bytes answer -1.
        for (std::size_t cut : {size, size - size / 3}) {
            EntryFixture f;
            f.host.characterDevice = true;
            f.host.screenWidth = 1000;
            f.system.messages.Open();
            LocalHeader header;
            f.Load(std::vector<std::uint8_t>(data.begin(),
                                             data.begin() + static_cast<std::ptrdiff_t>(cut)),
                   header);
            // The budget is the full size even when only cut bytes are loaded, so the source has
            // to meet the end of the archive with budget left.
            f.source.StartEntry(static_cast<std::int32_t>(size));
            ReferenceBits reference(std::vector<std::uint8_t>(
                data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut)));
            // Replaces what the constructor derived from the shortened data; otherwise the budget
            // and the display step would belong to another entry.
            reference.remaining = static_cast<std::int32_t>(size);
            reference.step = std::max<std::int32_t>(1, static_cast<std::int32_t>(size) / 10);
            for (int i = 0; i < 30000; ++i) {
                // 0 to 17 bits, so zero requests and ones past the 16 that are kept both occur. At
                // 8.5 bits on average, 30000 requests go well past the end of 20000 bytes.
                auto n = static_cast<std::uint8_t>(random() % 18);
                // A peek shows the coming bits of the reference, whole bytes of
                // them beyond the current one, never more than three.
                unsigned available = 0;
                // Peeked before the read on purpose: if the peek used up anything, the request
                // that follows would no longer agree.
                const std::uint32_t ahead = f.source.PeekBits(available);
                if (!reference.needFirst && reference.last != -1) {
                    ASSERT_GE(available, reference.left) << size << " request " << i;
                    const unsigned bytes = (available - reference.left) / 8;
                    ASSERT_EQ(available, reference.left + 8 * bytes) << size << " request " << i;
                    // The extra bytes are limited by three things: the three a peek may add, the
                    // budget, and what the archive still holds. With the current byte that is at
                    // most 32 bits, which fits the peeked value.
                    ASSERT_LE(bytes, std::min<std::size_t>(
                                         {3, static_cast<std::size_t>(reference.remaining),
                                          cut - reference.next}));
                    // Builds the peek from the rest of the current byte and, above it, the coming
                    // bytes, the first one lowest.
                    std::uint64_t expected = reference.buffer;
                    for (unsigned k = 0; k < bytes; ++k)
                        expected |= std::uint64_t{data[reference.next + k]}
                                    << (reference.left + 8 * k);
                    ASSERT_EQ(ahead, expected) << size << " request " << i;
                } else {
                    // Before the first fetch and after the end there is no current byte, so a peek
                    // must offer nothing and leave the fetch to ReadBits.
                    ASSERT_EQ(available, 0U) << size << " request " << i;
                }
                ASSERT_EQ(f.source.ReadBits(n), reference.Read(n)) << size << " request " << i;
                ASSERT_EQ(f.source.CompressedRemaining(), reference.remaining)
                    << size << " request " << i;
                // Each display is four characters, so the length of the output gives their number.
                ASSERT_EQ(f.host.output.size(), reference.displays * 4U)
                    << size << " request " << i;
                // The end was reached and checked once. With size 0 the first fetch keeps failing,
                // needFirst stays set, and all 30000 requests are made and must answer -1.
                if (reference.last == -1 && !reference.needFirst) break;
            }
        }
    }
}

}  // namespace
}  // namespace pelvoro

namespace pelvoro {
namespace {

// Requests taken through runs of the register reader, between requests of the
// ordinary reader, must answer the same bits and leave the same budget,
// displays and reader position as the byte-by-byte reference.
TEST(BitRun, AgreesWithTheByteByByteReader) {
    std::uint32_t seed = 777;
    auto random = [&] { return testing::NextSeed(seed) >> 8; };
    for (std::size_t size : {0U, 5U, 9U, 16U, 17U, 100U, 1000U, 8191U, 8200U, 30000U}) {
        std::vector<std::uint8_t> data(size);
        for (auto& b : data) b = static_cast<std::uint8_t>(random());
        for (std::size_t cut : {size, size - size / 4}) {
            EntryFixture f;
            f.host.characterDevice = true;
            f.host.screenWidth = 1000;
            f.system.messages.Open();
            LocalHeader header;
            const std::vector<std::uint8_t> held(data.begin(),
                                                 data.begin() + static_cast<std::ptrdiff_t>(cut));
            f.Load(held, header);
            f.source.StartEntry(static_cast<std::int32_t>(size));
            ReferenceBits reference(held);
            reference.remaining = static_cast<std::int32_t>(size);
            reference.step = std::max<std::int32_t>(1, static_cast<std::int32_t>(size) / 10);
            std::size_t taken = 0;
            for (int round = 0; round < 4000; ++round) {
                // About one round in three goes through a run, so runs start at arbitrary bit
                // positions left by the ordinary reader, and the ordinary reader must go on where
                // a run stopped.
                if (random() % 3 == 0) {
                    BitRun run(f.source);
                    const unsigned requests = random() % 200;
                    for (unsigned i = 0; i < requests; ++i) {
                        const unsigned n = random() % 17;
                        // Holds has to be asked before each Take. When it says no, the run is
                        // closed and the remaining bits come from ReadBits in later rounds.
                        if (!run.Holds(n)) break;
                        // Take answers the plain bits; the cast gives sixteen set bits the value
                        // -1, as the reference does.
                        ASSERT_EQ(static_cast<std::int16_t>(run.Take(n)), reference.Read(n))
                            << size << " round " << round;
                        ++taken;
                    }
                    // Returns the unread bits to the source. The budget, the displays and the
                    // position are compared below only after this, since they have to be those of
                    // a source that is no longer lent.
                    run.Close();
                } else {
                    const auto n = static_cast<std::uint8_t>(random() % 17);
                    ASSERT_EQ(f.source.ReadBits(n), reference.Read(n))
                        << size << " round " << round;
                }
                ASSERT_EQ(f.source.CompressedRemaining(), reference.remaining) << size;
                ASSERT_EQ(f.host.output.size(), reference.displays * 4U) << size;
                if (!f.reader.ArchiveEnd) {
                    // The reader's position counts within its buffer and the reference's over the
                    // whole entry. The remainder also makes a used-up buffer at 8192 equal to the
                    // start of the next one at 0.
                    ASSERT_EQ(f.reader.Position() % 8192, reference.next % 8192) << size;
                }
                if (reference.last == -1 && !reference.needFirst) break;
            }
            // Long inputs must have gone through runs, not only around them.
            if (size >= 1000) {
                EXPECT_GT(taken, 0U) << size;
            }
        }
    }
}

// PeekAhead(a) answers the stream's bits from a places past the next one,
// at least 57 of them, wherever the run stands.
TEST(BitRun, PeekAheadSeesTheBitsPastTheNextOne) {
    std::vector<std::uint8_t> data(1000);
    std::uint32_t seed = 99;
    for (auto& b : data) b = static_cast<std::uint8_t>(testing::NextSeed(seed) >> 24);
    // Picks the bits singly, bit 0 of each byte first, so it shares no shifting of whole words
    // with the reader under test.
    const auto streamBits = [&](std::size_t from) {
        std::uint64_t bits = 0;
        for (unsigned i = 0; i < 57; ++i)
            bits |= static_cast<std::uint64_t>((data[(from + i) / 8] >> ((from + i) % 8)) & 1U)
                    << i;
        return bits;
    };
    // Bits above the 57th are not promised and are masked off.
    constexpr std::uint64_t Valid = (std::uint64_t{1} << 57) - 1U;
    for (unsigned skip : {0U, 5U, 13U, 64U}) {
        EntryFixture f;
        f.Load(data, LocalHeader{});
        // Makes the first fetch, without which a run holds nothing, and leaves the run starting
        // inside a byte, at bit 3.
        ASSERT_EQ(f.source.ReadBits(3), data[0] & 7);
        BitRun run(f.source);
        run.Skip(skip);
        for (unsigned ahead = 0; ahead <= 64; ++ahead) {
            ASSERT_TRUE(run.Holds(ahead)) << skip << " " << ahead;
            // The run itself does not move in this loop. The place is the 3 bits read, those
            // skipped and the distance ahead; at the most 3 + 64 + 64 = 131, so the last bit
            // looked at is number 187.
            EXPECT_EQ(run.PeekAhead(ahead) & Valid, streamBits(3 + skip + ahead))
                << skip << " " << ahead;
        }
        run.Close();
    }
}

}  // namespace
}  // namespace pelvoro

namespace pelvoro {
namespace {

// A budget of 2^31 - 1 (what a size of 2^31 or more is taken as) with the
// entry's data well into the buffer: the run is bounded by the buffer, and
// its limits do not overflow.
// Where the next bit must come byte by byte, a run holds nothing and its
// Close leaves the source and the reader exactly as they were.
TEST(BitRun, HoldsNothingWhereTheBitsMustComeByteByByte) {
    std::vector<std::uint8_t> data(300);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
    struct Case {
        const char* name;
        std::int32_t budget;
        // Each read also fetches the byte after it, so 2 reads have taken 3 bytes.
        unsigned fetches;   // ReadBits(8) before the run
        bool archiveEnded;  // the reader has met the end of the archive
    } cases[] = {{"before the first fetch", 300, 0, false},
                 {"the archive has ended", 300, 3, true},
                 {"the budget is used up", 3, 3, false},
                 {"a display is due at the next byte", 9, 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EntryFixture f;
        f.Load(data, LocalHeader{});
        f.source.StartEntry(c.budget);
        for (unsigned i = 0; i < c.fetches; ++i) f.source.ReadBits(8);
        // Set by hand, since the 300 bytes of data are not used up by these reads.
        f.reader.ArchiveEnd = c.archiveEnded;
        const std::int32_t remaining = f.source.CompressedRemaining();
        const std::uint16_t position = f.reader.Position();
        const std::uint8_t bitsLeft = f.source.BitsLeft();
        BitRun run(f.source);
        EXPECT_FALSE(run.Holds(1));
        run.Close();
        EXPECT_EQ(f.source.CompressedRemaining(), remaining);
        EXPECT_EQ(f.reader.Position(), position);
        EXPECT_EQ(f.source.BitsLeft(), bitsLeft);
    }
}

TEST(BitRun, AHugeBudgetIsBoundedByTheBuffer) {
    std::vector<std::uint8_t> data(200);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    EntryFixture f;
    LocalHeader header;
    f.Load(data, header);
    // 50 bytes are read first, so the entry starts inside the buffer and not at its beginning.
    std::uint8_t headerBytes[50];
    f.reader.ReadBytes(headerBytes);
    f.source.StartEntry(0x7FFFFFFF);
    // Past the first display (the 8th byte), then a run from byte 60 on.
    for (std::size_t i = 0; i < 10; ++i) ASSERT_EQ(f.source.ReadBits(8), data[50 + i]);
    BitRun run(f.source);
    std::size_t taken = 0;
    while (run.Holds(8)) {
        ASSERT_EQ(run.Take(8), data[60 + taken]);
        ++taken;
    }
    run.Close();
    // Eight bytes stay loadable behind the last byte the run may reach.
    EXPECT_EQ(taken, data.size() - 8 - 60);
    // Eleven bytes were taken before the run: ten that were read and the one fetched ahead. The
    // run takes 132, bytes 60 to 191, and the read below must go on with byte 192.
    EXPECT_EQ(f.source.CompressedRemaining(), 0x7FFFFFFF - 11 - static_cast<std::int32_t>(taken));
    EXPECT_EQ(f.source.ReadBits(8), data[60 + taken]);
}

// While its bits are lent, the source gives nothing else: a read then would
// take bits the lease takes again when it comes back. The asserts that say
// so are compiled in the sanitizer build.
struct LentRead {
    const char* name;
    std::function<void(CompressedSource&)> read;
};

// The last entry asks for a second lease instead of a read, because two holders would give out the
// same bits twice.
const LentRead LentReads[] = {
    {"ReadBits", [](CompressedSource& source) { source.ReadBits(3); }},
    {"NextCompressedByte", [](CompressedSource& source) { source.NextCompressedByte(); }},
    {"PeekBits",
     [](CompressedSource& source) {
         unsigned available = 0;
         source.PeekBits(available);
     }},
    {"TakeRun", [](CompressedSource& source) { source.TakeRun(4); }},
    {"SkipRest", [](CompressedSource& source) { source.SkipRest(); }},
    {"ASecondLease", [](CompressedSource& source) { source.LendBits(); }},
};

class ReadWhileLent : public ::testing::TestWithParam<LentRead> {};

TEST_P(ReadWhileLent, TripsTheLeaseAssert) {
#ifdef NDEBUG
    GTEST_SKIP() << "asserts are compiled only in the sanitizer build";
#else
    // In this style the child starts the test program anew and runs this test up to the death
    // check, instead of going on from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const LentRead& c = GetParam();
    EntryFixture f;
    f.Load(std::vector<std::uint8_t>(1000, 0x55), LocalHeader{});
    // 0x55 is 01010101: the low three bits are 101, which is 5, and the next three are 010, which
    // is 2. The second value, read after the lease came back, shows that lending and returning
    // lose no bit.
    ASSERT_EQ(f.source.ReadBits(3), 0x5);
    // The lease and its return alone are sound.
    f.source.ReturnBits(f.source.LendBits());
    EXPECT_EQ(f.source.ReadBits(3), 0x2);
    // The run takes the lease as it is made, so the read inside must end the child before Close is
    // reached. The word "lent" has to appear in its error text, which ties the end to the lease
    // check.
    EXPECT_DEATH(
        {
            BitRun run(f.source);
            c.read(f.source);
            run.Close();
        },
        "lent");
#endif
}

// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(EachRead, ReadWhileLent, ::testing::ValuesIn(LentReads),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace pelvoro
