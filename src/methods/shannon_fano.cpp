#include "methods/shannon_fano.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <new>
#include <utility>

namespace pelvoro {

namespace {

// The lookup index of a code's first LookupBits bits, given as a left-aligned
// code shifted down to them: the first bit read lands in bit 0.
constexpr auto LookupIndexOf = [] {
    std::array<std::uint16_t, 1U << LookupBits> table{};
    for (unsigned bits = 0; bits < table.size(); ++bits) {
        unsigned index = 0;
        for (unsigned b = 0; b < LookupBits; ++b)
            index |= ((bits >> b) & 1U) << (LookupBits - 1U - b);
        table[bits] = static_cast<std::uint16_t>(index);
    }
    return table;
}();

}  // namespace

bool ShannonFanoTree::PrepareTree(platform::BlockAllocator& allocator, std::uint16_t blockBytes) {
    const auto nodeCount = static_cast<std::uint16_t>(blockBytes / sizeof(TreeNode));
    rootNode_ = static_cast<std::uint16_t>(nodeCount - 1U);
    leafLimit_ = static_cast<std::uint16_t>((rootNode_ + 1U) / 2U - 1U);
    nextFreeNode_ = static_cast<std::uint16_t>(rootNode_ - 1U);
    nodesPending_ = false;
    block_ = platform::OwnedBlock(allocator);
    if (block_.Allocate(blockBytes) != platform::status::Ok) return false;
    // All words start empty.
    std::memset(block_.get(), 0xFF, blockBytes);
    return true;
}

namespace {

// A description is a count byte (bytes that follow, minus 1) and then bytes
// whose low nibble is a bit length minus 1 and whose high nibble is how many
// consecutive symbols have it, minus 1. How many of those bytes were read,
// and whether the end of the data cut them.
struct Described {
    unsigned bytes = 0;
    bool cut = false;
};

Described ReadDescription(CompressedSource& source, std::uint8_t* bytes) {
    const std::int16_t count = source.ReadBits(8);
    if (count < 0) return {0, true};
    for (unsigned byte = 0; byte <= static_cast<unsigned>(count); ++byte) {
        const std::int16_t described = source.ReadBits(8);
        if (described < 0) return {byte, true};
        bytes[byte] = static_cast<std::uint8_t>(described);
    }
    return {static_cast<unsigned>(count) + 1U, false};
}

// The same bytes at the same moments: those a bit run holds are taken from
// it, the one after them (a display, a refill, the end of the data) through
// ReadBits.
Described ReadDescriptionFast(CompressedSource& source, std::uint8_t* bytes) {
    const std::int16_t count = source.ReadBits(8);
    if (count < 0) return {0, true};
    const auto last = static_cast<unsigned>(count);
    for (unsigned byte = 0; byte <= last; ++byte) {
        BitRun run(source);
        for (; byte <= last && run.Holds(8); ++byte)
            bytes[byte] = static_cast<std::uint8_t>(run.Take(8));
        run.Close();
        if (byte > last) break;
        const std::int16_t described = source.ReadBits(8);
        if (described < 0) return {byte, true};
        bytes[byte] = static_cast<std::uint8_t>(described);
    }
    return {last + 1U, false};
}

}  // namespace

void ShannonFanoTree::ReadTree(CompressedSource& source, CodeEntry* entries,
                               std::uint8_t& entryCount, DecodePath path) {
    const bool fast = path == DecodePath::Fast;
    std::uint8_t bytes[256];
    // The nodes of the tree before are entered first, as they would have been.
    if (nodesPending_) EnterNodes();
    const Described described =
        fast ? ReadDescriptionFast(source, bytes) : ReadDescription(source, bytes);
    entryCount = 0;
    first_ = lookup_;
    firstMask_ = NarrowMask;

    if (fast && !described.cut) {
        unsigned perLength[LongestCode + 1] = {};
        unsigned symbols = 0;
        for (unsigned k = 0; k < described.bytes; ++k) {
            const unsigned repeat = (bytes[k] >> 4U) + 1U;
            perLength[(bytes[k] & 0x0FU) + 1U] += repeat;
            symbols += repeat;
        }
        if (symbols <= leafLimit_ + 1U &&
            EnterInOrder(bytes, described.bytes, perLength, entries)) {
            entryCount = static_cast<std::uint8_t>(symbols);
            unsigned longest = LongestCode;
            while (longest > LookupBits && perLength[longest] == 0) --longest;
            const unsigned width =
                std::min(longest, leafLimit_ >= 255U ? WideBits : SmallTreeWideBits);
            if (longest > LookupBits && source.CompressedRemaining() >= WideDataFor(width))
                BuildWide(perLength, entries, width);
            return;
        }
    }

    // Each byte's run of symbols, at their positions. Past 256 entries the
    // positions wrap, and the total modulo 256 counts (0 meaning 256). The
    // count is kept in a local while the entries are stored (a store through
    // entries could otherwise change it, to the compiler).
    std::uint8_t filled = 0;
    for (unsigned k = 0; k < described.bytes; ++k) {
        const auto bitLength = static_cast<std::uint8_t>((bytes[k] & 0x0FU) + 1U);
        const unsigned repeat = (bytes[k] >> 4U) + 1U;
        for (unsigned r = 0; r < repeat; ++r) {
            entries[filled] = CodeEntry{bitLength, filled, 0};
            filled = static_cast<std::uint8_t>(filled + 1U);
        }
    }
    entryCount = filled;
    if (described.cut) return;
    const auto last = static_cast<std::uint8_t>(filled - 1U);

    // A symbol above LeafLimit could not be told from a node index, so a tree
    // described with more symbols than it has is refused as ambiguous before
    // any of its codes is entered.
    if (last > leafLimit_) StopDecoding(DecodeEnd::AmbiguousTree);

    SortByExchange(entries, last);

    // Codes are handed out from the end of the sorted table: the longest
    // codes first, the greatest symbol of the greatest length getting all zero
    // bits. Each step adds one unit of the previous entry's length to the
    // left-aligned code before the unit changes, and cuts it to the current
    // length. The sums wrap at 16 bits; a set of lengths that overflows or
    // misaligns the code space then shows up as an ambiguous insertion.
    std::uint16_t code = 0;
    std::uint16_t increment = 0;
    std::uint8_t previousLength = 0;
    for (int k = last; k >= 0; --k) {
        CodeEntry& entry = entries[k];
        code = static_cast<std::uint16_t>(code + increment);
        if (entry.BitLength != previousLength) {
            previousLength = entry.BitLength;
            increment = static_cast<std::uint16_t>(1U << (16U - entry.BitLength));
        }
        entry.Code = static_cast<std::uint16_t>(code >> (16U - entry.BitLength));
        InsertCode(entry.Code, entry.BitLength, entry.Symbol);
    }

    if (fast) BuildLookup();
}

bool ShannonFanoTree::EnterInOrder(const std::uint8_t* bytes, unsigned byteCount,
                                   const unsigned* counts, CodeEntry* entries) {
    // Handed out longest first, the codes of a description whose every
    // length starts on a whole unit of it, and that needs no more than the
    // code space, follow each other from code 0 without overlapping. Such a
    // set is prefix-free: no code meets a symbol or a taken word on its way,
    // and the inner nodes are the prefixes of the codes longer than each
    // depth, which lie in one range from 0. If they all fit above LeafLimit
    // no check of the insertion can fail, and the tree is built without
    // them; any other description takes the checked insertion.
    std::uint32_t space = 0;  // the left-aligned code space handed out
    unsigned inner = 0;       // inner nodes below the root
    for (unsigned length = LongestCode; length >= 1; --length) {
        const unsigned shift = 16U - length;
        inner += (space + (1U << shift) - 1U) >> shift;
        if (counts[length] == 0) continue;
        if ((space & ((1U << shift) - 1U)) != 0) return false;
        space += counts[length] << shift;
        if (space > 0x10000U) return false;
    }
    if (inner >= static_cast<unsigned>(rootNode_ - leafLimit_)) return false;

    // The sorted table, written in the order of the description: each
    // length's entries start where the shorter ones end, and within a length
    // the codes count down by one as the positions rise (the greatest
    // position, handed out first, has the lowest code).
    unsigned starts[LongestCode + 1];
    unsigned tops[LongestCode + 1];  // a length's code at its start plus that start
    unsigned start = 0;
    std::uint32_t above = space;  // left-aligned, where the length's codes end
    for (unsigned length = 1; length <= LongestCode; ++length) {
        const unsigned shift = 16U - length;
        starts[length] = start;
        tops[length] = (above >> shift) - 1U + start;
        if (length > LookupBits) {
            longEnd_[length - LookupBits - 1U] = above;
            longTop_[length - LookupBits - 1U] = tops[length];
        }
        start += counts[length];
        above -= counts[length] << shift;
    }
    const unsigned symbols = start;
    unsigned symbol = 0;
    for (unsigned k = 0; k < byteCount; ++k) {
        const unsigned length = (bytes[k] & 0x0FU) + 1U;
        const unsigned repeat = (bytes[k] >> 4U) + 1U;
        const unsigned top = tops[length];
        unsigned place = starts[length];
        for (unsigned r = 0; r < repeat; ++r, ++place, ++symbol) {
            entries[place] =
                CodeEntry{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(symbol),
                          static_cast<std::uint16_t>(top - place)};
            sorted_[place] = static_cast<std::uint8_t>(symbol);
        }
        starts[length] = place;
    }

    // The lookup of each code of at most LookupBits bits: that of the first
    // d bits is that of the first d - 1 repeated in its upper half, with the
    // codes of d bits written in. Indexes no code reaches keep the walk's
    // entry they started from.
    LookupEntry* lookup = lookup_;
    lookup[0] = LookupEntry{};
    unsigned position = 0;
    for (unsigned length = 1; length <= LookupBits; ++length) {
        const unsigned half = 1U << (length - 1U);
        std::memcpy(lookup + half, lookup, half * sizeof(LookupEntry));
        for (const unsigned end = position + counts[length]; position < end; ++position) {
            const CodeEntry entry = entries[position];
            lookup[LookupIndexOf[static_cast<unsigned>(entry.Code) << (LookupBits - length)]] =
                LookupEntry{entry.Symbol, entry.BitLength, LookupEntry::Symbol};
        }
    }

    // The codes longer than the lookup fill from code 0 up to where the
    // shorter ones start (a multiple of the lookup's unit when there are
    // any), each unit of the lookup holding the start of one of them: every
    // first LookupBits bits below that end lead to the limits.
    const unsigned longHeads = (longEnd_[0] + (1U << LongBits) - 1U) >> LongBits;
    for (unsigned head = 0; head < longHeads; ++head)
        lookup[LookupIndexOf[head]] =
            LookupEntry{static_cast<std::uint16_t>(head << LongBits), 0, LookupEntry::Long};

    // The nodes are entered only when something asks for them: the lookup
    // and the limits decode every code of valid data that the data holds.
    for (unsigned k = 0; k <= LongestCode; ++k) counts_[k] = static_cast<std::uint16_t>(counts[k]);
    symbols_ = static_cast<std::uint16_t>(symbols);
    nodesPending_ = true;
    return true;
}

void ShannonFanoTree::EnterNodes() const {
    nodesPending_ = false;
    const std::uint16_t* counts = counts_;
    // The codes entered as they were handed out, from the end of the table.
    // The first (all zero bits) goes down from the root along zero bits; each
    // later one down the last one's path to where the two part (the last has
    // a 0 there, this one a 1), then along zero bits, its inner nodes all
    // new.
    TreeNode* nodes = Block();
    std::uint16_t path[LongestCode];
    path[0] = rootNode_;
    std::uint16_t next = nextFreeNode_;
    const auto enterAlongZeros = [&](std::uint16_t* word, unsigned depth, unsigned length) {
        const auto step = [&] {
            *word = next;
            path[depth] = next;
            word = &nodes[next].ZeroChild;
            next = static_cast<std::uint16_t>(next - 1U);
        };
        // Most codes add no node or one, so the first step stands apart.
        if (depth < length) {
            step();
            for (++depth; depth < length; ++depth) step();
        }
        return word;
    };
    unsigned length = LongestCode;
    while (counts[length] == 0) --length;
    unsigned position = symbols_ - 1U;
    *enterAlongZeros(&nodes[rootNode_].ZeroChild, 1, length) = sorted_[position];
    std::uint32_t code = 1U << (16U - length);
    unsigned left = counts[length] - 1U;
    for (;;) {
        // The codes of one length after the first.
        const unsigned unit = 1U << (16U - length);
        for (; left > 0; --left, code += unit) {
            // The last code plus its unit: the carry stops at this code's
            // lowest 1 bit, the highest bit where the two differ.
            const unsigned common = 15U - static_cast<unsigned>(std::countr_zero(code | 0x10000U));
            std::uint16_t* leaf =
                enterAlongZeros(&nodes[path[common]].OneChild, common + 1U, length);
            *leaf = sorted_[--position];
        }
        do {
            if (--length == 0) break;
        } while (counts[length] == 0);
        if (length == 0) break;
        left = counts[length];
    }
    nextFreeNode_ = next;
}

bool ShannonFanoTree::BuildWide(const unsigned* counts, const CodeEntry* entries, unsigned width) {
    if (wideSize_ < (1U << width)) {
        wide_.reset(new (std::nothrow) LookupEntry[1U << width]);
        wideSize_ = wide_ ? 1U << width : 0U;
        if (!wide_) return false;
    }
    // As the narrow lookup is made: each further bit repeats the lookup so
    // far in its upper half, and the codes of that many bits are written in.
    // A long code's entry (its Word the first LookupBits bits) stays where
    // codes longer than width start; the limits decode those as before.
    LookupEntry* lookup = wide_.get();
    std::memcpy(lookup, lookup_, sizeof lookup_);
    unsigned position = 0;
    for (unsigned length = 1; length <= LookupBits; ++length) position += counts[length];
    for (unsigned length = LookupBits + 1U; length <= width; ++length) {
        const unsigned half = 1U << (length - 1U);
        std::memcpy(lookup + half, lookup, half * sizeof(LookupEntry));
        for (const unsigned end = position + counts[length]; position < end; ++position) {
            const CodeEntry entry = entries[position];
            // The code's bits, the first read landing in bit 0.
            unsigned index = 0;
            for (unsigned b = 0; b < length; ++b)
                index |= ((static_cast<unsigned>(entry.Code) >> b) & 1U) << (length - 1U - b);
            lookup[index] = LookupEntry{entry.Symbol, entry.BitLength, LookupEntry::Symbol};
        }
    }
    first_ = lookup;
    firstMask_ = (1U << width) - 1U;
    return true;
}

void SortByExchange(CodeEntry* entries, std::uint8_t last) {
    // Exchange sort by bit length, then symbol: since every symbol still
    // equals its position, this is the stable order by bit length.
    bool exchanged = true;
    while (exchanged) {
        exchanged = false;
        for (unsigned i = 0; i < last; ++i) {
            CodeEntry& a = entries[i];
            CodeEntry& b = entries[i + 1U];
            if (a.BitLength > b.BitLength || (a.BitLength == b.BitLength && a.Symbol > b.Symbol)) {
                std::swap(a.BitLength, b.BitLength);
                std::swap(a.Symbol, b.Symbol);
                exchanged = true;
            }
        }
    }
}

void ShannonFanoTree::InsertCode(std::uint16_t code, std::uint8_t bitLength, std::uint8_t symbol) {
    TreeNode* nodes = Nodes();
    std::uint16_t node = rootNode_;

    // A code is entered from its most significant bit, 0 towards ZeroChild and
    // 1 towards OneChild; missing inner nodes are numbered downwards from
    // NextFreeNode. Only a node above LeafLimit may be stepped down from: one
    // numbered lower is a leaf to the decoder.
    for (int i = bitLength - 1; i >= 1; --i) node = StepDown(node, (code >> i) & 1U);

    // The last bit chooses the word that receives the symbol; a word already
    // taken means two codes claim the same place.
    std::uint16_t& leaf = (code & 1U) != 0 ? nodes[node].OneChild : nodes[node].ZeroChild;
    if (leaf != EmptyWord) StopDecoding(DecodeEnd::AmbiguousTree);
    leaf = symbol;
}

void ShannonFanoTree::BuildLookup() {
    // The lookup of the first d bits is made from that of the first d - 1,
    // for d = 1 to LookupBits: every entry is repeated in the upper half
    // (one more bit changes nothing after a symbol or an empty word), and
    // the two children of every node still above the leaves after d - 1
    // bits fill its two places. An entry's index holds the path bits from
    // the root, the first bit taken in bit 0.
    struct Pending {
        std::uint16_t node;
        std::uint16_t index;
    };
    // Each node above LeafLimit is numbered once, so a level holds at most
    // all of them: 256 in the literal tree.
    Pending levels[2][256];
    assert(static_cast<unsigned>(rootNode_ - leafLimit_) <= 256U);
    const TreeNode* nodes = Nodes();
    LookupEntry* entries = lookup_;
    unsigned count = 1;
    levels[0][0] = Pending{rootNode_, 0};
    for (unsigned depth = 1; depth <= LookupBits; ++depth) {
        const unsigned half = 1U << (depth - 1U);
        std::memcpy(entries + half, entries, half * sizeof(LookupEntry));
        const Pending* from = levels[(depth - 1U) & 1U];
        Pending* to = levels[depth & 1U];
        unsigned next = 0;
        for (unsigned k = 0; k < count; ++k) {
            const TreeNode& here = nodes[from[k].node];
            const unsigned index = from[k].index;
            const LookupEntry zero = Classify(here.ZeroChild, depth);
            const LookupEntry one = Classify(here.OneChild, depth);
            entries[index] = zero;
            entries[index + half] = one;
            if (zero.What == LookupEntry::Node)
                to[next++] = Pending{zero.Word, static_cast<std::uint16_t>(index)};
            if (one.What == LookupEntry::Node)
                to[next++] = Pending{one.Word, static_cast<std::uint16_t>(index + half)};
        }
        count = next;
    }
}

}  // namespace pelvoro
