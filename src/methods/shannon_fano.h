// The Shannon-Fano trees of imploded data: a description of bit lengths at
// the start of the entry's data is turned into codes, the codes are entered
// into a node array, and symbols are decoded by walking the array one bit at
// a time, or in one step through a lookup of the next LookupBits bits.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>

#include "methods/decode_end.h"
#include "methods/decode_path.h"
#include "platform/block_allocator.h"
#include "streams/compressed_source.h"

namespace pelvoro {

// Two words per node. A word is empty (EmptyWord), a symbol (at most the
// tree's LeafLimit) or the index of another node of the same array.
struct TreeNode {
    std::uint16_t ZeroChild;
    std::uint16_t OneChild;
};

inline constexpr std::uint16_t EmptyWord = 0xFFFF;

// No code is longer than this.
inline constexpr unsigned LongestCode = 16;

// What the next LookupBits bits of the data lead to in one tree: a symbol
// whose code is Length bits long; a code longer than LookupBits of a tree
// built in one pass (Word those LookupBits bits, the first the highest,
// shifted to the top of 16 bits), which the limits of the long lengths
// decode; a node still above the leaves after LookupBits bits of any other
// tree (Word the node); or neither (an empty word on the way). The last two
// are left to the one-bit walk, which decodes and reports them.
struct LookupEntry {
    enum Kind : std::uint8_t { Walk, Symbol, Long, Node };
    std::uint16_t Word = 0;
    std::uint8_t Length = 0;
    Kind What = Walk;
};

inline constexpr unsigned LookupBits = 9;

// A symbol's code while its tree is being built.
struct CodeEntry {
    std::uint8_t BitLength;  // 1..16
    std::uint8_t Symbol;     // the position in the tree description
    std::uint16_t Code;      // BitLength low bits; the highest is read first
};

// The reference order of entries 0..last, whose symbols equal their
// positions: the exchange sort by bit length, then symbol.
void SortByExchange(CodeEntry* entries, std::uint8_t last);

// One node array in a block of its own, with its three numbers, and the
// lookup the fast path decodes with.
//
// The reference path reads a description a byte at a time, sorts its entries
// by exchange, enters every code with the checked insertion and decodes by
// the one-bit walk. The fast path reads the description from a bit run and,
// for a description whose codes cannot fault (each length starting on a
// whole unit of it, the code space not overfull, the inner nodes enough),
// writes the sorted entries, the nodes and the lookup in one pass, in linear
// time; any other description is built as the reference builds it and its
// lookup filled from the nodes. In a tree built in one pass the codes of a
// length are consecutive numbers, the longer lengths the lower: a code longer
// than LookupBits is told from the next 16 bits by where each long length's
// codes end, and its symbol taken from those of the long codes in sorted
// order. Any code is so decoded in at most two lookups, and the build costs
// no more than the limits, which the one pass counts anyway.
class ShannonFanoTree {
  public:
    // Sets the numbers of a tree of blockBytes / 4 nodes (the root is the last
    // node, every number at or below LeafLimit a symbol), obtains its block
    // and empties every word; false without the block. The block is held
    // until FreeTree, the next PrepareTree or the tree's end.
    bool PrepareTree(platform::BlockAllocator& allocator, std::uint16_t blockBytes);
    void FreeTree() {
        nodesPending_ = false;
        block_.Release();
    }

    // Reads one tree description from source, assigns its codes into
    // entries (entryCount counts those filled, modulo 256) and enters them;
    // on the fast path the lookup is filled too. A fault ends by
    // StopDecoding(AmbiguousTree); a description cut by the end of the data
    // builds no tree (the caller sees DataEnded).
    void ReadTree(CompressedSource& source, CodeEntry* entries, std::uint8_t& entryCount,
                  DecodePath path);

