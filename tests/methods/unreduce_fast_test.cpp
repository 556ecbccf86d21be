// The fast UnReduce loop against the byte-by-byte loop through ExpandByte, its
// reference: on sound and damaged reduced data both must give the same bytes,
// the same console text, the same use of the budget and the same end state,
// compared whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "methods/sliding_window.h"
#include "methods/unreduce.h"
#include "support/damage.h"
#include "support/decoder_traits.h"
#include "support/differential.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testing::HostSetup;

testing::DecodeOutcome RunUnReduce(const Bytes& compressed, std::uint16_t method,
                                   std::uint32_t size, bool useFastLoop,
                                   const HostSetup& setup = {}) {
    return testing::RunUnReduce(compressed, method, size,
                                useFastLoop ? DecodePath::Fast : DecodePath::Reference, setup);
}

void ExpectSameOutcome(const Bytes& compressed, std::uint16_t method, std::uint32_t size,
                       const std::string& what, const HostSetup& setup = {}) {
    const testing::DecodeOutcome reference = RunUnReduce(compressed, method, size, false, setup);
    const testing::DecodeOutcome fast = RunUnReduce(compressed, method, size, true, setup);
    EXPECT_EQ(testing::Differences(fast, reference), "") << what;
}

Bytes MixedInput(std::size_t size, std::uint32_t seed) {
    return testing::MixedReduceInput(size, seed);
}

zipwriter::Method WriterMethod(std::uint16_t method) {
    return static_cast<zipwriter::Method>(method);
}

class UnReduceFastTest : public ::testing::TestWithParam<std::uint16_t> {};

// (Sound, damaged and random data: tests/methods/fast_path_test.cpp.)

// ---- Hand-made streams: every copy the format allows, and host failures

constexpr std::uint8_t Marker = 144;

// One item of a hand-made stream: a plain byte, or a copy of length bytes
// from distance back.
struct Item {
    std::uint16_t distance;  // 0 for a plain byte
    std::uint16_t length;
    std::uint8_t byte;
};

Item Plain(std::uint8_t b) {
    return {0, 0, b};
}
Item CopyOf(unsigned distance, unsigned length) {
    return {static_cast<std::uint16_t>(distance), static_cast<std::uint16_t>(length), 0};
}

// The follower sets of the hand-made streams: a few rows, so that coded
// bytes take 8 plain bits, a flag and 8 bits, or a flag and an index, and
// items start anywhere in a byte.
const std::map<std::uint8_t, Bytes>& StreamRows() {
    static const std::map<std::uint8_t, Bytes> rows{{Marker, {0x7F, 0x0F, 0x10}},
                                                    {0, {1, 2, 0x41}},
                                                    {1, {Marker}},
                                                    {0x41, {0x42, 0x43, 0x44, 0x45, 0x46}}};
    return rows;
}

// The stream of the items and the output a byte-by-byte copy gives, with
// zeros before the first byte.
Bytes BuildStream(std::uint16_t method, const std::vector<Item>& items, Bytes& expected) {
    const unsigned factor = method - 1U;
    const unsigned mask = 0xFFU >> factor;
    const auto& rows = StreamRows();
    zipwriter::BitWriter w;
    for (int i = 255; i >= 0; --i) {
        const auto row = rows.find(static_cast<std::uint8_t>(i));
        w.Put(row == rows.end() ? 0 : static_cast<std::uint32_t>(row->second.size()), 6);
        if (row != rows.end())
            for (std::uint8_t follower : row->second) w.Put(follower, 8);
    }
    // Each coded byte is read by the row of the one before it.
    std::uint8_t previous = 0;
    const auto put = [&](unsigned value) {
        const auto b = static_cast<std::uint8_t>(value);
        const auto row = rows.find(previous);
        previous = b;
        if (row == rows.end()) {
            w.Put(b, 8);
            return;
        }
        const Bytes& followers = row->second;
        const auto slot = std::find(followers.begin(), followers.end(), b);
        if (slot == followers.end()) {
            w.Put(1, 1).Put(b, 8);
            return;
        }
        const auto count = static_cast<std::uint8_t>(followers.size());
        w.Put(0, 1).Put(static_cast<std::uint32_t>(slot - followers.begin()),
                        UnReduceDecoder::BitsForCount(count));
    };
    expected.clear();
    for (const Item& item : items) {
        if (item.distance == 0) {
            put(item.byte);
            if (item.byte == Marker) put(0);
            expected.push_back(item.byte);
            continue;
        }
        const unsigned coded = item.length - 3U;
        const unsigned high = (item.distance - 1U) >> 8;
        put(Marker);
        put((high << (8 - factor)) | std::min(coded, mask));
        if (coded >= mask) put(coded - mask);
        put((item.distance - 1U) & 0xFFU);
        for (unsigned k = 0; k < item.length; ++k) {
            const std::size_t size = expected.size();
            expected.push_back(size >= item.distance ? expected[size - item.distance] : 0);
        }
    }
    return w.Finish();
}

