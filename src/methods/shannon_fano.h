// The Shannon-Fano trees of imploded data: a description of bit lengths at
// the start of the entry's data is turned into codes, the codes are entered
// into a node array, and symbols are decoded by walking the array one bit at
// a time, or in one step through a lookup of the next LookupBits bits.
#pragma once

#include <cstdint>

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

// What the next bits of the data lead to in one tree. In the first level,
// indexed by the next LookupBits bits: a symbol whose code is Length bits
// long, a second-level table for the codes longer than LookupBits (Word its
// start, Length the bits that index it), or neither (an empty word on the
// way), which the one-bit walk decodes and reports. In a second-level table,
// indexed by the bits after the first LookupBits: a symbol with the whole
// length of its code, or the walk. Node, a node still above the leaves after
// LookupBits bits (Word the node), is only met while the lookup is built.
struct LookupEntry {
    enum Kind : std::uint8_t { Walk, Symbol, Table, Node };
    std::uint16_t Word;
    std::uint8_t Length;
    Kind What;
};

inline constexpr unsigned LookupBits = 9;

// A second-level table of w index bits belongs to a node LookupBits deep and
// is as wide as the deepest code below it: the path to that code passes w
// inner nodes of its own. A tree of 256 inner nodes (the literal tree) can
// therefore never need more second-level entries than this, each table at
// most LongestCode - LookupBits bits wide.
constexpr unsigned SecondLevelBound(unsigned innerNodes) {
    constexpr unsigned widest = LongestCode - LookupBits;
    const unsigned rest = innerNodes % widest;
    return innerNodes / widest * (1U << widest) + (rest != 0 ? 1U << rest : 0U);
}
inline constexpr unsigned SecondLevelEntries = SecondLevelBound(256);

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
// writes the sorted entries, the nodes and the first level of the lookup in
// one pass, in linear time; any other description is built as the reference
// builds it and its lookup filled from the nodes. A tree with codes longer
// than LookupBits then gets second-level tables for those codes only, so any
// code is decoded in at most two lookups while trees of short codes cost
// nothing more to build.
class ShannonFanoTree {
  public:
    // Sets the numbers of a tree of blockBytes / 4 nodes (the root is the last
    // node, every number at or below LeafLimit a symbol), obtains its block
    // and empties every word; false without the block. The block is held
    // until FreeTree, the next PrepareTree or the tree's end.
    bool PrepareTree(platform::BlockAllocator& allocator, std::uint16_t blockBytes);
    void FreeTree() { block_.Release(); }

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
    // and codes that run into an empty word, take the one-bit walk. The fast
    // path's ReadTree must have filled the lookup.
    std::uint8_t LookUpSymbol(CompressedSource& source) const {
        unsigned available = 0;
        const std::uint32_t bits = source.PeekBits(available);
        // An entry does not depend on the bits past its code, so whatever
        // PeekBits leaves above the available ones cannot change a symbol
        // whose code they hold.
        const LookupEntry entry = EntryAt(bits, 0);
        if (entry.What != LookupEntry::Symbol || entry.Length > available)
            return DecodeSymbol(source);
        source.ReadBits(entry.Length);
        return static_cast<std::uint8_t>(entry.Word);
    }

    // The symbol whose code starts at bit used of bits (which hold at least
    // used + LongestCode valid bits), the code's length added to used; -1,
    // with used unchanged, for a code that DecodeSymbol must decode (an empty
    // word on its way).
    [[gnu::always_inline]] int SymbolInRegister(std::uint64_t bits, unsigned& used) const {
        const LookupEntry entry = EntryAt(bits, used);
        if (entry.What != LookupEntry::Symbol) return -1;
        used += entry.Length;
        return entry.Word;
    }

    // The entry of the code that starts at bit at of bits, through the
    // second level where the first leads there: a symbol or the walk.
    [[gnu::always_inline]] LookupEntry EntryAt(std::uint64_t bits, unsigned at) const {
        LookupEntry entry = lookup_[(bits >> at) & ((1U << LookupBits) - 1U)];
        if (entry.What == LookupEntry::Table)
            entry =
                second_[entry.Word + ((bits >> (at + LookupBits)) & ((1U << entry.Length) - 1U))];
        return entry;
    }

    TreeNode* Nodes() const { return reinterpret_cast<TreeNode*>(block_.get()); }
    std::uint16_t RootNode() const { return rootNode_; }
    std::uint16_t LeafLimit() const { return leafLimit_; }
    std::uint16_t NextFreeNode() const { return nextFreeNode_; }
    // The first level of the lookup, and the second-level entries in use.
    const LookupEntry& FirstLevel(unsigned index) const { return lookup_[index]; }
    const LookupEntry& SecondLevel(unsigned index) const { return second_[index]; }
    unsigned SecondLevelUsed() const { return secondUsed_; }

  private:
    // The checked insertion of one code, from its most significant bit.
    void InsertCode(std::uint16_t code, std::uint8_t bitLength, std::uint8_t symbol);
    // One step of entering a code: from node along bit, numbering a missing
    // inner node. Only a node above LeafLimit may be stepped down from: one
    // numbered lower is a leaf to the decoder.
    [[gnu::always_inline]] std::uint16_t StepDown(std::uint16_t node, unsigned bit) {
        if (node <= leafLimit_) StopDecoding(DecodeEnd::AmbiguousTree);
        TreeNode& here = Nodes()[node];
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
    // The second-level tables of the codes longer than LookupBits, at
    // positions first..last of the sorted entries EnterInOrder wrote.
    void EnterLongCodes(const CodeEntry* entries, unsigned first, unsigned last);
    // Fills the lookup from the nodes.
    void BuildLookup();
    // A second-level table for every Node entry of the first level.
    void BuildSecondLevel();
    // The table of the codes below node, LookupBits deep, in the unused
    // second-level entries: the first-level entry that leads to it.
    LookupEntry FillSecondLevel(std::uint16_t node);
    LookupEntry Classify(std::uint16_t word, unsigned depth) const {
        if (word == EmptyWord || (word > leafLimit_ && word > rootNode_)) return LookupEntry{};
        return LookupEntry{word, static_cast<std::uint8_t>(depth),
                           word <= leafLimit_ ? LookupEntry::Symbol : LookupEntry::Node};
    }

    platform::OwnedBlock block_;
    std::uint16_t rootNode_ = 0;
    std::uint16_t leafLimit_ = 0;
    std::uint16_t nextFreeNode_ = 0;
    unsigned secondUsed_ = 0;
    LookupEntry lookup_[1U << LookupBits];
    // Filled only for trees with codes longer than LookupBits; left as the
    // allocation gave it otherwise, so that trees of short codes never touch
    // it.
    LookupEntry second_[SecondLevelEntries];
};

}  // namespace pelvoro
