// The fast UnShrink paths (codes from bit runs, strings written straight into
// the output buffer, the partial clear in bulk) against the code-by-code
// decoder, their reference: on sound, damaged, truncated and random data both
// must write the same bytes at the same moments, show the same console text,
// use the budget alike and leave the same tables behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "methods/dispatch.h"
#include "methods/unshrink.h"
#include "support/corpus_manifest.h"
#include "support/damage.h"
#include "support/decoder_traits.h"
#include "support/differential.h"
#include "support/entry_fixture.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro {
namespace {

using Bytes = std::vector<std::uint8_t>;

// diskSpace, when not -1, is what the output file may take: the write that
// passes it ends the program with the full-disk report. declared is the
// entry's uncompressed size, at which the decoder stops.
testing::DecodeOutcome RunUnShrink(const Bytes& compressed, bool useFastLoop, long diskSpace = -1,
                                   std::uint32_t declared = testing::UnreachedSize) {
    return testing::RunUnShrink(compressed, useFastLoop ? DecodePath::Fast : DecodePath::Reference,
                                declared, testing::DiskSpace(diskSpace));
}

// The state the decoder noted under name, as one number.
std::int64_t Noted(const testing::DecodeOutcome& outcome, const std::string& name) {
    return outcome.decoder.at(name).at(0);
}

void ExpectSameOutcome(const Bytes& compressed, const std::string& what, long diskSpace = -1,
                       std::uint32_t declared = testing::UnreachedSize) {
    testing::ExpectSameOutcome<testing::UnShrinkTrait>(compressed, declared, what,
                                                       testing::DiskSpace(diskSpace));
}

Bytes MixedInput(std::size_t size, std::uint32_t seed) {
    return testing::MixedShrinkInput(size, seed);
}

template <typename Case>
std::string NameOf(const ::testing::TestParamInfo<Case>& instance) {
    return instance.param.name;
}

// ---- Sound data --------------------------------------------------------------

struct SoundCase {
    const char* name;
    std::size_t size;
    std::uint32_t seed;
    zipwriter::ShrinkOptions options;
};

class UnShrinkFastSound : public ::testing::TestWithParam<SoundCase> {};

TEST_P(UnShrinkFastSound, DecodesAsTheReferenceDecodes) {
    const SoundCase& c = GetParam();
    const Bytes data = MixedInput(c.size, c.seed);
    zipwriter::ShrinkStats stats;
    const Bytes compressed = zipwriter::Shrink(data, c.options, &stats);
    EXPECT_EQ(RunUnShrink(compressed, true).output, data);
    ExpectSameOutcome(compressed, c.name);
}

const SoundCase SoundCases[] = {
    {"Empty", 0, 1, {}},
    {"OneByte", 1, 2, {}},
    {"Short", 700, 3, {}},
    // Several flushes, the writer's automatic clears, strings across the
    // 8192-byte boundary of the output buffer.
    {"Large", 400000, 4, {}},
    {"EarlyWideningAndClears",
     60000,
     5,
     {{3, 50, 51, 4000}, {10, 11, 700, 5000, 9000, 20000, 20001, 45000}}},
};

INSTANTIATE_TEST_SUITE_P(Writer, UnShrinkFastSound, ::testing::ValuesIn(SoundCases),
                         NameOf<SoundCase>);

TEST(UnShrinkFast, LongestStringsDecodeAsTheReferenceDecodesThem) {
    // Each code one byte longer than the one before, up to the longest string
    // the table holds, so that strings cross the output buffer's end.
    const Bytes data(7936 * 7937 / 2 + 30000, 'z');
    const Bytes compressed = zipwriter::Shrink(data);
    EXPECT_EQ(RunUnShrink(compressed, true).output, data);
    ExpectSameOutcome(compressed, "longest strings");
}

TEST(UnShrinkFast, FlushesAtTheSameMoments) {
    // A full disk ends the program at the write that passes it: what was shown
    // and taken until then tells when that write came.
    const Bytes compressed = zipwriter::Shrink(MixedInput(120000, 6));
    for (long space : {0L, 8191L, 8192L, 5 * 8192L + 17, 11 * 8192L}) {
        const testing::DecodeOutcome fast = RunUnShrink(compressed, true, space);
        EXPECT_EQ(fast.exitStatus, platform::status::DiskFull) << "space " << space;
        EXPECT_NE(fast.console.find("Disco LLeno"), std::string::npos) << "space " << space;
        ExpectSameOutcome(compressed, "space " + std::to_string(space), space);
    }
}

// The declared size cuts the output anywhere: inside a string, at the
// buffer's end, within a stretch; both paths stop at the same byte, having
// taken the same bits.
TEST(UnShrinkFast, StopsAtTheDeclaredSizeAsTheReferenceDoes) {
    const Bytes mixed = MixedInput(120000, 10);
    const Bytes longest(7936 * 7937 / 2 + 30000, 'z');
    for (const Bytes* data : {&mixed, &longest}) {
        const Bytes compressed = zipwriter::Shrink(*data);
        const auto size = static_cast<std::uint32_t>(data->size());
        for (std::uint32_t declared : {0U, 1U, 7U, 8U, 9U, 16U, 17U, 100U, 8191U, 8192U, 8193U,
                                       3U * 8192U + 5U, 60000U, size / 2U, size - 1U, size}) {
            const testing::DecodeOutcome fast = RunUnShrink(compressed, true, -1, declared);
            EXPECT_EQ(fast.output, Bytes(data->begin(), data->begin() + declared))
                << "declared " << declared;
            ExpectSameOutcome(compressed, "declared " + std::to_string(declared), -1, declared);
        }
    }
}

// ---- Damaged, truncated and random data -----------------------------------------

// (Damaged and random data: tests/methods/fast_path_test.cpp.)

// Code streams that look like shrunk data but that no encoder would send:
// any string of the table, the code being defined, literals, widening and
// partial clears at random, steered by a model of the table so that most
// streams run long; and now and then a fault: a free code, a bad control
// value, widening past 13 bits.
class TableModel {
  public:
    TableModel() : prefix_(8192, -1), childCount_(8192, 0), freeList_(8192, 0), sound_(8192, 0) {
        for (unsigned code = 0; code <= 256; ++code) sound_[code] = 1;
        for (unsigned code = 257; code < 8192; ++code) freeList_[code] = code;
    }
    // The code the next string learnt takes, 8192 when none is free.
    unsigned NextFree() const { return nextFree_ < 8192 ? freeList_[nextFree_] : 8192; }
    // A code of 257 up whose string ends on a literal, or 0.
    unsigned SoundCode(std::uint32_t r) const {
        for (unsigned tries = 0; tries < 8; ++tries, r = r * 31U + 7U) {
            const unsigned code = 257 + r % 7935;
            if (prefix_[code] != -1 && sound_[code]) return code;
        }
        return 0;
    }
    bool Sound(unsigned code) const { return sound_[code] != 0; }
    void Learn(unsigned previous) {
        if (nextFree_ >= 8192) return;
        const unsigned code = freeList_[nextFree_++];
        prefix_[code] = static_cast<int>(previous);
        ++childCount_[previous];
        sound_[code] = sound_[previous];
    }
    void PartialClear() {
        std::vector<unsigned> childless;
        for (unsigned code = 257; code < 8192; ++code) {
            if (childCount_[code] == 0) childless.push_back(code);
        }
        nextFree_ = 8192;
        for (auto it = childless.rbegin(); it != childless.rend(); ++it) {
            if (prefix_[*it] != -1) --childCount_[static_cast<unsigned>(prefix_[*it])];
            prefix_[*it] = -1;
            sound_[*it] = 0;
            freeList_[--nextFree_] = *it;
        }
    }

