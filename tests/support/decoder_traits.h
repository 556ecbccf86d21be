// What the differential tests of every decoder share: a run of the decoder
// on one entry by either path, noting the state it leaves, and a trait per
// decoder that the typed suite (tests/methods/fast_path_test.cpp) runs its
// scenarios over: how sound data is made and compressed, how the data of the
// damaged and random scenarios is chosen, and what each declares as its size.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "methods/decode_path.h"
#include "methods/dispatch.h"
#include "methods/explode.h"
#include "methods/sliding_window.h"
#include "methods/unreduce.h"
#include "methods/unshrink.h"
#include "support/damage.h"
#include "support/differential.h"
#include "support/entry_fixture.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro::testing {

// Leaves the host as it is, or makes it fail part-way: a full disk, a read
// error at the next refill.
using HostSetup = std::function<void(platform::FakeHost&)>;

// A full disk after space bytes, or none for -1.
inline HostSetup DiskSpace(long space) {
    return [space](platform::FakeHost& host) { host.diskSpace = space; };
}

// UnShrink on compressed, declaring declared as the entry's size, with the
// tables it leaves noted (also after the program ended part-way).
inline DecodeOutcome RunUnShrink(const std::vector<std::uint8_t>& compressed, DecodePath path,
                                 std::uint32_t declared = UnreachedSize,
                                 const HostSetup& setup = {}) {
    DecodeInput input{.compressed = compressed, .trailing = {0x50, 0x4B, 0x03, 0x04}};
    input.header.Method = 1;
    input.header.UncompressedSize = declared;
    input.setupHost = setup;
    return Decoded(input, [&](RecordingFixture& f, DecodeOutcome& o) {
        UnShrinkDecoder decoder{f.context, path};
        if (!decoder.AllocateUnShrink()) {
            ADD_FAILURE() << "no memory";
            return;
        }
        o.exitStatus = ExitStatusOf([&] {
            const DecodeEnd end = decoder.UnShrink();
            ReportDecodeEnd(f.context, end, decoder.StackDepth());
        });
        Note(o, "codeSize", decoder.CodeSize());
        Note(o, "nextFreeIndex", decoder.NextFreeIndex());
        Note(o, "stackDepth", decoder.StackDepth());
        for (std::uint16_t code = 0; code < UnShrinkDecoder::TableSize; ++code) {
            Note(o, "prefixes", decoder.Prefix(code));
            Note(o, "suffixes", decoder.Suffix(code));
            Note(o, "childCounts", decoder.ChildCount(code));
        }
        for (std::uint16_t position = UnShrinkDecoder::FirstFreeCode;
             position <= UnShrinkDecoder::MaxCode; ++position) {
            Note(o, "freeList", decoder.FreeCode(position));
        }
        decoder.FreeUnShrink();
    });
}

// UnReduce with method (2 to 5) on compressed, declaring size, with the
// expander's state and the window noted when it returned.
inline DecodeOutcome RunUnReduce(const std::vector<std::uint8_t>& compressed, std::uint16_t method,
                                 std::uint32_t size, DecodePath path, const HostSetup& setup = {}) {
    DecodeInput input{.compressed = compressed, .setupHost = setup};
    input.header.Method = method;
    input.header.UncompressedSize = size;
    return Decoded(input, [&](RecordingFixture& f, DecodeOutcome& o) {
        SlidingWindow window{f.sink};
        UnReduceDecoder decoder{f.context, window, path};
        o.exitStatus = ExitStatusOf([&] {
            if (!decoder.AllocateUnReduce()) return;
            // Data that ends within the follower sets leaves the window as it was
            // obtained: the same bytes for both loops.
            std::fill_n(window.WindowBuffer(), window.WindowSize(), 0xA5);
            decoder.UnReduce();
        });
        // A process ended part-way leaves no expander or window to look at.
        if (o.exitStatus == -1) {
            Note(o, "expanderState", decoder.ExpanderState());
            // The window as the entry left it: its bytes from the position on.
            std::vector<std::uint8_t> windowBytes;
            if (window.WindowBuffer() != nullptr) {
                for (unsigned k = 0; k < window.WindowSize(); ++k)
                    windowBytes.push_back(window.WindowBuffer()[(window.WindowPosition() + k) &
                                                                (window.WindowSize() - 1U)]);
            }
            Note(o, "window", windowBytes);
        }
        decoder.FreeUnReduce();
    });
}

