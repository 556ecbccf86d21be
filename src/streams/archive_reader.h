// The only reader of the archive: bytes one at a time from an 8192-byte
// buffer, forward skips, and the local file headers.
#pragma once

#include <cassert>
#include <cstdint>
#include <span>

#include "platform/block_allocator.h"
#include "platform/counted_string.h"
#include "platform/system.h"

namespace pelvoro {

inline constexpr std::uint16_t TransferBufferSize = 8192;

// General-purpose flag bits of a local header.
inline constexpr std::uint16_t EncryptedFlag = 0x0001;
inline constexpr std::uint16_t SizesAfterDataFlag = 0x0008;

// The 26 bytes that follow a local header's signature, decoded little-endian.
struct LocalHeader {
    std::uint16_t VersionNeeded = 0;
    std::uint16_t GeneralFlags = 0;
    std::uint16_t Method = 0;
    std::uint16_t ModTime = 0;
    std::uint16_t ModDate = 0;
    std::uint32_t Crc32 = 0;
    std::uint32_t CompressedSize = 0;
    std::uint32_t UncompressedSize = 0;
    std::uint16_t NameLength = 0;
    std::uint16_t ExtraLength = 0;

    static LocalHeader Decode(std::span<const std::uint8_t, 26> bytes);

    bool Encrypted() const { return (GeneralFlags & EncryptedFlag) != 0; }
    // The sizes follow the data and are not given here: where the data ends
    // cannot be known from this header.
    bool SizesUnknown() const {
        return (GeneralFlags & SizesAfterDataFlag) != 0 && CompressedSize == 0;
    }

    // The compressed size as the signed count that budgets and skips use. A size
    // of 2^31 or more cannot be meant for this program's archives; it is taken as
    // the largest signed count, so that a skip over it never moves backwards.
    std::int32_t CompressedCount() const {
        return CompressedSize > 0x7FFFFFFFU ? 0x7FFFFFFF
                                            : static_cast<std::int32_t>(CompressedSize);
    }
};

class ArchiveReader {
  public:
    explicit ArchiveReader(platform::System& system) : system_(system) {}

    // The input buffer of TransferBufferSize bytes, held for the whole run.
    void SetBuffer(platform::BlockReference buffer) { InputBuffer = buffer; }

    void OpenArchive(const CountedString& archiveName);
    // Opens a file that holds one entry's compressed data alone, with no
    // header in front to look for: the reader stands on its first byte.
    void OpenEntryData(const CountedString& name);
    void CloseArchive();
    [[gnu::always_inline]] std::int16_t NextByte() {
        if (InputPos >= InputCount) {
            if (ArchiveEnd) return -1;
            FillInput();
            if (ArchiveEnd) return -1;
        } else if (ArchiveEnd) {
            return -1;
        }
        return InputBuffer[InputPos++];
    }
    void ReadBytes(std::span<std::uint8_t> destination);
    void SkipBytes(std::int32_t n);
    bool ReadLocalHeader();

    // Unread bytes held in the buffer; the stored copy takes them in runs.
    std::span<const std::uint8_t> Buffered() const {
        return ArchiveEnd
                   ? std::span<const std::uint8_t>()
                   : std::span<const std::uint8_t>(InputBuffer + InputPos, InputCount - InputPos);
    }
    void Consume(std::uint16_t count) { InputPos = static_cast<std::uint16_t>(InputPos + count); }
    // The buffer lent to a reader of its own (the bit runs): all of it, the
    // next unread byte and the count held; once the archive has ended,
    // position and count 0, which no reader may take from. Return hands back
    // the next unread byte, within the count.
    struct Lease {
        const std::uint8_t* bytes;
        std::uint32_t position;
        std::uint32_t count;
    };
    [[gnu::always_inline]] Lease Lend() const {
        if (ArchiveEnd) return Lease{InputBuffer, 0, 0};
        return Lease{InputBuffer, InputPos, InputCount};
    }
    [[gnu::always_inline]] void Return(std::uint16_t position) {
        assert(!ArchiveEnd && position <= InputCount);
        InputPos = position;
    }
    // For a buffer that is used up: reads the next bytes of the archive
    // straight into into, as many as it holds, and answers how many came
    // (0 at the end of the archive, which then has ended). The buffer stays
    // used up, so that the next byte read fills it afresh.
    std::uint16_t ReadStraight(std::span<std::uint8_t> into);
    // Refills when the buffer is used up; false once the archive has ended.
    bool EnsureBuffered() {
        if (InputPos >= InputCount && !ArchiveEnd) FillInput();
        return !ArchiveEnd;
    }

    LocalHeader header;
    CountedString EntryName;
    CountedString ExtraField;

    // Where the next unread byte lies in the buffer.
    std::uint16_t Position() const { return InputPos; }

    bool ArchiveEnd = false;
    // The walk ended at a central-directory header, not at the end of the file.
    bool CentralDirectoryMet = false;
    const CountedString* ArchiveName = nullptr;
    // The bytes in front of the archive (a self-extracting program) that the
    // walk starts behind; 0 when the file begins with the archive.
    std::int32_t PrefixLength = 0;

  private:
    void FillInput();
    // The reader stands at offset, its buffer refilled from there.
    void StartAt(std::int32_t offset);
    // Reads into at offset; false when the file holds fewer bytes there.
    bool ReadAt(std::int32_t offset, std::span<std::uint8_t> into);
    // The offset of the first local header of an archive that stands behind
    // other bytes, found through its end record and central directory; -1
    // when there is none.
    std::int32_t FindPrefixedArchive();
    std::int32_t FirstEntryOf(std::int32_t recordAt, std::uint32_t directorySize,
                              std::uint32_t directoryOffset);

    platform::System& system_;
    // Reader state, lent only through Lend and Return. InputPos is 0-based:
    // the next unread byte is InputBuffer[InputPos], and the buffer is used
    // up when InputPos = InputCount.
    platform::FileHandle ArchiveFile = platform::NoFile;
    platform::BlockReference InputBuffer = nullptr;
    std::uint16_t InputCount = 0;
    std::uint16_t InputPos = 0;
};

}  // namespace pelvoro
