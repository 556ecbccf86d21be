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
        // One step forward, back to 0 at the end: WindowSize is a power of two.
        WindowPosition = static_cast<std::uint16_t>((WindowPosition + 1U) & (WindowSize - 1U));
    }

    // distance 1..WindowSize; byte by byte, so a short distance repeats the last bytes.
    void WindowCopy(std::uint16_t distance, std::uint16_t length);

    // 4096 or 8192: always a power of two.
    std::uint16_t WindowSize = 4096;
    platform::BlockReference WindowBuffer = nullptr;
    std::uint16_t WindowPosition = 0;

  private:
    // Stretches up to this long are copied byte by byte; longer ones in blocks.
    static constexpr std::uint16_t ShortRun = 16;

    OutputSink& sink_;
};

}  // namespace pelvoro
