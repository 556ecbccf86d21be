// The fast UnReduce loop against the byte-by-byte loop through ExpandByte, its
// reference: on sound and damaged reduced data both must give the same bytes,
// the same console text, the same use of the budget and the same end state.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "methods/sliding_window.h"
#include "methods/unreduce.h"
#include "support/damage.h"
#include "support/entry_fixture.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Outcome {
    int exitStatus;
    Bytes output;
    std::string console;
    std::int32_t compressedRemaining;
    std::uint16_t inputPos;
    std::uint8_t expanderState;
};

Outcome RunUnReduce(const Bytes& compressed, std::uint16_t method, std::uint32_t size,
                    bool useFastLoop) {
    testing::EntryFixture f;
    LocalHeader header;
    header.Method = method;
    header.UncompressedSize = size;
    f.Load(compressed, header, {0x50, 0x4B, 0x01, 0x02});
    SlidingWindow window{f.sink};
    UnReduceDecoder decoder{f.context, window};
    decoder.UseFastLoop = useFastLoop;
    int status = testing::ExitStatusOf([&] {
        if (decoder.AllocateUnReduce()) decoder.UnReduce();
        decoder.FreeUnReduce();
    });
    Outcome outcome{
        status, {}, {}, f.source.CompressedRemaining, f.reader.InputPos, decoder.ExpanderState};
    outcome.output = f.Output();
    outcome.console = f.host.output;
    return outcome;
}

void ExpectSameOutcome(const Bytes& compressed, std::uint16_t method, std::uint32_t size,
                       const std::string& what) {
    const Outcome reference = RunUnReduce(compressed, method, size, false);
    const Outcome fast = RunUnReduce(compressed, method, size, true);
    EXPECT_EQ(fast.exitStatus, reference.exitStatus) << what;
    EXPECT_EQ(fast.output, reference.output) << what;
    EXPECT_EQ(fast.console, reference.console) << what;
    EXPECT_EQ(fast.compressedRemaining, reference.compressedRemaining) << what;
    EXPECT_EQ(fast.inputPos, reference.inputPos) << what;
    EXPECT_EQ(fast.expanderState, reference.expanderState) << what;
}

// Words, runs of one byte and bytes 144, the marker, among them.
Bytes MixedInput(std::size_t size, std::uint32_t seed) {
    static const std::string words[] = {"follower ", "set ", "marker ", "\x90", "copy\r\n"};
    Bytes data;
    while (data.size() < size) {
        seed = seed * 1103515245U + 12345U;
        if ((seed >> 29) == 0) {
            data.insert(data.end(), 30 + (seed >> 24) % 300, static_cast<std::uint8_t>(seed >> 16));
        } else if ((seed >> 29) == 1) {
            for (int i = 0; i < 40; ++i)
                data.push_back(static_cast<std::uint8_t>(seed >> (i % 24)));
        } else {
            const std::string& word = words[(seed >> 16) % std::size(words)];
            data.insert(data.end(), word.begin(), word.end());
        }
    }
    data.resize(size);
    return data;
}

zipwriter::Method WriterMethod(std::uint16_t method) {
    return static_cast<zipwriter::Method>(method);
}

class UnReduceFastTest : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(UnReduceFastTest, SoundDataDecodesAsTheReferenceDecodesIt) {
    const std::uint16_t method = GetParam();
    for (std::size_t size : {0, 1, 100, 5000, 70000}) {
        const Bytes data = MixedInput(size, static_cast<std::uint32_t>(size) + 3U);
        const Bytes compressed = zipwriter::Compress(data, WriterMethod(method));
        const Outcome fast =
            RunUnReduce(compressed, method, static_cast<std::uint32_t>(size), true);
        EXPECT_EQ(fast.output, data) << "size " << size;
        ExpectSameOutcome(compressed, method, static_cast<std::uint32_t>(size),
                          "size " + std::to_string(size));
    }
}

TEST_P(UnReduceFastTest, DamagedDataEndsAsTheReferenceEndsIt) {
    const std::uint16_t method = GetParam();
    const Bytes data = MixedInput(20000, 11);
    const Bytes compressed = zipwriter::Compress(data, WriterMethod(method));
    std::uint32_t seed = 5U + method;
    for (int trial = 0; trial < 60; ++trial) {
        const Bytes damaged = testing::Damaged(compressed, trial, 4, seed);
        // The size is left alone or doubled, so that the data runs out first.
        const auto size = static_cast<std::uint32_t>(data.size() * (1U + (trial & 1U)));
        ExpectSameOutcome(damaged, method, size, "trial " + std::to_string(trial));
    }
}

TEST_P(UnReduceFastTest, RandomBytesDecodeAsTheReferenceDecodesThem) {
    const std::uint16_t method = GetParam();
    std::uint32_t seed = 77U + method;
    std::size_t decoded = 0;
    for (int trial = 0; trial < 30; ++trial) {
        // Random follower sets take about 8 KB; the rest is decoded as items.
        const Bytes noise = testing::Noise(static_cast<std::size_t>(12000 + trial * 211), seed);
        ExpectSameOutcome(noise, method, 30000, "trial " + std::to_string(trial));
        decoded += RunUnReduce(noise, method, 30000, true).output.size();
    }
    // The noise reached the items, not only the follower sets.
    EXPECT_GT(decoded, 30000U);
}

INSTANTIATE_TEST_SUITE_P(EveryFactor, UnReduceFastTest, ::testing::Values(2, 3, 4, 5));

}  // namespace
}  // namespace pelvoro
