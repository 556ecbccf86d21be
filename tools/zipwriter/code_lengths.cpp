// Code lengths and codes of the implode trees.
#include <algorithm>
#include <numeric>
#include <queue>
#include <utility>

#include "zipwriter/zipwriter.h"

namespace pelvoro::zipwriter {

namespace {

// Huffman lengths: a full binary tree, so the lengths always fill the code
// space exactly. Ties are broken by node number to keep the output stable.
std::vector<std::uint8_t> HuffmanLengths(const std::vector<std::uint64_t>& weights) {
    const std::size_t count = weights.size();
    if (count == 1) return {1};
    using Node = std::pair<std::uint64_t, std::size_t>;
    std::priority_queue<Node, std::vector<Node>, std::greater<>> queue;
    std::vector<std::size_t> parent(2 * count - 1, 0);
    for (std::size_t i = 0; i < count; ++i) queue.emplace(weights[i], i);
    std::size_t next = count;
    while (queue.size() > 1) {
        const Node a = queue.top();
        queue.pop();
        const Node b = queue.top();
        queue.pop();
        parent[a.second] = next;
        parent[b.second] = next;
        queue.emplace(a.first + b.first, next);
        ++next;
    }
    const std::size_t root = next - 1;
    std::vector<unsigned> depth(2 * count - 1, 0);
    // Parents are numbered above their children, so walk down from the root.
    for (std::size_t node = root; node-- > 0;) depth[node] = depth[parent[node]] + 1;
    std::vector<std::uint8_t> lengths(count);
    for (std::size_t i = 0; i < count; ++i) {
        lengths[i] = static_cast<std::uint8_t>(std::min(depth[i], 255U));
    }
    return lengths;
}

}  // namespace

std::vector<std::uint8_t> CodeLengths(std::span<const std::uint64_t> frequencies,
                                      unsigned maxLength) {
    // Unused symbols still need a code (a description covers every symbol),
    // so they get a small weight instead of none.
    std::vector<std::uint64_t> weights(frequencies.size());
    for (std::size_t i = 0; i < frequencies.size(); ++i) weights[i] = 4 * frequencies[i] + 1;
    for (;;) {
        std::vector<std::uint8_t> lengths = HuffmanLengths(weights);
        if (*std::max_element(lengths.begin(), lengths.end()) <= maxLength) return lengths;
        // Too deep: flatten the distribution and try again; all weights 1
        // give a balanced tree, so this ends.
        for (std::uint64_t& weight : weights) weight = (weight + 1) / 2;
    }
}

std::vector<std::uint8_t> SplitCodeLengths(std::span<const std::uint64_t> frequencies,
                                           unsigned maxLength) {
    const std::size_t count = frequencies.size();
    if (count == 1) return {1};
    std::vector<std::uint64_t> weights(frequencies.begin(), frequencies.end());
    std::uint64_t floor = 0;
    for (;;) {
        std::vector<std::size_t> order(count);
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return weights[a] > weights[b]; });
        // before[k]: the total count of the first k symbols in that order.
        std::vector<std::uint64_t> before(count + 1, 0);
        for (std::size_t k = 0; k < count; ++k) before[k + 1] = before[k] + weights[order[k]];
        std::vector<std::uint8_t> lengths(count, 0);
        unsigned deepest = 0;
        struct Part {
            std::size_t begin, end;
            unsigned depth;
        };
        std::vector<Part> parts{{0, count, 0}};
        while (!parts.empty()) {
            const Part part = parts.back();
            parts.pop_back();
            if (part.end - part.begin == 1) {
                lengths[order[part.begin]] = static_cast<std::uint8_t>(std::min(part.depth, 255U));
                deepest = std::max(deepest, part.depth);
                continue;
            }
            const std::uint64_t total = before[part.end] - before[part.begin];
            std::size_t cut = part.begin + (part.end - part.begin) / 2;
            if (total != 0) {
                // The first cut where the front holds at least half, or the
                // one before it when that is nearer.
                cut = part.begin + 1;
                while (cut + 1 < part.end && 2 * (before[cut] - before[part.begin]) < total) ++cut;
                const auto distance = [&](std::size_t at) {
                    const std::uint64_t front = before[at] - before[part.begin];
                    const std::uint64_t back = total - front;
                    return front > back ? front - back : back - front;
                };
                if (cut > part.begin + 1 && distance(cut - 1) <= distance(cut)) --cut;
            }
            parts.push_back({part.begin, cut, part.depth + 1});
            parts.push_back({cut, part.end, part.depth + 1});
        }
        if (deepest <= maxLength) return lengths;
        // Too deep: the rarest symbols count as more, up to a rising floor,
        // which keeps their long flat tail just within maxLength.
        floor = floor == 0 ? 1 : floor * 2;
        for (std::size_t i = 0; i < count; ++i) weights[i] = std::max(frequencies[i], floor);
    }
}

std::vector<TreeCode> AssignCodes(std::span<const std::uint8_t> lengths) {
    std::vector<std::size_t> order(lengths.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return lengths[a] < lengths[b]; });
    // From the end of the sorted table: each code is the previous
    // left-aligned code plus one unit of the previous code's length.
    std::vector<TreeCode> codes(lengths.size());
    std::uint16_t code = 0;
    std::uint16_t increment = 0;
    unsigned previousLength = 0;
    for (std::size_t k = order.size(); k-- > 0;) {
        const std::size_t symbol = order[k];
        const unsigned length = lengths[symbol];
        code = static_cast<std::uint16_t>(code + increment);
        if (length != previousLength) {
            previousLength = length;
            increment = static_cast<std::uint16_t>(1U << (16 - length));
        }
        codes[symbol].code = static_cast<std::uint16_t>(code >> (16 - length));
        codes[symbol].length = static_cast<std::uint8_t>(length);
    }
    return codes;
}

std::vector<std::uint8_t> DescribeTree(std::span<const std::uint8_t> lengths) {
    // Byte 0 is the count of run bytes minus one, filled in at the end.
    std::vector<std::uint8_t> description(1, 0);
    for (std::size_t i = 0; i < lengths.size();) {
        std::size_t run = 1;
        while (run < 16 && i + run < lengths.size() && lengths[i + run] == lengths[i]) ++run;
        description.push_back(static_cast<std::uint8_t>(((run - 1) << 4) | (lengths[i] - 1U)));
        i += run;
    }
    description[0] = static_cast<std::uint8_t>(description.size() - 2);
    return description;
}

}  // namespace pelvoro::zipwriter
