#include "platform/system.h"

#include <algorithm>
#include <string>

namespace pelvoro::platform {

void MessageStream::Open() {
    pending_ = 0;
    openLine_.clear();
    openKinds_.clear();
    echoing_ = false;
    std::uint16_t code = system_.host.StdoutStatus();
    if (code != status::Ok) {
        failing_ = true;
        system_.FailStandardOutput(code);
    }
    immediate_ = system_.host.StdoutIsCharacterDevice();
}

namespace {

bool IsControl(std::uint8_t b) {
    return b < 0x20 || b == 0x7F;
}

}  // namespace

void MessageStream::Write(std::string_view text, TextKind kind) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    KeepOpenLine(text, kind);
    if (echoing_) {
        // The echo of a key ends with the line end that follows it.
        std::size_t end = text.find('\n');
        std::size_t shown = end == std::string_view::npos ? text.size() : end + 1;
        system_.host.ShowOnKeyboard(bytes.first(shown), kind);
        if (end != std::string_view::npos) echoing_ = false;
    }
    if (immediate_) {
        Pass(bytes, kind);
        return;
    }
    if (kind == TextKind::Archive && std::any_of(bytes.begin(), bytes.end(), IsControl)) {
        std::string safe(text);
        for (char& c : safe) {
            if (IsControl(static_cast<std::uint8_t>(c))) c = '?';
        }
        Buffer(std::span(reinterpret_cast<const std::uint8_t*>(safe.data()), safe.size()));
        return;
    }
    Buffer(bytes);
}

void MessageStream::Buffer(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        std::size_t room = buffer_.size() - pending_;
        std::size_t take = bytes.size() < room ? bytes.size() : room;
        std::copy_n(bytes.begin(), take, buffer_.begin() + static_cast<std::ptrdiff_t>(pending_));
        pending_ += take;
        bytes = bytes.subspan(take);
        if (pending_ == buffer_.size()) Flush();
    }
}

void MessageStream::KeepOpenLine(std::string_view text, TextKind kind) {
    std::size_t lineEnd = text.rfind('\n');
    if (lineEnd != std::string_view::npos) {
        openLine_.clear();
        openKinds_.clear();
        text.remove_prefix(lineEnd + 1);
    }
    std::size_t take = std::min(text.size(), OpenLineLimit - openLine_.size());
    openLine_.append(text.substr(0, take));
    openKinds_.append(take, static_cast<char>(kind));
}

void MessageStream::WritePath(std::string_view path, std::size_t nameStart) {
    nameStart = std::min(nameStart, path.size());
    WriteUserText(path.substr(0, nameStart));
    WriteArchiveText(path.substr(nameStart));
}

void MessageStream::WriteNumber(std::int32_t value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) {
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), ' ');
    }
    Write(std::string_view(digits));
}

void MessageStream::Flush() {
    if (pending_ == 0) return;
    std::size_t count = pending_;
    pending_ = 0;
    Pass(std::span(buffer_.data(), count), TextKind::Program);
}

std::uint8_t MessageStream::ReadKey(AfterKey after) {
    Flush();
    // The open line in runs of one kind each.
    auto line =
        std::span(reinterpret_cast<const std::uint8_t*>(openLine_.data()), openLine_.size());
    for (std::size_t from = 0; from < line.size();) {
        std::size_t to = from + 1;
        while (to < line.size() && openKinds_[to] == openKinds_[from]) ++to;
        system_.host.ShowOnKeyboard(line.subspan(from, to - from),
                                    static_cast<TextKind>(openKinds_[from]));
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
    throw ProcessExit{exitStatus};
}

void System::FailAutomatically(std::uint16_t code, std::string_view what) {
    messages.WriteLine("Error I/O Nro# " + std::to_string(code) + " " + std::string(what));
    messages.Flush();
    host.BeforeExit();
    throw ProcessExit{code};
}

void System::FailStandardOutput(std::uint16_t code) {
    messages.Discard();
    host.ReportStdoutFailure("Error I/O Nro# " + std::to_string(code) +
                             " escribiendo la salida estandar");
    host.BeforeExit();
    throw ProcessExit{code};
}

}  // namespace pelvoro::platform
