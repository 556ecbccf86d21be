// What every decoder target shares: one entry's streams over an in-memory host
// that keeps nothing it is given (console text and output bytes are counted,
// not stored), and a run that turns the program's end into a normal return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/entry_fixture.h"

namespace pelvoro::fuzzing {

// A fresh fixture per input, with the fakes told to drop what they are given.
class FuzzEntry {
  public:
    FuzzEntry() {
        fixture.host.discardOutput = true;
        fixture.host.discardFiles = true;
    }

    // The compressed data of the entry is the input after its leading option bytes.
    void Load(std::span<const std::uint8_t> compressed, const LocalHeader& header) {
        fixture.Load(std::vector<std::uint8_t>(compressed.begin(), compressed.end()), header);
    }

    // A FatalError or an exit of the process ends the decoder by throwing; any
    // other exception escapes and is a finding.
    template <typename Body>
    void Run(Body body) {
        try {
            body();
        } catch (const platform::ProcessExit&) {
        }
    }

    std::uint32_t BytesWritten() const { return fixture.sink.BytesWritten; }

    pelvoro::testing::EntryFixture fixture;
};

// What one decoding of an entry leaves behind: how it ended, the console text,
// the bytes put (by count, CRC and how many were flushed) and where the
// compressed data stands. A decoder's fast paths must leave exactly what its
// reference path leaves.
struct Outcome {
    int status = -1;  // the exit status, -1 when the decoder returned
    std::string console;
    std::uint32_t bytesWritten = 0;
    std::uint32_t crc = 0;
    std::uint16_t outputPos = 0;
    std::int32_t remaining = 0;
    std::uint16_t inputPos = 0;

    bool operator==(const Outcome&) const = default;
};

// Decodes the entry with decode(fixture, fast) on a fresh fixture that keeps
// the console text; the output bytes are folded into the CRC, not kept.
template <typename Decode>
Outcome Decoded(std::span<const std::uint8_t> compressed, const LocalHeader& header, bool fast,
                Decode decode) {
    FuzzEntry entry;
    entry.fixture.host.discardOutput = false;
    entry.Load(compressed, header);
    auto& f = entry.fixture;
    Outcome outcome;
    try {
        decode(f, fast);
    } catch (const platform::ProcessExit& exit) {
        outcome.status = exit.status;
    }
    f.sink.FoldCrc();
    outcome.console = f.host.output;
    outcome.bytesWritten = f.sink.BytesWritten;
    outcome.crc = f.sink.RunningCrc;
    outcome.outputPos = f.sink.OutputPos;
    outcome.remaining = f.source.CompressedRemaining;
    outcome.inputPos = f.reader.InputPos;
    return outcome;
}

// Little-endian 16-bit value from two option bytes.
inline std::uint16_t Option16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

}  // namespace pelvoro::fuzzing