    // Walks the tree from the root, one bit per step, to a symbol. An empty
    // word ends by StopDecoding(IncorrectCode). At the end of the data the
    // walk stops; the caller sees DataEnded and drops the item.
    std::uint8_t DecodeSymbol(CompressedSource& source) const {
        const TreeNode* nodes = Nodes();
        std::uint16_t node = rootNode_;
        while (node > leafLimit_) {
            const TreeNode& here = nodes[node];
            const std::int16_t bit = source.ReadBits(1);
            if (bit < 0) return 0;
            const std::uint16_t next = bit != 0 ? here.OneChild : here.ZeroChild;
            if (next == EmptyWord) StopDecoding(DecodeEnd::IncorrectCode);
            node = next;
        }
        return static_cast<std::uint8_t>(node & 0xFFU);
    }

    // The same symbol and the same bits taken as DecodeSymbol, from the
    // lookup when the data holds the whole code; the last bits of the data,
    // and codes the lookup leaves to the walk, take the one-bit walk. The
    // fast path's ReadTree must have filled the lookup.
    std::uint8_t LookUpSymbol(CompressedSource& source) const {
        unsigned available = 0;
        const std::uint32_t bits = source.PeekBits(available);
        // A symbol does not depend on the bits past its code, so whatever
        // PeekBits leaves above the available ones cannot change one whose
        // code they hold.
        unsigned used = 0;
        const int symbol = SymbolInRegister(bits, used);
        if (symbol < 0 || used > available) return DecodeSymbol(source);
        source.ReadBits(static_cast<std::uint8_t>(used));
        return static_cast<std::uint8_t>(symbol);
    }

    // The symbol whose code starts at bit used of bits (which hold at least
    // used + LongestCode valid bits), the code's length added to used; -1,
    // with used unchanged, for a code that DecodeSymbol must decode (an empty
    // word on its way, or a long code of a tree not built in one pass).
    [[gnu::always_inline]] int SymbolInRegister(std::uint64_t bits, unsigned& used) const {
        return SymbolInRegister(First(), bits, used);
    }

    // The first lookup in use and its index mask, for a loop to keep in
    // registers (stores of bytes could otherwise change them, to the
    // compiler, and each lookup would load them again).
    struct FirstLookup {
        const LookupEntry* table;
        unsigned mask;
    };
    FirstLookup First() const { return {first_, firstMask_}; }
    // Whether the first lookup is the wide one.
    bool Wide() const { return firstMask_ != NarrowMask; }
    // SymbolInRegister through first, which First() gave since the tree was
    // last read; without Wide through the narrow lookup, whose size is a
    // constant, whatever first holds.
    template <bool Wide = true>
    [[gnu::always_inline]] int SymbolInRegister(FirstLookup first, std::uint64_t bits,
                                                unsigned& used) const {
        const LookupEntry entry = EntryAt<Wide>(first, bits, used);
        if (entry.What == LookupEntry::Symbol) [[likely]] {
            used += entry.Length;
            return entry.Word;
        }
        if (entry.What != LookupEntry::Long) return -1;
        return LongSymbol(entry.Word, bits, used);
    }

    // The first lookup's entry for the code that starts at bit shift of
    // bits; without Wide the narrow lookup's, whatever first holds.
    template <bool Wide = true>
    [[gnu::always_inline]] const LookupEntry& EntryAt(FirstLookup first, std::uint64_t bits,
                                                      unsigned shift) const {
        if constexpr (Wide) return first.table[(bits >> shift) & first.mask];
        return lookup_[(bits >> shift) & NarrowMask];
    }
    // The same for a code that starts at bit 1, with no shift on the way to
    // the load: the bits above bit 0 taken in place and the index doubled,
    // as an entry is four bytes. A fast loop's literal after its flag bit.
    template <bool Wide = true>
    [[gnu::always_inline]] const LookupEntry& EntryAfterFlag(FirstLookup first,
                                                             std::uint64_t bits) const {
        static_assert(sizeof(LookupEntry) == 4);
        const LookupEntry* table = Wide ? first.table : lookup_;
        const unsigned mask = Wide ? first.mask : NarrowMask;
        const auto offset = static_cast<std::size_t>(bits & (std::uint64_t{mask} << 1U)) * 2U;
        return *reinterpret_cast<const LookupEntry*>(reinterpret_cast<const char*>(table) + offset);
    }

