// Explode: the decoder of imploded entries (method 6). A sliding dictionary of
// 4096 or 8192 bytes whose items are literals or copies; copy lengths, the
// upper distance bits and, optionally, the literals are Shannon-Fano coded.
// The trees (shannon_fano.h) are described by bit lengths at the start of the
// entry's data.
#pragma once

#include <cstdint>

#include "methods/decode_end.h"
#include "methods/decode_path.h"
#include "methods/method_context.h"
#include "methods/shannon_fano.h"
#include "methods/sliding_window.h"
#include "platform/block_allocator.h"

namespace pelvoro {

class ExplodeDecoder {
  public:
    static constexpr std::uint16_t LiteralTreeBytes = 2048;  // 512 nodes
    static constexpr std::uint16_t SmallTreeBytes = 512;     // 128 nodes
    static constexpr std::uint16_t CodeTableBytes = 1024;    // 256 entries

    // The fast path builds the trees in one pass where it can and decodes
    // items from bit runs through the lookups (DecodeFast); the reference
    // takes every item field by field (DecodeReference), walking every symbol
    // one bit at a time, and sorts the trees by exchange.
    ExplodeDecoder(MethodContext& context, SlidingWindow& window,
                   DecodePath path = DecodePath::Fast)
        : context_(context), window_(window), path_(path), fast_(path == DecodePath::Fast) {}
    ExplodeDecoder(const ExplodeDecoder&) = delete;
    ExplodeDecoder& operator=(const ExplodeDecoder&) = delete;

    // Fixes the settings from the entry's flags, obtains all five blocks (every
    // request is made) and empties the trees. False when any block is missing.
    bool AllocateExplode();
    // Reads the tree descriptions and decodes the entry until its size is
    // reached; answers Done then, AmbiguousTree or IncorrectCode at a fault.
    DecodeEnd Explode();
    // Releases every block at once (the code table, the window, then the
    // literal, distance and length trees); blocks never obtained are passed
    // over. The blocks' owners release whatever is still held when the
    // decoder ends.
    void FreeExplode();

    // Reads one tree description of this entry's data into tree, through
    // the code table. Called outside Explode, a fault ends by throwing
    // DecodeStop; DecodeUntilEnd turns it into the end.
    void ReadTree(ShannonFanoTree& tree) {
        tree.ReadTree(context_.source, Entries(), entryCount_, path_);
    }
    // How many entries the last ReadTree filled, modulo 256.
    std::uint8_t EntryCount() const { return entryCount_; }
    // 2 or 3, from the entry's flags; the shortest copy is as long.
    std::uint8_t TreeCount() const { return treeCount_; }

    // The entries the last ReadTree filled, in sorted order; for tests.
    const CodeEntry& Entry(std::uint8_t position) const {
        return reinterpret_cast<const CodeEntry*>(codeTable_.get())[position];
    }

    ShannonFanoTree LiteralTree;
    ShannonFanoTree LengthTree;
    ShannonFanoTree DistanceTree;

  private:
    // How the fast loop ended: the next item is due from the reference step
    // (the bit run is used up, or the item is one that step must report), or
    // after an output flush or a copy across an end of the window or the
    // output buffer, both done, the fast loop may go on.
    enum class FastEnd : std::uint8_t { Reference, Again };
    // The items of one variant from one bit run (explode_fast.cpp); Wide
    // takes each tree's first lookup as it stands, narrow or wide.
    template <bool LiteralCoded, bool Window8k, bool Wide>
    FastEnd DecodeFast(std::int32_t uncompressedSize);

    void DecodeEntry();
    // One item, each of its fields read on its own.
    bool DecodeReference();
    std::uint8_t Symbol(const ShannonFanoTree& tree) {
        return fast_ ? tree.LookUpSymbol(context_.source) : tree.DecodeSymbol(context_.source);
    }
    CodeEntry* Entries() { return reinterpret_cast<CodeEntry*>(codeTable_.get()); }

    MethodContext& context_;
    SlidingWindow& window_;
    // The code table's block; the trees hold theirs, the window its own.
    platform::OwnedBlock codeTable_;
    const DecodePath path_;
    const bool fast_;
    std::uint8_t treeCount_ = 2;
    std::uint8_t entryCount_ = 0;
};

}  // namespace pelvoro
