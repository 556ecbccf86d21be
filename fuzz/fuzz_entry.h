// What every decoder target shares: one entry's streams over an in-memory host
// that keeps nothing it is given (console text and output bytes are counted,
// not stored), and a run that turns the program's end into a normal return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/differential.h"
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

    std::uint32_t BytesWritten() const { return fixture.sink.Written(); }

    pelvoro::testing::EntryFixture fixture;
};

// Decodes the entry with decode(fixture, fast) through the tests' differential
// harness, on a fresh fixture that keeps the console text; the output bytes
// are folded into the CRC, not kept. A decoder's fast paths must leave exactly
// what its reference path leaves: the outcomes are compared whole.
template <typename Decode>
testing::DecodeOutcome Decoded(std::span<const std::uint8_t> compressed, const LocalHeader& header,
                               bool fast, Decode decode) {
    testing::DecodeInput input{
        .compressed = {compressed.begin(), compressed.end()}, .header = header, .trailing = {}};
    input.setupHost = [](platform::FakeHost& host) { host.discardFiles = true; };
    return testing::Decoded(input, [&](testing::RecordingFixture& f, testing::DecodeOutcome& o) {
        o.exitStatus = testing::ExitStatusOf([&] { decode(f, fast); });
    });
}

// Little-endian 16-bit value from two option bytes.
inline std::uint16_t Option16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

}  // namespace pelvoro::fuzzing
