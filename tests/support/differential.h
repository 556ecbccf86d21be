// The one harness that holds a decoder's fast path to its reference: an entry
// decoded on a recording host, and what that decoding left that can be seen
// from outside the decoder (its end, the file, the console, the streams at
// every write, read, cursor move and key read, and the streams and the
// decoder's own state at the end), compared whole. The fast-path tests and
// the fuzz targets both use it, so both check the same things.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <ranges>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "support/entry_fixture.h"

namespace pelvoro::testing {

// The in-memory host, noting the state of the streams whenever the decoder's
// work can be seen from outside: at every write of the output file, every
// block read of the archive, every cursor move (the progress displays and the
// report of a bad control value) and every key read.
class RecordingHost : public platform::FakeHost {
  public:
    std::function<std::string()> probe;
    std::vector<std::string> moments;

    std::uint16_t WriteBlock(platform::FileHandle file,
                             std::span<const std::uint8_t> bytes) override {
        Note("write " + std::to_string(bytes.size()));
        return FakeHost::WriteBlock(file, bytes);
    }
    std::uint16_t ReadBlock(platform::FileHandle file, std::span<std::uint8_t> into,
                            std::uint16_t& obtained) override {
        Note("read");
        return FakeHost::ReadBlock(file, into, obtained);
    }
    void MoveCursor(int newColumn, int newRow) override {
        Note("move");
        FakeHost::MoveCursor(newColumn, newRow);
    }
    std::uint8_t ReadKey() override {
        Note("key");
        return FakeHost::ReadKey();
    }

  private:
    void Note(const std::string& what) {
        if (probe) moments.push_back(what + " " + probe());
    }
};

using RecordingFixture = BasicEntryFixture<RecordingHost>;

// What one decoding of an entry left behind.
struct DecodeOutcome {
    int exitStatus = -1;  // the exit status, -1 when the decoder and the close returned
    std::vector<std::uint8_t> flushed;  // what reached the file before the decoder ended
    std::vector<std::uint8_t> output;   // the file after closing it, or as flushed after an exit
    std::string console;
    std::vector<std::string> moments;
    // The streams as the decoder left them; the CRC with every byte put folded in.
    std::int32_t compressedRemaining = 0;
    std::uint16_t inputPos = 0;
    std::int16_t lastFetched = 0;
    std::uint8_t bitsLeft = 0;
    std::uint8_t bitBuffer = 0;
    std::uint32_t bytesWritten = 0;
    std::uint16_t outputPos = 0;
    std::uint32_t crc = 0;
    // The decoder's own state by name (its counters and tables), as the
    // decoding noted it.
    std::map<std::string, std::vector<std::int64_t>> decoder;

    bool operator==(const DecodeOutcome&) const = default;
};

// The names of the fields in which two outcomes differ, empty when they are
// the same; for messages that say what went wrong.
inline std::string Differences(const DecodeOutcome& a, const DecodeOutcome& b) {
    std::ostringstream out;
    const auto field = [&](const char* name, const auto& x, const auto& y) {
        if (!(x == y)) out << name << " ";
    };
    field("exitStatus", a.exitStatus, b.exitStatus);
    field("flushed", a.flushed, b.flushed);
    field("output", a.output, b.output);
    field("console", a.console, b.console);
    field("moments", a.moments, b.moments);
    field("compressedRemaining", a.compressedRemaining, b.compressedRemaining);
    field("inputPos", a.inputPos, b.inputPos);
    field("lastFetched", a.lastFetched, b.lastFetched);
    field("bitsLeft", a.bitsLeft, b.bitsLeft);
    field("bitBuffer", a.bitBuffer, b.bitBuffer);
    field("bytesWritten", a.bytesWritten, b.bytesWritten);
    field("outputPos", a.outputPos, b.outputPos);
    field("crc", a.crc, b.crc);
    for (const auto& [name, values] : a.decoder) {
        const auto other = b.decoder.find(name);
        if (other == b.decoder.end() || other->second != values) out << name << " ";
    }
    for (const auto& [name, values] : b.decoder) {
        if (!a.decoder.contains(name)) out << name << " ";
    }
    std::string names = out.str();
    if (!names.empty()) names.pop_back();
    return names;
}

// The entry that a decoding runs on.
struct DecodeInput {
    std::vector<std::uint8_t> compressed;
    LocalHeader header{};
    // The archive's bytes after the entry's data, which must never be read.
    std::vector<std::uint8_t> trailing = {0x50, 0x4B, 0x01, 0x02};
    // Makes the host fail part-way (a full disk, a read error), or drop what
    // it is given (fuzzing: the output bytes are then only counted and in the CRC).
    std::function<void(platform::FakeHost&)> setupHost;
};

// Decodes the entry on a fresh recording fixture. decode(fixture, outcome)
// runs the decoder, sets outcome.exitStatus (ExitStatusOf) and notes the
// decoder's own state in outcome.decoder before giving its blocks back. A
// decoder that returned has its file closed as Decompress's caller would,
// which may end the process as well.
template <typename Decode>
DecodeOutcome Decoded(const DecodeInput& input, Decode decode) {
    RecordingFixture f;
    f.Load(input.compressed, input.header, input.trailing);
    if (input.setupHost) input.setupHost(f.host);
    f.host.probe = [&] {
        return std::to_string(f.source.CompressedRemaining()) + " " +
               std::to_string(f.reader.Position()) + " " + std::to_string(f.source.BitsLeft()) +
               " " + std::to_string(f.sink.Written()) + " " + std::to_string(f.sink.Held()) + " " +
               std::to_string(f.host.output.size());
    };
    DecodeOutcome o;
    decode(f, o);
    f.system.messages.Flush();
    f.host.probe = nullptr;
    f.sink.FoldCrc();
    o.flushed = f.host.files["OUT.BIN"];
    o.console = f.host.output;
    o.moments = f.host.moments;
    o.compressedRemaining = f.source.CompressedRemaining();
    o.inputPos = f.reader.Position();
    o.lastFetched = f.source.LastFetched();
    o.bitsLeft = f.source.BitsLeft();
    o.bitBuffer = f.source.BitBuffer();
    o.bytesWritten = f.sink.Written();
    o.outputPos = f.sink.Held();
    o.crc = f.sink.Crc();
    if (o.exitStatus == -1) {
        // Closing writes the rest, which may fail as well.
        o.exitStatus = ExitStatusOf(
            [&] { f.sink.CloseOutput(f.reader.header.ModTime, f.reader.header.ModDate); });
        o.output = f.host.files["OUT.BIN"];
    } else {
        // A process ended part-way leaves the file as far as it was written.
        o.output = o.flushed;
    }
    return o;
}

// Appends a value, or each value of a range, to the named entry of a
// decoder's noted state.
template <typename Value>
void Note(DecodeOutcome& outcome, const std::string& name, const Value& value) {
    auto& into = outcome.decoder[name];
    if constexpr (std::ranges::range<Value>) {
        for (const auto& v : value) into.push_back(static_cast<std::int64_t>(v));
    } else {
        into.push_back(static_cast<std::int64_t>(value));
    }
}

}  // namespace pelvoro::testing
