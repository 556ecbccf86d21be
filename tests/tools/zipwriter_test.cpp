// Tests of the test-archive writer: the bit writer, the implode code
// construction, the archive layout and its damage knobs, and the encoders.
// Shrink and implode archives are checked by Info-ZIP's `unzip -t` as an
// independent black box; reduce by a small expander written here from the
// decoder's rules, until the extractor's own UnReduce takes over.
#include "zipwriter/zipwriter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zw = pelvoro::zipwriter;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromText(std::string_view text) {
    return {text.begin(), text.end()};
}

// ---- Inputs --------------------------------------------------------------------

Bytes PseudoRandom(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(generator() >> 24);
    return bytes;
}

// Spanish-looking text from a large invented vocabulary with numbers mixed in:
// repetitive enough to compress, varied enough to fill an LZW table again
// and again.
Bytes VariedText(std::size_t size, std::uint32_t seed) {
    static constexpr const char* kSyllables[] = {
        "ca", "sa", "ma", "lo", "pe", "ri", "to", "na", "de", "la", "mu", "ve", "ro", "ci",
        "ta", "el", "en", "ar", "es", "os", "ue", "ni", "zo", "ga", "bu", "fi", "jo", "ll"};
    std::mt19937 generator(seed);
    std::string text;
    while (text.size() < size) {
        const std::uint32_t r = generator();
        if (r % 29 == 0) {
            text += std::to_string(generator() % 100000);
        } else {
            const unsigned syllables = 1 + (r >> 8) % 4;
            for (unsigned i = 0; i < syllables; ++i) text += kSyllables[generator() % 28];
        }
        text += (r >> 20) % 11 == 0 ? ".\n" : " ";
    }
    text.resize(size);
    return FromText(text);
}

struct NamedInput {
    const char* name;
    Bytes data;
};

const std::vector<NamedInput>& Inputs() {
    static const std::vector<NamedInput> inputs = [] {
        Bytes binary;
        for (int i = 0; i < 3000; ++i)
            binary.push_back(static_cast<std::uint8_t>((i * i) ^ (i >> 3)));
        return std::vector<NamedInput>{
            {"empty", {}},
            {"one_byte", {0x41}},
            {"text", FromText("En un lugar de la Mancha, de cuyo nombre no quiero acordarme, no ha "
                              "mucho tiempo que vivia un hidalgo de los de lanza en astillero, "
                              "adarga antigua, rocin flaco y galgo corredor. En un lugar...\n")},
            {"binary", binary},
            {"all_one_byte", Bytes(70000, 0x90)},
            {"pseudo_random", PseudoRandom(100000, 7)},
            {"large_varied_text", VariedText(1500000, 11)},
        };
    }();
    return inputs;
}

// ---- Black-box check ----------------------------------------------------------

bool UnzipAvailable() {
    return std::system("unzip -v >/dev/null 2>&1") == 0;
}

// Writes the archive to a temporary file and asks `unzip -t` about it.
bool UnzipAccepts(const zw::Archive& archive, const std::string& tag) {
    // The process id keeps two suites run at once from sharing the file.
    const std::filesystem::path path =
        std::filesystem::path(testing::TempDir()) /
        ("zipwriter_" + std::to_string(getpid()) + "_" + tag + ".zip");
    if (!archive.WriteTo(path.string())) return false;
    const std::string command = "unzip -tqq '" + path.string() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    std::filesystem::remove(path);
    return status == 0;
}

#define SKIP_WITHOUT_UNZIP()                                         \
    if (!UnzipAvailable())                                           \
    GTEST_SKIP() << "Info-ZIP unzip is not installed; the archives " \
                    "written here cannot be checked independently"

std::uint32_t Read16(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8);
}
std::uint32_t Read32(const Bytes& b, std::size_t at) {
    return Read16(b, at) | (Read16(b, at + 2) << 16);
}

class LsbBitReader {
  public:
    explicit LsbBitReader(const Bytes& data) : data_(data) {}
    std::optional<std::uint32_t> Read(unsigned count) {
        if (bit_ + count > data_.size() * 8) return std::nullopt;
        std::uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i, ++bit_) {
            value |= ((data_[bit_ / 8] >> (bit_ % 8)) & 1U) << i;
        }
        return value;
    }
    std::size_t BitsLeft() const { return data_.size() * 8 - bit_; }

  private:
    const Bytes& data_;
    std::size_t bit_ = 0;
};

// ---- Bit writer ---------------------------------------------------------------

struct BitCase {
    const char* what;
    std::vector<std::pair<std::uint32_t, unsigned>> puts;
    Bytes expected;
};

