/*
 * Finds earlier copies of the bytes at a position. Insert records positions in two indexes, hash
 * chains keyed on three bytes and a table keyed on two. Find walks the chain from newest to
 * oldest, and turns to the pair table only when that yields nothing and two bytes are enough.
 */
#include "zipwriter/match_finder.h"

#include <algorithm>

namespace pelvoro::zipwriter {

MatchFinder::MatchFinder(std::span<const std::uint8_t> data, std::uint32_t maxDistance,
                         std::uint32_t maxLength, unsigned chainLimit)
    : data_(data),
      maxDistance_(maxDistance),
      maxLength_(maxLength),
      chainLimit_(chainLimit),
      head_(std::size_t{1} << HashBits, -1),
      previous_(ChainSize, -1),
      lastPair_(std::size_t{1} << 16, -1) {}

std::uint32_t MatchFinder::Hash(std::size_t pos) const {
    const std::uint32_t key =
        (std::uint32_t{data_[pos]} << 16) | (std::uint32_t{data_[pos + 1]} << 8) | data_[pos + 2];
    // The product wraps at 32 bits and its top 15 are kept, so the result always fits the table of
    // chain heads.
    return (key * 2654435761U) >> (32 - HashBits);
}

void MatchFinder::Insert(std::size_t pos) {
    if (pos + 1 < data_.size()) {
        lastPair_[(std::size_t{data_[pos]} << 8) | data_[pos + 1]] = static_cast<std::int64_t>(pos);
    }
    if (pos + 2 < data_.size()) {
        const std::uint32_t hash = Hash(pos);
        // The link to the older position must be saved before the head is replaced. Slots are
        // reused every ChainSize positions, so old links are overwritten.
        previous_[pos % ChainSize] = head_[hash];
        head_[hash] = static_cast<std::int64_t>(pos);
    }
}

Match MatchFinder::Find(std::size_t pos, std::uint32_t minLength) const {
    Match best;
    const std::size_t available = data_.size() - pos;
    const auto limit = static_cast<std::uint32_t>(std::min<std::size_t>(maxLength_, available));
    if (limit < minLength) return best;
    const auto position = static_cast<std::int64_t>(pos);
    // Inclusive: with a window of 4096, position 5000 may still reach back to 904.
    const std::int64_t oldest = position - maxDistance_;
    if (limit >= 3) {
        std::int64_t candidate = head_[Hash(pos)];
        for (unsigned steps = 0; candidate >= 0 && candidate >= oldest && steps < chainLimit_;
             ++steps) {
            const std::uint8_t* here = data_.data() + pos;
            const std::uint8_t* there = data_.data() + candidate;
            // A longer match must also agree at the byte just past the best one, so one comparison
            // rejects most candidates.
            if (here[best.length] == there[best.length] || best.length == 0) {
                std::uint32_t length = 0;
                while (length < limit && here[length] == there[length]) ++length;
                // Strictly longer, so the nearest of equal matches stays; the minimum of 3
                // discards hash collisions.
                if (length > best.length && length >= 3) {
                    best.length = length;
                    best.distance = static_cast<std::uint32_t>(position - candidate);
                    if (length == limit) break;
                }
            }
            candidate = previous_[static_cast<std::size_t>(candidate) % ChainSize];
        }
    }
    // The pair table holds just the latest position of each pair, so no walk is needed.
    if (best.length == 0 && minLength <= 2) {
        const std::int64_t candidate = lastPair_[(std::size_t{data_[pos]} << 8) | data_[pos + 1]];
        if (candidate >= 0 && candidate >= oldest) {
            best.length = 2;
            best.distance = static_cast<std::uint32_t>(position - candidate);
        }
    }
    if (best.length < minLength) return {};
    return best;
}

}  // namespace pelvoro::zipwriter
