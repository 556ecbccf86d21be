// The current entry's compressed data, never more than its CompressedSize
// bytes, with the percentage display; and the bits of that data, least
// significant bit first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "platform/system.h"
#include "streams/archive_reader.h"

namespace pelvoro {

class CompressedSource {
  public:
    CompressedSource(platform::System& system, ArchiveReader& reader)
        : system_(system), reader_(reader) {}

    // Resets the budget, the progress step and the bit reader for a new entry.
    void StartEntry(std::int32_t compressedSize);

    [[gnu::always_inline]] std::int16_t NextCompressedByte() {
        if (CompressedRemaining == 0) return -1;
        std::int16_t b = reader_.NextByte();
        if (CompressedRemaining == NextProgressAt) ShowProgress();
        --CompressedRemaining;
        return b;
    }

    [[gnu::always_inline]] std::int16_t ReadBits(std::uint8_t n) {
        if (NeedFirstByte || LastFetched == -1 || n > 16) return ReadBitsSlow(n);
        if (n <= BitsLeft) {
            // The whole request comes from the current byte.
            auto value = static_cast<std::uint16_t>(BitBuffer & ((1U << n) - 1U));
            BitBuffer = static_cast<std::uint8_t>(n >= 8 ? 0 : BitBuffer >> n);
            BitsLeft = static_cast<std::uint8_t>(BitsLeft - n);
            if (BitsLeft == 0) FetchNext();
            return static_cast<std::int16_t>(value);
        }
        const std::uint8_t rest = static_cast<std::uint8_t>(n - BitsLeft);
        if (rest > 8) return ReadBitsSlow(n);
        // The rest of the current byte, then part or all of the next one, which
        // is fetched the moment the current one is used up.
        std::uint32_t value = BitBuffer;
        const std::uint8_t have = BitsLeft;
        LastFetched = NextCompressedByte();
        if (LastFetched == -1) {
            BitBuffer = 0;
            BitsLeft = 0;
            return -1;
        }
        const auto next = static_cast<std::uint32_t>(LastFetched);
        value |= (next & ((1U << rest) - 1U)) << have;
        BitBuffer = static_cast<std::uint8_t>(rest >= 8 ? 0 : next >> rest);
        BitsLeft = static_cast<std::uint8_t>(8 - rest);
        if (BitsLeft == 0) FetchNext();
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
    }

    // The bits the next requests will take, the next one in bit 0, without
    // taking any: the rest of the current byte, then up to three bytes that
    // the reader holds within the budget. available counts the valid low bits
    // (0 before the entry's first fetch and after the end of the data); nothing
    // is fetched and nothing is displayed.
    std::uint32_t PeekBits(unsigned& available) const {
        if (NeedFirstByte || LastFetched == -1) {
            available = 0;
            return 0;
        }
        std::uint32_t bits = BitBuffer;
        unsigned have = BitsLeft;
        const std::span<const std::uint8_t> ahead = reader_.Buffered();
        std::size_t count = std::min<std::size_t>(ahead.size(), 3);
        if (static_cast<std::int32_t>(count) > CompressedRemaining)
            count = static_cast<std::size_t>(CompressedRemaining);
        for (std::size_t i = 0; i < count; ++i) {
            bits |= static_cast<std::uint32_t>(ahead[i]) << have;
            have += 8;
        }
        available = have;
        return bits;
    }

    // Takes up to count bytes of the budget straight from the reader's buffer,
    // stopping before any byte that is due a progress display. Empty when the
    // next byte must come through NextCompressedByte (a display, a refill that
    // finds the end of the archive, or a used-up budget).
    std::span<const std::uint8_t> TakeRun(std::int32_t count);

    std::int32_t CompressedSize = 0;
    std::int32_t CompressedRemaining = 0;
    std::int32_t ProgressStep = 1;
    // The remaining count at which the next display is due: the greatest multiple
    // of ProgressStep not above CompressedRemaining.
    std::int32_t NextProgressAt = 0;
    bool NeedFirstByte = true;
    std::int16_t LastFetched = -1;
    std::uint8_t BitBuffer = 0;
    std::uint8_t BitsLeft = 0;

  private:
    void ShowProgress();
    std::int16_t ReadBitsSlow(std::uint8_t n);
    [[gnu::always_inline]] void FetchNext() {
        LastFetched = NextCompressedByte();
        if (LastFetched != -1) {
            BitBuffer = static_cast<std::uint8_t>(LastFetched);
            BitsLeft = 8;
        }
    }

    platform::System& system_;
    ArchiveReader& reader_;
};

}  // namespace pelvoro