TEST(BitWriter, PacksLowestBitFirst) {
    const BitCase cases[] = {
        // Read back as 3, 5 and 8 bits these bytes give 5, 22, 1.
        {"three fields", {{5, 3}, {22, 5}, {1, 8}}, {0xB5, 0x01}},
        {"a 9-bit code", {{257, 9}}, {0x01, 0x01}},
        {"two 9-bit codes", {{97, 9}, {257, 9}}, {0x61, 0x02, 0x02}},
        {"high bits beyond count ignored", {{0xFFFF, 4}}, {0x0F}},
        {"32 bits at once", {{0x12345678, 32}}, {0x78, 0x56, 0x34, 0x12}},
        {"zero bits", {{1, 0}, {3, 2}}, {0x03}},
    };
    for (const BitCase& c : cases) {
        zw::BitWriter writer;
        unsigned total = 0;
        for (auto [value, count] : c.puts) {
            writer.Put(value, count);
            total += count;
        }
        EXPECT_EQ(writer.Finish(), c.expected) << c.what;
        EXPECT_EQ(writer.BitCount(), total) << c.what;
    }
}

TEST(BitWriter, MsbFirstCodesAndAlignment) {
    zw::BitWriter writer;
    writer.PutMsbFirst(0b001, 3);  // read as 0, 0, 1
    writer.AlignToByte();
    writer.PutMsbFirst(0b10, 2);  // read as 1, 0
    writer.Put(1, 1);
    EXPECT_EQ(writer.BitCount(), 11U);
    EXPECT_EQ(writer.Finish(), (Bytes{0x04, 0x05}));
}

// ---- Implode code construction ------------------------------------------------

// Codes as the reader meets their bits, e.g. "001".
std::string BitString(const zw::TreeCode& code) {
    std::string bits;
    for (int i = code.length - 1; i >= 0; --i) bits += ((code.code >> i) & 1) ? '1' : '0';
    return bits;
}

TEST(ImplodeCodes, AssignedLongestFirstFromTheEnd) {
    struct Case {
        std::vector<std::uint8_t> lengths;
        std::vector<std::string> codes;
    };
    const Case cases[] = {
        {{1, 1}, {"1", "0"}},
        {{1, 2, 2}, {"1", "01", "00"}},
        {{3, 3, 2, 2, 2}, {"001", "000", "11", "10", "01"}},
        {{2, 1, 2}, {"01", "1", "00"}},
    };
    for (const Case& c : cases) {
        const std::vector<zw::TreeCode> codes = zw::AssignCodes(c.lengths);
        ASSERT_EQ(codes.size(), c.codes.size());
        for (std::size_t s = 0; s < codes.size(); ++s) {
            EXPECT_EQ(BitString(codes[s]), c.codes[s]) << "symbol " << s;
        }
    }
}

TEST(ImplodeCodes, EqualLengthsGiveComplementedSymbols) {
    const std::vector<zw::TreeCode> literals = zw::AssignCodes(std::vector<std::uint8_t>(256, 8));
    for (unsigned s = 0; s < 256; ++s) EXPECT_EQ(literals[s].code, (~s) & 0xFFU) << s;
    const std::vector<zw::TreeCode> lengths = zw::AssignCodes(std::vector<std::uint8_t>(64, 6));
    for (unsigned s = 0; s < 64; ++s) EXPECT_EQ(lengths[s].code, 63 - s) << s;
}

TEST(ImplodeCodes, TreeDescriptions) {
    struct Case {
        std::vector<std::uint8_t> lengths;
        Bytes description;
    };
    std::vector<std::uint8_t> mixed(20, 4);
    mixed[17] = 5;
    const Case cases[] = {
        {std::vector<std::uint8_t>(256, 8),
         [] {
             Bytes d{15};
             d.insert(d.end(), 16, 0xF7);
             return d;
         }()},
        {std::vector<std::uint8_t>(64, 6), {3, 0xF5, 0xF5, 0xF5, 0xF5}},
        {{1, 2, 2}, {1, 0x00, 0x11}},
        {mixed, {3, 0xF3, 0x03, 0x04, 0x13}},
    };
    for (const Case& c : cases) EXPECT_EQ(zw::DescribeTree(c.lengths), c.description);
}