  private:
    std::vector<int> prefix_;
    std::vector<unsigned> childCount_;
    std::vector<unsigned> freeList_;
    std::vector<std::uint8_t> sound_;
    unsigned nextFree_ = 257;
};

Bytes RandomCodeStream(std::uint32_t seed, unsigned codes, unsigned widestCode,
                       unsigned clearsPerThousand) {
    zipwriter::BitWriter w;
    TableModel table;
    unsigned width = 9;
    const auto put = [&](unsigned code) {
        while (code >= (1U << width)) {
            w.Put(256, width).Put(1, width);
            ++width;
        }
        w.Put(code, width);
    };
    unsigned previous = (testing::NextSeed(seed) >> 8) & 0xFF;
    put(previous);
    for (unsigned i = 0; i < codes; ++i) {
        const std::uint32_t r = testing::NextSeed(seed) >> 8;
        const unsigned kind = r % 1000;
        unsigned code;
        if (kind < clearsPerThousand) {
            w.Put(256, width).Put(2, width);
            table.PartialClear();
            continue;
        } else if (kind == 997) {
            w.Put(256, width).Put(3 + (r >> 10) % 500, width);
            continue;
        } else if (kind == 998) {
            if (width < widestCode) {
                w.Put(256, width).Put(1, width);
                ++width;
            }
            continue;
        } else if (kind == 999) {
            code = (r >> 10) & ((1U << width) - 1U);  // anything, free or not
        } else if (kind < 150 && table.NextFree() < 8192 && previous < 8192 &&
                   table.Sound(previous)) {
            code = table.NextFree();  // the code being defined
        } else if (kind < 600) {
            code = table.SoundCode(r >> 10);
            if (code == 0) code = (r >> 10) & 0xFF;
        } else {
            code = (r >> 10) & 0xFF;
        }
        if (code == 256) continue;
        put(code);
        // A code past the table ends the decoder; the model stops learning there.
        if (previous < 8192) table.Learn(previous);
        previous = code;
    }
    return w.Finish();
}

struct CodeStreamCase {
    const char* name;
    unsigned widestCode;  // what widening at random may reach
    unsigned codes;
    unsigned clearsPerThousand;
    int trials;
};

class UnShrinkFastCodeStreams : public ::testing::TestWithParam<CodeStreamCase> {};

TEST_P(UnShrinkFastCodeStreams, DecodeAsTheReferenceDecodesThem) {
    const CodeStreamCase& c = GetParam();
    std::uint32_t seed = c.widestCode * 1000U + c.codes;
    std::size_t learntOnes = 0;
    for (int trial = 0; trial < c.trials; ++trial) {
        const Bytes stream =
            RandomCodeStream(0x9E3779B9U * static_cast<std::uint32_t>(trial + 1) + c.codes, c.codes,
                             c.widestCode, c.clearsPerThousand);
        ExpectSameOutcome(stream, "trial " + std::to_string(trial));
        // Truncated anywhere as well.
        const Bytes cut(stream.begin(),
                        stream.begin() + static_cast<std::ptrdiff_t>(testing::NextSeed(seed) %
                                                                     (stream.size() + 1)));
        ExpectSameOutcome(cut, "trial " + std::to_string(trial) + " cut");
        learntOnes += Noted(RunUnShrink(stream, true), "nextFreeIndex") > 300 ? 1U : 0U;
    }
    // The streams got far enough to learn strings, not only to their first report.
    EXPECT_GT(learntOnes, 0U);
}

const CodeStreamCase CodeStreamCases[] = {
    {"Short", 13, 3000, 3, 40},
    {"Long", 13, 20000, 3, 25},
    {"FullTable", 13, 30000, 0, 10},
    {"PastTheTable", 16, 20000, 3, 25},
};

INSTANTIATE_TEST_SUITE_P(Random, UnShrinkFastCodeStreams, ::testing::ValuesIn(CodeStreamCases),
                         NameOf<CodeStreamCase>);

// ---- Hand-built odd streams in a long entry -------------------------------------

// Builds codes that run in the middle of a long entry, so that the run loop
// takes them: a lead-in of literals before them, and thousands of literals
// after them up to the end of the data. It keeps its own model of the table,
// strings and free list alike, and so knows the code being defined and what
// a sound stream writes.
class LongEntryCodes {
  public:
    LongEntryCodes() : strings_(8192), childCount_(8192, 0), freeList_(8192, 0) {
        for (unsigned code = 0; code < 256; ++code)
            strings_[code] = Bytes{static_cast<std::uint8_t>(code)};
        for (unsigned code = 257; code < 8192; ++code) freeList_[code] = code;
        for (unsigned i = 0; i < 300; ++i) Code("lead-in of literals "[i % 20]);
    }
    // A code other than 256: widened to first when it needs more bits.
    LongEntryCodes& Code(unsigned code) {
        while (code >= (1U << width_)) Control(1);
        w_.Put(code, width_);
        // A code not in the table is the previous string and its first byte.
        Bytes string = strings_[code];
        if (string.empty() && previous_ >= 0) {
            string = strings_[static_cast<unsigned>(previous_)];
            if (!string.empty()) string.push_back(string.front());
        }
        if (previous_ >= 0 && nextFree_ < 8192 && !string.empty()) {
            const unsigned learnt = freeList_[nextFree_++];
            const auto parent = static_cast<unsigned>(previous_);
            strings_[learnt] = strings_[parent];
            if (!strings_[learnt].empty()) strings_[learnt].push_back(string.front());
            prefix_[learnt] = previous_;
            ++childCount_[parent];
            lastLearnt_ = learnt;
        }
        expected_.insert(expected_.end(), string.begin(), string.end());
        previous_ = static_cast<int>(code);
        return *this;
    }
    LongEntryCodes& Control(unsigned value) {
        w_.Put(256, width_).Put(value, width_);
        if (value == 1) ++width_;
        return *this;
    }
    LongEntryCodes& Clear() {
        Control(2);
        std::vector<unsigned> childless;
        for (unsigned code = 257; code < 8192; ++code) {
            if (childCount_[code] == 0) childless.push_back(code);
        }
        nextFree_ = 8192;
        for (auto it = childless.rbegin(); it != childless.rend(); ++it) {
            const auto found = prefix_.find(*it);
            if (found != prefix_.end()) {
                --childCount_[static_cast<unsigned>(found->second)];
                prefix_.erase(found);
            }
            strings_[*it].clear();
            freeList_[--nextFree_] = *it;
        }
        return *this;
    }
    // The code the next string learnt takes.
    unsigned NextFree() const { return freeList_[nextFree_]; }
    unsigned LastLearnt() const { return lastLearnt_; }
    bool TableFull() const { return nextFree_ >= 8192; }
    // What the codes so far write, for a stream whose every code names a string.
    const Bytes& Expected() const { return expected_; }
    Bytes Finish() {
        for (unsigned i = 0; i < 3000; ++i) Code("and a tail of them "[i % 19]);
        return w_.Finish();
    }

