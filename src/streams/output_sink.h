// The output file of the entry being extracted: an 8192-byte buffer, the
// running CRC-32 and the count of bytes put.
#pragma once

#include <cstdint>
#include <span>

#include "platform/block_allocator.h"
#include "platform/counted_string.h"
#include "platform/system.h"
#include "streams/crc32.h"

namespace pelvoro {

class OutputSink {
  public:
    static constexpr std::uint16_t BufferSize = 8192;

    explicit OutputSink(platform::System& system) : system_(system) {}

    void SetBuffer(platform::BlockReference buffer) { OutputBuffer = buffer; }

    // Creates outputDirectory + entryName. False after the reason was printed.
    bool CreateOutput(const CountedString& outputDirectory, const CountedString& entryName);

    void PutByte(std::uint8_t b) {
        RunningCrc = CrcUpdate(b, RunningCrc);
        OutputBuffer[OutputPos++] = b;
        ++BytesWritten;
        if (OutputPos == BufferSize) FlushOutput();
    }
    // The same as PutByte for each byte of a run, in larger steps.
    void PutBytes(std::span<const std::uint8_t> bytes);

    void FlushOutput();
    void CloseOutput(std::uint16_t modTime, std::uint16_t modDate);

    platform::FileHandle OutputFile = platform::NoFile;
    platform::BlockReference OutputBuffer = nullptr;
    // 0-based: the next free byte is OutputBuffer[OutputPos]; 0 means empty.
    std::uint16_t OutputPos = 0;
    std::uint32_t BytesWritten = 0;
    std::uint32_t RunningCrc = 0xFFFFFFFFU;

  private:
    platform::System& system_;
};

// True for an entry name that would be created outside the output directory:
// an absolute name, a drive, or a ".." component with either separator.
bool EscapesOutputDirectory(const CountedString& entryName);

}  // namespace pelvoro