    // The node array, its codes entered first if a one-pass build left them.
    TreeNode* Nodes() const {
        if (nodesPending_) [[unlikely]]
            EnterNodes();
        return Block();
    }
    std::uint16_t RootNode() const { return rootNode_; }
    std::uint16_t LeafLimit() const { return leafLimit_; }
    std::uint16_t NextFreeNode() const {
        if (nodesPending_) EnterNodes();
        return nextFreeNode_;
    }
    const LookupEntry& Lookup(unsigned index) const { return lookup_[index]; }
    // How many bits the first lookup takes: LookupBits, or for a tree whose
    // wide lookup was built, its width.
    unsigned FirstBits() const { return static_cast<unsigned>(std::bit_width(firstMask_)); }

    // When a tree has codes longer than LookupBits, they are read in one
    // lookup as wide as its longest code, up to WideBits, for an entry whose
    // data is long enough for its filling to pay (WideDataFor the width,
    // left after the description): a long code in the lookup of LookupBits
    // bits is a branch taken or not at random where such codes are common.
    // A lookup wider than CachedWideBits (16 KB) no longer stays in the
    // first-level cache, so it takes proportionally more data.
    static constexpr unsigned WideBits = 15;
    static constexpr unsigned CachedWideBits = 12;
    // A tree of 64 symbols (lengths, distances) keeps to what stays in the
    // cache: its long codes are its rare ones, and a wider lookup would take
    // the literal tree's place there.
    static constexpr unsigned SmallTreeWideBits = CachedWideBits;
#if defined(PELVORO_FUZZ_BOTH_LOOKUPS)
    // The fuzzers' inputs hold a few KB: from this much on they reach the
    // wide lookup, below it the narrow one, so both are checked.
    static constexpr std::int32_t WideDataBytes = 512;
#else
    static constexpr std::int32_t WideDataBytes = 64 * 1024;
#endif
    static constexpr std::int32_t WideDataFor(unsigned width) {
        return width <= CachedWideBits ? WideDataBytes : WideDataBytes << (width - CachedWideBits);
    }

  private:
    // The checked insertion of one code, from its most significant bit.
    void InsertCode(std::uint16_t code, std::uint8_t bitLength, std::uint8_t symbol);
    // One step of entering a code: from node along bit, numbering a missing
    // inner node. Only a node above LeafLimit may be stepped down from: one
    // numbered lower is a leaf to the decoder.
    [[gnu::always_inline]] std::uint16_t StepDown(std::uint16_t node, unsigned bit) {
        if (node <= leafLimit_) StopDecoding(DecodeEnd::AmbiguousTree);
        TreeNode& here = Block()[node];
        std::uint16_t& word = bit != 0 ? here.OneChild : here.ZeroChild;
        if (word == EmptyWord) {
            word = nextFreeNode_;
            nextFreeNode_ = static_cast<std::uint16_t>(nextFreeNode_ - 1U);
        }
        return word;
    }
    // The fast path's build of a whole description (the runs of bytes, the
    // symbols of each bit length in counts[1..16]) whose codes cannot fault:
    // the sorted entries, their codes, the nodes and the first level of the
    // lookup, the same as the checked insertion and BuildLookup give. False,
    // with nothing stored, for any other description.
    bool EnterInOrder(const std::uint8_t* bytes, unsigned byteCount, const unsigned* counts,
                      CodeEntry* entries);
    // The lookup of width bits (LookupBits + 1 to WideBits) from that of
    // LookupBits and the sorted entries of a tree built in one pass; false,
    // with the narrow one left in use, without the memory for it.
    bool BuildWide(const unsigned* counts, const CodeEntry* entries, unsigned width);
    // Enters the codes of a tree built in one pass into its nodes, as the
    // checked insertion would, from the counts and the sorted symbols.
    void EnterNodes() const;
    TreeNode* Block() const {
        return reinterpret_cast<TreeNode*>(block_.get());
    }
    // Fills the lookup from the nodes.
    void BuildLookup();
    LookupEntry Classify(std::uint16_t word, unsigned depth) const {
        if (word == EmptyWord || (word > leafLimit_ && word > rootNode_)) return LookupEntry{};
        return LookupEntry{word, static_cast<std::uint8_t>(depth),
                           word <= leafLimit_ ? LookupEntry::Symbol : LookupEntry::Node};
    }

