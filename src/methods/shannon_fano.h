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

// What the next LookupBits bits of the data lead to in one tree: a symbol
// whose code is Length bits long, a node still above the leaves after all
// LookupBits bits, or neither (an empty word on the way), which the one-bit
// walk decodes and reports.
struct LookupEntry {
    enum Kind : std::uint8_t { Walk, Symbol, Node };
    std::uint16_t Word = 0;
    std::uint8_t Length = 0;
    Kind What = Walk;
};

inline constexpr unsigned LookupBits = 9;

struct TreeLookup {
    LookupEntry Entries[1U << LookupBits];
};

// A symbol's code while its tree is being built.
struct CodeEntry {
    std::uint8_t BitLength;  // 1..16
    std::uint8_t Symbol;     // the position in the tree description
    std::uint16_t Code;      // BitLength low bits; the highest is read first
};

// The two ways ReadTree orders entries 0..last, whose symbols equal their
// positions: the exchange sort by bit length, then symbol (the reference),
// and a counting sort by bit length that keeps the order of positions,
// which gives the same order in linear time.
void SortByExchange(CodeEntry* entries, std::uint8_t last);
void SortByCount(CodeEntry* entries, std::uint8_t last);

// One node array in a block of its own, with its three numbers, and the
// lookup the fast path decodes with.
class ShannonFanoTree {
  public:
    // Sets the numbers of a tree of blockBytes / 4 nodes (the root is the last
    // node, every number at or below LeafLimit a symbol), obtains its block
    // and empties every word; false without the block. The block is held
    // until FreeTree, the next PrepareTree or the tree's end.
    bool PrepareTree(platform::BlockAllocator& allocator, std::uint16_t blockBytes);
    void FreeTree() { block_.Release(); }

    // Reads one tree description from source, assigns its codes into
    // entries (entryCount counts those filled, modulo 256) and enters them.
    // A fault ends by StopDecoding(AmbiguousTree); a description cut by the
    // end of the data builds no tree (the caller sees DataEnded).
    void ReadTree(CompressedSource& source, CodeEntry* entries, std::uint8_t& entryCount,
                  DecodePath path);

    void InsertCode(std::uint16_t code, std::uint8_t bitLength, std::uint8_t symbol);
    // The nodes the last code entered went through, so that the next code
    // steps down only from where the two part.
    struct CodePath {
        std::uint16_t nodes[LongestCode];  // nodes[d]: the node reached after d bits
        std::uint16_t aligned = 0;         // the last code, its first bit in bit 15
        std::uint8_t length = 0;           // its bit length; 0 before the first code
    };
    // The same as InsertCode, for codes entered one after the other: the
    // steps the code shares with the last one are not taken again (they lead
    // to the same nodes, already checked).
    [[gnu::always_inline]] inline void InsertCodeAlong(CodePath& path, std::uint16_t code,
                                                       std::uint8_t bitLength, std::uint8_t symbol);

    // Walks the tree from the root, one bit per step, to a symbol. An empty
    // word ends by StopDecoding(IncorrectCode). At the end of the data the
    // walk stops; the caller sees DataEnded and drops the item.
    std::uint8_t DecodeSymbol(CompressedSource& source) const { return WalkFrom(source, RootNode); }

    // The same symbol and the same bits taken as DecodeSymbol, in one step
    // from the lookup while the data holds LookupBits more bits; the last
    // bits of the data, and codes that run into an empty word, take the
    // one-bit walk. BuildLookup must have filled the lookup.
    std::uint8_t LookUpSymbol(CompressedSource& source) const {
        unsigned available = 0;
        const std::uint32_t bits = source.PeekBits(available);
        if (available < LookupBits) return DecodeSymbol(source);
        const LookupEntry entry = Lookup.Entries[bits & ((1U << LookupBits) - 1U)];
        if (entry.What == LookupEntry::Walk) return DecodeSymbol(source);
        source.ReadBits(entry.Length);
        if (entry.What == LookupEntry::Symbol) return static_cast<std::uint8_t>(entry.Word);
        // A code longer than the lookup: on bit by bit from the node reached.
        return WalkFrom(source, entry.Word);
    }

