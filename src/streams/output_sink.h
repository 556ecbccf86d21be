// The output file of the entry being extracted: an 8192-byte buffer, the
// running CRC-32 and the count of bytes put.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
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
    // With KeepExisting an existing file is left alone: nothing is written to
    // it and it is neither stamped nor closed.
    bool CreateOutput(const CountedString& outputDirectory, const CountedString& entryName,
                      platform::CreateMode mode = platform::CreateMode::Replace);

    // The CRC of the bytes put is folded in over whole stretches of the buffer,
    // before each write and whenever the CRC is read; FoldCrc brings it up to date.
    void PutByte(std::uint8_t b) {
        // A full buffer is always flushed at once.
        assert(OutputPos < BufferSize);
        OutputBuffer[OutputPos++] = b;
        ++BytesWritten;
        if (OutputPos == BufferSize) FlushOutput();
    }
    // The same as PutByte for each byte of a run, in larger steps.
    void PutBytes(std::span<const std::uint8_t> bytes) {
        const std::size_t count = bytes.size();
        if (count >= static_cast<std::size_t>(BufferSize - OutputPos)) {
            PutBytesAcrossFlush(bytes);
            return;
        }
        // A run that ends before the buffer is full goes straight in; the short
        // strings of a decoder are copied byte by byte, cheaper than a call.
        std::uint8_t* into = OutputBuffer + OutputPos;
        if (count <= 16) {
            for (std::size_t i = 0; i < count; ++i) into[i] = bytes[i];
        } else {
            std::memcpy(into, bytes.data(), count);
        }
        OutputPos = static_cast<std::uint16_t>(OutputPos + count);
        BytesWritten += static_cast<std::uint32_t>(count);
    }

    void FlushOutput();
    // Answers the status of the close, which is printed and does not stop the walk.
    std::uint16_t CloseOutput(std::uint16_t modTime, std::uint16_t modDate);

    // Starts an entry's output: nothing put yet, the CRC register afresh.
    void StartEntry() {
        ResetCrc(0xFFFFFFFFU);
        BytesWritten = 0;
    }
    // Folds in the last bytes put and turns the register into the entry's
    // CRC-32, which RunningCrc holds from then on.
    std::uint32_t FinishCrc() {
        FoldCrc();
        RunningCrc = ~RunningCrc;
        return RunningCrc;
    }
    // Starts the running CRC afresh with value; nothing put so far is folded in.
    void ResetCrc(std::uint32_t value) {
        RunningCrc = value;
        crcFrom_ = OutputPos;
    }
    // Folds the bytes put since the last fold into RunningCrc.
    void FoldCrc() {
        assert(crcFrom_ <= OutputPos);
        RunningCrc =
            CrcUpdateBlock(std::span(OutputBuffer + crcFrom_, OutputPos - crcFrom_), RunningCrc);
        crcFrom_ = OutputPos;
    }

    platform::FileHandle OutputFile = platform::NoFile;
    platform::BlockReference OutputBuffer = nullptr;
    // 0-based: the next free byte is OutputBuffer[OutputPos]; 0 means empty.
    std::uint16_t OutputPos = 0;
    std::uint32_t BytesWritten = 0;
    // The CRC-32 register of the bytes put up to the last fold.
    std::uint32_t RunningCrc = 0xFFFFFFFFU;

  private:
    void PutBytesAcrossFlush(std::span<const std::uint8_t> bytes);

    platform::System& system_;
    std::uint16_t crcFrom_ = 0;  // the first buffered byte not yet in RunningCrc
};

// True for an entry name that would be created outside the output directory:
// an absolute name, a drive, or a ".." component with either separator.
bool EscapesOutputDirectory(const CountedString& entryName);

}  // namespace pelvoro
