// Reduced entries (methods 2 to 5, compression factors 1 to 4): a byte coder
// with a follower set per byte value, then an expander that turns the marker
// byte 144 into a literal 144 or a copy from the sliding window.
//
// The reference (DecodeReference, unreduce.cpp) reads each coded byte with
// ReadCoded and passes it through the expander. The fast loop (DecodeFast,
// unreduce_fast.cpp) decodes from
// prepared per-row codes (packed as PackCode draws them) into a straight-line
// history that needs no wrap, and where a bit run cannot hold a whole item it
// takes one item through the same ReadCoded and Expand, into the history; the
// history goes to the sink in stretches through an OutputRun. The follower
// table is an OwnedBlock, the window's block the window's.
#pragma once

#include <cstdint>

#include "methods/decode_end.h"
#include "methods/decode_path.h"
#include "methods/method_context.h"
#include "methods/sliding_window.h"
#include "platform/block_allocator.h"

namespace pelvoro {

class UnReduceDecoder {
  public:
    // A FollowerSet row: a 16-bit count, then 32 follower slots.
    static constexpr std::uint16_t FollowerSlots = 32;
    static constexpr std::uint16_t FollowerRowSize = 2 + FollowerSlots;
    static constexpr std::uint16_t FollowerTableSize = 256 * FollowerRowSize;  // 8704
    static constexpr std::uint16_t ReduceWindowSize = 4096;
    static constexpr std::uint8_t Marker = 144;

    // The fast path decodes with the fast loop; the reference reads every
    // coded byte on its own and passes it through ExpandByte.
    UnReduceDecoder(MethodContext& context, SlidingWindow& window,
                    DecodePath path = DecodePath::Fast)
        : followerTable_(context.system.allocator),
          context_(context),
          window_(window),
          fast_(path == DecodePath::Fast) {}
    UnReduceDecoder(const UnReduceDecoder&) = delete;
    UnReduceDecoder& operator=(const UnReduceDecoder&) = delete;

    // True when both the follower table and the window were obtained.
    bool AllocateUnReduce();
    // Decodes the current entry, then releases the follower table. Every
    // byte is valid reduced data, so it always ends Done.
    DecodeEnd UnReduce();
    // Releases what AllocateUnReduce obtained; blocks never obtained are skipped.
    void FreeUnReduce();

    // The width (1 to 6 bits) of an index into a row holding count followers.
    static std::uint8_t BitsForCount(std::uint8_t count);

    // Clears the window and puts the expander in its normal state, with the
    // compression factor taken from the entry's method.
    void ResetExpander();
    // Passes one byte of the byte coder through the expander.
    void ExpandByte(std::uint8_t b);

    // The follower count of row i as it was read (0 to 63).
    std::uint16_t FollowerCount(std::uint8_t i) const;
    // Slot s of row i; 0 for a slot that holds no follower read for this entry.
    std::uint8_t Follower(std::uint8_t i, std::uint8_t s) const;

    // The follower sets' block as held now, null when it is not.
    const std::uint8_t* FollowerTable() const { return followerTable_.get(); }
    // 0 normal, 1 after a marker, 2 extra length, 3 distance.
    std::uint8_t ExpanderState() const { return expanderState_; }

  private:
    // The follower sets' block, held by its owner: given back after the
    // entry, by FreeUnReduce, or when the decoder ends (a run that ends inside
    // the method, on a full disk, among them).
    platform::OwnedBlock followerTable_;
    std::uint8_t expanderState_ = 0;

    // The fast loop's history: the window's 4096 bytes as the entry starts,
    // then the output in a straight line, so that copies need no wrap and
    // may store a little past their end. Once HistoryLimit is passed the
    // last 4096 bytes move back to the front.
    static constexpr std::uint32_t HistoryLimit = ReduceWindowSize + 16384;
    static constexpr std::uint32_t HistorySize = HistoryLimit + 512;

    // Reads the 256 follower sets; false when the data ended first.
    bool ReadFollowerSets();
    // Where Expand puts its bytes on the byte-by-byte path.
    struct WindowOutput;
    // The expander's step for one coded byte, its bytes put into output
    // (the window, or the fast loop's history).
    template <typename Output>
    void Expand(std::uint8_t b, Output& output);
    // The next coded byte after previous through ReadBits, -1 at the end of
    // the data.
    std::int16_t ReadCoded(std::uint8_t previous);
    // The reference: one coded byte after the other through the expander.
    void DecodeReference();
    // The fast loop (unreduce_fast.cpp).
    void DecodeFast();
    template <unsigned RowShift>
    void DecodeFastWith();
    template <unsigned RowShift>
    void PrepareFastCodes();

    MethodContext& context_;
    SlidingWindow& window_;
    const bool fast_;
    std::uint8_t factor_ = 1;
    std::uint8_t lengthMask_ = 0x7F;
    std::uint8_t markerValue_ = 0;  // V: the byte that opened the copy
    std::uint16_t copyLength_ = 0;
    // The fast loop's codes by coded byte (PackCode in unreduce.cpp draws
    // one): how the byte after it is read, and the start of its row in
    // followerCodes_.
    std::uint16_t plainCodes_[256] = {};
    // The code of the follower in each slot by previous byte and index, for
    // every index of up to 5 bits, or 6 when a count needs them.
    alignas(64) std::uint16_t followerCodes_[256 * 64] = {};
    alignas(64) std::uint8_t history_[HistorySize] = {};
};

// The expander is shared by both paths: the reference puts its bytes into
// the window, the fast loop into its history.
template <typename Output>
inline void UnReduceDecoder::Expand(std::uint8_t b, Output& output) {
    switch (expanderState_) {
        case 0:
            // Plain bytes pass; the marker announces a literal 144 or a copy.
            if (b == Marker) {
                expanderState_ = 1;
            } else {
                output.Put(b);
            }
            break;
        case 1:
            // Marker then 0 is the byte 144 itself; anything else is V, whose
            // low bits are the copy length. A length at its mask takes one
            // more byte of length.
            if (b == 0) {
                output.Put(Marker);
                expanderState_ = 0;
            } else {
                markerValue_ = b;
                copyLength_ = static_cast<std::uint16_t>(b & lengthMask_);
                expanderState_ = copyLength_ == lengthMask_ ? 2 : 3;
            }
            break;
        case 2:
            copyLength_ = static_cast<std::uint16_t>(copyLength_ + b);
            expanderState_ = 3;
            break;
        default: {
            // The distance byte: V's high factor bits above it, plus 1; the copy
            // is 3 bytes longer than the coded length. A copy never carries the
            // output past the entry's size: it is cut there, so the end test,
            // an equality, is always met.
            const auto distance =
                static_cast<std::uint16_t>((markerValue_ >> (8 - factor_)) * 256 + b + 1);
            auto length = static_cast<std::uint16_t>(copyLength_ + 3);
            const std::uint32_t written = context_.sink.Written();
            const std::uint32_t size = context_.reader.header.UncompressedSize;
            const std::uint32_t room = written < size ? size - written : 0;
            if (length > room) length = static_cast<std::uint16_t>(room);
            output.Copy(distance, length);
            expanderState_ = 0;
            break;
        }
    }
}

}  // namespace pelvoro
