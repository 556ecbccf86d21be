// The stored copy, which reads whole blocks straight into the output buffer
// once the reader's buffer is used up, against the plainest copy: every byte
// taken with NextCompressedByte and put with PutByte. Both must leave the same
// file, the same writes, the same messages and displays, the same exit and
// the reader on the same byte, wherever the entry starts in the archive's
// blocks, however long it is and wherever its data ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "methods/dispatch.h"
#include "support/damage.h"
#include "support/entry_fixture.h"
#include "support/mini_zip.h"

namespace pelvoro {
namespace {

using testing::EntryFixture;
using Bytes = std::vector<std::uint8_t>;

struct StoredCase {
    std::size_t offset;   // archive bytes before the entry's data
    std::size_t size;     // the entry's size in its header
    std::size_t present;  // the bytes of its data the archive holds
    long diskSpace;       // -1: the disk never fills
};

std::string Describe(const StoredCase& c) {
    return "offset " + std::to_string(c.offset) + " size " + std::to_string(c.size) + " present " +
           std::to_string(c.present) + " disk " + std::to_string(c.diskSpace);
}

struct Observed {
    int exitStatus = -1;
    Bytes file;
    std::vector<std::size_t> writes;
    std::string messages;
    std::vector<std::string> console;
    std::int16_t nextByte = -1;  // what the reader reads after the entry
    std::uint32_t crc = 0;
};

Bytes Data(std::size_t size) {
    Bytes data(size);
    std::uint32_t seed = static_cast<std::uint32_t>(size) * 2654435761U + 1U;
    for (auto& b : data) {
        b = static_cast<std::uint8_t>(testing::NextSeed(seed) >> 23);
    }
    return data;
}

// The archive: offset filler bytes, the data present, then (when the data is
// whole) the next header's signature, which must be the next byte read.
void Prepare(EntryFixture& f, const StoredCase& c) {
    Bytes archive(c.offset, 0xAA);
    const Bytes data = Data(c.size);
    archive.insert(archive.end(), data.begin(),
                   data.begin() + static_cast<std::ptrdiff_t>(c.present));
    if (c.present == c.size) archive.insert(archive.end(), {0x50, 0x4B, 0x03, 0x04});
    f.host.files["ENTRY.DAT"] = archive;
    f.host.characterDevice = true;  // the displays move the cursor
    f.host.column = 40;
    f.host.diskSpace = c.diskSpace;
    f.archiveName = CountedString("ENTRY.DAT");
    f.reader.OpenArchive(f.archiveName);
    Bytes skipped(c.offset);
    f.reader.ReadBytes(skipped);
    f.reader.header = LocalHeader{};
    f.reader.header.CompressedSize = static_cast<std::uint32_t>(c.size);
    f.reader.header.UncompressedSize = static_cast<std::uint32_t>(c.size);
    f.reader.EntryName = CountedString("OUT.BIN");
    f.sink.CreateOutput(CountedString(), f.reader.EntryName);
    f.host.output.clear();
}

void Finish(EntryFixture& f, Observed& o) {
    f.system.messages.Flush();
    o.messages = f.host.output;
    o.console = f.host.consoleLog;
    o.writes = f.host.fileWrites;
    if (o.exitStatus == -1) {
        o.nextByte = f.reader.NextByte();
        o.file = f.Output();
    } else {
        o.file = f.host.files["OUT.BIN"];
    }
}

Observed ByteByByte(const StoredCase& c) {
    EntryFixture f;
    Prepare(f, c);
    Observed o;
    o.exitStatus = testing::ExitStatusOf([&] {
        f.sink.StartEntry();
        f.source.StartEntry(f.reader.header.CompressedCount());
        for (std::int16_t b; (b = f.source.NextCompressedByte()) >= 0;)
            f.sink.PutByte(static_cast<std::uint8_t>(b));
        o.crc = f.sink.FinishCrc();
    });
    Finish(f, o);
    return o;
}

Observed StoredCopy(const StoredCase& c, std::uint32_t crc) {
    EntryFixture f;
    Prepare(f, c);
    // The CRC of what the archive holds: no warning on either side.
    f.reader.header.Crc32 = crc;
    Observed o;
    Decompressor decompressor{f.context};
    o.exitStatus = testing::ExitStatusOf([&] {
        decompressor.Decompress(CountedString());
        o.crc = f.sink.Crc();
    });
    Finish(f, o);
    return o;
}

void ExpectSame(const StoredCase& c) {
    SCOPED_TRACE(Describe(c));
    const Observed reference = ByteByByte(c);
    const Observed stored = StoredCopy(c, reference.crc);
    EXPECT_EQ(stored.exitStatus, reference.exitStatus);
    EXPECT_EQ(stored.crc, reference.crc);
    EXPECT_EQ(stored.file, reference.file);
    EXPECT_EQ(stored.writes, reference.writes);
    EXPECT_EQ(stored.messages, reference.messages);
    EXPECT_EQ(stored.console, reference.console);
    EXPECT_EQ(stored.nextByte, reference.nextByte);
    if (reference.exitStatus == -1 && c.present == c.size) {
        // The plain copy itself is right: all the data, then the next header.
        EXPECT_EQ(reference.file, Data(c.size));
        EXPECT_EQ(reference.nextByte, 0x50);
    }
}

std::vector<std::size_t> Offsets() {
    std::vector<std::size_t> offsets;
    for (std::size_t at = 0; at < 8192; at += 97) offsets.push_back(at);
    for (std::size_t at : {1U, 2U, 30U, 4095U, 4096U, 8160U, 8191U, 8192U, 8193U, 12000U})
        offsets.push_back(at);
    return offsets;
}

TEST(StoredCopy, AgreesWithTheByteByByteCopyWhereverTheEntryStarts) {
    for (std::size_t offset : Offsets()) {
        for (std::size_t size : {0U, 1U, 9U, 5000U, 8191U, 8192U, 8193U, 20000U, 3U * 8192U + 77U})
            ExpectSame({offset, size, size, -1});
    }
}

TEST(StoredCopy, AgreesWhereTheArchiveEndsInsideTheData) {
    for (std::size_t offset : {0U, 33U, 8000U, 8192U}) {
        for (std::size_t size : {100U, 8192U, 20000U, 40000U}) {
            for (std::size_t present :
                 {std::size_t{0}, std::size_t{1}, size / 2, 8192U - offset % 8192U,
                  16384U - offset % 8192U, 16384U - offset % 8192U + 1U, size - 1U}) {
                if (present < size) ExpectSame({offset, size, present, -1});
            }
        }
    }
}

// A full disk ends the run at the same write, with the same displays before it.
TEST(StoredCopy, AgreesWhenTheDiskFills) {
    for (std::size_t offset : {0U, 33U, 8191U}) {
        for (long space : {0L, 100L, 8192L, 8193L, 20000L, 30000L})
            ExpectSame({offset, 40000U, 40000U, space});
    }
}

}  // namespace
}  // namespace pelvoro