// Plain bytes, then copies of every distance up to 40 in lengths around the
// block sizes and the length field's limits, then long copies from far back
// beyond the history the fast loop keeps in one stretch, some after runs of
// the byte 144.
std::vector<Item> CopyItems(std::uint16_t method) {
    const unsigned mask = 0xFFU >> (method - 1U);
    const unsigned farthest = 512U << (method - 2U);
    std::vector<Item> items;
    std::uint32_t seed = 99U + method;
    for (int n = 0; n < 300; ++n) {
        const std::uint32_t r = testing::NextSeed(seed) >> 24;
        // Some from the rows with followers, which then read the next byte.
        items.push_back(Plain(static_cast<std::uint8_t>(r < 64 ? 0x41 + r % 6 : r)));
    }
    const unsigned lengths[] = {3,  4,  5,  7,  8,  9,  15,       16,       17,       23,
                                24, 25, 31, 32, 33, 48, mask + 2, mask + 3, mask + 4, mask + 258};
    for (unsigned distance = 1; distance <= 40; ++distance) {
        for (unsigned length : lengths) {
            // V = 0 would be the plain byte 144: a length-3 copy needs a high distance part.
            if (length == 3 && distance <= 256) continue;
            items.push_back(CopyOf(distance, length));
            items.push_back(Plain(static_cast<std::uint8_t>(distance * 7 + length)));
        }
    }
    for (int n = 0; n < 200; ++n) {
        items.push_back(CopyOf(farthest - static_cast<unsigned>(n % 3), mask + 258));
        items.push_back(Plain(Marker));
    }
    // Plain bytes 144 take two coded bytes each: runs of them before copies.
    for (unsigned run = 1; run <= 6; ++run) {
        for (unsigned n = 0; n < run; ++n) items.push_back(Plain(Marker));
        items.push_back(CopyOf(farthest - run, mask + 258));
        items.push_back(CopyOf(run, mask + 3));
    }
    return items;
}

TEST_P(UnReduceFastTest, CopiesOfEveryKindDecodeAsTheReferenceDecodesThem) {
    const std::uint16_t method = GetParam();
    Bytes expected;
    const Bytes compressed = BuildStream(method, CopyItems(method), expected);
    const auto size = static_cast<std::uint32_t>(expected.size());
    EXPECT_EQ(RunUnReduce(compressed, method, size, true).output, expected);
    ExpectSameOutcome(compressed, method, size, "whole stream");
    // The size may end the entry inside any copy; the rest is never decoded.
    std::uint32_t seed = 3U * method;
    for (int trial = 0; trial < 20; ++trial) {
        const std::uint32_t cut = testing::NextSeed(seed) % size;
        ExpectSameOutcome(compressed, method, cut, "size " + std::to_string(cut));
    }
}

TEST_P(UnReduceFastTest, HostFailuresStopBothAtTheSameByteAndDisplay) {
    const std::uint16_t method = GetParam();
    // Long copies: a flush every few dozen items, a display every few
    // dozen bytes of data.
    std::vector<Item> items{Plain('a')};
    for (int n = 0; n < 400; ++n) {
        const unsigned length = (0xFFU >> (method - 1U)) + 3U + static_cast<unsigned>(n % 200);
        items.push_back(CopyOf(1U + static_cast<unsigned>(n % 5), length));
        items.push_back(Plain(static_cast<std::uint8_t>(n)));
    }
    Bytes expected;
    const Bytes longCopies = BuildStream(method, items, expected);
    const auto longSize = static_cast<std::uint32_t>(expected.size());
    // Sound data longer than the reader's buffer, so that refills come in.
    const Bytes data = MixedInput(70000, 21);
    const Bytes sound = zipwriter::Compress(data, WriterMethod(method));
    const auto soundSize = static_cast<std::uint32_t>(data.size());
    for (long space : {0L, 1L, 8191L, 8192L, 8193L, 3 * 8192L - 5, 5 * 8192L + 100}) {
        const HostSetup fullDisk = [space](platform::FakeHost& host) { host.diskSpace = space; };
        ExpectSameOutcome(longCopies, method, longSize, "disk space " + std::to_string(space),
                          fullDisk);
        ExpectSameOutcome(sound, method, soundSize, "disk space " + std::to_string(space),
                          fullDisk);
    }
    const HostSetup readFault = [](platform::FakeHost& host) { host.readFailure = 5; };
    ExpectSameOutcome(sound, method, soundSize, "read failure", readFault);
    ASSERT_GT(sound.size(), 8192U);
    EXPECT_NE(RunUnReduce(sound, method, soundSize, true, readFault).exitStatus, -1);
}

INSTANTIATE_TEST_SUITE_P(EveryFactor, UnReduceFastTest, ::testing::Values(2, 3, 4, 5));

}  // namespace
}  // namespace pelvoro
