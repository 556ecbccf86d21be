// Explode: the decoder of imploded entries (method 6). A sliding dictionary of
// 4096 or 8192 bytes whose items are literals or copies; copy lengths, the
// upper distance bits and, optionally, the literals are Shannon-Fano coded.
// The trees are described by bit lengths at the start of the entry's data and
// entered into node arrays that decoding walks one bit at a time.
#pragma once

#include <cstdint>

#include "methods/decode_end.h"
#include "methods/decode_path.h"
#include "methods/method_context.h"
#include "methods/sliding_window.h"
#include "platform/block_allocator.h"

namespace pelvoro {

// Two words per node. A word is empty (EmptyWord), a symbol (at most the
// tree's LeafLimit) or the index of another node of the same array.
struct TreeNode {
    std::uint16_t ZeroChild;
    std::uint16_t OneChild;
};

inline constexpr std::uint16_t EmptyWord = 0xFFFF;

// One node array in a block of its own, with its three numbers.
struct ShannonFanoTree {
    platform::BlockReference Block = nullptr;
    std::uint16_t RootNode = 0;
    std::uint16_t LeafLimit = 0;
    std::uint16_t NextFreeNode = 0;

    TreeNode* Nodes() const { return reinterpret_cast<TreeNode*>(Block); }
};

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

class ExplodeDecoder {
  public:
    static constexpr std::uint16_t LiteralTreeBytes = 2048;  // 512 nodes
    static constexpr std::uint16_t SmallTreeBytes = 512;     // 128 nodes
    static constexpr std::uint16_t CodeTableBytes = 1024;    // 256 entries

    // The fast path decodes with the lookups and sorts by counting; the
    // reference walks every symbol one bit at a time and sorts the trees by
    // exchange.
    ExplodeDecoder(MethodContext& context, SlidingWindow& window,
                   DecodePath path = DecodePath::Fast)
        : context_(context), window_(window), fast_(path == DecodePath::Fast) {}
    ~ExplodeDecoder() { FreeExplode(); }
    ExplodeDecoder(const ExplodeDecoder&) = delete;
    ExplodeDecoder& operator=(const ExplodeDecoder&) = delete;

    // Fixes the settings from the entry's flags, obtains all five blocks (every
    // request is made) and empties the trees. False when any block is missing.
    bool AllocateExplode();
    // Reads the tree descriptions and decodes the entry until its size is
    // reached; answers Done then, AmbiguousTree or IncorrectCode at a fault.
    DecodeEnd Explode();
    // Releases every block; blocks never obtained are passed over.
    void FreeExplode();

    // Reads one tree description, assigns its codes and enters them. Called
    // outside Explode, this and the symbol decoding below end a fault by
    // throwing DecodeStop; DecodeUntilEnd turns it into the end.
    void ReadTree(ShannonFanoTree& tree);
    // The two ways ReadTree orders entries 0..last, whose symbols equal their
    // positions: the exchange sort by bit length, then symbol (the reference),
    // and a counting sort by bit length that keeps the order of positions,
    // which gives the same order in linear time.
    static void SortByExchange(CodeEntry* entries, std::uint8_t last);
    static void SortByCount(CodeEntry* entries, std::uint8_t last);
    void InsertCode(ShannonFanoTree& tree, std::uint16_t code, std::uint8_t bitLength,
                    std::uint8_t symbol);
    // The nodes the last code entered went through, so that the next code
    // steps down only from where the two part.
    struct CodePath {
        std::uint16_t nodes[16];    // nodes[d]: the node reached after d bits
        std::uint16_t aligned = 0;  // the last code, its first bit in bit 15
        std::uint8_t length = 0;    // its bit length; 0 before the first code
    };
    // The same as InsertCode, in the same tree, for codes entered one after
    // the other: the steps the code shares with the last one are not taken
    // again (they lead to the same nodes, already checked).
    [[gnu::always_inline]] inline void InsertCodeAlong(ShannonFanoTree& tree, CodePath& path,
                                                       std::uint16_t code, std::uint8_t bitLength,
                                                       std::uint8_t symbol);
    // Walks the tree from the root, one bit per step, to a symbol.
    std::uint8_t DecodeSymbol(const ShannonFanoTree& tree) {
        const TreeNode* nodes = tree.Nodes();
        std::uint16_t node = tree.RootNode;
        const std::uint16_t leafLimit = tree.LeafLimit;
        auto& source = context_.source;
        while (node > leafLimit) {
            // At the end of the data the walk stops; the caller sees DataEnded
            // and drops the item.
            const TreeNode& here = nodes[node];
            const std::int16_t bit = source.ReadBits(1);
            if (bit < 0) return 0;
            std::uint16_t next = bit != 0 ? here.OneChild : here.ZeroChild;
            if (next == EmptyWord) IncorrectCode();
            node = next;
        }
        return static_cast<std::uint8_t>(node & 0xFFU);
    }

