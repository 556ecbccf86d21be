#include "methods/sliding_window.h"

#include <cstring>

namespace pelvoro {

void SlidingWindow::ResetWindow() {
    std::memset(WindowBuffer, 0, WindowSize);
    WindowPosition = 0;
}

void SlidingWindow::WindowCopy(std::uint16_t distance, std::uint16_t length) {
    std::int32_t source = static_cast<std::int32_t>(WindowPosition) - distance;
    if (source < 0) source += WindowSize;
    auto index = static_cast<std::uint16_t>(source);
    for (std::uint16_t i = 0; i < length; ++i) {
        std::uint8_t b = WindowBuffer[index];
        WindowPut(b);
        index = static_cast<std::uint16_t>((index + 1U) % WindowSize);
    }
}

}  // namespace pelvoro