  private:
    zipwriter::BitWriter w_;
    unsigned width_ = 9;
    int previous_ = -1;
    std::vector<Bytes> strings_;
    std::map<unsigned, int> prefix_;
    std::vector<unsigned> childCount_;
    std::vector<unsigned> freeList_;
    unsigned nextFree_ = 257;
    unsigned lastLearnt_ = 0;
    Bytes expected_;
};

struct OddStreamCase {
    const char* name;
    std::function<void(LongEntryCodes&)> build;
    bool sound;  // every code names a string: the output is the model's
};

class UnShrinkFastOddStreams : public ::testing::TestWithParam<OddStreamCase> {};

TEST_P(UnShrinkFastOddStreams, DecodeAsTheReferenceDecodesThem) {
    const OddStreamCase& c = GetParam();
    LongEntryCodes codes;
    c.build(codes);
    const Bytes stream = codes.Finish();
    if (c.sound) {
        const testing::DecodeOutcome fast = RunUnShrink(stream, true);
        EXPECT_EQ(fast.exitStatus, -1);
        EXPECT_EQ(fast.output, codes.Expected());
    }
    ExpectSameOutcome(stream, c.name);
}

const OddStreamCase OddStreamCases[] = {
    {"DefinedThreeTimesInARow",
     [](LongEntryCodes& c) {
         c.Code('a');
         for (int i = 0; i < 3; ++i) c.Code(c.NextFree());
     },
     true},
    // Strings of one byte longer than a row's head: filled, in the stream's
    // own codes and in the code being defined after them.
    {"DefinedInALongRun",
     [](LongEntryCodes& c) {
         c.Code('z');
         for (int i = 0; i < 40; ++i) c.Code(c.NextFree());
     },
     true},
    // Each code the string just learnt: strings of many bytes, walked past
    // their heads, then the code being defined after the longest.
    {"DefinedAfterALongString",
     [](LongEntryCodes& c) {
         c.Code('p').Code('q');
         for (int i = 0; i < 30; ++i) c.Code(c.LastLearnt());
         c.Code(c.NextFree()).Code(c.NextFree());
     },
     true},
    {"DefinedTwiceRightAfterAClear",
     [](LongEntryCodes& c) {
         c.Code('q').Clear();
         c.Code(c.NextFree()).Code(c.NextFree());
     },
     true},
    {"ClearsInARow",
     [](LongEntryCodes& c) {
         c.Code('r').Clear().Clear();
         c.Code(c.NextFree()).Clear().Code('s');
     },
     true},
    // The code being defined takes the table's last free code, then the full
    // table learns nothing until a clear frees codes again.
    {"DefinedInTheLastFreeSlot",
     [](LongEntryCodes& c) {
         while (c.NextFree() < 8191) c.Code('A' + c.NextFree() % 7);
         c.Code(c.NextFree());
         c.Code('B').Code(8191).Code('C');
         c.Clear().Code(c.NextFree()).Code(c.NextFree());
     },
     true},
    // The previous code is freed by the clear, and the next code is the one
    // being defined: its string ends on a free code, an invalid code.
    {"DefinedAfterItsPreviousWasFreed",
     [](LongEntryCodes& c) { c.Code(c.LastLearnt()).Clear().Code(c.NextFree()); }, false},
    // A free code that is not the one being defined: decoded as if it were,
    // while the string is learnt under the next free code.
    {"FreeButNotTheNextFree",
     [](LongEntryCodes& c) {
         c.Code('f').Code(c.NextFree() + 5).Code('g').Code(c.NextFree() + 3).Code(c.NextFree());
     },
     false},
    // A control value in the middle of a stretch of codes: the codes after
    // it are read at the new width, and after the clear from the new free list.
    {"ClearRightAfterWidening",
     [](LongEntryCodes& c) {
         c.Code('w').Code(c.NextFree()).Control(1).Clear().Code('v').Code(c.NextFree());
     },
     true},
    // Codes freed by a clear and learnt again carry their new strings, not
    // what they held before.
    {"FreedCodesLearntAgain",
     [](LongEntryCodes& c) {
         c.Code('p').Code('q').Code('p').Code(c.LastLearnt());
         c.Clear().Code('r').Code('s').Code('t').Code(c.LastLearnt()).Code(c.NextFree());
     },
     true},
    // Strings learnt on a previous code that the clear freed, and a code
    // learnt on one of them: their lengths are unknown; using them names a
    // broken string (or a loop, when the freed previous code is the one
    // handed out next).
    {"LearntOnAFreedPrevious",
     [](LongEntryCodes& c) {
         c.Code(c.LastLearnt()).Clear();
         const unsigned first = c.NextFree();
         c.Code('x');
         const unsigned second = c.NextFree();
         c.Code(first).Code('y').Code(second);
     },
     false},
    // Strings of every length from one byte to well past what a stretch
    // writes unchecked, used over and over, so that the buffer's end falls
    // at every place among them and the table fills on the way.
    {"StringsAroundTheStretchLengthAtEveryBufferEnd",
     [](LongEntryCodes& c) {
         std::vector<unsigned> grown{'m'};
         c.Code('m').Code('n');
         for (int i = 0; i < 40; ++i) {
             grown.push_back(c.LastLearnt());
             c.Code(c.LastLearnt());
         }
         for (unsigned i = 0; i < 9000; ++i) c.Code(grown[(i * 7U) % grown.size()]);
     },
     true},
    // The table fills at 9 bits in the middle of a stretch of literals; the
    // full table then decodes thousands of codes, literals and long strings,
    // at 9 bits and at 13, learning nothing, until a clear.
    {"FullTableForThousandsOfCodes",
     [](LongEntryCodes& c) {
         while (!c.TableFull()) c.Code('a' + c.NextFree() % 5);
         for (unsigned i = 0; i < 3000; ++i) c.Code('a' + i % 3);
         for (unsigned i = 0; i < 3000; ++i) c.Code(i % 2 == 0 ? 8191 - i % 300 : 'b');
         c.Clear();
         for (unsigned i = 0; i < 500; ++i) c.Code(i % 4 == 0 ? c.LastLearnt() : 'c' + i % 3);
     },
     true},
    // A clear just as the last free code is handed out, and again once the
    // freed codes are used up.
    {"ClearAtTheLastFreeSlot",
     [](LongEntryCodes& c) {
         while (c.NextFree() < 8191) c.Code('A' + c.NextFree() % 7);
         c.Code('D').Clear();
         while (!c.TableFull()) c.Code('E' + c.NextFree() % 3);
         c.Clear().Code(c.NextFree()).Code('F');
     },
     true},
    // Chains of strings, each the one before and a byte more, fill the
    // table: at the clear most codes have a child and stay, and after it
    // most of what is learnt again is freed by the next clear.
    {"ClearsOfAMostlyKeptTable",
     [](LongEntryCodes& c) {
         for (unsigned chain = 0; !c.TableFull(); ++chain) {
             c.Code('h' + chain % 9);
             for (unsigned i = 0; i < 24 && !c.TableFull(); ++i) c.Code(c.LastLearnt());
         }
         // A literal before each clear, which stays, to learn on after it.
         c.Code('k').Clear();
         for (unsigned i = 0; i < 2000; ++i) c.Code(i % 5 == 0 ? c.LastLearnt() : 'i' + i % 4);
         c.Code('k').Clear().Code(c.NextFree()).Code('j');
     },
     true},
    // Clears a few codes apart, many times over.
    {"ClearsAfterFewCodes",
     [](LongEntryCodes& c) {
         for (unsigned i = 0; i < 60; ++i) {
             for (unsigned j = 0; j <= i % 4; ++j) c.Code('g' + (i + j) % 5);
             if (i % 3 == 0) c.Code(c.NextFree());
             c.Clear();
         }
     },
     true},
    // A bad control value between codes being defined: the prompt, then on.
    {"BadControlBetweenCodesBeingDefined",
     [](LongEntryCodes& c) { c.Code('k').Code(c.NextFree()).Control(9).Code(c.NextFree()); },
     false},
};

INSTANTIATE_TEST_SUITE_P(LongEntry, UnShrinkFastOddStreams, ::testing::ValuesIn(OddStreamCases),
                         NameOf<OddStreamCase>);

// ---- The corpus ----------------------------------------------------------------

using testing::ReadCorpusFile;

std::uint32_t Little(const Bytes& bytes, std::size_t at, unsigned count) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
    return value;
}

