#include "methods/explode.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace pelvoro {

namespace {

constexpr std::uint16_t FlagWindow8k = 0x0002;
constexpr std::uint16_t FlagLiteralTree = 0x0004;

}  // namespace

bool ExplodeDecoder::AllocateExplode() {
    auto& allocator = context_.system.allocator;
    const std::uint16_t flags = context_.reader.header.GeneralFlags;

    // Flag bit 1 chooses the 8192-byte window, bit 2 a tree of its own for the
    // literals; with that tree the shortest copy is 3 bytes instead of 2.
    window_.SetWindowSize((flags & FlagWindow8k) != 0 ? 8192 : 4096);
    treeCount_ = (flags & FlagLiteralTree) != 0 ? 3 : 2;

    // Every request is made even after one has failed, so that the failure
    // path below releases exactly what was obtained.
    bool obtainedAll = DistanceTree.PrepareTree(allocator, SmallTreeBytes);
    obtainedAll = LengthTree.PrepareTree(allocator, SmallTreeBytes) && obtainedAll;
    if (treeCount_ == 3)
        obtainedAll = LiteralTree.PrepareTree(allocator, LiteralTreeBytes) && obtainedAll;
    if (window_.AllocateWindow(allocator) != platform::status::Ok) obtainedAll = false;
    codeTable_ = platform::OwnedBlock(allocator);
    if (codeTable_.Allocate(CodeTableBytes) != platform::status::Ok) obtainedAll = false;

    if (!obtainedAll) FreeExplode();
    return obtainedAll;
}

void ExplodeDecoder::FreeExplode() {
    codeTable_.Release();
    window_.FreeWindow();
    LiteralTree.FreeTree();
    DistanceTree.FreeTree();
    LengthTree.FreeTree();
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
    if (treeCount_ == 3) ReadTree(LiteralTree);
    if (!source.DataEnded()) ReadTree(LengthTree);
    if (!source.DataEnded()) ReadTree(DistanceTree);
    if (source.DataEnded()) return;

    // Every entry starts from a window of zeros.
    window_.ResetWindow();

    // The items of one variant from bit runs; the reference step takes each
    // item the fast loop cannot.
    const bool window8k = window_.WindowSize() == 8192;
    // The loop with the wide lookups only where a tree has one: the narrow
    // lookup's size is a constant of the other.
    const bool wide =
        (treeCount_ == 3 && LiteralTree.Wide()) || LengthTree.Wide() || DistanceTree.Wide();
    using Loop = FastEnd (ExplodeDecoder::*)(std::int32_t);
    static constexpr Loop loops[2][2][2] = {{{&ExplodeDecoder::DecodeFast<false, false, false>,
                                              &ExplodeDecoder::DecodeFast<false, false, true>},
                                             {&ExplodeDecoder::DecodeFast<false, true, false>,
                                              &ExplodeDecoder::DecodeFast<false, true, true>}},
                                            {{&ExplodeDecoder::DecodeFast<true, false, false>,
                                              &ExplodeDecoder::DecodeFast<true, false, true>},
                                             {&ExplodeDecoder::DecodeFast<true, true, false>,
                                              &ExplodeDecoder::DecodeFast<true, true, true>}}};
    const Loop decodeFast = loops[treeCount_ == 3][window8k][wide];

    // There is no end marker: the size is checked after whole items only. An
    // empty entry decodes no item at all, so that it comes out empty.
    const auto uncompressedSize = static_cast<std::int32_t>(header.UncompressedSize);
    while (static_cast<std::int32_t>(sink.Written()) < uncompressedSize) {
        if (fast_ && (this->*decodeFast)(uncompressedSize) == FastEnd::Again) continue;
        if (!DecodeReference()) return;
    }
}

// One item, each of its fields read on its own. False when the end of the
// data cut it: the item it cut is not written, and nothing more is decoded.
bool ExplodeDecoder::DecodeReference() {
    auto& source = context_.source;
    const bool window8k = window_.WindowSize() == 8192;
    const auto lowDistanceBits = static_cast<std::uint8_t>(window8k ? 7 : 6);
    const std::uint16_t distanceMask = window8k ? 0x1FFF : 0x0FFF;

    // A flag bit leads each item: 1 a literal, 0 a copy.
    const std::int16_t flag = source.ReadBits(1);
    if (flag < 0) return false;
    if (flag != 0) {
        // A literal is coded in its own tree, or with two trees is 8 raw bits.
        const std::uint8_t literal = treeCount_ == 3
                                         ? Symbol(LiteralTree)
                                         : static_cast<std::uint8_t>(source.ReadBits(8) & 0xFF);
        if (source.DataEnded()) return false;
        window_.WindowPut(literal);
        return true;
    }
    // A copy: the raw low distance bits, the code of the upper six distance
    // bits, the length code, and an extra length byte after the length code 63.
    const auto low = static_cast<std::uint16_t>(source.ReadBits(lowDistanceBits));
    const std::uint16_t high = Symbol(DistanceTree);
    const auto distance =
        static_cast<std::uint16_t>(((high << lowDistanceBits) | low) & distanceMask);
    std::int32_t length = Symbol(LengthTree);
    if (length == 63) length += source.ReadBits(8);
    if (source.DataEnded()) return false;
    length += treeCount_;
    // The copy may overlap its own output, and is written whole even past the
    // entry's size.
    window_.WindowCopy(static_cast<std::uint16_t>(distance + 1U),
                       static_cast<std::uint16_t>(length));
    return true;
}

}  // namespace pelvoro