// Explode with the general-purpose flags on compressed, declaring size;
// diskSpace: the bytes the output may take before a write fails, -1 for no limit.
inline DecodeOutcome RunExplode(const std::vector<std::uint8_t>& compressed, std::uint16_t flags,
                                std::uint32_t size, DecodePath path, const HostSetup& setup = {}) {
    DecodeInput input{.compressed = compressed, .setupHost = setup};
    input.header.Method = 6;
    input.header.GeneralFlags = flags;
    input.header.UncompressedSize = size;
    return Decoded(input, [&](RecordingFixture& f, DecodeOutcome& o) {
        SlidingWindow window{f.sink};
        ExplodeDecoder decoder{f.context, window, path};
        o.exitStatus = ExitStatusOf([&] {
            if (decoder.AllocateExplode()) ReportDecodeEnd(f.context, decoder.Explode());
            decoder.FreeExplode();
        });
    });
}

// Words, noise, and patterns of 1 to 8 bytes repeated: copies that overlap
// their own output, long ones with the extra length byte.
inline std::vector<std::uint8_t> MixedImplodeInput(std::size_t size, std::uint32_t seed) {
    static const std::string words[] = {"tree ", "code ", "length ", "distance ", "literal\r\n"};
    std::vector<std::uint8_t> data;
    while (data.size() < size) {
        NextSeed(seed);
        if ((seed >> 29) == 0) {
            for (int i = 0; i < 40; ++i)
                data.push_back(static_cast<std::uint8_t>(seed >> (i % 24)));
        } else if ((seed >> 29) == 1 && (seed & 0x300U) == 0) {
            const std::size_t period = 1 + ((seed >> 12) & 7U);
            const std::size_t run = (seed >> 16) % 600;
            const std::size_t start = data.size();
            for (std::size_t i = 0; i < run; ++i)
                data.push_back(i < period ? static_cast<std::uint8_t>(seed >> (8 + i))
                                          : data[start + i - period]);
        } else {
            const std::string& word = words[(seed >> 16) % std::size(words)];
            data.insert(data.end(), word.begin(), word.end());
        }
    }
    data.resize(size);
    return data;
}

// Words, runs of one byte, counting bytes and noise: long strings, short
// ones and many partial clears of the writer.
inline std::vector<std::uint8_t> MixedShrinkInput(std::size_t size, std::uint32_t seed) {
    static const std::string words[] = {"prefix ", "suffix ", "child ", "clear ", "code\r\n"};
    std::vector<std::uint8_t> data;
    while (data.size() < size) {
        const std::uint32_t r = NextSeed(seed) >> 16;
        switch (r % 8) {
            case 0:
                data.insert(data.end(), 20 + r % 3000, static_cast<std::uint8_t>(r >> 8));
                break;
            case 1:
                for (unsigned i = 0; i < 200 + r % 500; ++i) {
                    data.push_back(static_cast<std::uint8_t>(NextSeed(seed) >> 24));
                }
                break;
            case 2:
                for (unsigned i = 0; i < 300; ++i) data.push_back(static_cast<std::uint8_t>(i));
                break;
            default: {
                const std::string& word = words[r % std::size(words)];
                data.insert(data.end(), word.begin(), word.end());
            }
        }
    }
    data.resize(size);
    return data;
}

