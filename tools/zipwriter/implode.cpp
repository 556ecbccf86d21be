// Implode (method 6): LZ77 items with Shannon-Fano coded lengths, upper
// distance bits and, with three trees, literals.
#include <algorithm>

#include "zipwriter/match_finder.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro::zipwriter {

namespace {

struct Copy {
    std::size_t pos;
    std::uint32_t length;
    std::uint32_t distance;
};

constexpr unsigned LengthSymbols = 64;
constexpr unsigned DistanceSymbols = 64;
constexpr unsigned LiteralSymbols = 256;
// Length symbol 63 is followed by a byte that extends the length.
constexpr std::uint32_t ExtendedLengthSymbol = 63;

void PutCode(BitWriter& writer, const TreeCode& code) {
    writer.PutMsbFirst(code.code, code.length);
}

void PutDescription(BitWriter& writer, std::span<const std::uint8_t> lengths) {
    for (const std::uint8_t b : DescribeTree(lengths)) writer.Put(b, 8);
}

}  // namespace

std::vector<std::uint8_t> Implode(std::span<const std::uint8_t> data,
                                  const ImplodeOptions& options) {
    const std::uint32_t window = options.window8k ? 8192 : 4096;
    const unsigned lowDistanceBits = options.window8k ? 7 : 6;
    // Three trees make a copy dearer, so the shortest copy grows by one.
    const std::uint32_t minMatch = options.literalTree ? 3 : 2;
    const std::uint32_t maxMatch = minMatch + ExtendedLengthSymbol + 255;

    // First pass: choose the items, so that the trees can be fitted to them.
    std::vector<Copy> copies;
    MatchFinder finder(data, window, maxMatch);
    for (std::size_t pos = 0; pos < data.size();) {
        const Match match = finder.Find(pos, minMatch);
        if (match.length == 0) {
            finder.Insert(pos++);
            continue;
        }
        copies.push_back({pos, match.length, match.distance});
        for (std::uint32_t i = 0; i < match.length; ++i) finder.Insert(pos++);
    }

    // The counts of the items that start before `end`.
    std::vector<std::uint64_t> literalCounts(LiteralSymbols, 0);
    std::vector<std::uint64_t> lengthCounts(LengthSymbols, 0);
    std::vector<std::uint64_t> distanceCounts(DistanceSymbols, 0);
    const auto count = [&](std::size_t end) {
        std::size_t pos = 0;
        for (const Copy& copy : copies) {
            if (copy.pos >= end) break;
            for (; pos < copy.pos; ++pos) ++literalCounts[data[pos]];
            ++lengthCounts[std::min(copy.length - minMatch, ExtendedLengthSymbol)];
            ++distanceCounts[(copy.distance - 1) >> lowDistanceBits];
            pos += copy.length;
        }
        for (; pos < std::min(end, data.size()); ++pos) ++literalCounts[data[pos]];
    };
    const std::size_t counted = options.sampleBytes != 0 ? options.sampleBytes : data.size();
    count(counted);
    if (options.literalsFromBytes) {
        std::fill(literalCounts.begin(), literalCounts.end(), 0);
        for (std::size_t pos = 0; pos < std::min(counted, data.size()); ++pos)
            ++literalCounts[data[pos]];
    }
    const auto lengthsOf = [&](const std::vector<std::uint64_t>& counts) {
        return options.lengths == TreeLengths::ShannonFano ? SplitCodeLengths(counts)
                                                           : CodeLengths(counts);
    };
    const std::vector<std::uint8_t> literalLengths = lengthsOf(literalCounts);
    const std::vector<std::uint8_t> lengthLengths = lengthsOf(lengthCounts);
    const std::vector<std::uint8_t> distanceLengths = lengthsOf(distanceCounts);
    const std::vector<TreeCode> literalCodes = AssignCodes(literalLengths);
    const std::vector<TreeCode> lengthCodes = AssignCodes(lengthLengths);
    const std::vector<TreeCode> distanceCodes = AssignCodes(distanceLengths);
    if (options.report != nullptr) {
        // The items of the whole entry, whatever the trees were fitted to.
        std::fill(literalCounts.begin(), literalCounts.end(), 0);
        std::fill(lengthCounts.begin(), lengthCounts.end(), 0);
        std::fill(distanceCounts.begin(), distanceCounts.end(), 0);
        count(data.size());
        const auto note = [](TreeReport::Tree& tree, const std::vector<std::uint8_t>& lengths,
                             const std::vector<std::uint64_t>& counts) {
            for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
                const unsigned length = std::min<unsigned>(lengths[symbol], 16);
                ++tree.symbols[length];
                tree.items[length] += counts[symbol];
            }
        };
        if (options.literalTree) note(options.report->literal, literalLengths, literalCounts);
        note(options.report->length, lengthLengths, lengthCounts);
        note(options.report->distance, distanceLengths, distanceCounts);
    }

    BitWriter writer;
    // The descriptions come first, whole bytes: literal, length, distance.
    if (options.literalTree) PutDescription(writer, literalLengths);
    PutDescription(writer, lengthLengths);
    PutDescription(writer, distanceLengths);

    auto putLiteral = [&](std::uint8_t byte) {
        writer.Put(1, 1);
        if (options.literalTree) {
            PutCode(writer, literalCodes[byte]);
        } else {
            writer.Put(byte, 8);
        }
    };
    std::size_t pos = 0;
    for (const Copy& copy : copies) {
        for (; pos < copy.pos; ++pos) putLiteral(data[pos]);
        // A copy: raw low distance bits, the upper bits' code, the length
        // code, and the extra byte after the last length symbol.
        const std::uint32_t distance = copy.distance - 1;
        const std::uint32_t length = copy.length - minMatch;
        const std::uint32_t lengthSymbol = std::min(length, ExtendedLengthSymbol);
        writer.Put(0, 1);
        writer.Put(distance & ((1U << lowDistanceBits) - 1U), lowDistanceBits);
        PutCode(writer, distanceCodes[distance >> lowDistanceBits]);
        PutCode(writer, lengthCodes[lengthSymbol]);
        if (lengthSymbol == ExtendedLengthSymbol) writer.Put(length - ExtendedLengthSymbol, 8);
        pos += copy.length;
    }
    for (; pos < data.size(); ++pos) putLiteral(data[pos]);
    return writer.Finish();
}

}  // namespace pelvoro::zipwriter
