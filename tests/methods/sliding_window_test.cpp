#include "methods/sliding_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/entry_fixture.h"
#include "support/seeded.h"

namespace pelvoro {
namespace {

// The n-th byte put before a copy: never 0, so bytes from the cleared window
// stand out, and not periodic within a window.
std::uint8_t HistoryByte(std::uint32_t n) {
    return static_cast<std::uint8_t>(n % 251 + 1);
}

struct CopyCase {
    std::string name;
    std::uint16_t windowSize;
    std::uint32_t history;  // bytes put before the copy: HistoryByte(0), HistoryByte(1), ...
    std::uint16_t distance;
    std::uint16_t length;
    std::vector<std::uint8_t> copied;  // what the copy must write
};

std::ostream& operator<<(std::ostream& out, const CopyCase& c) {
    return out << c.name;
}

class WindowCopyTable : public ::testing::TestWithParam<CopyCase> {};

TEST_P(WindowCopyTable, WritesTheCopiedBytesAfterTheHistory) {
    const CopyCase& c = GetParam();
    testing::EntryFixture f;
    f.Load({}, LocalHeader{});
    SlidingWindow window{f.sink};
    window.SetWindowSize(c.windowSize);
    ASSERT_EQ(window.AllocateWindow(f.system.allocator), 0);
    // A block is not cleared when obtained; the reset must do it.
    std::fill_n(window.WindowBuffer(), window.WindowSize(), std::uint8_t{0xEE});
    window.ResetWindow();
    EXPECT_EQ(window.WindowPosition(), 0);

    std::vector<std::uint8_t> expected;
    for (std::uint32_t n = 0; n < c.history; ++n) {
        window.WindowPut(HistoryByte(n));
        expected.push_back(HistoryByte(n));
    }
    EXPECT_EQ(window.WindowPosition(), c.history % c.windowSize);
    window.WindowCopy(c.distance, c.length);
    expected.insert(expected.end(), c.copied.begin(), c.copied.end());
    EXPECT_EQ(window.WindowPosition(), (c.history + c.length) % c.windowSize);
    EXPECT_EQ(f.sink.Written(), expected.size());
    window.FreeWindow();
    EXPECT_EQ(f.Output(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, WindowCopyTable,
    ::testing::Values(
        // Nothing written yet: the source lies before the entry, in the cleared window.
        CopyCase{"ZerosAtTheStart", 4096, 0, 1, 5, {0, 0, 0, 0, 0}},
        // Two bytes of history, four back: two zeros, then the history.
        CopyCase{"PartlyBeforeTheStart", 4096, 2, 4, 4, {0, 0, 1, 2}},
        // Each byte is stored before the next is read, so a short distance repeats.
        CopyCase{"OverlapRepeatsTheLastBytes", 4096, 3, 3, 7, {1, 2, 3, 1, 2, 3, 1}},
        CopyCase{"DistanceOneRepeatsOneByte", 4096, 3, 1, 4, {3, 3, 3, 3}},
        CopyCase{"LengthZeroCopiesNothing", 4096, 3, 2, 0, {}},
        // After exactly WindowSize puts the position is 0 again, and the copy
        // with distance WindowSize starts at the first byte of the run.
        CopyCase{"DistanceWindowSize",
                 4096,
                 4096,
                 4096,
                 3,
                 {HistoryByte(0), HistoryByte(1), HistoryByte(2)}},
        CopyCase{"DistanceWindowSizeMidBuffer",
                 4096,
                 5000,
                 4096,
                 2,
                 {HistoryByte(5000 - 4096), HistoryByte(5001 - 4096)}},
        // Position 4 after 4100 puts; six back is index 4094, and the source
        // runs on past the end of the buffer into index 0.
        CopyCase{"SourceWrapsToIndexZero",
                 4096,
                 4100,
                 6,
                 4,
                 {HistoryByte(4094), HistoryByte(4095), HistoryByte(4096), HistoryByte(4097)}},
        // The destination wraps as well: the copy starts two bytes before the end.
        CopyCase{"DestinationWraps",
                 4096,
                 4094,
                 4,
                 6,
                 {HistoryByte(4090), HistoryByte(4091), HistoryByte(4092), HistoryByte(4093),
                  HistoryByte(4090), HistoryByte(4091)}},
        // The larger window of the other decoder.
        CopyCase{"DistanceWindowSize8k", 8192, 8193, 8192, 2, {HistoryByte(1), HistoryByte(2)}}),
    [](const auto& testInfo) { return testInfo.param.name; });

// Puts and copies of every kind against a plain model of the output: byte n
// of a copy is the byte distance places before it, 0 before the first byte.
// Short and long, overlapping and apart, across both ends of the window and
// past many ends of the output buffer.
class WindowCopyModel : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(WindowCopyModel, MatchesTheByteByByteModel) {
    const std::uint16_t windowSize = GetParam();
    testing::EntryFixture f;
    f.Load({}, LocalHeader{});
    SlidingWindow window{f.sink};
    window.SetWindowSize(windowSize);
    ASSERT_EQ(window.AllocateWindow(f.system.allocator), 0);
    window.ResetWindow();

    std::vector<std::uint8_t> model;
    std::uint32_t seed = windowSize;
    const auto next = [&seed](std::uint32_t bound) {
        return (testing::NextSeed(seed) >> 8) % bound;
    };
    while (model.size() < 100000) {
        if (next(3) == 0) {
            const auto b = static_cast<std::uint8_t>(next(256));
            window.WindowPut(b);
            model.push_back(b);
            continue;
        }
        // Mostly short distances, so that many copies overlap themselves.
        const auto distance =
            static_cast<std::uint16_t>(1 + (next(2) == 0 ? next(24) : next(windowSize)));
        const auto length = static_cast<std::uint16_t>(next(4) == 0 ? next(300) : next(20));
        window.WindowCopy(distance, length);
        for (std::uint16_t i = 0; i < length; ++i) {
            model.push_back(model.size() >= distance ? model[model.size() - distance] : 0);
        }
    }
    EXPECT_EQ(window.WindowPosition(), model.size() % windowSize);
    EXPECT_EQ(f.sink.Written(), model.size());
    window.FreeWindow();
    EXPECT_EQ(f.Output(), model);
}

// The copy in blocks beside WindowCopy, on two windows fed the same
// puts and copies: wherever it answers true, both windows hold the same bytes
// and positions after the copy, and it wrote the same bytes at the output
// position; where it answers false, it wrote nothing into the window.
TEST_P(WindowCopyModel, CopyClearWritesWhatWindowCopyWrites) {
    const std::uint16_t windowSize = GetParam();
    testing::EntryFixture reference;
    testing::EntryFixture fast;
    reference.Load({}, LocalHeader{});
    fast.Load({}, LocalHeader{});
    SlidingWindow slow{reference.sink};
    SlidingWindow clear{fast.sink};
    for (SlidingWindow* window : {&slow, &clear}) {
        window->SetWindowSize(windowSize);
        ASSERT_EQ(window->AllocateWindow(reference.system.allocator), 0);
        window->ResetWindow();
    }

    std::uint32_t seed = windowSize + 1U;
    const auto next = [&seed](std::uint32_t bound) {
        return (testing::NextSeed(seed) >> 8) % bound;
    };
    std::uint32_t clearCopies = 0;
    std::uint32_t refused = 0;
    std::vector<std::uint8_t> before(windowSize);
    while (reference.sink.Written() < 500000) {
        if (next(3) == 0) {
            const auto b = static_cast<std::uint8_t>(next(256));
            slow.WindowPut(b);
            clear.WindowPut(b);
            continue;
        }
        const auto distance =
            static_cast<std::uint16_t>(1 + (next(2) == 0 ? next(24) : next(windowSize)));
        const auto length = static_cast<std::uint16_t>(next(4) == 0 ? next(330) : next(20));
        slow.WindowCopy(distance, length);
        OutputSink& sink = fast.sink;
        std::copy_n(clear.WindowBuffer(), windowSize, before.begin());
        OutputRun out = sink.OpenRun();
        const bool roomInOutput = out.Room() >= length + SlidingWindow::CopySlack;
        if (roomInOutput &&
            SlidingWindow::CopyClear(clear.WindowBuffer(), windowSize, clear.WindowPosition(),
                                     distance, length, out.next)) {
            ++clearCopies;
            clear.SetWindowPosition(static_cast<std::uint16_t>(clear.WindowPosition() + length));
            out.next += length;
            sink.CloseRun(out);
        } else {
            sink.CloseRun(out);
            if (roomInOutput) {
                ++refused;
                ASSERT_TRUE(std::equal(before.begin(), before.end(), clear.WindowBuffer()));
            }
            clear.WindowCopy(distance, length);
        }
        ASSERT_EQ(clear.WindowPosition(), slow.WindowPosition());
        ASSERT_TRUE(std::equal(slow.WindowBuffer(), slow.WindowBuffer() + windowSize,
                               clear.WindowBuffer()));
        ASSERT_EQ(sink.Written(), reference.sink.Written());
    }
    // Both kinds of copy came up often.
    EXPECT_GT(clearCopies, 1000U);
    EXPECT_GT(refused, 10U);
    EXPECT_EQ(fast.sink.Written(), reference.sink.Written());
    for (SlidingWindow* window : {&slow, &clear}) window->FreeWindow();
    EXPECT_EQ(fast.Output(), reference.Output());
}

INSTANTIATE_TEST_SUITE_P(BothWindows, WindowCopyModel, ::testing::Values(4096, 8192));

// The window owns its block: one at a time, given back when freed or when
// the window ends without being freed.
TEST(SlidingWindow, HoldsOneBlockOfItsSizeAndGivesItBackOnEveryWayOut) {
    testing::EntryFixture f;
    const unsigned heldBefore = f.system.allocator.BlocksHeld();
    const std::size_t bytesBefore = f.host.bytesHeld;
    {
        SlidingWindow window{f.sink};
        window.SetWindowSize(4096);
        ASSERT_EQ(window.AllocateWindow(f.system.allocator), 0);
        window.SetWindowSize(8192);
        ASSERT_EQ(window.AllocateWindow(f.system.allocator), 0);
        EXPECT_NE(window.WindowBuffer(), nullptr);
        EXPECT_EQ(f.system.allocator.BlocksHeld(), heldBefore + 1);
        EXPECT_EQ(f.host.bytesHeld, bytesBefore + platform::BlockAllocator::Paragraphs(8192) * 16U);
        window.FreeWindow();
        EXPECT_EQ(window.WindowBuffer(), nullptr);
        EXPECT_EQ(f.system.allocator.BlocksHeld(), heldBefore);
        window.FreeWindow();  // freeing a window without a block is harmless
        ASSERT_EQ(window.AllocateWindow(f.system.allocator), 0);
    }
    EXPECT_EQ(f.system.allocator.BlocksHeld(), heldBefore);
    EXPECT_EQ(f.host.bytesHeld, bytesBefore);
}

}  // namespace
}  // namespace pelvoro