// Lengths must stay within 16 bits and fill the code space exactly, or the
// extractor's trees are ambiguous or incomplete.
TEST(ImplodeCodes, LengthsFillTheCodeSpace) {
    std::vector<std::vector<std::uint64_t>> tables;
    tables.push_back(std::vector<std::uint64_t>(64, 0));
    tables.push_back(std::vector<std::uint64_t>(256, 5));
    std::vector<std::uint64_t> single(64, 0);
    single[17] = 1000;
    tables.push_back(single);
    std::vector<std::uint64_t> fibonacci(64);  // unlimited depth would be 63
    fibonacci[0] = fibonacci[1] = 1;
    for (std::size_t i = 2; i < 64; ++i) fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
    tables.push_back(fibonacci);
    std::vector<std::uint64_t> skewed(256);
    std::mt19937 generator(3);
    for (auto& f : skewed) f = std::uint64_t{1} << (generator() % 40);
    tables.push_back(skewed);
    for (const auto& frequencies : tables) {
        const std::vector<std::uint8_t> lengths = zw::CodeLengths(frequencies);
        ASSERT_EQ(lengths.size(), frequencies.size());
        std::uint64_t space = 0;
        for (std::size_t s = 0; s < lengths.size(); ++s) {
            ASSERT_GE(lengths[s], 1);
            ASSERT_LE(lengths[s], 16);
            space += std::uint64_t{1} << (16 - lengths[s]);
            for (std::size_t t = 0; t < lengths.size(); ++t) {
                if (frequencies[s] > frequencies[t]) {
                    EXPECT_LE(lengths[s], lengths[t]);
                }
            }
        }
        EXPECT_EQ(space, 65536U);
    }
}

// ---- Archive layout and damage knobs ---------------------------------------------

TEST(Archive, LocalHeaderCentralDirectoryAndEndRecord) {
    const Bytes content = FromText("hola");
    const Bytes zip = zw::Archive()
                          .SetTimestamp(zw::DosDate(1994, 3, 9), zw::DosTime(8, 30, 10))
                          .Add("LEEME.TXT", content, zw::Method::Stored)
                          .Bytes();
    ASSERT_EQ(zip.size(), 30 + 9 + 4 + 46 + 9 + 22U);
    EXPECT_EQ(Read32(zip, 0), 0x04034B50U);
    EXPECT_EQ(Read16(zip, 8), 0U);                             // method
    EXPECT_EQ(Read16(zip, 10), (8U << 11) | (30U << 5) | 5U);  // time
    EXPECT_EQ(Read16(zip, 12), (14U << 9) | (3U << 5) | 9U);   // date
    EXPECT_EQ(Read32(zip, 14), zw::Crc32(content));
    EXPECT_EQ(Read32(zip, 18), 4U);
    EXPECT_EQ(Read32(zip, 22), 4U);
    EXPECT_EQ(Read16(zip, 26), 9U);
    EXPECT_EQ(std::string(zip.begin() + 30, zip.begin() + 39), "LEEME.TXT");
    EXPECT_EQ(Bytes(zip.begin() + 39, zip.begin() + 43), content);
    EXPECT_EQ(Read32(zip, 43), 0x02014B50U);
    EXPECT_EQ(Read32(zip, 43 + 42), 0U);  // offset of the local header
    const std::size_t end = zip.size() - 22;
    EXPECT_EQ(Read32(zip, end), 0x06054B50U);
    EXPECT_EQ(Read16(zip, end + 10), 1U);
    EXPECT_EQ(Read32(zip, end + 12), 46 + 9U);
    EXPECT_EQ(Read32(zip, end + 16), 43U);
}

TEST(Archive, Crc32OfKnownText) {
    EXPECT_EQ(zw::Crc32(FromText("123456789")), 0xCBF43926U);
    EXPECT_EQ(zw::Crc32({}), 0U);
}

TEST(Archive, DamageKnobsChangeOnlyWhatTheyName) {
    const Bytes content = FromText("abcdefgh");
    auto make = [&] { return zw::Archive().Add("A.TXT", content, zw::Method::Stored); };
    const Bytes intact = make().Bytes();

    zw::Archive truncated = make();
    truncated.Last().Truncate(3);
    const Bytes cut = truncated.OmitCentralDirectory().Bytes();
    EXPECT_EQ(cut.size(), 30 + 5 + 3U);
    EXPECT_EQ(Read32(cut, 18), 8U);  // the header still claims 8 bytes

    zw::Archive garbage = make();
    const Bytes tail{0xDE, 0xAD};
    const Bytes withGarbage = garbage.AppendGarbage(tail).Bytes();
    EXPECT_EQ(withGarbage.size(), intact.size() + 2);
    EXPECT_EQ(Bytes(withGarbage.end() - 2, withGarbage.end()), tail);

    zw::Archive lengths = make();
    lengths.Last().nameLength = 300;
    lengths.Last().crc32 = 0x12345678;
    const Bytes overridden = lengths.Bytes();
    EXPECT_EQ(Read16(overridden, 26), 300U);
    EXPECT_EQ(Read32(overridden, 14), 0x12345678U);
    EXPECT_EQ(overridden.size(), intact.size());
}