    // Fills the lookup from the nodes, unless the last ReadTree filled it as
    // it entered the codes.
    void BuildLookup();

    // The symbol whose code starts at bit used of bits (which hold at least
    // used + LongestCode valid bits), the code's length added to used; -1,
    // with used unchanged, for a code that DecodeSymbol must decode (an empty
    // word on its way, or one longer than LongestCode).
    [[gnu::always_inline]] int SymbolInRegister(std::uint64_t bits, unsigned& used) const {
        const LookupEntry entry = EntryAt(bits, used);
        if (entry.What == LookupEntry::Symbol) [[likely]] {
            used += entry.Length;
            return entry.Word;
        }
        if (entry.What == LookupEntry::Walk) return -1;
        const LongSymbol found = LongSymbolInRegister(bits, used, entry.Word);
        if (found.symbol >= 0) used = found.end;
        return found.symbol;
    }

    // The lookup's entry for the code that starts at bit at of bits.
    [[gnu::always_inline]] LookupEntry EntryAt(std::uint64_t bits, unsigned at) const {
        return Lookup.Entries[(bits >> at) & ((1U << LookupBits) - 1U)];
    }

    TreeNode* Nodes() const { return reinterpret_cast<TreeNode*>(block_.get()); }

    std::uint16_t RootNode = 0;
    std::uint16_t LeafLimit = 0;
    std::uint16_t NextFreeNode = 0;
    TreeLookup Lookup;

  private:
    // One step of entering a code: from node along bit, numbering a missing
    // inner node. Only a node above LeafLimit may be stepped down from: one
    // numbered lower is a leaf to the decoder.
    [[gnu::always_inline]] std::uint16_t StepDown(std::uint16_t node, unsigned bit) {
        if (node <= LeafLimit) StopDecoding(DecodeEnd::AmbiguousTree);
        TreeNode& here = Nodes()[node];
        std::uint16_t& word = bit != 0 ? here.OneChild : here.ZeroChild;
        if (word == EmptyWord) {
            word = NextFreeNode;
            NextFreeNode = static_cast<std::uint16_t>(NextFreeNode - 1U);
        }
        return word;
    }
    // The fast path's build of a described tree (the runs of bytes, the
    // symbols of each bit length in counts[1..16]) whose codes cannot fault:
    // the sorted entries, their codes, the nodes and the lookup, the same as
    // the checked insertion and BuildLookup give. False, with nothing
    // stored, for any other description.
    bool EnterInOrder(const std::uint8_t* bytes, unsigned byteCount, const unsigned* counts,
                      CodeEntry* entries);
    platform::OwnedBlock block_;
    bool lookupFilled_ = false;

    std::uint8_t WalkFrom(CompressedSource& source, std::uint16_t node) const {
        const TreeNode* nodes = Nodes();
        while (node > LeafLimit) {
            const TreeNode& here = nodes[node];
            const std::int16_t bit = source.ReadBits(1);
            if (bit < 0) return 0;
            const std::uint16_t next = bit != 0 ? here.OneChild : here.ZeroChild;
            if (next == EmptyWord) StopDecoding(DecodeEnd::IncorrectCode);
            node = next;
        }
        return static_cast<std::uint8_t>(node & 0xFFU);
    }
    // A code longer than the lookup, from the node its first LookupBits bits
    // lead to: the symbol and the bit position after its code, or the symbol
    // -1 where the walk runs into an empty word or past LongestCode bits.
    struct LongSymbol {
        int symbol;
        unsigned end;
    };
    [[gnu::noinline]] LongSymbol LongSymbolInRegister(std::uint64_t bits, unsigned used,
                                                      std::uint16_t node) const;
};

}  // namespace pelvoro
