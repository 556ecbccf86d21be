#include "methods/explode.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <utility>

namespace pelvoro {

namespace {

constexpr std::uint16_t FlagWindow8k = 0x0002;
constexpr std::uint16_t FlagLiteralTree = 0x0004;

// A tree of symbolCount symbols: the root is the last node of the array, and
// every number above LeafLimit names a node, every number at or below it a symbol.
void PrepareTree(platform::BlockAllocator& allocator, ShannonFanoTree& tree,
                 std::uint16_t blockBytes, bool& obtainedAll) {
    auto nodeCount = static_cast<std::uint16_t>(blockBytes / sizeof(TreeNode));
    tree.RootNode = static_cast<std::uint16_t>(nodeCount - 1U);
    tree.LeafLimit = static_cast<std::uint16_t>((tree.RootNode + 1U) / 2U - 1U);
    tree.NextFreeNode = static_cast<std::uint16_t>(tree.RootNode - 1U);
    if (allocator.AllocateBlock(tree.Block, blockBytes) != platform::status::Ok) {
        obtainedAll = false;
        return;
    }
    // All words start empty.
    std::memset(tree.Block, 0xFF, blockBytes);
}

}  // namespace

bool ExplodeDecoder::AllocateExplode() {
    auto& allocator = context_.system.allocator;
    const std::uint16_t flags = context_.reader.header.GeneralFlags;

    // Flag bit 1 chooses the 8192-byte window, bit 2 a tree of its own for the
    // literals; with that tree the shortest copy is 3 bytes instead of 2.
    window_.WindowSize = (flags & FlagWindow8k) != 0 ? 8192 : 4096;
    TreeCount = (flags & FlagLiteralTree) != 0 ? 3 : 2;
    MinMatchLength = TreeCount;

    // Every request is made even after one has failed, so that the failure
    // path below releases exactly what was obtained.
    bool obtainedAll = true;
    PrepareTree(allocator, DistanceTree, SmallTreeBytes, obtainedAll);
    PrepareTree(allocator, LengthTree, SmallTreeBytes, obtainedAll);
    if (TreeCount == 3) PrepareTree(allocator, LiteralTree, LiteralTreeBytes, obtainedAll);
    if (window_.AllocateWindow(allocator) != platform::status::Ok) obtainedAll = false;
    if (allocator.AllocateBlock(CodeTable, CodeTableBytes) != platform::status::Ok)
        obtainedAll = false;

    if (!obtainedAll) FreeExplode();
    return obtainedAll;
}

void ExplodeDecoder::FreeExplode() {
    auto& allocator = context_.system.allocator;
    allocator.FreeBlock(CodeTable);
    window_.FreeWindow();
    allocator.FreeBlock(LiteralTree.Block);
    allocator.FreeBlock(DistanceTree.Block);
    allocator.FreeBlock(LengthTree.Block);
}

void ExplodeDecoder::AmbiguousTree() {
    StopDecoding(DecodeEnd::AmbiguousTree);
}

void ExplodeDecoder::IncorrectCode() {
    StopDecoding(DecodeEnd::IncorrectCode);
}

void ExplodeDecoder::ReadTree(ShannonFanoTree& tree) {
    auto& source = context_.source;
    CodeEntry* entries = Entries();

    // A description is a count byte (bytes that follow, minus 1) and then
    // bytes whose low nibble is a bit length minus 1 and whose high nibble is
    // how many consecutive symbols have it, minus 1. Past 256 entries the
    // positions wrap, and the total modulo 256 counts (0 meaning 256).
    EntryCount = 0;
    // A description cut by the end of the data builds no tree: the caller
    // sees DataEnded and decodes nothing.
    const std::int16_t count = source.ReadBits(8);
    if (count < 0) return;
    const auto describedBytes = static_cast<std::uint16_t>(count);
    for (std::uint32_t byte = 0; byte <= describedBytes; ++byte) {
        const std::int16_t described = source.ReadBits(8);
        if (described < 0) return;
        const auto d = static_cast<std::uint8_t>(described);
        const auto bitLength = static_cast<std::uint8_t>((d & 0x0FU) + 1U);
        const auto repeat = static_cast<unsigned>((d >> 4U) + 1U);
        for (unsigned r = 0; r < repeat; ++r) {
            entries[EntryCount] = CodeEntry{bitLength, EntryCount, 0};
            EntryCount = static_cast<std::uint8_t>(EntryCount + 1U);
        }
    }
    const auto last = static_cast<std::uint8_t>(EntryCount - 1U);

    // A symbol above LeafLimit could not be told from a node index, so a tree
    // described with more symbols than it has is refused as ambiguous before
    // any of its codes is entered.
    if (last > tree.LeafLimit) AmbiguousTree();

    if (fast_) {
        SortByCount(entries, last);
    } else {
        SortByExchange(entries, last);
    }

    // Codes are handed out from the end of the sorted table: the longest
    // codes first, the greatest symbol of the greatest length getting all zero
    // bits. Each step adds one unit of the previous entry's length to the
    // left-aligned code before the unit changes, and cuts it to the current
    // length. The sums wrap at 16 bits; a set of lengths that overflows or
    // misaligns the code space then shows up as an ambiguous insertion.
    std::uint16_t code = 0;
    std::uint16_t increment = 0;
    std::uint8_t previousLength = 0;
    CodePath path;
    for (int k = last; k >= 0; --k) {
        CodeEntry& entry = entries[k];
        code = static_cast<std::uint16_t>(code + increment);
        if (entry.BitLength != previousLength) {
            previousLength = entry.BitLength;
            increment = static_cast<std::uint16_t>(1U << (16U - entry.BitLength));
        }
        entry.Code = static_cast<std::uint16_t>(code >> (16U - entry.BitLength));
        if (fast_) {
            InsertCodeAlong(tree, path, entry.Code, entry.BitLength, entry.Symbol);
        } else {
            InsertCode(tree, entry.Code, entry.BitLength, entry.Symbol);
        }
    }
}

void ExplodeDecoder::SortByExchange(CodeEntry* entries, std::uint8_t last) {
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

void ExplodeDecoder::SortByCount(CodeEntry* entries, std::uint8_t last) {
    // Symbols ascend with positions, so keeping the order of positions within
    // each bit length is the order by symbol there.
    constexpr unsigned Lengths = 17;  // bit lengths 1..16
    const unsigned count = last + 1U;
    unsigned starts[Lengths + 1] = {};
    for (unsigned i = 0; i < count; ++i) {
        assert(entries[i].Symbol == i && entries[i].BitLength < Lengths);
        ++starts[entries[i].BitLength + 1U];
    }
    for (unsigned length = 1; length <= Lengths; ++length) starts[length] += starts[length - 1U];
    CodeEntry sorted[256];
    for (unsigned i = 0; i < count; ++i) sorted[starts[entries[i].BitLength]++] = entries[i];
    std::memcpy(entries, sorted, count * sizeof(CodeEntry));
}

void ExplodeDecoder::InsertCode(ShannonFanoTree& tree, std::uint16_t code, std::uint8_t bitLength,
                                std::uint8_t symbol) {
    TreeNode* nodes = tree.Nodes();
    std::uint16_t node = tree.RootNode;

    // A code is entered from its most significant bit, 0 towards ZeroChild and
    // 1 towards OneChild; missing inner nodes are numbered downwards from
    // NextFreeNode. Only a node above LeafLimit may be stepped down from: one
    // numbered lower is a leaf to the decoder.
    for (int i = bitLength - 1; i >= 1; --i) {
        if (node <= tree.LeafLimit) AmbiguousTree();
        std::uint16_t& word =
            ((code >> i) & 1U) != 0 ? nodes[node].OneChild : nodes[node].ZeroChild;
        if (word == EmptyWord) {
            word = tree.NextFreeNode;
            tree.NextFreeNode = static_cast<std::uint16_t>(tree.NextFreeNode - 1U);
        }
        node = word;
    }

    // The last bit chooses the word that receives the symbol; a word already
    // taken means two codes claim the same place.
    std::uint16_t& leaf = (code & 1U) != 0 ? nodes[node].OneChild : nodes[node].ZeroChild;
    if (leaf != EmptyWord) AmbiguousTree();
    leaf = symbol;
}

void ExplodeDecoder::InsertCodeAlong(ShannonFanoTree& tree, CodePath& path, std::uint16_t code,
                                     std::uint8_t bitLength, std::uint8_t symbol) {
    TreeNode* nodes = tree.Nodes();
    const auto aligned = static_cast<std::uint16_t>(code << (16U - bitLength));
    // The walk of InsertCode reaches the same node after the bits both codes
    // share, as long as the last code stepped on from there: its steps were
    // checked, and the words it followed only ever change from empty.
    unsigned depth = 0;
    if (path.length != 0) {
        const unsigned differ = static_cast<std::uint16_t>(aligned ^ path.aligned);
        const unsigned common =
            differ == 0 ? 16U : static_cast<unsigned>(std::countl_zero(differ)) - 16U;
        depth = std::min({common, bitLength - 1U, path.length - 1U});
    }
    path.nodes[0] = tree.RootNode;
    std::uint16_t node = path.nodes[depth];
    for (int i = bitLength - 1 - static_cast<int>(depth); i >= 1; --i) {
        if (node <= tree.LeafLimit) AmbiguousTree();
        std::uint16_t& word =
            ((code >> i) & 1U) != 0 ? nodes[node].OneChild : nodes[node].ZeroChild;
        if (word == EmptyWord) {
            word = tree.NextFreeNode;
            tree.NextFreeNode = static_cast<std::uint16_t>(tree.NextFreeNode - 1U);
        }
        node = word;
        path.nodes[++depth] = node;
    }
    path.aligned = aligned;
    path.length = bitLength;
    std::uint16_t& leaf = (code & 1U) != 0 ? nodes[node].OneChild : nodes[node].ZeroChild;
    if (leaf != EmptyWord) AmbiguousTree();
    leaf = symbol;
}

namespace {

// Fills every lookup entry whose low depth bits are the path bits that lead
// from the root to node, the first bit taken in bit 0, for every node within
// LookupBits of the root: depth first, the one sides waiting on a stack (each
// entry is reached by one path only, so the order does not matter).
void FillLookup(const ShannonFanoTree& tree, TreeLookup& lookup) {
    struct Step {
        std::uint16_t node;
        std::uint8_t depth;
        std::uint16_t path;
    };
    Step pending[LookupBits + 1];
    unsigned waiting = 0;
    Step step{tree.RootNode, 0, 0};
    for (;;) {
        const std::uint16_t node = step.node;
        const unsigned depth = step.depth;
        LookupEntry entry;
        if (node == EmptyWord || (node > tree.LeafLimit && node > tree.RootNode)) {
            entry.What = LookupEntry::Walk;
        } else if (node <= tree.LeafLimit) {
            entry = LookupEntry{node, static_cast<std::uint8_t>(depth), LookupEntry::Symbol};
        } else if (depth == LookupBits) {
            entry = LookupEntry{node, static_cast<std::uint8_t>(depth), LookupEntry::Node};
        } else {
            const TreeNode& here = tree.Nodes()[node];
            pending[waiting++] = Step{here.OneChild, static_cast<std::uint8_t>(depth + 1U),
                                      static_cast<std::uint16_t>(step.path | (1U << depth))};
            step = Step{here.ZeroChild, static_cast<std::uint8_t>(depth + 1U), step.path};
            continue;
        }
        for (std::uint32_t index = step.path; index < (1U << LookupBits); index += 1U << depth)
            lookup.Entries[index] = entry;
        if (waiting == 0) return;
        step = pending[--waiting];
    }
}

}  // namespace

void ExplodeDecoder::BuildLookup(const ShannonFanoTree& tree, TreeLookup& lookup) {
    FillLookup(tree, lookup);
}

std::uint16_t ExplodeDecoder::CopyEntry(const TreeLookup& distances, const TreeLookup& lengths,
                                        std::uint32_t index) {
    constexpr unsigned Mask = (1U << LookupBits) - 1U;
    std::uint32_t both = 0;
    const LookupEntry distance = distances.Entries[index & Mask];
    if (distance.What == LookupEntry::Symbol) {
        // The bits above CopyLookupBits are unknown, so the length code
        // must end within the bits the index holds.
        const LookupEntry length = lengths.Entries[(index >> distance.Length) & Mask];
        const unsigned bitCount = distance.Length + length.Length;
        if (length.What == LookupEntry::Symbol && bitCount <= CopyLookupBits)
            both = distance.Word | static_cast<std::uint32_t>(length.Word) << 6 | bitCount << 12;
    }
    return static_cast<std::uint16_t>(both);
}

namespace {

// One tree as the run decoder reads it, held in locals for the loop.
struct RegisterTree {
    const LookupEntry* entries;
    const TreeNode* nodes;
    std::uint16_t leafLimit;
};

// No code is longer than this; a walk that goes on past it is left to the
// reference path.
constexpr unsigned LongestCode = 16;

// A code longer than the lookup, from the node its first LookupBits bits lead
// to: the symbol, with the bit position after the code from bit 8 on; -1 when
// it runs into an empty word, which the reference path reports.
[[gnu::noinline]] int LongSymbol(const RegisterTree& tree, std::uint64_t bits, unsigned used,
                                 std::uint16_t node) {
    unsigned at = used + LookupBits;
    for (unsigned depth = LookupBits; node > tree.leafLimit; ++depth, ++at) {
        if (depth == LongestCode) return -1;
        const TreeNode& here = tree.nodes[node];
        const std::uint16_t next = ((bits >> at) & 1U) != 0 ? here.OneChild : here.ZeroChild;
        if (next == EmptyWord) return -1;
        node = next;
    }
    return static_cast<int>(at << 8 | (node & 0xFFU));
}

// The symbol whose code starts at bit used of bits, the code's length added
// to used; -1, with used unchanged, for a code the reference path must decode.
[[gnu::always_inline]] inline int RegisterSymbol(const RegisterTree& tree, std::uint64_t bits,
                                                 unsigned& used) {
    const LookupEntry entry = tree.entries[(bits >> used) & ((1U << LookupBits) - 1U)];
    if (entry.What == LookupEntry::Symbol) {
        used += entry.Length;
        return entry.Word;
    }
    if (entry.What == LookupEntry::Walk) return -1;
    const int found = LongSymbol(tree, bits, used, entry.Word);
    if (found < 0) return -1;
    used = static_cast<unsigned>(found) >> 8;
    return found & 0xFF;
}

}  // namespace

// Items decoded from one bit run, through a register: no request of the
// reference path can show a display, refill or pass the budget within a run,
// and the run charges on close what those requests would have taken, so the
// same bits are taken at the same moments. The run is closed before anything
// that can be observed (an output flush, a copy through WindowCopy) and before
// the reference path takes an item. The window position, the output position
// and the count stay in locals while the run lasts.
template <bool LiteralCoded, bool Window8k>
ExplodeDecoder::RunEnd ExplodeDecoder::DecodeRun(std::int32_t uncompressedSize) {
    constexpr unsigned LowBits = Window8k ? 7 : 6;
    constexpr unsigned WindowBytes = Window8k ? 8192 : 4096;
    constexpr unsigned MinMatch = LiteralCoded ? 3 : 2;
    // The register holds at least PeekBits valid bits from the next one on;
    // after each item it is topped up from the run, from a place that does not
    // depend on the item's length, so the load can start before the item is
    // decoded. Every bit it holds is the stream's bit at its place or zero, so
    // shifting more bits in with OR keeps it true.
    constexpr unsigned PeekBits = 57;
    // Flag, low distance bits, two codes and the extra length byte.
    constexpr unsigned LongestItem = 1 + LowBits + 2 * LongestCode + 8;
    static_assert(LongestItem <= PeekBits, "an item must fit the register");
    // The top-up reads from PeekBits past the item's first bit.
    constexpr unsigned RunMargin = PeekBits + 7;

    auto& sink = context_.sink;
    const RegisterTree literals{LiteralLookup.Entries, LiteralTree.Nodes(), LiteralTree.LeafLimit};
    const RegisterTree distances{DistanceLookup.Entries, DistanceTree.Nodes(),
                                 DistanceTree.LeafLimit};
    const RegisterTree lengths{LengthLookup.Entries, LengthTree.Nodes(), LengthTree.LeafLimit};
    std::uint16_t* const copies = CopyLookup;
    std::uint8_t* const window = window_.WindowBuffer;
    unsigned position = window_.WindowPosition;
    std::uint8_t* const out = sink.OutputBuffer;
    unsigned outPos = sink.OutputPos;
    std::uint32_t written = sink.BytesWritten;

    enum class Pending : std::uint8_t { Nothing, Flush, Copy };
    Pending pending = Pending::Nothing;
    unsigned copyDistance = 0;
    unsigned copyLength = 0;
    RunEnd end = RunEnd::Reference;
    BitRun run(context_.source);
    std::uint64_t bits = run.Holds(RunMargin) ? run.Peek() : 0;
    while (run.Holds(RunMargin)) {
        if ((bits & 1U) != 0) {
            unsigned used;
            std::uint8_t literal;
            if constexpr (LiteralCoded) {
                used = 1;
                const int symbol = RegisterSymbol(literals, bits, used);
                if (symbol < 0) break;
                literal = static_cast<std::uint8_t>(symbol);
            } else {
                used = 9;
                literal = static_cast<std::uint8_t>(bits >> 1);
            }
            run.Skip(used);
            bits = bits >> used | run.PeekAhead(PeekBits - used) << (PeekBits - used);
            window[position] = literal;
            position = (position + 1U) & (WindowBytes - 1U);
            out[outPos++] = literal;
            ++written;
            if (outPos == OutputSink::BufferSize) {
                pending = Pending::Flush;
                end = RunEnd::Again;
                break;
            }
        } else {
            const auto low = static_cast<unsigned>(bits >> 1) & ((1U << LowBits) - 1U);
            unsigned used = 1 + LowBits;
            const auto index =
                static_cast<std::uint32_t>(bits >> used) & ((1U << CopyLookupBits) - 1U);
            unsigned both = copies[index];
            if (both == CopyUnknown) [[unlikely]] {
                both = CopyEntry(DistanceLookup, LengthLookup, index);
                copies[index] = static_cast<std::uint16_t>(both);
            }
            int high;
            int length;
            if (both != 0) {
                high = static_cast<int>(both & 0x3FU);
                length = static_cast<int>((both >> 6) & 0x3FU);
                used += both >> 12;
            } else {
                high = RegisterSymbol(distances, bits, used);
                if (high < 0) break;
                length = RegisterSymbol(lengths, bits, used);
                if (length < 0) break;
            }
            if (length == 63) {
                length += static_cast<int>((bits >> used) & 0xFFU);
                used += 8;
            }
            length += static_cast<int>(MinMatch);
            run.Skip(used);
            bits = bits >> used | run.PeekAhead(PeekBits - used) << (PeekBits - used);
            const unsigned distance =
                ((static_cast<unsigned>(high) << LowBits | low) & (WindowBytes - 1U)) + 1U;
            const auto count = static_cast<unsigned>(length);
            // Written whole even past the entry's size; near an end of the
            // window or of the output buffer through WindowCopy.
            if (outPos + count + 8U > OutputSink::BufferSize ||
                !SlidingWindow::CopyClear(window, WindowBytes, position, distance, count,
                                          out + outPos)) {
                pending = Pending::Copy;
                copyDistance = distance;
                copyLength = count;
                end = RunEnd::Again;
                break;
            }
            position += count;
            outPos += count;
            written += count;
        }
        if (static_cast<std::int32_t>(written) >= uncompressedSize) {
            end = RunEnd::Again;
            break;
        }
    }
    window_.WindowPosition = static_cast<std::uint16_t>(position);
    sink.OutputPos = static_cast<std::uint16_t>(outPos);
    sink.BytesWritten = written;
    run.Close();
    if (pending == Pending::Flush) sink.FlushOutput();
    if (pending == Pending::Copy)
        window_.WindowCopy(static_cast<std::uint16_t>(copyDistance),
                           static_cast<std::uint16_t>(copyLength));
    return end;
}

DecodeEnd ExplodeDecoder::Explode() {
    return DecodeUntilEnd([this] { DecodeEntry(); });
}

void ExplodeDecoder::DecodeEntry() {
    auto& source = context_.source;
    auto& sink = context_.sink;
    const LocalHeader& header = context_.reader.header;

    // The descriptions follow each other in this order: literals (only with
    // three trees), lengths, distances.
    if (TreeCount == 3) ReadTree(LiteralTree);
    if (!source.DataEnded) ReadTree(LengthTree);
    if (!source.DataEnded) ReadTree(DistanceTree);
    if (source.DataEnded) return;

    // Every entry starts from a window of zeros.
    window_.ResetWindow();

    if (fast_) {
        if (TreeCount == 3) BuildLookup(LiteralTree, LiteralLookup);
        BuildLookup(LengthTree, LengthLookup);
        BuildLookup(DistanceTree, DistanceLookup);
        std::memset(CopyLookup, 0xFF, sizeof CopyLookup);
    }
    const auto decode = [&](const ShannonFanoTree& tree, const TreeLookup& lookup) {
        return fast_ ? LookUpSymbol(tree, lookup) : DecodeSymbol(tree);
    };

    const bool window8k = window_.WindowSize == 8192;
    const auto lowDistanceBits = static_cast<std::uint8_t>(window8k ? 7 : 6);
    const std::uint16_t distanceMask = window8k ? 0x1FFF : 0x0FFF;
    const auto uncompressedSize = static_cast<std::int32_t>(header.UncompressedSize);

    // A symbol from the lookup over bits already peeked, taking its bits; the
    // long codes and the empty words go on through LookUpSymbol as before.
    const auto fromPeek = [&](const ShannonFanoTree& tree, const TreeLookup& lookup,
                              std::uint32_t bits) __attribute__((always_inline)) {
        const LookupEntry entry = lookup.Entries[bits & ((1U << LookupBits) - 1U)];
        if (entry.What != LookupEntry::Symbol) return LookUpSymbol(tree, lookup);
        source.ReadBits(entry.Length);
        return static_cast<std::uint8_t>(entry.Word);
    };
    // The bits the start of any item can take: the flag, the low distance
    // bits and the longest code the lookups hold.
    const unsigned itemBits = 1U + lowDistanceBits + LookupBits;

    // The items of one variant from bit runs; the reference path below takes
    // each item a run cannot.
    RunEnd (ExplodeDecoder::*decodeRun)(std::int32_t) =
        TreeCount == 3 ? (window8k ? &ExplodeDecoder::DecodeRun<true, true>
                                   : &ExplodeDecoder::DecodeRun<true, false>)
                       : (window8k ? &ExplodeDecoder::DecodeRun<false, true>
                                   : &ExplodeDecoder::DecodeRun<false, false>);

    // There is no end marker: the size is checked after whole items only. An
    // empty entry decodes no item at all, so that it comes out empty.
    while (static_cast<std::int32_t>(sink.BytesWritten) < uncompressedSize) {
        if (fast_ && (this->*decodeRun)(uncompressedSize) == RunEnd::Again) continue;
        // While the coming bits are known to hold the start of any item, its
        // flag is taken with the bits that follow it in one request, and its
        // codes are looked up in the bits peeked once where they hold them;
        // every request lies within the data and nothing is written before the
        // item ends, so the same bits are taken at the same moments as with
        // one request at a time.
        if (fast_) {
            unsigned available = 0;
            const std::uint32_t ahead = source.PeekBits(available);
            if (available >= itemBits) {
                if ((ahead & 1U) != 0) {
                    std::uint8_t literal;
                    if (TreeCount == 3) {
                        const LookupEntry entry =
                            LiteralLookup.Entries[(ahead >> 1) & ((1U << LookupBits) - 1U)];
                        if (entry.What == LookupEntry::Symbol) {
                            source.ReadBits(static_cast<std::uint8_t>(1U + entry.Length));
                            literal = static_cast<std::uint8_t>(entry.Word);
                        } else {
                            source.ReadBits(1);
                            literal = LookUpSymbol(LiteralTree, LiteralLookup);
                            if (source.DataEnded) return;
                        }
                    } else {
                        source.ReadBits(9);
                        literal = static_cast<std::uint8_t>((ahead >> 1) & 0xFFU);
                    }
                    window_.WindowPut(literal);
                    continue;
                }
                const unsigned lead = 1U + lowDistanceBits;
                const auto low =
                    static_cast<std::uint16_t>((ahead >> 1) & ((1U << lowDistanceBits) - 1U));
                const std::uint32_t rest = ahead >> lead;
                const LookupEntry first = DistanceLookup.Entries[rest & ((1U << LookupBits) - 1U)];
                std::uint16_t high;
                std::int32_t length;
                if (first.What == LookupEntry::Symbol) {
                    // One request for flag, low bits and code while it stays
                    // within the reader's 16-bit requests.
                    if (lead + first.Length <= 16U) {
                        source.ReadBits(static_cast<std::uint8_t>(lead + first.Length));
                    } else {
                        source.ReadBits(static_cast<std::uint8_t>(lead));
                        source.ReadBits(first.Length);
                    }
                    high = first.Word;
                    length = available - lead - first.Length >= LookupBits
                                 ? fromPeek(LengthTree, LengthLookup, rest >> first.Length)
                                 : LookUpSymbol(LengthTree, LengthLookup);
                } else {
                    source.ReadBits(static_cast<std::uint8_t>(lead));
                    high = LookUpSymbol(DistanceTree, DistanceLookup);
                    length = LookUpSymbol(LengthTree, LengthLookup);
                }
                const auto distance =
                    static_cast<std::uint16_t>(((high << lowDistanceBits) | low) & distanceMask);
                if (length == 63) length += source.ReadBits(8);
                if (source.DataEnded) return;
                length += MinMatchLength;
                window_.WindowCopy(static_cast<std::uint16_t>(distance + 1U),
                                   static_cast<std::uint16_t>(length));
                continue;
            }
        }
        // A flag bit leads each item: 1 a literal, 0 a copy. The end of the
        // data ends the entry at the first request it cuts, and the item it
        // cut is not written.
        const std::int16_t flag = source.ReadBits(1);
        if (flag < 0) return;
        if (flag != 0) {
            // A literal is coded in its own tree, or with two trees is 8 raw bits.
            std::uint8_t literal = TreeCount == 3
                                       ? decode(LiteralTree, LiteralLookup)
                                       : static_cast<std::uint8_t>(source.ReadBits(8) & 0xFF);
            if (source.DataEnded) return;
            window_.WindowPut(literal);
        } else {
            // A copy: the raw low distance bits, the code of the upper six
            // distance bits, the length code, and an extra length byte after
            // the length code 63.
            const auto low = static_cast<std::uint16_t>(source.ReadBits(lowDistanceBits));
            const std::uint16_t high = decode(DistanceTree, DistanceLookup);
            const auto distance =
                static_cast<std::uint16_t>(((high << lowDistanceBits) | low) & distanceMask);
            std::int32_t length = decode(LengthTree, LengthLookup);
            if (length == 63) length += source.ReadBits(8);
            if (source.DataEnded) return;
            length += MinMatchLength;
            // The copy may overlap its own output, and is written whole even
            // past the entry's size.
            window_.WindowCopy(static_cast<std::uint16_t>(distance + 1U),
                               static_cast<std::uint16_t>(length));
        }
    }
}

}  // namespace pelvoro