    static constexpr unsigned LongBits = LongestCode - LookupBits;
    // The long code whose first LookupBits bits, at the top of 16, are head,
    // and whose bits start at bit used of bits: its symbol, its length added
    // to used; -1 where no code of the tree starts so (a code space left
    // short at its top).
    [[gnu::always_inline]] int LongSymbol(unsigned head, std::uint64_t bits, unsigned& used) const {
        // The next 16 bits as a number, the first bit the highest.
        const unsigned value =
            head | ReversedLow(static_cast<unsigned>(bits >> (used + LookupBits)));
        // A length's codes end where the shorter ones start: the code is as
        // long as the number of long lengths whose end lies above it, plus
        // LookupBits.
        unsigned length = LookupBits;
        for (unsigned k = 0; k < LongBits; ++k) length += value < longEnd_[k] ? 1U : 0U;
        if (length == LookupBits) return -1;
        used += length;
        return sorted_[longTop_[length - LookupBits - 1U] - (value >> (16U - length))];
    }
    // The low LongBits bits of bits, the lowest becoming the highest.
    static unsigned ReversedLow(unsigned bits) {
        return ReverseLong[bits & ((1U << LongBits) - 1U)];
    }
    static constexpr auto ReverseLong = [] {
        std::array<std::uint8_t, 1U << LongBits> table{};
        for (unsigned bits = 0; bits < table.size(); ++bits)
            for (unsigned b = 0; b < LongBits; ++b)
                table[bits] = static_cast<std::uint8_t>(table[bits] | ((bits >> b) & 1U)
                                                                          << (LongBits - 1U - b));
        return table;
    }();

    platform::OwnedBlock block_;
    std::uint16_t rootNode_ = 0;
    std::uint16_t leafLimit_ = 0;
    // Changed by EnterNodes, which a const walk may call.
    mutable std::uint16_t nextFreeNode_ = 0;
    // A tree built in one pass whose nodes are not yet entered: its counts
    // by length, its symbol count and its symbols in sorted order.
    mutable bool nodesPending_ = false;
    std::uint16_t counts_[LongestCode + 1] = {};
    std::uint16_t symbols_ = 0;
    std::uint8_t sorted_[256] = {};
    LookupEntry lookup_[1U << LookupBits];
    static constexpr unsigned NarrowMask = (1U << LookupBits) - 1U;
    // The first lookup in use: lookup_ (firstMask_ its size less one), or
    // wide_, kept from tree to tree once made (wideSize_ entries, grown when
    // a tree needs more).
    const LookupEntry* first_ = lookup_;
    unsigned firstMask_ = NarrowMask;
    std::unique_ptr<LookupEntry[]> wide_;
    unsigned wideSize_ = 0;
    // For the codes longer than LookupBits of a tree built in one pass, by
    // length from LookupBits + 1: where the length's codes end (left-aligned
    // to 16 bits), and its first code plus its first place in sorted_ (a
    // code's symbol is at longTop_ minus the code).
    std::uint32_t longEnd_[LongBits] = {};
    unsigned longTop_[LongBits] = {};
};

}  // namespace pelvoro
