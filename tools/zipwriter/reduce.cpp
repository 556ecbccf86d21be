// Reduce (methods 2..5): copies packed behind the marker byte 144, then every
// byte coded through the follower set of the byte coded before it.
#include <algorithm>
#include <array>
#include <numeric>

#include "zipwriter/match_finder.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro::zipwriter {

namespace {

constexpr std::uint8_t Marker = 144;
constexpr std::size_t MaxFollowers = 32;

unsigned BitsForCount(std::size_t count) {
    unsigned bits = 1;
    while ((std::size_t{1} << bits) < count) ++bits;
    return bits;
}

// The byte stream the expander receives: literals, 144 escaped as 144, 0,
// and copies as 144, V, [extra length], low distance byte.
std::vector<std::uint8_t> ExpanderBytes(std::span<const std::uint8_t> data, int factor) {
    const std::uint32_t lengthMask = (1U << (8 - factor)) - 1U;
    const std::uint32_t maxDistance = 256U << factor;
    const std::uint32_t maxLength = lengthMask + 255 + 3;
    std::vector<std::uint8_t> out;
    out.reserve(data.size() + data.size() / 8);
    MatchFinder finder(data, maxDistance, maxLength);
    for (std::size_t pos = 0; pos < data.size();) {
        const Match match = finder.Find(pos, 3);
        // V = 0 after a marker means a literal 144, so a copy of 3 bytes
        // from at most 256 back (length and high distance bits 0) cannot be
        // written; those bytes go as literals.
        const bool codable = match.length >= 3 && !(match.length == 3 && match.distance <= 256);
        if (!codable) {
            const std::uint8_t byte = data[pos];
            out.push_back(byte);
            if (byte == Marker) out.push_back(0);
            finder.Insert(pos++);
            continue;
        }
        const std::uint32_t distance = match.distance - 1;
        const std::uint32_t length = match.length - 3;
        const std::uint32_t high = (distance >> 8) << (8 - factor);
        out.push_back(Marker);
        if (length < lengthMask) {
            out.push_back(static_cast<std::uint8_t>(high | length));
        } else {
            out.push_back(static_cast<std::uint8_t>(high | lengthMask));
            out.push_back(static_cast<std::uint8_t>(length - lengthMask));
        }
        out.push_back(static_cast<std::uint8_t>(distance & 0xFFU));
        for (std::uint32_t i = 0; i < match.length; ++i) finder.Insert(pos++);
    }
    return out;
}

struct FollowerSet {
    std::vector<std::uint8_t> followers;
    std::array<int, 256> index{};  // slot of each byte, -1 when absent
};

// The followers of one byte: the most frequent successors, as many as pay
// for their place in the header.
FollowerSet ChooseFollowers(const std::array<std::uint64_t, 256>& counts) {
    std::array<std::uint8_t, 256> order{};
    std::iota(order.begin(), order.end(), std::uint8_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint8_t a, std::uint8_t b) { return counts[a] > counts[b]; });
    const std::uint64_t total = std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
    std::size_t bestCount = 0;
    std::uint64_t bestCost = total * 8;
    std::uint64_t inSet = 0;
    for (std::size_t count = 1; count <= MaxFollowers && counts[order[count - 1]] > 0; ++count) {
        inSet += counts[order[count - 1]];
        const std::uint64_t cost =
            8 * count + inSet * (1 + BitsForCount(count)) + (total - inSet) * 9;
        if (cost < bestCost) {
            bestCost = cost;
            bestCount = count;
        }
    }
    FollowerSet set;
    set.index.fill(-1);
    for (std::size_t i = 0; i < bestCount; ++i) {
        set.followers.push_back(order[i]);
        set.index[order[i]] = static_cast<int>(i);
    }
    return set;
}

}  // namespace

std::vector<std::uint8_t> Reduce(std::span<const std::uint8_t> data, int factor) {
    factor = std::clamp(factor, 1, 4);
    const std::vector<std::uint8_t> bytes = ExpanderBytes(data, factor);

    // The set that codes a byte is the one of the byte coded before it,
    // starting from 0.
    std::vector<std::array<std::uint64_t, 256>> pairCounts(256);
    for (auto& row : pairCounts) row.fill(0);
    std::uint8_t previous = 0;
    for (const std::uint8_t byte : bytes) {
        ++pairCounts[previous][byte];
        previous = byte;
    }
    std::vector<FollowerSet> sets;
    sets.reserve(256);
    for (const auto& row : pairCounts) sets.push_back(ChooseFollowers(row));

    BitWriter writer;
    // The sets stand from byte value 255 down to 0: a 6-bit count, then the
    // followers, 8 bits each.
    for (int value = 255; value >= 0; --value) {
        const FollowerSet& set = sets[static_cast<std::size_t>(value)];
        writer.Put(static_cast<std::uint32_t>(set.followers.size()), 6);
        for (const std::uint8_t follower : set.followers) writer.Put(follower, 8);
    }
    previous = 0;
    for (const std::uint8_t byte : bytes) {
        const FollowerSet& set = sets[previous];
        if (set.followers.empty()) {
            writer.Put(byte, 8);
        } else if (set.index[byte] < 0) {
            writer.Put(1, 1).Put(byte, 8);
        } else {
            writer.Put(0, 1).Put(static_cast<std::uint32_t>(set.index[byte]),
                                 BitsForCount(set.followers.size()));
        }
        previous = byte;
    }
    return writer.Finish();
}

}  // namespace pelvoro::zipwriter