TEST(Archive, AStubInFrontWithEitherOffsetConvention) {
    const Bytes content = FromText("abcdefgh");
    auto make = [&] { return zw::Archive().Add("A.TXT", content, zw::Method::Stored); };
    const Bytes intact = make().Bytes();
    const Bytes stub(100, 0x90);
    const std::size_t central = 30 + 5 + 8;  // where the central directory starts
    const std::size_t end = central + 46 + 5;

    // Offsets from the archive's start: the archive's bytes are as without a stub.
    const Bytes relative = make().PrependStub(stub, zw::StubOffsets::FromArchiveStart).Bytes();
    EXPECT_EQ(Bytes(relative.begin(), relative.begin() + 100), stub);
    EXPECT_EQ(Bytes(relative.begin() + 100, relative.end()), intact);

    // From the file's start: the local header's offset and the directory's
    // count the stub.
    const Bytes absolute = make().PrependStub(stub).Bytes();
    ASSERT_EQ(absolute.size(), 100 + intact.size());
    EXPECT_EQ(Read32(absolute, 100), 0x04034B50U);
    EXPECT_EQ(Read32(absolute, 100 + central), 0x02014B50U);
    EXPECT_EQ(Read32(absolute, 100 + central + 42), 100U);
    EXPECT_EQ(Read32(absolute, 100 + end), 0x06054B50U);
    EXPECT_EQ(Read32(absolute, 100 + end + 16), 100U + central);

    const Bytes comment = FromText("BBS");
    const Bytes commented = make().SetComment(comment).Bytes();
    ASSERT_EQ(commented.size(), intact.size() + 3);
    EXPECT_EQ(Read16(commented, end + 20), 3U);
    EXPECT_EQ(Bytes(commented.end() - 3, commented.end()), comment);
}

TEST(Archive, UnzipReadsAnArchiveBehindAStub) {
    SKIP_WITHOUT_UNZIP();
    zw::Archive archive;
    archive.Add("A.TXT", VariedText(3000, 4), zw::Method::Shrink);
    archive.Add("B.TXT", VariedText(3000, 5), zw::Method::Implode, 6);
    archive.PrependStub(Bytes(700, 0x90)).SetComment(FromText("autoextraible"));
    EXPECT_TRUE(UnzipAccepts(archive, "stub"));
}

// The black box must be able to say no, or its yes proves nothing.
TEST(Archive, UnzipRejectsADamagedCrc) {
    SKIP_WITHOUT_UNZIP();
    const Bytes content = VariedText(5000, 1);
    for (const zw::Method method : {zw::Method::Stored, zw::Method::Shrink, zw::Method::Implode}) {
        zw::Archive archive;
        archive.Add("A.TXT", content, method);
        EXPECT_TRUE(UnzipAccepts(archive, "crc_ok"));
        archive.Last().crc32 ^= 1;
        EXPECT_FALSE(UnzipAccepts(archive, "crc_bad"));
    }
}

// ---- Shrink and implode, checked by unzip -------------------------------------

struct Variant {
    const char* name;
    zw::Method method;
    std::uint16_t flags;
};

const Variant kCheckedVariants[] = {
    {"stored", zw::Method::Stored, 0},
    {"shrink", zw::Method::Shrink, 0},
    {"implode_4k_2trees", zw::Method::Implode, 0},
    {"implode_8k_2trees", zw::Method::Implode, zw::ImplodeWindow8k},
    {"implode_4k_3trees", zw::Method::Implode, zw::ImplodeLiteralTree},
    {"implode_8k_3trees", zw::Method::Implode, zw::ImplodeWindow8k | zw::ImplodeLiteralTree},
};

class UnzipAcceptsTest : public testing::TestWithParam<std::tuple<Variant, std::size_t>> {};

TEST_P(UnzipAcceptsTest, EveryInput) {
    SKIP_WITHOUT_UNZIP();
    const auto& [variant, inputIndex] = GetParam();
    const NamedInput& input = Inputs()[inputIndex];
    zw::Archive archive;
    archive.Add("DATOS.BIN", input.data, variant.method, variant.flags);
    EXPECT_TRUE(UnzipAccepts(archive, std::string(variant.name) + "_" + input.name));
}

INSTANTIATE_TEST_SUITE_P(Writer, UnzipAcceptsTest,
                         testing::Combine(testing::ValuesIn(kCheckedVariants),
                                          testing::Range<std::size_t>(0, 7)),
                         [](const testing::TestParamInfo<UnzipAcceptsTest::ParamType>& param) {
                             return std::string(std::get<0>(param.param).name) + "_" +
                                    Inputs()[std::get<1>(param.param)].name;
                         });

TEST(Shrink, LargeInputReachesWidestCodesAndPartialClears) {
    zw::ShrinkStats stats;
    zw::Shrink(Inputs().back().data, {}, &stats);
    EXPECT_EQ(stats.finalCodeSize, 13U);
    EXPECT_GE(stats.partialClears, 3U);
}

