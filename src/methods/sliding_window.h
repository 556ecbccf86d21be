// The circular history of the two decoders that copy earlier output. Every
// byte they produce goes to the output sink and into the window.
//
// WindowPut and WindowCopy are the careful steps, one byte at a time through
// the sink. Explode's fast loop, which holds an OutputRun, copies with CopyClear
// instead: eight or sixteen bytes a step where the copy starts far enough
// back (a copy from 1 to 7 bytes back goes on from RepeatPeriod bytes back,
// the same bytes), writing up to CopySlack bytes past the copy into the
// output buffer and none past it into the window, and only where both ends
// stay CopySlack short of the window's end; any other copy takes the careful
// step.
#pragma once

#include <cassert>
#include <cstdint>

#include "platform/block_allocator.h"
#include "streams/little_endian.h"
#include "streams/output_sink.h"

namespace pelvoro {

// For a copy from 1 to 7 bytes back, which repeats that many bytes: the
// smallest whole number of such periods that is eight or more, so that a
// copy may go on in blocks of eight from that far back.
inline constexpr std::uint8_t RepeatPeriod[8] = {8, 8, 8, 9, 8, 10, 12, 14};

class SlidingWindow {
  public:
    explicit SlidingWindow(OutputSink& sink) : sink_(sink) {}

    // Takes a block of WindowSize bytes from allocator for the window, in
    // place of any it held: AllocateBlock's status.
    std::uint16_t AllocateWindow(platform::BlockAllocator& allocator) {
        block_ = platform::OwnedBlock(allocator);
        const std::uint16_t status = block_.Allocate(windowSize_);
        buffer_ = block_.get();
        return status;
    }
    // Gives the window's block back; a window that holds none is left as it is.
    void FreeWindow() {
        block_.Release();
        buffer_ = nullptr;
    }

    // Clears the window to zeros: a copy from before the entry's first byte yields 0.
    void ResetWindow();

    void WindowPut(std::uint8_t b) {
        assert(position_ < windowSize_);
        sink_.PutByte(b);
        buffer_[position_] = b;
        // One step forward, back to 0 at the end: the size is a power of two.
        position_ = static_cast<std::uint16_t>((position_ + 1U) & (windowSize_ - 1U));
    }

    // distance 1..WindowSize; byte by byte, so a short distance repeats the last bytes.
    void WindowCopy(std::uint16_t distance, std::uint16_t length);

    // How many bytes past a copy CopyClear may write into its output, and
    // how far short of the window's end the copy must stay.
    static constexpr unsigned CopySlack = 16;

