#include "streams/compressed_source.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <string_view>

namespace pelvoro {

void CompressedSource::StartEntry(std::int32_t compressedSize) {
    // A lease that a fault left out ends with its entry.
    MarkLent(false);
    compressedSize_ = compressedSize;
    compressedRemaining_ = compressedSize;
    progressStep_ = compressedSize / 10;
    if (progressStep_ == 0) progressStep_ = 1;
    nextProgressAt_ = compressedRemaining_ - compressedRemaining_ % progressStep_;
    needFirstByte_ = true;
    dataEnded_ = false;
}

namespace {
// The hundredths of a share land exactly on a half only where the share is
// (2k+1)/200; the quotient in binary floating point is then one of 100
// values, which the multiplication by 100 puts just below or at or above k +
// 1/2. Entry k says whether it rounds up. Every other share lies at least
// 1/(2 * size) from a half, far beyond the floating-point error.
constexpr std::array<bool, 100> HalvesRoundingUp = [] {
    std::array<bool, 100> up{};
    for (int k = 0; k < 100; ++k) {
        const double hundredths = (static_cast<double>(2 * k + 1) / 200.0) * 100.0;
        up[static_cast<std::size_t>(k)] = hundredths >= k + 0.5;
    }
    return up;
}();

// Each percentage as it is shown: the number right-aligned in three columns, then "%".
constexpr std::array<std::array<char, 4>, 101> PercentTexts = [] {
    std::array<std::array<char, 4>, 101> texts{};
    for (int percent = 0; percent <= 100; ++percent) {
        auto& text = texts[static_cast<std::size_t>(percent)];
        text = {' ', ' ', ' ', '%'};
        int value = percent;
        int at = 2;
        do {
            text[static_cast<std::size_t>(at--)] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
    }
    return texts;
}();
}  // namespace

std::int32_t ProgressPercent(std::int32_t remaining, std::int32_t size) {
    assert(remaining >= 1 && remaining <= size);
    // Twice the hundredths, 200 * remaining / size, as quotient and rest.
    const std::uint64_t twice = 200U * static_cast<std::uint64_t>(remaining);
    const auto divisor = static_cast<std::uint64_t>(size);
    auto rounded = static_cast<std::int32_t>(twice / divisor);
    const std::uint64_t rest = twice % divisor;
    // rounded is 2k or 2k+1 for hundredths in [k, k+1); k+1/2 is at 2k+1 exactly.
    const std::int32_t k = rounded / 2;
    if (rounded % 2 == 0) {
        rounded = k;
    } else if (rest == 0) {
        rounded = HalvesRoundingUp[static_cast<std::size_t>(k)] ? k + 1 : k;
    } else {
        rounded = k + 1;
    }
    return 100 - rounded;
}

void CompressedSource::ShowProgress() {
    // The count still includes the byte just taken. The number and the sign
    // go out as one piece of text.
    const std::int32_t percent = ProgressPercent(compressedRemaining_, compressedSize_);
    const std::array<char, 4>& text = PercentTexts[static_cast<std::size_t>(percent)];
    auto& host = system_.host;
    host.MoveCursor(host.CursorColumn() - 4, host.CursorRow());
    system_.messages.Write(std::string_view(text.data(), text.size()));
    nextProgressAt_ -= progressStep_;
}

void CompressedSource::SkipRest() {
    AssertNotLent();
    if (compressedRemaining_ > 0 && !reader_.ArchiveEnd) reader_.SkipBytes(compressedRemaining_);
    compressedRemaining_ = 0;
}

std::span<const std::uint8_t> CompressedSource::TakeRun(std::int32_t count) {
    AssertNotLent();
    if (compressedRemaining_ <= 0 || count <= 0 || !reader_.EnsureBuffered()) return {};
    auto buffered = reader_.Buffered();
    std::int32_t limit = std::min<std::int32_t>(count, compressedRemaining_);
    limit = std::min<std::int32_t>(limit, static_cast<std::int32_t>(buffered.size()));
    // The run stops before the byte that is due a display; that one goes
    // through NextCompressedByte, so displays and output keep their order.
    if (nextProgressAt_ > 0) limit = std::min(limit, compressedRemaining_ - nextProgressAt_);
    if (limit <= 0) return {};
    compressedRemaining_ -= limit;
    reader_.Consume(static_cast<std::uint16_t>(limit));
    return buffered.first(static_cast<std::size_t>(limit));
}

std::uint16_t CompressedSource::ReadStraight(std::span<std::uint8_t> into) {
    AssertNotLent();
    assert(CanReadStraight(static_cast<std::int32_t>(into.size())));
    const std::uint16_t obtained = reader_.ReadStraight(into);
    std::int32_t left = obtained;
    while (left > 0) {
        // The bytes before the next one that is due a display.
        const std::int32_t before = compressedRemaining_ - nextProgressAt_;
        if (nextProgressAt_ <= 0 || before >= left) {
            compressedRemaining_ -= left;
            break;
        }
        compressedRemaining_ -= before;
        left -= before;
        ShowProgress();  // the count still includes the byte shown
        --compressedRemaining_;
        --left;
    }
    return obtained;
}

std::int16_t CompressedSource::ReadBitsSlow(std::uint8_t n) {
    if (needFirstByte_) {
        lastFetched_ = NextCompressedByte();
        if (lastFetched_ == -1) {
            dataEnded_ = true;
            return -1;
        }
        bitBuffer_ = static_cast<std::uint8_t>(lastFetched_);
        bitsLeft_ = 8;
        needFirstByte_ = false;
    }
    unsigned wanted = n;
    std::uint32_t value = 0;
    while (wanted > 0 && lastFetched_ != -1) {
        unsigned take = std::min<unsigned>(wanted, bitsLeft_);
        unsigned shift = n - wanted;
        std::uint32_t bits = bitBuffer_ & ((1U << take) - 1U);
        if (shift < 16) value |= bits << shift;
        bitBuffer_ = static_cast<std::uint8_t>(take >= 8 ? 0 : bitBuffer_ >> take);
        wanted -= take;
        bitsLeft_ = static_cast<std::uint8_t>(bitsLeft_ - take);
        if (bitsLeft_ == 0) FetchNext();
    }
    if (wanted != 0) {
        dataEnded_ = true;
        return -1;
    }
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

}  // namespace pelvoro