TEST(Archive, SeveralEntriesOfEveryCheckedMethod) {
    SKIP_WITHOUT_UNZIP();
    zw::Archive archive;
    for (const Variant& variant : kCheckedVariants) {
        archive.Add(std::string(variant.name).substr(0, 8) + ".BIN", VariedText(40000, 5),
                    variant.method, variant.flags);
    }
    EXPECT_TRUE(UnzipAccepts(archive, "several"));
}

// Streams of the decoder's own examples, one code a line.
TEST(Shrink, CodesOfSmallInputs) {
    struct Case {
        const char* input;
        zw::ShrinkOptions options;
        std::vector<std::pair<std::uint32_t, unsigned>> codes;
    };
    const Case cases[] = {
        {"A", {}, {{65, 9}}},
        {"aaa",
         {},
         {
             {97, 9}, {257, 9},  // the code being defined: 97, 97
         }},
        {"abab", {}, {{97, 9}, {98, 9}, {257, 9}}},
        {"abab",
         {.widenAt = {2}, .clearAt = {}},
         {
             {97, 9},
             {98, 9},
             {256, 9},
             {1, 9},     // widen before the code at offset 2
             {257, 10},  // now 10 bits
         }},
        {"ababcd",
         {.widenAt = {}, .clearAt = {5}},
         {
             {97, 9},
             {98, 9},
             {257, 9},  // 97, 98
             {99, 9},
             {256, 9},
             {2, 9},  // partial clear: frees 258 and 259, keeps 257
             {100, 9},
         }},
        {"ababcdcd",
         {.widenAt = {}, .clearAt = {5}},
         {
             {97, 9},
             {98, 9},
             {257, 9},
             {99, 9},
             {256, 9},
             {2, 9},
             {100, 9},
             {258, 9},  // 99, 100 took 258, the lowest freed code
         }},
    };
    for (const Case& c : cases) {
        zw::BitWriter expected;
        for (auto [code, width] : c.codes) expected.Put(code, width);
        EXPECT_EQ(zw::Shrink(FromText(c.input), c.options), expected.Finish()) << c.input;
    }
}

// The decoder's table rules, kept here to follow forced control codes that
// the black box does not take (see below). Answers nothing on a stream the
// writer must never produce: a bad control value or code, a loop, a walk
// into a free code.
std::optional<Bytes> Unshrink(const Bytes& packed, std::size_t* lastFreeDefined = nullptr) {
    std::vector<std::int32_t> prefix(8192, -1);
    std::vector<std::uint8_t> suffix(8192, 0);
    std::vector<std::uint32_t> children(8192, 0);
    std::vector<std::uint32_t> freeList(8192, 0);
    for (std::uint32_t code = 0; code < 8192; ++code) {
        freeList[code] = code;
        if (code < 256) suffix[code] = static_cast<std::uint8_t>(code);
    }
    std::uint32_t nextFree = 257;
    LsbBitReader reader(packed);
    unsigned width = 9;
    Bytes out;
    auto first = reader.Read(width);
    if (!first) return out;
    std::uint32_t previous = *first;
    out.push_back(static_cast<std::uint8_t>(previous));
    std::uint8_t previousFirst = static_cast<std::uint8_t>(previous);
    for (;;) {
        const auto received = reader.Read(width);
        if (!received) return out;
        if (*received == 256) {
            const auto control = reader.Read(width);
            if (control == 1U) {
                ++width;
            } else if (control == 2U) {
                std::vector<std::uint32_t> childless;
                for (std::uint32_t code = 257; code < 8192; ++code) {
                    if (children[code] == 0) childless.push_back(code);
                }
                nextFree = 8192;
                for (auto it = childless.rbegin(); it != childless.rend(); ++it) {
                    if (prefix[*it] != -1) --children[static_cast<std::size_t>(prefix[*it])];
                    prefix[*it] = -1;
                    suffix[*it] = 0;
                    freeList[--nextFree] = *it;
                }
            } else {
                return std::nullopt;
            }
            continue;
        }
        if (*received > 8191) return std::nullopt;
        Bytes string;
        std::uint32_t code = *received;
        if (code >= 257 && prefix[code] == -1) {
            // The code being defined; counted where it takes the last free code.
            if (lastFreeDefined != nullptr && nextFree == 8191) ++*lastFreeDefined;
            string.push_back(previousFirst);
            code = previous;
        }
        while (code >= 257) {
            if (prefix[code] == -1 || string.size() > 8192) return std::nullopt;
            string.push_back(suffix[code]);
            code = static_cast<std::uint32_t>(prefix[code]);
        }
        string.push_back(static_cast<std::uint8_t>(code));
        out.insert(out.end(), string.rbegin(), string.rend());
        if (nextFree < 8192) {
            const std::uint32_t learnt = freeList[nextFree++];
            prefix[learnt] = static_cast<std::int32_t>(previous);
            suffix[learnt] = static_cast<std::uint8_t>(code);
            ++children[previous];
        }
        previous = *received;
        previousFirst = static_cast<std::uint8_t>(code);
    }
}