// Words, runs of one byte and bytes 144, the marker, among them.
inline std::vector<std::uint8_t> MixedReduceInput(std::size_t size, std::uint32_t seed) {
    static const std::string words[] = {"follower ", "set ", "marker ", "\x90", "copy\r\n"};
    std::vector<std::uint8_t> data;
    while (data.size() < size) {
        NextSeed(seed);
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

// A decoder trait gives:
//   Name                          the name the typed suite shows;
//   Mixed(size, seed)             sound data of the kind the decoder is best tested on;
//   Compress(data)                that data compressed by the writer;
//   Run(compressed, size, path, setup)   one decoding, declaring size;
//   DamagedSize, DamagedSeed, DamagedTrials, DamagedDeclared(size, trial)
//                                 the damaged scenario: data, damage and declared size;
//   RandomSeed, RandomTrials, RandomInput(trial, seed), RandomDeclared,
//   RandomLeastOutput             the random scenario, and what its fast
//                                 decodings must write in all at least.
struct UnShrinkTrait {
    static constexpr const char* Name = "UnShrink";
    static std::vector<std::uint8_t> Mixed(std::size_t size, std::uint32_t seed) {
        return MixedShrinkInput(size, seed);
    }
    static std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& data) {
        return zipwriter::Shrink(data);
    }
    static DecodeOutcome Run(const std::vector<std::uint8_t>& compressed, std::uint32_t size,
                             DecodePath path, const HostSetup& setup = {}) {
        return RunUnShrink(compressed, path, size, setup);
    }
    static constexpr std::size_t DamagedSize = 50000;
    static constexpr std::uint32_t DamagedInputSeed = 7;
    static constexpr std::uint32_t DamagedSeed = 8;
    static constexpr int DamagedTrials = 80;
    static std::uint32_t DamagedDeclared(std::size_t, int) { return UnreachedSize; }
    static constexpr std::uint32_t RandomSeed = 9;
    static constexpr int RandomTrials = 60;
    static std::vector<std::uint8_t> RandomInput(int, std::uint32_t& seed) {
        return Noise(1 + NextSeed(seed) % 6000, seed);
    }
    static constexpr std::uint32_t RandomDeclared = UnreachedSize;
    static constexpr std::size_t RandomLeastOutput = 0;
};

template <std::uint16_t Method>
struct UnReduceTrait {
    static constexpr const char* Name = Method == 2   ? "UnReduceFactor1"
                                        : Method == 3 ? "UnReduceFactor2"
                                        : Method == 4 ? "UnReduceFactor3"
                                                      : "UnReduceFactor4";
    static std::vector<std::uint8_t> Mixed(std::size_t size, std::uint32_t seed) {
        return MixedReduceInput(size, seed);
    }
    static std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& data) {
        return zipwriter::Compress(data, static_cast<zipwriter::Method>(Method));
    }
    static DecodeOutcome Run(const std::vector<std::uint8_t>& compressed, std::uint32_t size,
                             DecodePath path, const HostSetup& setup = {}) {
        return RunUnReduce(compressed, Method, size, path, setup);
    }
    static constexpr std::size_t DamagedSize = 20000;
    static constexpr std::uint32_t DamagedInputSeed = 11;
    static constexpr std::uint32_t DamagedSeed = 5U + Method;
    static constexpr int DamagedTrials = 60;
    // The size is left alone or doubled, so that the data runs out first.
    static std::uint32_t DamagedDeclared(std::size_t size, int trial) {
        return static_cast<std::uint32_t>(size * (1U + (static_cast<unsigned>(trial) & 1U)));
    }
    static constexpr std::uint32_t RandomSeed = 77U + Method;
    static constexpr int RandomTrials = 30;
    // Random follower sets take about 8 KB; the rest is decoded as items.
    static std::vector<std::uint8_t> RandomInput(int trial, std::uint32_t& seed) {
        return Noise(static_cast<std::size_t>(12000 + trial * 211), seed);
    }
    static constexpr std::uint32_t RandomDeclared = 30000;
    // The noise reached the items, not only the follower sets.
    static constexpr std::size_t RandomLeastOutput = 30001;
};

template <std::uint16_t Flags>
struct ExplodeTrait {
    static constexpr const char* Name = Flags == 0   ? "Explode"
                                        : Flags == 2 ? "Explode8K"
                                        : Flags == 4 ? "ExplodeThreeTrees"
                                                     : "Explode8KThreeTrees";
    static std::vector<std::uint8_t> Mixed(std::size_t size, std::uint32_t seed) {
        return MixedImplodeInput(size, seed);
    }
    static std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& data) {
        return zipwriter::Compress(data, zipwriter::Method::Implode, Flags);
    }
    static DecodeOutcome Run(const std::vector<std::uint8_t>& compressed, std::uint32_t size,
                             DecodePath path, const HostSetup& setup = {}) {
        return RunExplode(compressed, Flags, size, path, setup);
    }
    static constexpr std::size_t DamagedSize = 20000;
    static constexpr std::uint32_t DamagedInputSeed = 11;
    static constexpr std::uint32_t DamagedSeed = 5U + Flags;
    static constexpr int DamagedTrials = 40;
    static std::uint32_t DamagedDeclared(std::size_t size, int) {
        return static_cast<std::uint32_t>(size);
    }
    static constexpr std::uint32_t RandomSeed = 77U + Flags;
    static constexpr int RandomTrials = 30;
    static std::vector<std::uint8_t> RandomInput(int trial, std::uint32_t& seed) {
        std::vector<std::uint8_t> noise = Noise(static_cast<std::size_t>(50 + trial * 37), seed);
        // Short descriptions give complete trees often enough to reach the items.
        noise[0] = static_cast<std::uint8_t>(trial % 3);
        return noise;
    }
    static constexpr std::uint32_t RandomDeclared = 3000;
    static constexpr std::size_t RandomLeastOutput = 0;
};

// Both paths of the trait's decoder on the same entry must end alike, compared whole.
template <class Trait>
void ExpectSameOutcome(const std::vector<std::uint8_t>& compressed, std::uint32_t size,
                       const std::string& what, const HostSetup& setup = {}) {
    const DecodeOutcome reference = Trait::Run(compressed, size, DecodePath::Reference, setup);
    const DecodeOutcome fast = Trait::Run(compressed, size, DecodePath::Fast, setup);
    EXPECT_EQ(Differences(fast, reference), "") << Trait::Name << ": " << what;
}

}  // namespace pelvoro::testing