    // The bytes WindowCopy(distance, length) would store, written into buffer
    // (a window of windowSize bytes) from position on and into out, eight or
    // sixteen at a time, when the source and the destination both end at
    // least CopySlack bytes short of the window's end; false, with nothing
    // written, otherwise. Up to CopySlack - 1 bytes past the copy are written
    // into out, none into the window. The caller keeps the position, the
    // output and its count.
    [[gnu::always_inline]] static bool CopyClear(std::uint8_t* buffer, unsigned windowSize,
                                                 unsigned position, unsigned distance,
                                                 unsigned length, std::uint8_t* out) {
        assert((windowSize & (windowSize - 1U)) == 0 && position < windowSize);
        assert(distance >= 1U && distance <= windowSize);
        unsigned from = position - distance;
        if (distance > position) from += windowSize;
        if (position + length + CopySlack > windowSize || from + length + CopySlack > windowSize)
            return false;
        if (length == 0) return true;
        std::uint8_t* const to = buffer + position;
        const std::uint8_t* next = buffer + from;
        if (distance >= 16U || distance > position) {
            // Sixteen at a time: a source behind the destination is at least
            // sixteen bytes back, so every byte read is final; one ahead of it
            // is read before it is overwritten. Most copies take one step.
            for (unsigned i = 0;; i += 16U) {
                const auto low = LoadLittle<std::uint64_t>(next + i);
                const auto high = LoadLittle<std::uint64_t>(next + i + 8U);
                StoreLittle(out + i, low);
                StoreLittle(out + i + 8U, high);
                const unsigned rest = length - i;
                if (rest <= 16U) {
                    // The last 1 to 16 bytes only: the window beyond the copy
                    // keeps its history. Each half keeps its bytes from
                    // inLow or inHigh on (shifted in two steps, so that 8
                    // keeps nothing).
                    const unsigned inLow = rest < 8U ? rest : 8U;
                    const unsigned inHigh = rest - inLow;
                    const std::uint64_t keepLow = ~std::uint64_t{0} << (4U * inLow) << (4U * inLow);
                    const std::uint64_t keepHigh = ~std::uint64_t{0} << (4U * inHigh)
                                                                     << (4U * inHigh);
                    StoreLittle(to + i,
                                (low & ~keepLow) | (LoadLittle<std::uint64_t>(to + i) & keepLow));
                    StoreLittle(
                        to + i + 8U,
                        (high & ~keepHigh) | (LoadLittle<std::uint64_t>(to + i + 8U) & keepHigh));
                    return true;
                }
                StoreLittle(to + i, low);
                StoreLittle(to + i + 8U, high);
            }
        }
        std::uint64_t chunk;
        if (distance >= 8U) {
            chunk = LoadLittle<std::uint64_t>(next);
        } else {
            // The copy repeats its last distance bytes: eight bytes of that
            // pattern first, then each chunk from a whole number of periods
            // back, at least eight, so that every byte read is already final.
            // The last byte alone is read as a byte: it was stored a moment
            // ago, and a wider read across that store would wait for it.
            if (distance == 1U) {
                chunk = to[-1] * 0x0101010101010101U;
            } else {
                chunk =
                    LoadLittle<std::uint64_t>(next) & ((std::uint64_t{1} << (8U * distance)) - 1U);
                for (unsigned shift = 8U * distance; shift < 64U; shift *= 2U)
                    chunk |= chunk << shift;
            }
            next = to - RepeatPeriod[distance];
        }
        // Forward, each chunk read before it is stored: the source, behind
        // the destination, is at least eight bytes back (or repeats as above).
        for (unsigned i = 0;; i += 8U) {
            StoreLittle(out + i, chunk);
            const unsigned rest = length - i;
            if (rest <= 8U) {
                // The last 1 to 8 bytes only: the window beyond the copy keeps
                // its history (two shifts, since rest 8 keeps nothing).
                const std::uint64_t keep = ~std::uint64_t{0} << (8U * rest - 1U) << 1U;
                StoreLittle(to + i, (chunk & ~keep) | (LoadLittle<std::uint64_t>(to + i) & keep));
                return true;
            }
            StoreLittle(to + i, chunk);
            chunk = LoadLittle<std::uint64_t>(next + i + 8U);
        }
    }

    // 4096 or 8192: always a power of two. Set before AllocateWindow.
    std::uint16_t WindowSize() const { return windowSize_; }
    void SetWindowSize(std::uint16_t size) {
        assert((size & (size - 1U)) == 0);
        windowSize_ = size;
    }
    // The window's bytes: the block AllocateWindow took, null without one.
    // The fast loops write into it directly; the block is the window's.
    std::uint8_t* WindowBuffer() const { return buffer_; }
    // Where the next byte goes; a fast loop that wrote into the buffer
    // itself hands its position back here.
    std::uint16_t WindowPosition() const { return position_; }
    void SetWindowPosition(std::uint16_t position) {
        assert(position < windowSize_);
        position_ = position;
    }

  private:
    // Stretches up to this long are copied byte by byte; longer ones in blocks.
    static constexpr std::uint16_t ShortRun = 16;

    OutputSink& sink_;
    platform::OwnedBlock block_;
    std::uint16_t windowSize_ = 4096;
    platform::BlockReference buffer_ = nullptr;
    std::uint16_t position_ = 0;
};

}  // namespace pelvoro
