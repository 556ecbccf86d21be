// Every decoder's fast path against its reference, over one trait per
// decoder (tests/support/decoder_traits.h): on sound, damaged and random data
// both must write the same bytes at the same moments, show the same console
// text, use the budget alike and leave the same state behind. Each decoder's
// own hard cases stay in its own file (unshrink_fast_test.cpp,
// unreduce_fast_test.cpp, explode_lookup_test.cpp, ...).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/damage.h"
#include "support/decoder_traits.h"

namespace pelvoro {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <class Trait>
class FastPath : public ::testing::Test {};

using Decoders =
    ::testing::Types<testing::UnShrinkTrait, testing::UnReduceTrait<2>, testing::UnReduceTrait<3>,
                     testing::UnReduceTrait<4>, testing::UnReduceTrait<5>, testing::ExplodeTrait<0>,
                     testing::ExplodeTrait<2>, testing::ExplodeTrait<4>, testing::ExplodeTrait<6>>;

// (CTest names each test after its trait type, as FastPath.Test<Type>.)
TYPED_TEST_SUITE(FastPath, Decoders);

TYPED_TEST(FastPath, SoundDataDecodesAsTheReferenceDecodesIt) {
    using Trait = TypeParam;
    for (std::size_t size : {0, 1, 100, 5000, 70000}) {
        const Bytes data = Trait::Mixed(size, static_cast<std::uint32_t>(size) + 3U);
        const Bytes compressed = Trait::Compress(data);
        const auto declared = static_cast<std::uint32_t>(size);
        EXPECT_EQ(Trait::Run(compressed, declared, DecodePath::Fast).output, data)
            << "size " << size;
        testing::ExpectSameOutcome<Trait>(compressed, declared, "size " + std::to_string(size));
    }
}

TYPED_TEST(FastPath, DamagedDataEndsAsTheReferenceEndsIt) {
    using Trait = TypeParam;
    const Bytes data = Trait::Mixed(Trait::DamagedSize, Trait::DamagedInputSeed);
    const Bytes compressed = Trait::Compress(data);
    std::uint32_t seed = Trait::DamagedSeed;
    for (int trial = 0; trial < Trait::DamagedTrials; ++trial) {
        const Bytes damaged = testing::Damaged(compressed, trial, 4, seed);
        testing::ExpectSameOutcome<Trait>(damaged, Trait::DamagedDeclared(data.size(), trial),
                                          "trial " + std::to_string(trial));
    }
}

TYPED_TEST(FastPath, RandomBytesDecodeAsTheReferenceDecodesThem) {
    using Trait = TypeParam;
    std::uint32_t seed = Trait::RandomSeed;
    std::size_t decoded = 0;
    for (int trial = 0; trial < Trait::RandomTrials; ++trial) {
        const Bytes noise = Trait::RandomInput(trial, seed);
        testing::ExpectSameOutcome<Trait>(noise, Trait::RandomDeclared,
                                          "trial " + std::to_string(trial));
        decoded += Trait::Run(noise, Trait::RandomDeclared, DecodePath::Fast).output.size();
    }
    EXPECT_GE(decoded, Trait::RandomLeastOutput);
}

}  // namespace
}  // namespace pelvoro
