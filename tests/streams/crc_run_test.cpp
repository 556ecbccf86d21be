// The CRC of a run in eight-byte slices against CrcUpdate, the one-table step
// that stays its reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fakes/crc_path_switch.h"
#include "streams/crc32.h"
#include "support/damage.h"

namespace pelvoro {
namespace {

// Folds the bytes singly through CrcUpdate and returns the raw register, with no final complement.
// That lets it be compared directly with CrcUpdateRun and CrcUpdateBlock for any starting
// register.
std::uint32_t ByteAtATime(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    for (std::uint8_t b : bytes) crc = CrcUpdate(b, crc);
    return crc;
}

// Each byte is bits 24 to 31 of the next generated value. The seed is taken by value, so the
// caller's number is left alone.
std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(testing::NextSeed(seed) >> 24);
    }
    return bytes;
}

static_assert(CrcSlices[0] == CrcTable);
// Spelled out as characters because a string literal would bring its terminating zero as a tenth
// byte and change the CRC.
constexpr std::uint8_t CheckInput[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
// Starting from all ones and complementing at the end gives the standard CRC-32 check value of
// "123456789". Nine bytes are one full slice of eight and one left over, and a wrong result stops
// the build.
static_assert(~CrcUpdateRun(CheckInput, 0xFFFFFFFFU) == 0xCBF43926U);

TEST(CrcUpdateRun, EqualsTheByteStepForEveryLengthOffsetAndRegister) {
    // The longest run at the last offset ends at 7 + 4096 = 4103, inside the 4160 bytes, so
    // subspan keeps its precondition.
    const std::vector<std::uint8_t> data = RandomBytes(4096 + 64, 99);
    const std::uint32_t registers[] = {0xFFFFFFFFU, 0x00000000U, 0x12345678U, 0xDEADBEEFU};
    for (std::uint32_t start : registers) {
        for (std::size_t offset = 0; offset < 8; ++offset) {
            // The lengths stand on and beside multiples of eight: 15 is one slice and seven single
            // bytes, 16 is two slices and none.
            for (std::size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000, 4096}) {
                const auto run = std::span<const std::uint8_t>(data).subspan(offset, length);
                ASSERT_EQ(CrcUpdateRun(run, start), ByteAtATime(run, start))
                    << "register " << start << " offset " << offset << " length " << length;
            }
        }
    }
}

TEST(CrcUpdateBlock, EqualsTheByteStepForEveryLengthOffsetAndRegister) {
    const std::vector<std::uint8_t> data = RandomBytes(9000 + 16, 31);
    const std::uint32_t registers[] = {0xFFFFFFFFU, 0x00000000U, 0x80000001U, 0xDEADBEEFU};
    std::vector<std::size_t> lengths;
    // Every short length is tried, so each possible remainder after a block of up to 300 bytes
    // occurs.
    for (std::size_t length = 0; length <= 300; ++length) lengths.push_back(length);
    for (std::size_t length : {511, 512, 513, 4095, 8191, 8192, 9000}) lengths.push_back(length);
    for (std::uint32_t start : registers) {
        for (std::size_t offset = 0; offset < 16; ++offset) {
            for (std::size_t length : lengths) {
                const auto run =
                    std::span<const std::uint8_t>(data).subspan(offset, std::min(length, 9000UL));
                ASSERT_EQ(CrcUpdateBlock(run, start), ByteAtATime(run, start))
                    << "register " << start << " offset " << offset << " length " << length;
            }
        }
    }
    // Uniform data, from a register of all ones. From a register of zero, a run of zero bytes
    // would leave zero whatever its length, and a miscounted length would not show.
    const std::vector<std::uint8_t> zeros(1000, 0), ones(1000, 0xFF);
    for (const auto* bytes : {&zeros, &ones})
        EXPECT_EQ(CrcUpdateBlock(*bytes, 0xFFFFFFFFU), ByteAtATime(*bytes, 0xFFFFFFFFU));
}