    // The same symbol and the same bits taken as DecodeSymbol, in one step
    // from the tree's lookup while the data holds LookupBits more bits; the
    // last bits of the data, and codes that run into an empty word, take the
    // one-bit walk.
    std::uint8_t LookUpSymbol(const ShannonFanoTree& tree, const TreeLookup& lookup) {
        auto& source = context_.source;
        unsigned available = 0;
        const std::uint32_t bits = source.PeekBits(available);
        if (available < LookupBits) return DecodeSymbol(tree);
        const LookupEntry entry = lookup.Entries[bits & ((1U << LookupBits) - 1U)];
        if (entry.What == LookupEntry::Walk) return DecodeSymbol(tree);
        source.ReadBits(entry.Length);
        if (entry.What == LookupEntry::Symbol) return static_cast<std::uint8_t>(entry.Word);
        // A code longer than the lookup: on bit by bit from the node reached.
        const TreeNode* nodes = tree.Nodes();
        std::uint16_t node = entry.Word;
        while (node > tree.LeafLimit) {
            const TreeNode& here = nodes[node];
            const std::int16_t bit = source.ReadBits(1);
            if (bit < 0) return 0;
            std::uint16_t next = bit != 0 ? here.OneChild : here.ZeroChild;
            if (next == EmptyWord) IncorrectCode();
            node = next;
        }
        return static_cast<std::uint8_t>(node & 0xFFU);
    }
    // Fills lookup from the tree's nodes.
    static void BuildLookup(const ShannonFanoTree& tree, TreeLookup& lookup);

    // The entries the last ReadTree filled, in sorted order; for tests.
    const CodeEntry& Entry(std::uint8_t position) const {
        return reinterpret_cast<const CodeEntry*>(CodeTable)[position];
    }

    std::uint8_t TreeCount = 2;
    std::uint8_t MinMatchLength = 2;
    std::uint8_t EntryCount = 0;
    ShannonFanoTree LiteralTree;
    ShannonFanoTree LengthTree;
    ShannonFanoTree DistanceTree;
    platform::BlockReference CodeTable = nullptr;
    TreeLookup LiteralLookup;
    TreeLookup LengthLookup;
    TreeLookup DistanceLookup;
    // The distance code and the length code that follow a copy's low distance
    // bits, both at once where together they take at most CopyLookupBits bits:
    // the distance symbol in bits 0-5, the length symbol in bits 6-11, the two
    // codes' bit count in bits 12-15; 0 where they take more, or where either
    // is not a plain symbol of its lookup. Entries are worked out when first
    // used (CopyUnknown until then): a small entry uses few of them.
    static constexpr unsigned CopyLookupBits = 12;
    static_assert(CopyLookupBits < 15, "the bit count must fit four bits below CopyUnknown");
    static constexpr std::uint16_t CopyUnknown = 0xFFFF;
    std::uint16_t CopyLookup[1U << CopyLookupBits];
    static std::uint16_t CopyEntry(const TreeLookup& distances, const TreeLookup& lengths,
                                   std::uint32_t index);

  private:
    // How a stretch of items read from a bit run ended: the next item is due
    // from the reference path (the run is used up, or the item is one that
    // path must report), or after an output flush or a copy across an end of
    // the window or the output buffer, both done, a new run may follow.
    enum class RunEnd : std::uint8_t { Reference, Again };
    template <bool LiteralCoded, bool Window8k>
    RunEnd DecodeRun(std::int32_t uncompressedSize);

    [[noreturn]] void AmbiguousTree();
    [[noreturn]] void IncorrectCode();
    void DecodeEntry();
    CodeEntry* Entries() { return reinterpret_cast<CodeEntry*>(CodeTable); }

    MethodContext& context_;
    SlidingWindow& window_;
    const bool fast_;
};

}  // namespace pelvoro
