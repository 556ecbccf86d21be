// The circular history of the two decoders that copy earlier output. Every
// byte they produce goes to the output sink and into the window.
#pragma once

#include <cstdint>

#include "platform/block_allocator.h"
#include "streams/output_sink.h"

namespace pelvoro {

class SlidingWindow {
  public:
    explicit SlidingWindow(OutputSink& sink) : sink_(sink) {}

    // Clears the window to zeros: a copy from before the entry's first byte yields 0.
    void ResetWindow();

    void WindowPut(std::uint8_t b) {
        sink_.PutByte(b);
        WindowBuffer[WindowPosition] = b;
        // One step forward, back to 0 at the end: the same as modulo WindowSize.
        WindowPosition = static_cast<std::uint16_t>(WindowPosition + 1U);
        if (WindowPosition >= WindowSize) WindowPosition = 0;
    }

    // distance 1..WindowSize; byte by byte, so a short distance repeats the last bytes.
    void WindowCopy(std::uint16_t distance, std::uint16_t length);

    std::uint16_t WindowSize = 4096;
    platform::BlockReference WindowBuffer = nullptr;
    std::uint16_t WindowPosition = 0;

  private:
    OutputSink& sink_;
};

}  // namespace pelvoro