TEST(CrcUpdateRun, SplitRunsChainLikeOneRun) {
    const std::vector<std::uint8_t> data = RandomBytes(20000, 7);
    const auto all = std::span<const std::uint8_t>(data);
    const std::uint32_t whole = CrcUpdateRun(all, 0xFFFFFFFFU);
    for (std::size_t cut : {1, 5, 8, 8191, 8192, 12345}) {
        // The raw register of the first part is the start of the second. Complementing it in
        // between would break the chain.
        const std::uint32_t first = CrcUpdateRun(all.first(cut), 0xFFFFFFFFU);
        EXPECT_EQ(CrcUpdateRun(all.subspan(cut), first), whole) << "cut at " << cut;
    }
    // Without this, an error common to the split and the whole run would go unnoticed.
    EXPECT_EQ(whole, ByteAtATime(all, 0xFFFFFFFFU));
}

// Each path CrcUpdateBlock can take, also those the fastest one hides on this
// processor (with wide folding, the narrow folding's long loop never runs).
class CrcUpdateBlockPath : public ::testing::TestWithParam<CrcPath> {};

TEST_P(CrcUpdateBlockPath, EqualsTheByteStepForEveryLengthAndOffset) {
    // The skip leaves the test body, so CrcUpdateBlockBy is not asked for a path that is
    // unavailable here.
    if (!CrcPathAvailable(GetParam()))
        GTEST_SKIP() << "this build or processor cannot take this path";
    const std::vector<std::uint8_t> data = RandomBytes(9000 + 16, 57);
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 300; ++length) lengths.push_back(length);
    for (std::size_t length : {511, 512, 513, 1000, 4095, 8191, 8192, 9000})
        lengths.push_back(length);
    for (std::uint32_t start : {0xFFFFFFFFU, 0x00000000U, 0x80000001U}) {
        for (std::size_t offset = 0; offset < 16; ++offset) {
            for (std::size_t length : lengths) {
                const auto run = std::span<const std::uint8_t>(data).subspan(offset, length);
                ASSERT_EQ(CrcUpdateBlockBy(GetParam(), run, start), ByteAtATime(run, start))
                    << "register " << start << " offset " << offset << " length " << length;
            }
        }
    }
}

// All four paths are listed on every machine; one that is unavailable shows up as a skipped test
// and not as a missing one.
INSTANTIATE_TEST_SUITE_P(EveryPath, CrcUpdateBlockPath,
                         ::testing::Values(CrcPath::Slices, CrcPath::Folding, CrcPath::WideFolding,
                                           CrcPath::WidestFolding),
                         [](const ::testing::TestParamInfo<CrcPath>& tested) {
                             switch (tested.param) {
                                 case CrcPath::Slices:
                                     return std::string("Slices");
                                 case CrcPath::Folding:
                                     return std::string("Folding");
                                 case CrcPath::WideFolding:
                                     return std::string("WideFolding");
                                 case CrcPath::WidestFolding:
                                     return std::string("WidestFolding");
                             }
                             // Reached only by a value outside the four cases; the lambda must
                             // still return a string.
                             return std::string("Unknown");
                         });

// The expected answers come from the processor's feature flags. Each folding path needs two
// features together, so having only one must make it unavailable; on other builds all three
// folding paths must be refused.
TEST(CrcUpdateBlockPath, EveryPathThisProcessorHasIsAvailable) {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(PELVORO_PORTABLE)
    __builtin_cpu_init();
    EXPECT_EQ(CrcPathAvailable(CrcPath::Folding),
              __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("sse2") != 0);
    EXPECT_EQ(CrcPathAvailable(CrcPath::WideFolding),
              __builtin_cpu_supports("vpclmulqdq") != 0 && __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(CrcPathAvailable(CrcPath::WidestFolding),
              __builtin_cpu_supports("vpclmulqdq") != 0 && __builtin_cpu_supports("avx512f") != 0);
#else
    EXPECT_FALSE(CrcPathAvailable(CrcPath::Folding));
    EXPECT_FALSE(CrcPathAvailable(CrcPath::WideFolding));
    EXPECT_FALSE(CrcPathAvailable(CrcPath::WidestFolding));
#endif
    // The table path needs no processor feature, so it is expected in every build.
    EXPECT_TRUE(CrcPathAvailable(CrcPath::Slices));
}

}  // namespace
}  // namespace pelvoro
