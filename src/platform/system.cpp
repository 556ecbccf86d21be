#include "platform/system.h"

#include <algorithm>
#include <string>

namespace pelvoro::platform {

void MessageStream::Open() {
    immediate_ = system_.host.StdoutIsCharacterDevice();
    pending_ = 0;
}

void MessageStream::Write(std::string_view text) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (immediate_) {
        Pass(bytes);
        return;
    }
    while (!bytes.empty()) {
        std::size_t room = buffer_.size() - pending_;
        std::size_t take = bytes.size() < room ? bytes.size() : room;
        std::copy_n(bytes.begin(), take, buffer_.begin() + static_cast<std::ptrdiff_t>(pending_));
        pending_ += take;
        bytes = bytes.subspan(take);
        if (pending_ == buffer_.size()) Flush();
    }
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
    Pass(std::span(buffer_.data(), count));
}

void MessageStream::Pass(std::span<const std::uint8_t> bytes) {
    if (failing_) return;
    std::uint16_t code = system_.host.WriteStdout(bytes);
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
