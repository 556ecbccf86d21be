// Program-wide access to the host: the message stream on standard output, the
// status of the last file operation, the block allocator and the end of the
// process. One object per run, so that tests can build a fresh one.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/block_allocator.h"
#include "platform/counted_string.h"
#include "platform/host.h"

namespace pelvoro::platform {

class System;

// All text the program prints. CR LF ends a line. On a character device every
// write is passed on at once; otherwise text is buffered and written when the
// buffer fills, before a key is read and when the process ends. A failed write
// ends the process with the failure's status code.
class MessageStream {
  public:
    explicit MessageStream(System& system) : system_(system) {}

    void Open();  // binds the stream to standard output
    void Write(std::string_view text);
    void Write(const CountedString& text) { Write(text.View()); }
    void Write(char c) { Write(std::string_view(&c, 1)); }
    // A signed number right-aligned in a field of width characters (0: no blanks).
    void WriteNumber(std::int32_t value, int width = 0);
    void EndLine() { Write(std::string_view("\r\n", 2)); }
    void WriteLine(std::string_view text) {
        Write(text);
        EndLine();
    }
    void Flush();
    // Drops buffered text without writing it; used when standard output is gone.
    void Discard() { pending_ = 0; }
    // Buffered text not yet written, for the break handler's last flush.
    std::span<const std::uint8_t> Pending() const { return std::span(buffer_.data(), pending_); }

  private:
    void Pass(std::span<const std::uint8_t> bytes);

    System& system_;
    bool immediate_ = false;
    bool failing_ = false;
    std::size_t pending_ = 0;
    std::array<std::uint8_t, 4096> buffer_{};
};

class System {
  public:
    explicit System(Host& theHost) : host(theHost), messages(*this), allocator(theHost) {}

    // Keeps the code of a failed file operation for CheckIoStatus.
    void Record(std::uint16_t code) {
        if (code != status::Ok) ioStatus = code;
    }

    // Flushes the message stream and ends the process; never returns.
    [[noreturn]] void ExitProcess(int exitStatus);
    // The automatic check: a failed write or read of the program's own streams
    // ends the process with the failure's code, after a one-line report.
    [[noreturn]] void FailAutomatically(std::uint16_t code, std::string_view what);
    // The same for standard output itself, whose report goes to the host's error channel.
    [[noreturn]] void FailStandardOutput(std::uint16_t code);

    Host& host;
    MessageStream messages;
    BlockAllocator allocator;
    std::uint16_t ioStatus = status::Ok;
};

}  // namespace pelvoro::platform
