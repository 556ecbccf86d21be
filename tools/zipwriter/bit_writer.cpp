/*
 * Packs values into bytes starting at the lowest bit; whole bytes move to the output at once, and
 * fewer than eight bits stay pending between calls.
 */
#include "zipwriter/zipwriter.h"

namespace pelvoro::zipwriter {

BitWriter& BitWriter::Put(std::uint32_t value, unsigned count) {
    if (count == 0) return *this;
    // Masks off stray high bits; 32 is handled apart because shifting a 32-bit one that far is
    // undefined.
    const std::uint64_t bits = count >= 32 ? value : value & ((std::uint32_t{1} << count) - 1U);
    pending_ |= bits << pendingCount_;
    pendingCount_ += count;
    bitCount_ += count;
    while (pendingCount_ >= 8) {
        bytes_.push_back(static_cast<std::uint8_t>(pending_ & 0xFFU));
        pending_ >>= 8;
        pendingCount_ -= 8;
    }
    return *this;
}

// Put emits the lowest bit first, so the code is mirrored: 110 of length 3 is passed on as 011.
BitWriter& BitWriter::PutMsbFirst(std::uint32_t code, unsigned length) {
    std::uint32_t reversed = 0;
    for (unsigned i = 0; i < length; ++i) reversed |= ((code >> i) & 1U) << (length - 1 - i);
    return Put(reversed, length);
}

BitWriter& BitWriter::AlignToByte() {
    // The outer mask turns 8 into 0 when already aligned; with 3 bits pending it adds 5.
    return Put(0, (8U - pendingCount_) & 7U);
}

// Works on a copy, so writing can continue afterwards; a partial last byte is padded with zero
// bits.
std::vector<std::uint8_t> BitWriter::Finish() const {
    std::vector<std::uint8_t> bytes = bytes_;
    if (pendingCount_ > 0) bytes.push_back(static_cast<std::uint8_t>(pending_ & 0xFFU));
    return bytes;
}

}  // namespace pelvoro::zipwriter
