#include "streams/compressed_source.h"

#include <algorithm>
#include <cmath>

namespace pelvoro {

void CompressedSource::StartEntry(std::int32_t compressedSize) {
    CompressedSize = compressedSize;
    CompressedRemaining = compressedSize;
    ProgressStep = compressedSize / 10;
    if (ProgressStep == 0) ProgressStep = 1;
    NextProgressAt = CompressedRemaining - CompressedRemaining % ProgressStep;
    NeedFirstByte = true;
    DataEnded = false;
}

void CompressedSource::ShowProgress() {
    // The count still includes the byte just taken.
    double share = static_cast<double>(CompressedRemaining) / static_cast<double>(CompressedSize);
    auto percent =
        static_cast<std::int32_t>(100 - static_cast<std::int32_t>(std::round(share * 100.0)));
    auto& host = system_.host;
    host.MoveCursor(host.CursorColumn() - 4, host.CursorRow());
    system_.messages.WriteNumber(percent, 3);
    system_.messages.Write('%');
    NextProgressAt -= ProgressStep;
}

std::span<const std::uint8_t> CompressedSource::TakeRun(std::int32_t count) {
    if (CompressedRemaining <= 0 || count <= 0 || !reader_.EnsureBuffered()) return {};
    auto buffered = reader_.Buffered();
    std::int32_t limit = std::min<std::int32_t>(count, CompressedRemaining);
    limit = std::min<std::int32_t>(limit, static_cast<std::int32_t>(buffered.size()));
    // The run stops before the byte that is due a display; that one goes
    // through NextCompressedByte, so displays and output keep their order.
    if (NextProgressAt > 0) limit = std::min(limit, CompressedRemaining - NextProgressAt);
    if (limit <= 0) return {};
    CompressedRemaining -= limit;
    reader_.Consume(static_cast<std::uint16_t>(limit));
    return buffered.first(static_cast<std::size_t>(limit));
}

std::uint16_t CompressedSource::ReadStraight(std::span<std::uint8_t> into) {
    assert(CanReadStraight(static_cast<std::int32_t>(into.size())));
    const std::uint16_t obtained = reader_.ReadStraight(into);
    std::int32_t left = obtained;
    while (left > 0) {
        // The bytes before the next one that is due a display.
        const std::int32_t before = CompressedRemaining - NextProgressAt;
        if (NextProgressAt <= 0 || before >= left) {
            CompressedRemaining -= left;
            break;
        }
        CompressedRemaining -= before;
        left -= before;
        ShowProgress();  // the count still includes the byte shown
        --CompressedRemaining;
        --left;
    }
    return obtained;
}

std::int16_t CompressedSource::ReadBitsSlow(std::uint8_t n) {
    if (NeedFirstByte) {
        LastFetched = NextCompressedByte();
        if (LastFetched == -1) {
            DataEnded = true;
            return -1;
        }
        BitBuffer = static_cast<std::uint8_t>(LastFetched);
        BitsLeft = 8;
        NeedFirstByte = false;
    }
    unsigned wanted = n;
    std::uint32_t value = 0;
    while (wanted > 0 && LastFetched != -1) {
        unsigned take = std::min<unsigned>(wanted, BitsLeft);
        unsigned shift = n - wanted;
        std::uint32_t bits = BitBuffer & ((1U << take) - 1U);
        if (shift < 16) value |= bits << shift;
        BitBuffer = static_cast<std::uint8_t>(take >= 8 ? 0 : BitBuffer >> take);
        wanted -= take;
        BitsLeft = static_cast<std::uint8_t>(BitsLeft - take);
        if (BitsLeft == 0) FetchNext();
    }
    if (wanted != 0) {
        DataEnded = true;
        return -1;
    }
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

}  // namespace pelvoro
