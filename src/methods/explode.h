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

    // The fast path decodes with the lookups and sorts by counting; the
    // reference walks every symbol one bit at a time and sorts the trees by
    // exchange.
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
        tree.ReadTree(context_.source, Entries(), EntryCount, path_);
    }

    // The entries the last ReadTree filled, in sorted order; for tests.
    const CodeEntry& Entry(std::uint8_t position) const {
        return reinterpret_cast<const CodeEntry*>(codeTable_.get())[position];
    }

    std::uint8_t TreeCount = 2;
    std::uint8_t MinMatchLength = 2;
    std::uint8_t EntryCount = 0;
    ShannonFanoTree LiteralTree;
    ShannonFanoTree LengthTree;
    ShannonFanoTree DistanceTree;

  private:
    // How a stretch of items read from a bit run ended: the next item is due
    // from the reference path (the run is used up, or the item is one that
    // path must report), or after an output flush or a copy across an end of
    // the window or the output buffer, both done, a new run may follow.
    enum class RunEnd : std::uint8_t { Reference, Again };
    template <bool LiteralCoded, bool Window8k>
    RunEnd DecodeRun(std::int32_t uncompressedSize);

    void DecodeEntry();
    bool DecodeItem();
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
};

}  // namespace pelvoro
