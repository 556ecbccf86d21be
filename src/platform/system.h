// Program-wide access to the host: the message stream on standard output, the
// status of the last file operation, the block allocator and the end of the
// process. One object per run, so that tests can build a fresh one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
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
//
// Text that comes from the archive is written as such: on the console each of
// its bytes is shown as a character, and in buffered output (a file or a pipe,
// which may still end on a terminal) each control byte is written as "?", so
// that an entry name never steers a screen. The user's own text (the archive
// and output directory as typed) reaches buffered output unchanged.
class MessageStream {
  public:
    explicit MessageStream(System& system) : system_(system) {}

    // Binds the stream to standard output; one that cannot be used ends the
    // process as a failed write does.
    void Open();
    void Write(std::string_view text, TextKind kind = TextKind::Program);
    void Write(const CountedString& text) { Write(text.View()); }
    void Write(char c) { Write(std::string_view(&c, 1)); }
    void WriteArchiveText(std::string_view text) { Write(text, TextKind::Archive); }
    void WriteArchiveText(const CountedString& text) { WriteArchiveText(text.View()); }
    void WriteUserText(std::string_view text) { Write(text, TextKind::User); }
    // A path whose bytes from nameStart on are an entry name from the archive
    // and whose bytes before it are the user's own text.
    void WritePath(std::string_view path, std::size_t nameStart);
    // A signed number right-aligned in a field of width characters (0: no blanks).
    void WriteNumber(std::int32_t value, int width = 0);
    void EndLine() { Write(std::string_view("\r\n", 2)); }
    void WriteLine(std::string_view text) {
        Write(text);
        EndLine();
    }
    void Flush();

    // What the caller writes after the key has come.
    enum class AfterKey {
        Echo,   // the key and a line end, shown with the question
        Clear,  // nothing: the prompt goes away
    };
    // Waits for one key after showing the line still open: flushed, and also
    // on the terminal the key is typed on when standard output goes elsewhere.
    std::uint8_t ReadKey(AfterKey after);

    // Drops buffered text without writing it; used when standard output is gone.
    void Discard() {
        KeepBufferedLine();
        pending_ = 0;
        keptPending_ = 0;
    }
    // Buffered text not yet written, for the break handler's last flush.
    std::span<const std::uint8_t> Pending() const { return std::span(buffer_.data(), pending_); }

  private:
    [[gnu::noinline]] void WriteAnyway(std::string_view text, TextKind kind);
    // kept: the bytes are in the open line already.
    void Buffer(std::span<const std::uint8_t> bytes, bool kept = false);
    void Pass(std::span<const std::uint8_t> bytes, TextKind kind);
    // Brings the buffered bytes not yet in the open line into it.
    void KeepBufferedLine();
    void KeepOpenLine(std::string_view text, TextKind kind);

    System& system_;
    bool immediate_ = false;
    bool failing_ = false;
    std::size_t pending_ = 0;
    std::array<std::uint8_t, 4096> buffer_{};
    // The buffered bytes before keptPending_ are in the open line; those after
    // it are all of pendingKind_.
    std::size_t keptPending_ = 0;
    TextKind pendingKind_ = TextKind::Program;
    // The line not yet ended, with the kind of each byte, for showing a
    // question on the keyboard's terminal; a question line is far shorter.
    static constexpr std::size_t OpenLineLimit = 1024;
    std::array<char, OpenLineLimit> openLine_{};
    std::size_t openLength_ = 0;
    // The kind of each run of the open line, which ends at end.
    struct KindRun {
        std::size_t end;
        TextKind kind;
    };
    std::array<KindRun, OpenLineLimit> openKinds_{};
    std::size_t openRuns_ = 0;
    // From a key to the next line end, what is written is shown there too.
    bool echoing_ = false;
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
    // The status of the exit under way, or -1: kept for an exit whose unwind
    // cannot even start (no memory left for the exception itself).
    int exitUnderway = -1;
    MessageStream messages;
    BlockAllocator allocator;
    std::uint16_t ioStatus = status::Ok;
};

}  // namespace pelvoro::platform
