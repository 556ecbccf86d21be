#include "platform/system.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace pelvoro::platform {

void MessageStream::Open() {
    pending_ = 0;
    keptPending_ = 0;
    pendingKind_ = TextKind::Program;
    openLength_ = 0;
    openRuns_ = 0;
    echoing_ = false;
    std::uint16_t code = system_.host.StdoutStatus();
    if (code != status::Ok) {
        failing_ = true;
        system_.FailStandardOutput(code);
    }
    immediate_ = system_.host.StdoutIsCharacterDevice();
}

namespace {

// Most pieces of the message stream are a few bytes (a percentage, a blank):
// two copies of a fixed size that may overlap cost less than a call of memcpy
// or a loop the compiler vectorizes.
[[gnu::always_inline]] inline void CopyBytes(void* to, const void* from, std::size_t count) {
    auto* out = static_cast<char*>(to);
    const auto* in = static_cast<const char*>(from);
    if (count > 16) {
        std::memcpy(out, in, count);
    } else if (count >= 8) {
        std::memcpy(out, in, 8);
        std::memcpy(out + count - 8, in + count - 8, 8);
    } else if (count >= 4) {
        std::memcpy(out, in, 4);
        std::memcpy(out + count - 4, in + count - 4, 4);
    } else if (count > 0) {
        out[0] = in[0];
        out[count / 2] = in[count / 2];
        out[count - 1] = in[count - 1];
    }
}

bool IsControl(std::uint8_t b) {
    return b < 0x20 || b == 0x7F;
}

}  // namespace

void MessageStream::Write(std::string_view text, TextKind kind) {
    // Most writes are a few bytes of the program's own text with room to spare
    // (a percentage, a blank); they need nothing but the copy, and no saved
    // registers for the rest.
    if (kind == pendingKind_ && kind != TextKind::Archive && !echoing_ && !immediate_ &&
        text.size() < buffer_.size() - pending_) [[likely]] {
        CopyBytes(buffer_.data() + pending_, text.data(), text.size());
        pending_ += text.size();
        return;
    }
    WriteAnyway(text, kind);
}

void MessageStream::WriteAnyway(std::string_view text, TextKind kind) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // The open line is taken from the buffer when it is needed; the buffered
    // bytes not yet in it are all of one kind.
    if (kind != pendingKind_) [[unlikely]] {
        KeepBufferedLine();
        pendingKind_ = kind;
    }
    if (echoing_) [[unlikely]] {
        // The echo of a key ends with the line end that follows it.
        std::size_t end = text.find('\n');
        std::size_t shown = end == std::string_view::npos ? text.size() : end + 1;
        system_.host.ShowOnKeyboard(bytes.first(shown), kind);
        if (end != std::string_view::npos) echoing_ = false;
    }
    if (immediate_) {
        KeepOpenLine(text, kind);
        Pass(bytes, kind);
        return;
    }
    if (kind == TextKind::Archive && std::any_of(bytes.begin(), bytes.end(), IsControl)) {
        // The open line keeps the bytes as they are; the buffer gets the "?".
        KeepBufferedLine();
        KeepOpenLine(text, kind);
        std::string safe(text);
        for (char& c : safe) {
            if (IsControl(static_cast<std::uint8_t>(c))) c = '?';
        }
        Buffer(std::span(reinterpret_cast<const std::uint8_t*>(safe.data()), safe.size()), true);
        return;
    }
    if (bytes.size() < buffer_.size() - pending_) {
        CopyBytes(buffer_.data() + pending_, bytes.data(), bytes.size());
        pending_ += bytes.size();
        return;
    }
    Buffer(bytes);
}

void MessageStream::Buffer(std::span<const std::uint8_t> bytes, bool kept) {
    while (!bytes.empty()) {
        std::size_t room = buffer_.size() - pending_;
        std::size_t take = bytes.size() < room ? bytes.size() : room;
        std::copy_n(bytes.begin(), take, buffer_.begin() + static_cast<std::ptrdiff_t>(pending_));
        pending_ += take;
        if (kept) keptPending_ = pending_;
        bytes = bytes.subspan(take);
        if (pending_ == buffer_.size()) Flush();
    }
}

void MessageStream::KeepBufferedLine() {
    KeepOpenLine(std::string_view(reinterpret_cast<const char*>(buffer_.data()) + keptPending_,
                                  pending_ - keptPending_),
                 pendingKind_);
    keptPending_ = pending_;
}