// The compressed data of the shrunk entries of the manifest, found by walking
// the local headers of their archives.
struct CorpusStream {
    std::string where;
    Bytes compressed;
    std::size_t manifestSize;
};

std::vector<CorpusStream> ShrunkCorpusStreams() {
    std::vector<CorpusStream> streams;
    for (const testing::CorpusRow& row : testing::CorpusManifest()) {
        if (row.method != 1) continue;
        CorpusStream s{row.path + " " + row.entry, {}, row.compressedSize};
        const Bytes archive = ReadCorpusFile(row.path);
        std::size_t at = 0;
        while (at + 30 <= archive.size() && Little(archive, at, 4) == 0x04034B50U) {
            const std::uint32_t size = Little(archive, at + 18, 4);
            const std::uint32_t nameLength = Little(archive, at + 26, 2);
            const std::uint32_t extraLength = Little(archive, at + 28, 2);
            const std::size_t data = at + 30 + nameLength + extraLength;
            if (data + size > archive.size()) break;
            const std::string name(
                archive.begin() + static_cast<std::ptrdiff_t>(at + 30),
                archive.begin() + static_cast<std::ptrdiff_t>(at + 30 + nameLength));
            if (name == row.entry && Little(archive, at + 8, 2) == 1) {
                s.compressed.assign(archive.begin() + static_cast<std::ptrdiff_t>(data),
                                    archive.begin() + static_cast<std::ptrdiff_t>(data + size));
                break;
            }
            at = data + size;
        }
        streams.push_back(s);
    }
    return streams;
}

