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

// The free part of the sink's buffer, lent to a decoder's loop: bytes are
// written at next, which moves on, never beyond end (the end of the buffer).
// Bytes past next may be written as scratch; only those up to next count
// when the run is closed. A plain pair of pointers, kept as a local, so that
// a loop holds next in a register and counts nothing per byte.
struct OutputRun {
    std::uint8_t* next;
    std::uint8_t* end;

    std::size_t Room() const { return static_cast<std::size_t>(end - next); }
};

// Where an entry's bytes go when they are not a file.
enum class SinkTarget : std::uint8_t {
    File,            // the file CreateOutput made
    CheckOnly,       // nowhere: only their count and CRC are kept
    StandardOutput,  // to standard output, as they come
};

class OutputSink {
  public:
    static constexpr std::uint16_t BufferSize = 8192;

    explicit OutputSink(platform::System& system) : system_(system) {}

    void SetBuffer(platform::BlockReference buffer) { OutputBuffer = buffer; }

    // Creates outputDirectory + entryName as the options say. False after the
    // reason was printed. True with no file to write when the mode is Probe,
    // when New met an existing file (created.exists) or when a folder was
    // made (created.folder): the sink then writes nothing, and closing it
    // stamps nothing.
    bool CreateOutput(const CountedString& outputDirectory, const CountedString& entryName,
                      const platform::CreateOptions& options, platform::CreatedFile& created);
    bool CreateOutput(const CountedString& outputDirectory, const CountedString& entryName) {
        platform::CreatedFile created;
        return CreateOutput(outputDirectory, entryName, platform::CreateOptions{}, created);
    }

    // Starts an entry whose bytes go to target instead of a file; nothing is
    // created. CloseOutput ends it (no date, no close) and makes files the
    // target again.
    void OpenWithoutFile(SinkTarget target) {
        assert(!runOpen_ && target != SinkTarget::File);
        target_ = target;
        OutputPos = 0;
    }

    // Lends the free part of the buffer (never empty: a full buffer is
    // always flushed at once). Until CloseRun no other call may be made.
    [[gnu::always_inline]] OutputRun OpenRun() {
        assert(!runOpen_ && OutputPos < BufferSize);
        runOpen_ = true;
        return OutputRun{OutputBuffer + OutputPos, OutputBuffer + BufferSize};
    }
    // Takes the bytes written up to run.next as put, in order, and writes
    // the buffer out if they filled it, as PutByte does. The run is spent:
    // open another to write more.
    [[gnu::always_inline]] void CloseRun(OutputRun& run) {
        assert(runOpen_);
        assert(run.next >= OutputBuffer + OutputPos && run.next <= OutputBuffer + BufferSize);
        const auto count = static_cast<std::uint16_t>(run.next - (OutputBuffer + OutputPos));
        OutputPos = static_cast<std::uint16_t>(OutputPos + count);
        BytesWritten += count;
        runOpen_ = false;
        run.end = run.next;
        if (OutputPos == BufferSize) FlushOutput();
    }
    // For a run that has filled the buffer: closes it (which writes the
    // buffer out) and lends the whole buffer afresh.
    void FlushRun(OutputRun& run) {
        assert(run.next == run.end);
        CloseRun(run);
        run = OpenRun();
    }

    // The bytes put so far in this entry; with a run open, also those it wrote.
    std::uint32_t Written() const {
        assert(!runOpen_);
        return BytesWritten;
    }
    std::uint32_t Written(const OutputRun& run) const {
        assert(runOpen_);
        return BytesWritten + static_cast<std::uint32_t>(run.next - (OutputBuffer + OutputPos));
    }
    // The bytes that may be put before the buffer is written out (at least 1).
    std::uint16_t Room() const {
        assert(!runOpen_);
        return static_cast<std::uint16_t>(BufferSize - OutputPos);
    }
    // The bytes put and not yet written out.
    std::uint16_t Held() const {
        assert(!runOpen_);
        return OutputPos;
    }
    // The running CRC register (after FinishCrc, the entry's CRC-32).
    std::uint32_t Crc() const {
        assert(!runOpen_);
        return RunningCrc;
    }

    // The CRC of the bytes put is folded in over whole stretches of the buffer,
    // before each write and whenever the CRC is read; FoldCrc brings it up to date.
    void PutByte(std::uint8_t b) {
        // A full buffer is always flushed at once.
        assert(!runOpen_ && OutputPos < BufferSize);
        OutputBuffer[OutputPos++] = b;
        ++BytesWritten;
        if (OutputPos == BufferSize) FlushOutput();
    }
    // The same as PutByte for each byte of a run, in larger steps.
    void PutBytes(std::span<const std::uint8_t> bytes) {
        assert(!runOpen_);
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
        assert(!runOpen_);
        ResetCrc(0xFFFFFFFFU);
        BytesWritten = 0;
    }
    // Folds in the last bytes put and turns the register into the entry's
    // CRC-32, which RunningCrc holds from then on.
    std::uint32_t FinishCrc() {
        assert(!runOpen_);
        FoldCrc();
        RunningCrc = ~RunningCrc;
        return RunningCrc;
    }
    // Starts the running CRC afresh with value; nothing put so far is folded in.
    void ResetCrc(std::uint32_t value) {
        assert(!runOpen_);
        RunningCrc = value;
        crcFrom_ = OutputPos;
    }
    // Folds the bytes put since the last fold into RunningCrc.
    void FoldCrc() {
        assert(!runOpen_ && crcFrom_ <= OutputPos);
        RunningCrc =
            CrcUpdateBlock(std::span(OutputBuffer + crcFrom_, OutputPos - crcFrom_), RunningCrc);
        crcFrom_ = OutputPos;
    }

  private:
    void PutBytesAcrossFlush(std::span<const std::uint8_t> bytes);

    platform::System& system_;
    platform::FileHandle OutputFile = platform::NoFile;
    // The buffer's state, kept by the sink alone: decoders write through an
    // OutputRun and read the accessors above.
    platform::BlockReference OutputBuffer = nullptr;
    // 0-based: the next free byte is OutputBuffer[OutputPos]; 0 means empty.
    std::uint16_t OutputPos = 0;
    std::uint32_t BytesWritten = 0;
    // The CRC-32 register of the bytes put up to the last fold.
    std::uint32_t RunningCrc = 0xFFFFFFFFU;
    std::uint16_t crcFrom_ = 0;  // the first buffered byte not yet in RunningCrc
    bool runOpen_ = false;       // an OutputRun is lent and not closed yet
    SinkTarget target_ = SinkTarget::File;
};

// True for an entry name that would be created outside the output directory:
// an absolute name, a drive, or a ".." component with either separator.
bool EscapesOutputDirectory(const CountedString& entryName);

}  // namespace pelvoro