void MessageStream::KeepOpenLine(std::string_view text, TextKind kind) {
    // The kinds are kept as runs, one per call at most.
    // What comes here is the buffer since the last change of kind, often a
    // whole line of progress: the line end is looked for from the back.
    std::size_t start = 0;
#if defined(__GLIBC__)
    if (const void* end = text.empty() ? nullptr : ::memrchr(text.data(), '\n', text.size()))
        start = static_cast<std::size_t>(static_cast<const char*>(end) - text.data()) + 1;
#else
    start = text.size();
    while (start > 0 && text[start - 1] != '\n') --start;
#endif
    if (start > 0) {
        openLength_ = 0;
        openRuns_ = 0;
        text.remove_prefix(start);
    }
    std::size_t take = std::min(text.size(), OpenLineLimit - openLength_);
    if (take == 0) return;
    CopyBytes(openLine_.data() + openLength_, text.data(), take);
    openLength_ += take;
    if (openRuns_ > 0 && openKinds_[openRuns_ - 1].kind == kind) {
        openKinds_[openRuns_ - 1].end = openLength_;
    } else {
        openKinds_[openRuns_++] = {openLength_, kind};
    }
}

void MessageStream::WritePath(std::string_view path, std::size_t nameStart) {
    nameStart = std::min(nameStart, path.size());
    WriteUserText(path.substr(0, nameStart));
    WriteArchiveText(path.substr(nameStart));
}

void MessageStream::WriteNumber(std::int32_t value, int width) {
    // Formatted from the right in a local buffer: a percentage is written
    // several times for every entry.
    char text[32];
    // Blanks first, in one move of a fixed size: the field's padding is then
    // only a step back.
    std::memset(text, ' ', sizeof text);
    char* const end = text + sizeof text;
    char* start = end;
    auto magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) magnitude = 0U - magnitude;
    do {
        *--start = static_cast<char>('0' + magnitude % 10U);
        magnitude /= 10U;
    } while (magnitude != 0);
    if (value < 0) *--start = '-';
    const auto used = static_cast<std::size_t>(end - start);
    if (width > 0 && static_cast<std::size_t>(width) > used) {
        const std::size_t blanks = static_cast<std::size_t>(width) - used;
        if (blanks > static_cast<std::size_t>(start - text)) {
            // A field wider than the buffer: the blanks on their own first.
            Write(std::string(blanks, ' '));
        } else {
            start -= blanks;
        }
    }
    Write(std::string_view(start, static_cast<std::size_t>(end - start)));
}

void MessageStream::Flush() {
    if (pending_ == 0) return;
    KeepBufferedLine();
    std::size_t count = pending_;
    pending_ = 0;
    keptPending_ = 0;
    Pass(std::span(buffer_.data(), count), TextKind::Program);
}

std::uint8_t MessageStream::ReadKey(AfterKey after) {
    Flush();
    // The open line in runs of one kind each.
    auto line = std::span(reinterpret_cast<const std::uint8_t*>(openLine_.data()), openLength_);
    std::size_t from = 0;
    for (std::size_t run = 0; run < openRuns_; ++run) {
        const std::size_t to = openKinds_[run].end;
        system_.host.ShowOnKeyboard(line.subspan(from, to - from), openKinds_[run].kind);
        from = to;
    }
    std::uint8_t key = system_.host.ReadKey();
    if (after == AfterKey::Echo) {
        echoing_ = true;
    } else {
        system_.host.ClearKeyboardLine();
    }
    return key;
}

void MessageStream::Pass(std::span<const std::uint8_t> bytes, TextKind kind) {
    if (failing_) return;
    std::uint16_t code = system_.host.WriteStdout(bytes, kind);
    if (code != status::Ok) {
        failing_ = true;
        system_.FailStandardOutput(code);
    }
}

void System::ExitProcess(int exitStatus) {
    messages.Flush();
    host.BeforeExit();
    exitUnderway = exitStatus;
    throw ProcessExit{exitStatus};
}

void System::FailAutomatically(std::uint16_t code, std::string_view what) {
    messages.WriteLine("Error I/O Nro# " + std::to_string(code) + " " + std::string(what));
    messages.Flush();
    host.BeforeExit();
    exitUnderway = code;
    throw ProcessExit{code};
}

void System::FailStandardOutput(std::uint16_t code) {
    messages.Discard();
    host.ReportStdoutFailure("Error I/O Nro# " + std::to_string(code) +
                             " escribiendo la salida estandar");
    host.BeforeExit();
    exitUnderway = code;
    throw ProcessExit{code};
}

}  // namespace pelvoro::platform
