#include "methods/sliding_window.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace pelvoro {

void SlidingWindow::ResetWindow() {
    std::memset(WindowBuffer, 0, WindowSize);
    WindowPosition = 0;
}

void SlidingWindow::WindowCopy(std::uint16_t distance, std::uint16_t length) {
    // The source lies distance bytes back, wrapping once past the start; the
    // remainder keeps even a distance beyond the window inside the buffer.
    std::int32_t source = (static_cast<std::int32_t>(WindowPosition) - distance) % WindowSize;
    if (source < 0) source += WindowSize;
    auto index = static_cast<std::uint16_t>(source);
    while (length > 0) {
        // A stretch in which neither the source nor the destination wraps.
        const auto run =
            std::min<std::uint16_t>({length, static_cast<std::uint16_t>(WindowSize - index),
                                     static_cast<std::uint16_t>(WindowSize - WindowPosition)});
        const std::uint8_t* from = WindowBuffer + index;
        std::uint8_t* to = WindowBuffer + WindowPosition;
        // Forward, one byte at a time, each stored before the next is read:
        // a distance shorter than the length repeats the last bytes.
        for (std::uint16_t i = 0; i < run; ++i) to[i] = from[i];
        sink_.PutBytes(std::span<const std::uint8_t>(to, run));
        index = static_cast<std::uint16_t>(index + run);
        if (index >= WindowSize) index = 0;
        WindowPosition = static_cast<std::uint16_t>(WindowPosition + run);
        if (WindowPosition >= WindowSize) WindowPosition = 0;
        length = static_cast<std::uint16_t>(length - run);
    }
}

}  // namespace pelvoro
