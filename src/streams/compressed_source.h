// The current entry's compressed data, never more than its compressedSize_
// bytes, with the percentage display; and the bits of that data, least
// significant bit first.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <span>

#include "platform/system.h"
#include "streams/archive_reader.h"
#include "streams/little_endian.h"

namespace pelvoro {

// The percentage shown with remaining of size bytes still to take (1 <=
// remaining <= size): 100 less remaining / size in hundredths, rounded to the
// nearest, a half away from zero, as the division and rounding in binary
// floating point give it; computed with integers.
std::int32_t ProgressPercent(std::int32_t remaining, std::int32_t size);

class CompressedSource {
  public:
    CompressedSource(platform::System& system, ArchiveReader& reader)
        : system_(system), reader_(reader) {}

    // Resets the budget, the progress step and the bit reader for a new entry.
    void StartEntry(std::int32_t compressedSize);

    [[gnu::always_inline]] std::int16_t NextCompressedByte() {
        AssertNotLent();
        if (compressedRemaining_ == 0) return -1;
        std::int16_t b = reader_.NextByte();
        if (compressedRemaining_ == nextProgressAt_) {
            // A byte the archive no longer has shows no percentage: the line
            // keeps the last one due for bytes really read.
            if (b >= 0) {
                ShowProgress();
            } else {
                nextProgressAt_ -= progressStep_;
            }
        }
        --compressedRemaining_;
        return b;
    }

    [[gnu::always_inline]] std::int16_t ReadBits(std::uint8_t n) {
        // Bits taken here while a lease is out would be taken again when it
        // comes back: the two would disagree on where the data stands.
        AssertNotLent();
        if (needFirstByte_ || lastFetched_ == -1 || n > 16) return ReadBitsSlow(n);
        if (n < bitsLeft_) {
            // The whole request comes from the current byte, which keeps bits.
            auto value = static_cast<std::uint16_t>(bitBuffer_ & ((1U << n) - 1U));
            bitBuffer_ = static_cast<std::uint8_t>(bitBuffer_ >> n);
            bitsLeft_ = static_cast<std::uint8_t>(bitsLeft_ - n);
            return static_cast<std::int16_t>(value);
        }
        // The request uses up the current byte, so 1 to 3 more bytes are
        // fetched: each one the moment the one before it is used up. Where they
        // all lie in the reader's buffer, within the budget and clear of a
        // progress display, they are taken in one step; otherwise byte by byte.
        const std::span<const std::uint8_t> ahead = reader_.Buffered();
        if (ahead.size() < 8 || compressedRemaining_ <= nextProgressAt_ + 2) return ReadBitsSlow(n);
        const auto word = LoadLittle<std::uint64_t>(ahead.data());
        const std::uint64_t bits = bitBuffer_ | (word << bitsLeft_);
        const auto value = static_cast<std::uint16_t>(bits & ((1U << n) - 1U));
        const unsigned beyond = n - bitsLeft_;  // bits taken from the fetched bytes
        const unsigned fetched = 1 + (beyond >> 3);
        const auto current = static_cast<std::uint8_t>(word >> (8 * (fetched - 1)));
        bitBuffer_ = static_cast<std::uint8_t>(current >> (beyond & 7U));
        bitsLeft_ = static_cast<std::uint8_t>(8 - (beyond & 7U));
        lastFetched_ = current;
        compressedRemaining_ -= static_cast<std::int32_t>(fetched);
        reader_.Consume(static_cast<std::uint16_t>(fetched));
        return static_cast<std::int16_t>(value);
    }

    // The bits the next requests will take, the next one in bit 0, without
    // taking any: the rest of the current byte, then up to three bytes that
    // the reader holds within the budget. available counts the valid low bits
    // (0 before the entry's first fetch and after the end of the data); nothing
    // is fetched and nothing is displayed.
    std::uint32_t PeekBits(unsigned& available) const {
        AssertNotLent();
        if (needFirstByte_ || lastFetched_ == -1) {
            available = 0;
            return 0;
        }
        std::uint32_t bits = bitBuffer_;
        unsigned have = bitsLeft_;
        const std::span<const std::uint8_t> ahead = reader_.Buffered();
        if (ahead.size() >= 4 && compressedRemaining_ >= 3) {
            // All three bytes are there: one load instead of three steps.
            const auto word = LoadLittle<std::uint32_t>(ahead.data());
            available = have + 24;
            return bits | ((word & 0xFFFFFFU) << have);
        }
        std::size_t count = std::min<std::size_t>(ahead.size(), 3);
        if (static_cast<std::int32_t>(count) > compressedRemaining_)
            count = static_cast<std::size_t>(compressedRemaining_);
        for (std::size_t i = 0; i < count; ++i) {
            bits |= static_cast<std::uint32_t>(ahead[i]) << have;
            have += 8;
        }
        available = have;
        return bits;
    }