// The driver keeps one decoder for the whole archive: set up again after an
// entry (runs of one byte, text, noise), its tables must be
// those of a decoder never used.
TEST(UnShrinkFast, TablesSetUpAgainEqualFreshOnes) {
    Bytes data(20000, 0);
    for (std::size_t i = 10000; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>("tablas de codigos "[i % 18]);
    std::uint32_t seed = 41;
    const Bytes noise = testing::Noise(3000, seed);
    const Bytes sound = zipwriter::Compress(data, zipwriter::Method::Shrink, 0);
    const Bytes longNoise = testing::Noise(6000, seed);
    for (const Bytes* entry : {&sound, &longNoise, &noise}) {
        const Bytes& compressed = *entry;
        testing::EntryFixture f;
        LocalHeader header;
        header.Method = 1;
        header.UncompressedSize = testing::UnreachedSize;
        f.Load(compressed, header, {0x50, 0x4B, 0x03, 0x04});
        UnShrinkDecoder used{f.context};
        ASSERT_TRUE(used.AllocateUnShrink());
        testing::ExitStatusOf(
            [&] { ReportDecodeEnd(f.context, used.UnShrink(), used.StackDepth()); });
        // The sound entry learns hundreds of strings.
        if (entry == &sound) {
            EXPECT_GT(used.NextFreeIndex(), 600);
        }
        used.FreeUnShrink();
        ASSERT_TRUE(used.AllocateUnShrink());
        UnShrinkDecoder fresh{f.context};
        ASSERT_TRUE(fresh.AllocateUnShrink());
        for (std::uint16_t code = 0; code < UnShrinkDecoder::TableSize; ++code) {
            ASSERT_EQ(used.Prefix(code), fresh.Prefix(code)) << code;
            ASSERT_EQ(used.Suffix(code), fresh.Suffix(code)) << code;
            ASSERT_EQ(used.ChildCount(code), fresh.ChildCount(code)) << code;
            ASSERT_EQ(used.KnownLength(code), fresh.KnownLength(code)) << code;
        }
        for (std::uint16_t position = UnShrinkDecoder::FirstFreeCode;
             position <= UnShrinkDecoder::MaxCode; ++position)
            ASSERT_EQ(used.FreeCode(position), fresh.FreeCode(position)) << position;
        EXPECT_EQ(used.NextFreeIndex(), fresh.NextFreeIndex());
        EXPECT_EQ(used.StackDepth(), fresh.StackDepth());
    }
}

TEST(UnShrinkFast, CorpusEntriesDecodeAsTheReferenceDecodesThem) {
    PELVORO_SKIP_WITHOUT_CORPUS();
    const std::vector<CorpusStream> streams = ShrunkCorpusStreams();
    ASSERT_GT(streams.size(), 20U);
    for (const CorpusStream& s : streams) {
        // Every entry was found with the size the manifest gives it.
        EXPECT_EQ(s.compressed.size(), s.manifestSize) << s.where;
        ExpectSameOutcome(s.compressed, s.where);
    }
}

}  // namespace
}  // namespace pelvoro