// Bytes 0..254 in which no two neighbours come twice: every code a literal,
// each teaching the table one pair.
Bytes DistinctPairs(std::size_t count) {
    std::vector<bool> used(256 * 256, false);
    Bytes bytes{0};
    while (bytes.size() < count) {
        const unsigned from = bytes.back();
        unsigned to = (from * 7U + 1U) % 255U;
        for (unsigned tried = 0; used[from * 256U + to]; ++tried) {
            if (tried == 255) return {};
            to = (to + 1U) % 255U;
        }
        used[from * 256U + to] = true;
        bytes.push_back(static_cast<std::uint8_t>(to));
    }
    return bytes;
}

// The writer never sends the code being defined when it takes the table's
// last free code, which other extractors reject; asked to, it does, and such
// a stream still follows the decoder's rules.
TEST(Shrink, NeverSendsTheCodeBeingDefinedAsTheLastFreeCode) {
    // 7925 pairs leave 10 free codes; in the run of 255 that follows, each
    // code is the one being defined, and the tenth takes the last free code.
    Bytes data = DistinctPairs(7926);
    ASSERT_EQ(data.size(), 7926U);
    data.insert(data.end(), 100, 255);
    // And a large input that fills and clears the table many times.
    const Bytes* const inputs[] = {&data, &Inputs().back().data};
    for (const Bytes* tested : inputs) {
        const Bytes& input = *tested;
        std::size_t plain = 0;
        std::size_t odd = 0;
        const Bytes packed = zw::Shrink(input);
        EXPECT_EQ(Unshrink(packed, &plain), input);
        EXPECT_EQ(plain, 0U);
        EXPECT_EQ(Unshrink(zw::Shrink(input, {.lastFreeCodeAsDefined = true}), &odd), input);
        if (tested == &data) {
            EXPECT_EQ(odd, 1U);
        }
        if (UnzipAvailable()) {
            zw::Archive archive;
            archive.AddCompressed("F.BIN", input, zw::Method::Shrink, packed);
            EXPECT_TRUE(UnzipAccepts(archive, "last_free_code"));
        }
    }
}

// Forced widening and clearing at many points must keep both sides in step.
// Info-ZIP's unzip checks widening and clears near the start; after a clear
// of a table that is not full, unzip and the extractor's decoder can come to
// free different codes at a later clear, so those cases are followed with the
// decoder's rules only.
TEST(Shrink, ForcedControlCodesStayDecodable) {
    const Bytes data = VariedText(300000, 9);
    struct Case {
        const char* name;
        zw::ShrinkOptions options;
        bool unzipFollows;
    };
    const Case cases[] = {
        {"widen_early", {.widenAt = {10, 20, 30, 40}, .clearAt = {}}, true},
        {"one_early_clear", {.widenAt = {}, .clearAt = {30000}}, false},
        {"clears_at_once", {.widenAt = {}, .clearAt = {0, 0, 1, 2}}, true},
        {"widen_and_clear", {.widenAt = {0, 100000}, .clearAt = {5000}}, true},
        {"clear_often", {.widenAt = {}, .clearAt = {1, 2, 500, 501, 9000, 50000, 120000}}, false},
        {"both", {.widenAt = {0, 100000}, .clearAt = {0, 3, 7000, 7001, 200000}}, false},
    };
    for (const Case& c : cases) {
        zw::ShrinkStats stats;
        const Bytes packed = zw::Shrink(data, c.options, &stats);
        EXPECT_GE(stats.partialClears, c.options.clearAt.size()) << c.name;
        const std::optional<Bytes> unpacked = Unshrink(packed);
        ASSERT_TRUE(unpacked.has_value()) << c.name;
        EXPECT_TRUE(*unpacked == data) << c.name;
        if (c.unzipFollows && UnzipAvailable()) {
            zw::Archive archive;
            archive.AddCompressed("F.TXT", data, zw::Method::Shrink, packed);
            EXPECT_TRUE(UnzipAccepts(archive, c.name)) << c.name;
        }
    }
}

// A clear right after a code learnt from the previous one frees that code,
// and the next string learnt may take its number with itself as prefix.
TEST(Shrink, ClearsRightAfterNewCodes) {
    const Bytes runs = Bytes(3000, 'a');
    const Bytes text = VariedText(20000, 2);
    for (const Bytes* data : {&runs, &text}) {
        const Bytes packed = zw::Shrink(*data, {.widenAt = {}, .clearAt = {3, 7, 8, 50, 51, 400}});
        const std::optional<Bytes> unpacked = Unshrink(packed);
        ASSERT_TRUE(unpacked.has_value());
        EXPECT_TRUE(*unpacked == *data);
    }
}

