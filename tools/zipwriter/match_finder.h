// Longest-match search over a sliding window, shared by reduce and implode.
// Hash chains on three bytes with a bounded walk keep the cost per input byte
// constant; matches of two bytes come from a table of the last position of
// every byte pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pelvoro::zipwriter {

struct Match {
    std::uint32_t length = 0;    // 0: none found
    std::uint32_t distance = 0;  // 1 = the byte just before
};

class MatchFinder {
  public:
    MatchFinder(std::span<const std::uint8_t> data, std::uint32_t maxDistance,
                std::uint32_t maxLength, unsigned chainLimit = 48);

    // The longest match at `pos` of at least `minLength` (2 or 3) bytes, the
    // nearest among equally long ones. Positions before `pos` must all have
    // been inserted.
    Match Find(std::size_t pos, std::uint32_t minLength) const;
    // Makes `pos` available to later searches; call in ascending order.
    void Insert(std::size_t pos);

  private:
    static constexpr unsigned HashBits = 15;
    static constexpr std::size_t ChainSize = 1U << 14;  // at least the largest window

    std::uint32_t Hash(std::size_t pos) const;

    std::span<const std::uint8_t> data_;
    std::uint32_t maxDistance_;
    std::uint32_t maxLength_;
    unsigned chainLimit_;
    std::vector<std::int64_t> head_;
    std::vector<std::int64_t> previous_;
    std::vector<std::int64_t> lastPair_;
};

}  // namespace pelvoro::zipwriter
