// The table lookup of Shannon-Fano codes against the one-bit walk, its
// reference: on sound and damaged imploded data both must give the same
// bytes, the same console text, the same use of the budget and the same end.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "methods/explode.h"
#include "methods/sliding_window.h"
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
};

Outcome RunExplode(const Bytes& compressed, std::uint16_t flags, std::uint32_t size,
                   bool useLookup) {
    testing::EntryFixture f;
    LocalHeader header;
    header.Method = 6;
    header.GeneralFlags = flags;
    header.UncompressedSize = size;
    f.Load(compressed, header, {0x50, 0x4B, 0x01, 0x02});
    SlidingWindow window{f.sink};
    ExplodeDecoder decoder{f.context, window};
    decoder.UseLookup = useLookup;
    int status = testing::ExitStatusOf([&] {
        if (decoder.AllocateExplode()) decoder.Explode();
        decoder.FreeExplode();
    });
    Outcome outcome{status, {}, {}, f.source.CompressedRemaining, f.reader.InputPos};
    outcome.output = f.Output();
    outcome.console = f.host.output;
    return outcome;
}

void ExpectSameOutcome(const Bytes& compressed, std::uint16_t flags, std::uint32_t size,
                       const std::string& what) {
    const Outcome walk = RunExplode(compressed, flags, size, false);
    const Outcome lookup = RunExplode(compressed, flags, size, true);
    EXPECT_EQ(lookup.exitStatus, walk.exitStatus) << what;
    EXPECT_EQ(lookup.output, walk.output) << what;
    EXPECT_EQ(lookup.console, walk.console) << what;
    EXPECT_EQ(lookup.compressedRemaining, walk.compressedRemaining) << what;
    EXPECT_EQ(lookup.inputPos, walk.inputPos) << what;
}

Bytes MixedInput(std::size_t size, std::uint32_t seed) {
    static const std::string words[] = {"tree ", "code ", "length ", "distance ", "literal\r\n"};
    Bytes data;
    while (data.size() < size) {
        seed = seed * 1103515245U + 12345U;
        if ((seed >> 29) == 0) {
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

class ExplodeLookupTest : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(ExplodeLookupTest, SoundDataDecodesAsTheWalkDecodesIt) {
    const std::uint16_t flags = GetParam();
    for (std::size_t size : {0, 1, 100, 5000, 70000}) {
        const Bytes data = MixedInput(size, static_cast<std::uint32_t>(size) + 3U);
        const Bytes compressed = zipwriter::Compress(data, zipwriter::Method::Implode, flags);
        const Outcome lookup =
            RunExplode(compressed, flags, static_cast<std::uint32_t>(size), true);
        EXPECT_EQ(lookup.output, data) << "size " << size;
        ExpectSameOutcome(compressed, flags, static_cast<std::uint32_t>(size),
                          "size " + std::to_string(size));
    }
}

TEST_P(ExplodeLookupTest, DamagedDataEndsAsTheWalkEndsIt) {
    const std::uint16_t flags = GetParam();
    const Bytes data = MixedInput(20000, 11);
    const Bytes compressed = zipwriter::Compress(data, zipwriter::Method::Implode, flags);
    std::uint32_t seed = 5U + flags;
    for (int trial = 0; trial < 40; ++trial) {
        const Bytes damaged = testing::Damaged(compressed, trial, 4, seed);
        ExpectSameOutcome(damaged, flags, static_cast<std::uint32_t>(data.size()),
                          "trial " + std::to_string(trial));
    }
}

TEST_P(ExplodeLookupTest, RandomBytesDecodeAsTheWalkDecodesThem) {
    const std::uint16_t flags = GetParam();
    std::uint32_t seed = 77U + flags;
    for (int trial = 0; trial < 30; ++trial) {
        Bytes noise = testing::Noise(static_cast<std::size_t>(50 + trial * 37), seed);
        // Short descriptions give complete trees often enough to reach the items.
        noise[0] = static_cast<std::uint8_t>(trial % 3);
        ExpectSameOutcome(noise, flags, 3000, "trial " + std::to_string(trial));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryVariant, ExplodeLookupTest, ::testing::Values(0, 2, 4, 6));

}  // namespace
}  // namespace pelvoro