TEST(Shrink, DecoderRulesFollowEveryInput) {
    for (const NamedInput& input : Inputs()) {
        const std::optional<Bytes> unpacked = Unshrink(zw::Shrink(input.data));
        ASSERT_TRUE(unpacked.has_value()) << input.name;
        EXPECT_TRUE(*unpacked == input.data) << input.name;
    }
}

// ---- Implode specifics ---------------------------------------------------------

// A block repeated at exactly the window's size is found with the full
// distance; one window further it is out of reach.
TEST(Implode, MatchesReachTheFullWindow) {
    struct Case {
        std::uint16_t flags;
        std::size_t block;
        bool reachable;
    };
    const Case cases[] = {
        {0, 4096, true},
        {0, 8192, false},
        {zw::ImplodeWindow8k, 8192, true},
        {zw::ImplodeWindow8k | zw::ImplodeLiteralTree, 8192, true},
        {zw::ImplodeLiteralTree, 8192, false},
    };
    for (const Case& c : cases) {
        Bytes data = PseudoRandom(c.block, 21);
        data.insert(data.end(), data.begin(), data.end());
        const Bytes packed = zw::Compress(data, zw::Method::Implode, c.flags);
        if (c.reachable) {
            EXPECT_LT(packed.size(), data.size() * 6 / 10) << c.flags << " " << c.block;
        } else {
            EXPECT_GT(packed.size(), data.size()) << c.flags << " " << c.block;
        }
        if (UnzipAvailable()) {
            zw::Archive archive;
            archive.Add("W.BIN", data, zw::Method::Implode, c.flags);
            EXPECT_TRUE(UnzipAccepts(archive, "window")) << c.flags << " " << c.block;
        }
    }
}

TEST(Implode, DescriptionsOpenTheStream) {
    for (const bool literalTree : {false, true}) {
        const Bytes packed = zw::Implode({}, {.window8k = false, .literalTree = literalTree});
        // No items: only the descriptions, all symbols of one length when
        // nothing was counted.
        Bytes expected;
        if (literalTree) expected = zw::DescribeTree(std::vector<std::uint8_t>(256, 8));
        for (int tree = 0; tree < 2; ++tree) {
            const Bytes d = zw::DescribeTree(std::vector<std::uint8_t>(64, 6));
            expected.insert(expected.end(), d.begin(), d.end());
        }
        EXPECT_EQ(packed, expected);
    }
}

// ---- Reduce, against an expander written from the decoder's rules ------------------

struct ReduceTrace {
    std::size_t copies = 0;
    std::size_t extraLengthBytes = 0;
    std::size_t escapedMarkers = 0;
    std::uint32_t longestDistance = 0;
    std::uint32_t longestCopy = 0;
    std::vector<std::vector<std::uint8_t>> followers;  // indexed by byte value
};

unsigned IndexBits(std::size_t count) {
    unsigned bits = 1;
    while ((std::size_t{1} << bits) < count) ++bits;
    return bits;
}

// Decodes `size` bytes, or nothing when the stream breaks a rule that the
// writer must keep (a count above 32, an index past the set, a copy from
// before the first byte, too few bits, a copy past the size).
std::optional<Bytes> Unreduce(const Bytes& packed, int factor, std::size_t size,
                              ReduceTrace& trace) {
    LsbBitReader reader(packed);
    std::vector<std::vector<std::uint8_t>> sets(256);
    for (int value = 255; value >= 0; --value) {
        const auto count = reader.Read(6);
        if (!count || *count > 32) return std::nullopt;
        for (std::uint32_t i = 0; i < *count; ++i) {
            const auto follower = reader.Read(8);
            if (!follower) return std::nullopt;
            sets[static_cast<std::size_t>(value)].push_back(static_cast<std::uint8_t>(*follower));
        }
    }
    trace.followers = sets;
    const std::uint32_t lengthMask = (1U << (8 - factor)) - 1U;
    Bytes out;
    std::uint8_t previous = 0;
    int state = 0;
    std::uint32_t v = 0;
    std::uint32_t length = 0;
    while (out.size() < size) {
        const auto& set = sets[previous];
        std::optional<std::uint32_t> coded;
        if (set.empty()) {
            coded = reader.Read(8);
        } else if (const auto flag = reader.Read(1); !flag) {
            return std::nullopt;
        } else if (*flag) {
            coded = reader.Read(8);
        } else if (const auto index = reader.Read(IndexBits(set.size())); index) {
            if (*index >= set.size()) return std::nullopt;
            coded = set[*index];
        }
        if (!coded) return std::nullopt;
        const auto b = static_cast<std::uint8_t>(*coded);
        switch (state) {
            case 0:
                if (b == 144) {
                    state = 1;
                } else {
                    out.push_back(b);
                }
                break;
            case 1:
                if (b == 0) {
                    out.push_back(144);
                    ++trace.escapedMarkers;
                    state = 0;
                } else {
                    v = b;
                    length = v & lengthMask;
                    state = length == lengthMask ? 2 : 3;
                }
                break;
            case 2:
                length += b;
                ++trace.extraLengthBytes;
                state = 3;
                break;
            default: {
                const std::uint32_t distance = (v >> (8 - factor)) * 256 + b + 1;
                if (distance > out.size()) return std::nullopt;
                for (std::uint32_t i = 0; i < length + 3; ++i)
                    out.push_back(out[out.size() - distance]);
                ++trace.copies;
                trace.longestDistance = std::max(trace.longestDistance, distance);
                trace.longestCopy = std::max(trace.longestCopy, length + 3);
                state = 0;
                break;
            }
        }
        previous = b;
    }
    if (out.size() != size || reader.BitsLeft() >= 8) return std::nullopt;
    return out;
}