    // The bits a BitRun may take, lent from the reader's buffer and the
    // budget: the buffer, the reader's position when lent (0 for a lease that
    // holds nothing), the bit offset in the buffer of the next bit, and the
    // greatest offset the run may reach.
    struct BitLease {
        const std::uint8_t* bytes = nullptr;
        std::uint32_t start = 0;
        std::uint32_t position = 1;  // beyond limit while the lease holds nothing
        std::uint32_t limit = 0;
    };
    // Nothing before the entry's first fetch, after the end of the data, or
    // too near a display or the end of the buffer.
    // One lease at a time, and nothing else is taken from the source until
    // it is returned (the asserts check both).
    [[gnu::always_inline]] BitLease LendBits() {
        AssertNotLent();
        MarkLent(true);
        BitLease lease;
        const ArchiveReader::Lease input = reader_.Lend();
        lease.bytes = input.bytes;
        if (needFirstByte_ || lastFetched_ == -1 || input.position == 0) return lease;
        lease.start = input.position;
        // The current byte is the last one fetched, just behind the position.
        lease.position = 8U * (lease.start - 1U) + (8U - bitsLeft_);
        // The last byte that may become the current one: at most
        // compressedRemaining_ - nextProgressAt_ more fetches keep clear of the
        // display, and eight bytes must be loadable from it.
        // (In 64 bits: a budget near 2^31 must not overflow the sum.)
        const std::int64_t byBudget =
            std::int64_t{lease.start} - 1 + compressedRemaining_ - nextProgressAt_;
        const std::int64_t byBuffer = std::int64_t{input.count} - 8;
        const std::int64_t last = std::min(byBudget, byBuffer);
        if (last < std::int64_t{lease.start} - 1) {
            lease.start = 0;
            lease.position = 1;
            return lease;
        }
        lease.limit = 8U * static_cast<std::uint32_t>(last);
        return lease;
    }
    // Takes a lease back with its position: the byte holding the next bit
    // becomes the current one, and the budget is charged the bytes fetched
    // for it as ReadBits would have. A lease that held nothing changes nothing.
    [[gnu::always_inline]] void ReturnBits(const BitLease& lease) {
        assert(lent_);
        MarkLent(false);
        if (lease.start == 0) return;
        const std::uint32_t current = lease.position >> 3;
        const std::uint8_t byte = lease.bytes[current];
        bitBuffer_ = static_cast<std::uint8_t>(byte >> (lease.position & 7U));
        bitsLeft_ = static_cast<std::uint8_t>(8U - (lease.position & 7U));
        lastFetched_ = byte;
        compressedRemaining_ -= static_cast<std::int32_t>(current + 1U - lease.start);
        reader_.Return(static_cast<std::uint16_t>(current + 1U));
    }

    // Whether ReadStraight may fill count bytes: the reader's buffer is used
    // up, the archive has not ended and the budget holds count bytes more.
    bool CanReadStraight(std::int32_t count) const {
        return count > 0 && compressedRemaining_ >= count && reader_.Buffered().empty() &&
               !reader_.ArchiveEnd;
    }
    // Takes the next into.size() bytes of the budget straight from the
    // archive into into, with the displays due among them in their order, as
    // NextCompressedByte would for each; answers how many came (fewer where
    // the archive ends). Only when CanReadStraight(into.size()).
    std::uint16_t ReadStraight(std::span<std::uint8_t> into);

    // Takes up to count bytes of the budget straight from the reader's buffer,
    // stopping before any byte that is due a progress display. Empty when the
    // next byte must come through NextCompressedByte (a display, a refill that
    // finds the end of the archive, or a used-up budget).
    std::span<const std::uint8_t> TakeRun(std::int32_t count);

    // Passes over what is left of the entry's budget in the archive, so that
    // the reader stands on what follows the entry's data; the budget is then
    // used up.
    void SkipRest();

    // The entry's budget and the bit reader's state, as they stand.
    std::int32_t CompressedSize() const { return compressedSize_; }
    std::int32_t CompressedRemaining() const { return compressedRemaining_; }
    std::int32_t ProgressStep() const { return progressStep_; }
    std::int32_t NextProgressAt() const { return nextProgressAt_; }
    bool NeedFirstByte() const { return needFirstByte_; }
    // A request of this entry has been answered -1: the data has ended, and
    // the decoders stop before writing anything of the item it cut.
    bool DataEnded() const { return dataEnded_; }
    std::int16_t LastFetched() const { return lastFetched_; }
    std::uint8_t BitBuffer() const { return bitBuffer_; }
    std::uint8_t BitsLeft() const { return bitsLeft_; }

