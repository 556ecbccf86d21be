// UnReduce's reference: every coded byte read on its own with ReadBits and
// passed through the expander into the sliding window. The fast loop
// (unreduce_fast.cpp) takes from here the follower sets, the reading of one
// coded byte and the expander, for the items it leaves to them.
#include "methods/unreduce.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "streams/compressed_source.h"

namespace pelvoro {

namespace {

// Index width by follower count: just enough bits for slots 0..count-1, at
// least 1; every count from 33 up takes the 6 bits of the count field.
constexpr std::array<std::uint8_t, 256> IndexWidths = [] {
    std::array<std::uint8_t, 256> widths{};
    for (unsigned count = 0; count < widths.size(); ++count) {
        std::uint8_t bits = 1;
        while (bits < 6 && (1U << bits) < count) ++bits;
        widths[count] = bits;
    }
    return widths;
}();

}  // namespace

std::uint8_t UnReduceDecoder::BitsForCount(std::uint8_t count) {
    return IndexWidths[count];
}

bool UnReduceDecoder::AllocateUnReduce() {
    auto& allocator = context_.system.allocator;
    if (followerTable_.Allocate(FollowerTableSize) != 0) return false;
    window_.SetWindowSize(ReduceWindowSize);
    return window_.AllocateWindow(allocator) == 0;
}

void UnReduceDecoder::FreeUnReduce() {
    followerTable_.Release();
    window_.FreeWindow();
}

std::uint16_t UnReduceDecoder::FollowerCount(std::uint8_t i) const {
    const std::uint8_t* row = followerTable_.get() + i * FollowerRowSize;
    return static_cast<std::uint16_t>(row[0] | (row[1] << 8));
}

std::uint8_t UnReduceDecoder::Follower(std::uint8_t i, std::uint8_t s) const {
    if (s >= FollowerSlots) return 0;
    return followerTable_.get()[i * FollowerRowSize + 2 + s];
}

bool UnReduceDecoder::ReadFollowerSets() {
    auto& source = context_.source;
    // The sets come for byte values 255 down to 0: a 6-bit count, then that
    // many 8-bit followers, kept in the order read.
    for (int i = 255; i >= 0; --i) {
        std::uint8_t* row = followerTable_.get() + i * FollowerRowSize;
        std::int16_t count = source.ReadBits(6);
        if (count < 0) return false;
        row[0] = static_cast<std::uint8_t>(count);
        row[1] = 0;
        // A count above 32 still has all its followers in the data; those past
        // the row's 32 slots are read and dropped, to stay in step.
        for (std::int16_t slot = 0; slot < count; ++slot) {
            std::int16_t follower = source.ReadBits(8);
            if (follower < 0) return false;
            if (slot < FollowerSlots) row[2 + slot] = static_cast<std::uint8_t>(follower);
        }
        // Slots past the count hold nothing of this entry; an index that lands
        // there yields 0 rather than whatever the block held before.
        const auto filled =
            std::min<std::uint16_t>(static_cast<std::uint16_t>(count), FollowerSlots);
        std::memset(row + 2 + filled, 0, FollowerSlots - filled);
    }
    return true;
}

void UnReduceDecoder::ResetExpander() {
    window_.ResetWindow();
    expanderState_ = 0;
    // The factor is the method number minus 1; only methods 2..5 come here,
    // anything else is held to that range rather than shifting out of it.
    const int method = context_.reader.header.Method;
    factor_ = static_cast<std::uint8_t>(std::clamp(method - 1, 1, 4));
    // The low 8 - factor bits of V are the length, the high factor bits the
    // high part of the distance.
    lengthMask_ = static_cast<std::uint8_t>(0xFFU >> factor_);
}

// Where the window path puts bytes: the sliding window, which passes them to
// the sink.
struct UnReduceDecoder::WindowOutput {
    SlidingWindow& window;
    void Put(std::uint8_t b) { window.WindowPut(b); }
    void Copy(unsigned distance, unsigned length) {
        window.WindowCopy(static_cast<std::uint16_t>(distance), static_cast<std::uint16_t>(length));
    }
};

void UnReduceDecoder::ExpandByte(std::uint8_t b) {
    WindowOutput output{window_};
    Expand(b, output);
}

DecodeEnd UnReduceDecoder::UnReduce() {
    // The end of the data ends the entry wherever it comes: -1 is never taken
    // as a count, a flag, an index or a byte. The CRC check reports the loss.
    if (ReadFollowerSets()) {
        ResetExpander();
        if (fast_) {
            DecodeFast();
        } else {
            DecodeReference();
        }
    }
    followerTable_.Release();
    return DecodeEnd::Done;
}

std::int16_t UnReduceDecoder::ReadCoded(std::uint8_t previous) {
    auto& source = context_.source;
    // The row of the previous coded byte decides: with no followers the byte
    // is a plain 8 bits; otherwise a flag bit, 1 for a plain byte and 0 for
    // an index into the row.
    const std::uint8_t* row = followerTable_.get() + previous * FollowerRowSize;
    const auto count = static_cast<std::uint8_t>(row[0]);
    if (count == 0) return source.ReadBits(8);
    const std::int16_t flag = source.ReadBits(1);
    if (flag < 0) return -1;
    if (flag != 0) return source.ReadBits(8);
    const std::int16_t index = source.ReadBits(BitsForCount(count));
    if (index < 0) return -1;
    // Only a count above 32 has indexes past the row's slots.
    return index < FollowerSlots ? row[2 + index] : 0;
}

void UnReduceDecoder::DecodeReference() {
    const auto& sink = context_.sink;
    const std::uint32_t size = context_.reader.header.UncompressedSize;
    std::uint8_t previous = 0;
    // The size is tested before every coded byte, so an entry of size 0
    // decodes nothing after its follower sets.
    while (sink.Written() < size) {
        const std::int16_t coded = ReadCoded(previous);
        if (coded < 0) break;
        previous = static_cast<std::uint8_t>(coded);
        ExpandByte(previous);
    }
}

}  // namespace pelvoro