class ReduceTest : public testing::TestWithParam<std::tuple<int, std::size_t>> {};

TEST_P(ReduceTest, ExpandsToTheInput) {
    const auto& [factor, inputIndex] = GetParam();
    const Bytes& data = Inputs()[inputIndex].data;
    const Bytes packed = zw::Reduce(data, factor);
    ReduceTrace trace;
    const std::optional<Bytes> unpacked = Unreduce(packed, factor, data.size(), trace);
    ASSERT_TRUE(unpacked.has_value());
    EXPECT_TRUE(*unpacked == data);
    EXPECT_LE(trace.longestDistance, 256U << factor);
    EXPECT_LE(trace.longestCopy, (1U << (8 - factor)) + 257);
}

INSTANTIATE_TEST_SUITE_P(Writer, ReduceTest,
                         testing::Combine(testing::Range(1, 5), testing::Range<std::size_t>(0, 7)),
                         [](const testing::TestParamInfo<ReduceTest::ParamType>& param) {
                             return "factor" + std::to_string(std::get<0>(param.param)) + "_" +
                                    Inputs()[std::get<1>(param.param)].name;
                         });

TEST(Reduce, EmptyInputIsAllZeroCounts) {
    for (int factor = 1; factor <= 4; ++factor) {
        EXPECT_EQ(zw::Reduce({}, factor), Bytes(192, 0)) << factor;
    }
}

// Copies must use each factor's whole range: the longest distance, the extra
// length byte, and the escaped marker among literals.
TEST(Reduce, CopiesSpanEachFactorsRange) {
    for (int factor = 1; factor <= 4; ++factor) {
        const std::uint32_t maxDistance = 256U << factor;
        const std::uint32_t maxCopy = (1U << (8 - factor)) + 257;
        // A random block repeated at the largest distance, a long run, and
        // literal markers.
        Bytes data = PseudoRandom(maxDistance, 99);
        data.insert(data.end(), data.begin(), data.begin() + 100);
        data.insert(data.end(), 2000, 'x');
        for (int i = 0; i < 50; ++i) data.push_back(static_cast<std::uint8_t>(i % 2 ? 144 : i));
        ReduceTrace trace;
        const std::optional<Bytes> unpacked =
            Unreduce(zw::Reduce(data, factor), factor, data.size(), trace);
        ASSERT_TRUE(unpacked.has_value()) << factor;
        EXPECT_TRUE(*unpacked == data) << factor;
        EXPECT_EQ(trace.longestDistance, maxDistance) << factor;
        EXPECT_EQ(trace.longestCopy, maxCopy) << factor;
        EXPECT_GT(trace.extraLengthBytes, 0U) << factor;
        EXPECT_GE(trace.escapedMarkers, 25U) << factor;
    }
}

TEST(Reduce, FollowerSetsComeFromBytePairs) {
    // Every byte below 64 is followed by itself plus 128, so that byte heads
    // its follower set; what follows the high bytes is random.
    std::mt19937 generator(4);
    Bytes data;
    for (int i = 0; i < 20000; ++i) {
        const auto low = static_cast<std::uint8_t>(generator() % 64);
        data.push_back(low);
        data.push_back(static_cast<std::uint8_t>(low + 128));
    }
    ReduceTrace trace;
    const std::optional<Bytes> unpacked = Unreduce(zw::Reduce(data, 2), 2, data.size(), trace);
    ASSERT_TRUE(unpacked.has_value());
    EXPECT_TRUE(*unpacked == data);
    for (unsigned low = 0; low < 64; ++low) {
        ASSERT_GE(trace.followers[low].size(), 1U) << low;
        EXPECT_EQ(trace.followers[low][0], low + 128) << low;
    }
    EXPECT_TRUE(trace.followers['x' + 128].empty());
}

}  // namespace