  private:
    // (Kept in every build, so that the class is the same whether or not
    // the asserts are compiled.)
    void AssertNotLent() const { assert(!lent_ && "the source is read while its bits are lent"); }
    void MarkLent(bool lent) { lent_ = lent; }
    bool lent_ = false;
    std::int32_t compressedSize_ = 0;
    std::int32_t compressedRemaining_ = 0;
    std::int32_t progressStep_ = 1;
    // The remaining count at which the next display is due: the greatest multiple
    // of progressStep_ not above compressedRemaining_.
    std::int32_t nextProgressAt_ = 0;
    bool needFirstByte_ = true;
    bool dataEnded_ = false;
    std::int16_t lastFetched_ = -1;
    std::uint8_t bitBuffer_ = 0;
    std::uint8_t bitsLeft_ = 0;

    void ShowProgress();
    std::int16_t ReadBitsSlow(std::uint8_t n);
    [[gnu::always_inline]] void FetchNext() {
        lastFetched_ = NextCompressedByte();
        if (lastFetched_ != -1) {
            bitBuffer_ = static_cast<std::uint8_t>(lastFetched_);
            bitsLeft_ = 8;
        }
    }

    platform::System& system_;
    ArchiveReader& reader_;
};

// A stretch of the entry's data that the decoders read from a register. Every
// byte it may fetch is already in the reader's buffer, within the budget and
// short of the next progress display, so taking bits here shows nothing and
// reads nothing; Close charges the bytes that ReadBits, one request at a time,
// would have fetched for the same bits (each the moment the one before it is
// used up) and leaves the reader exactly where ReadBits would have. A run
// opened before the entry's first fetch, after the end of the data, or too
// near a display or the end of the buffer holds no bits.
class BitRun {
  public:
    explicit BitRun(CompressedSource& source) : source_(source) {
        const CompressedSource::BitLease lease = source.LendBits();
        buffer_ = lease.bytes;
        start_ = lease.start;
        position_ = lease.position;
        limit_ = lease.limit;
    }
    BitRun(const BitRun&) = delete;
    BitRun& operator=(const BitRun&) = delete;

    // True while n more bits may be taken within the run.
    [[gnu::always_inline]] bool Holds(unsigned n) const { return position_ + n <= limit_; }
    // How many more bits may be taken within the run.
    [[gnu::always_inline]] std::uint32_t Left() const { return limit_ - position_; }
    // The coming bits, the next one in bit 0; at least 57 of them are valid.
    [[gnu::always_inline]] std::uint64_t Peek() const { return PeekAhead(0); }
    // The bits from ahead bits past the next one on, as Peek gives them; only
    // while Holds(ahead).
    [[gnu::always_inline]] std::uint64_t PeekAhead(unsigned ahead) const {
        const std::uint32_t at = position_ + ahead;
        // The eight bytes loaded are buffered: the run ends eight short of
        // the buffered bytes.
        assert(at <= limit_);
        return LoadLittle<std::uint64_t>(buffer_ + (at >> 3)) >> (at & 7U);
    }
    // Nothing is taken past the run, so the bytes Close charges are within
    // the budget and short of the display.
    [[gnu::always_inline]] void Skip(unsigned n) {
        assert(Holds(n));
        position_ += n;
    }
    // The next n bits (n at most 32), taken.
    [[gnu::always_inline]] std::uint32_t Take(unsigned n) {
        assert(n <= 32U && Holds(n));
        const auto value = static_cast<std::uint32_t>(Peek() & ((std::uint64_t{1} << n) - 1U));
        position_ += n;
        return value;
    }

    // Hands the position back to the source and the reader. Nothing is taken
    // after it; a run that held no bits changes nothing.
    void Close() {
        if (!open_) return;
        open_ = false;
        source_.ReturnBits({buffer_, start_, position_, limit_});
        start_ = 0;
        limit_ = 0;
        position_ = 1;
    }

  private:
    CompressedSource& source_;
    // The lease's fields, each a local of the decoder's loop.
    const std::uint8_t* buffer_;
    std::uint32_t start_;     // 0 for a run that holds nothing
    std::uint32_t position_;  // bit offset in the reader's buffer of the next bit
    std::uint32_t limit_;     // the greatest position the run may reach
    bool open_ = true;        // until Close gives the lease back
};

}  // namespace pelvoro
