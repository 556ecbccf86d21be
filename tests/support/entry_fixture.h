// One entry's streams over an in-memory host: compressed bytes in, decoded
// bytes and console text out. Decoder tests drive a decoder directly on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fakes/fake_host.h"
#include "methods/method_context.h"
#include "platform/system.h"
#include "streams/archive_reader.h"
#include "streams/compressed_source.h"
#include "streams/output_sink.h"

namespace pelvoro::testing {

// Host: the in-memory host or one derived from it (tests/support/differential.h).
template <class Host>
class BasicEntryFixture {
  public:
    BasicEntryFixture() {
        system.messages.Open();
        system.allocator.AllocateBlock(outputBuffer, 8192);
        system.allocator.AllocateBlock(inputBuffer, 8192);
        sink.SetBuffer(outputBuffer);
        reader.SetBuffer(inputBuffer);
    }

    // Makes the archive hold exactly these compressed bytes (plus trailing bytes
    // that must never be read), opens it and prepares the entry's streams as
    // Decompress does. The output file is OUT.BIN.
    void Load(const std::vector<std::uint8_t>& compressed, const LocalHeader& entryHeader,
              const std::vector<std::uint8_t>& trailing = {}) {
        std::vector<std::uint8_t> archive = compressed;
        archive.insert(archive.end(), trailing.begin(), trailing.end());
        host.files["ENTRY.DAT"] = archive;
        archiveName = CountedString("ENTRY.DAT");
        reader.OpenArchive(archiveName);
        reader.header = entryHeader;
        reader.header.CompressedSize = static_cast<std::uint32_t>(compressed.size());
        reader.EntryName = CountedString("OUT.BIN");
        sink.CreateOutput(CountedString(), reader.EntryName);
        sink.StartEntry();
        source.StartEntry(reader.header.CompressedCount());
    }

    // Flushes and closes the output file and answers its bytes.
    std::vector<std::uint8_t> Output() {
        sink.CloseOutput(reader.header.ModTime, reader.header.ModDate);
        return host.files["OUT.BIN"];
    }

    Host host;
    platform::System system{host};
    ArchiveReader reader{system};
    OutputSink sink{system};
    CompressedSource source{system, reader};
    MethodContext context{system, reader, source, sink};
    CountedString archiveName;
    platform::BlockReference outputBuffer = nullptr;
    platform::BlockReference inputBuffer = nullptr;
};

using EntryFixture = BasicEntryFixture<platform::FakeHost>;

// A declared uncompressed size that no test entry reaches: its codes end at
// the end of their data or at a report, never at the size.
inline constexpr std::uint32_t UnreachedSize = 0xFFFFFFFFU;

// Runs body and answers the exit status if it ended the process, -1 otherwise.
template <typename Body>
int ExitStatusOf(Body body) {
    try {
        body();
    } catch (const platform::ProcessExit& exit) {
        return exit.status;
    }
    return -1;
}

}  // namespace pelvoro::testing
