#include "methods/sliding_window.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <span>

namespace pelvoro {

void SlidingWindow::ResetWindow() {
    std::memset(buffer_, 0, windowSize_);
    position_ = 0;
}

void SlidingWindow::WindowCopy(std::uint16_t distance, std::uint16_t length) {
    // The source lies distance bytes back, wrapping once past the start; the
    // window size is a power of two, so the mask keeps even a distance beyond
    // the window inside the buffer, as a remainder would.
    assert((windowSize_ & (windowSize_ - 1U)) == 0 && position_ < windowSize_);
    assert(distance >= 1U && distance <= windowSize_);
    const auto mask = static_cast<std::uint16_t>(windowSize_ - 1U);
    std::uint8_t* const buffer = buffer_;
    auto index = static_cast<std::uint16_t>((position_ - distance) & mask);
    auto position = position_;
    while (length > 0) {
        // A stretch in which neither the source nor the destination wraps.
        const auto run =
            std::min<std::uint16_t>({length, static_cast<std::uint16_t>(windowSize_ - index),
                                     static_cast<std::uint16_t>(windowSize_ - position)});
        const std::uint8_t* from = buffer + index;
        std::uint8_t* to = buffer + position;
        if (run <= ShortRun) {
            // Forward, one byte at a time, each stored before the next is read:
            // a distance shorter than the length repeats the last bytes. While
            // the stretch leaves room in the output buffer, no flush can fall
            // inside it and each byte is stored straight into the buffer.
            if (run < sink_.Room()) {
                OutputRun out = sink_.OpenRun();
                for (std::uint16_t i = 0; i < run; ++i) {
                    const std::uint8_t b = from[i];
                    to[i] = b;
                    out.next[i] = b;
                }
                out.next += run;
                sink_.CloseRun(out);
            } else {
                for (std::uint16_t i = 0; i < run; ++i) {
                    to[i] = from[i];
                    sink_.PutByte(to[i]);
                }
            }
        } else {
            if (from < to && to < from + run) {
                // Overlapping: the first distance bytes, then the stretch
                // written so far, doubling, which repeats them as the byte
                // by byte copy does.
                const auto step = static_cast<std::uint16_t>(to - from);
                std::memcpy(to, from, step);
                std::uint16_t done = step;
                while (done < run) {
                    const auto take =
                        std::min<std::uint16_t>(done, static_cast<std::uint16_t>(run - done));
                    std::memcpy(to + done, to, take);
                    done = static_cast<std::uint16_t>(done + take);
                }
            } else {
                // The source lies wholly behind or ahead: no byte read was
                // written by this stretch, or only after it was read.
                std::memmove(to, from, run);
            }
            sink_.PutBytes(std::span<const std::uint8_t>(to, run));
        }
        index = static_cast<std::uint16_t>((index + run) & mask);
        position = static_cast<std::uint16_t>((position + run) & mask);
        position_ = position;
        length = static_cast<std::uint16_t>(length - run);
    }
}

}  // namespace pelvoro
