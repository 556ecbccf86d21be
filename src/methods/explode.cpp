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
    window_.WindowSize = (flags & FlagWindow8k) != 0 ? 8192 : 4096;
    TreeCount = (flags & FlagLiteralTree) != 0 ? 3 : 2;
    MinMatchLength = TreeCount;

    // Every request is made even after one has failed, so that the failure
    // path below releases exactly what was obtained.
    bool obtainedAll = DistanceTree.PrepareTree(allocator, SmallTreeBytes);
    obtainedAll = LengthTree.PrepareTree(allocator, SmallTreeBytes) && obtainedAll;
    if (TreeCount == 3)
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

// Items decoded from one bit run, through a register: no request of the
// reference path can show a display, refill or pass the budget within a run,
// and the run charges on close what those requests would have taken, so the
// same bits are taken at the same moments. The run is closed before anything
// that can be observed (an output flush, a copy through WindowCopy) and before
// the reference path takes an item. The bytes go straight into the sink's
// buffer, lent as an OutputRun, and into the window, whose position follows
// the offset in that buffer while the run lasts.
template <bool LiteralCoded, bool Window8k>
ExplodeDecoder::RunEnd ExplodeDecoder::DecodeRun(std::int32_t uncompressedSize) {
    constexpr unsigned LowBits = Window8k ? 7 : 6;
    constexpr unsigned WindowBytes = Window8k ? 8192 : 4096;
    constexpr unsigned MinMatch = LiteralCoded ? 3 : 2;
    // The register holds the stream's next bits, the next one in bit 0, and
    // zeros above them. After each item it is topped up from the run, from a
    // place that does not depend on the item's length (so the load can start
    // before the item is decoded), as long as the run holds PeekBits more
    // bits; every bit it then holds is the stream's bit at its place or zero,
    // so shifting more bits in with OR keeps it true. Near the run's end it is
    // no longer topped up: it then holds every bit up to that end and beyond.
    // An item is decoded from the register first and taken only when the run
    // holds all its bits; one that would reach past the end is left to the
    // reference code, so the run goes up to within an item of its end.
    constexpr unsigned PeekBits = 57;
    // Flag, low distance bits, two codes and the extra length byte.
    constexpr unsigned LongestItem = 1 + LowBits + 2 * LongestCode + 8;
    static_assert(LongestItem <= PeekBits, "an item must fit the register");

    auto& sink = context_.sink;
    const ShannonFanoTree& literals = LiteralTree;
    const ShannonFanoTree& distances = DistanceTree;
    const ShannonFanoTree& lengths = LengthTree;
    std::uint8_t* const window = window_.WindowBuffer;
    assert(window_.WindowSize == WindowBytes && window_.WindowPosition < WindowBytes);
    // A run starts short of the entry's size: where in the output the size is
    // reached (or a place beyond the buffer's end), and where a literal ends
    // the run, one way or the other. The sink's buffer is never full here (a
    // full one is written out at once), so there is room for a byte.
    const std::int32_t remaining = uncompressedSize - static_cast<std::int32_t>(sink.Written());
    assert(remaining > 0);
    OutputRun output = sink.OpenRun();
    // The run ends where the sink's buffer ends: the loop counts by the
    // offset in that buffer, so that its bounds are constants.
    constexpr unsigned BufferBytes = OutputSink::BufferSize;
    std::uint8_t* const out = output.end - BufferBytes;
    auto at = static_cast<unsigned>(BufferBytes - output.Room());
    assert(at < BufferBytes);
    const unsigned sizeAt =
        at + static_cast<unsigned>(std::min<std::int32_t>(remaining, BufferBytes));
    const unsigned literalStop = std::min(sizeAt, BufferBytes);
    // The window's position moves with the offset in the buffer: one count
    // for both.
    const unsigned windowFromAt = window_.WindowPosition - at;
    const auto windowAt = [&](unsigned offset) {
        return (offset + windowFromAt) & (WindowBytes - 1U);
    };

    bool pendingCopy = false;
    unsigned copyDistance = 0;
    unsigned copyLength = 0;
    RunEnd end = RunEnd::Reference;
    BitRun run(context_.source);
    // A run that holds no bits decodes its first item from zeros and leaves
    // it to the reference code.
    std::uint64_t bits = run.Holds(0) ? run.Peek() : 0;
    // How many low bits of the register are the stream's (for the asserts).
    [[maybe_unused]] unsigned valid = run.Holds(0) ? PeekBits : 0;
    // Takes an item's bits and tops the register up; false, with nothing
    // taken, when the run does not hold them all. While the run holds a
    // whole register more, it holds the item too: one test for both.
    const auto take = [&](unsigned used) __attribute__((always_inline)) {
        assert(used <= LongestItem);
        if (run.Holds(PeekBits)) [[likely]] {
            run.Skip(used);
            bits = bits >> used | run.PeekAhead(PeekBits - used) << (PeekBits - used);
            valid = PeekBits;
            return true;
        }
        if (!run.Holds(used)) return false;
        assert(used <= valid);
        run.Skip(used);
        bits >>= used;
        valid -= used;
        return true;
    };
    for (;;) {
        // Each item starts with the stream's next bits in the register, and
        // with room for one more byte in the window and the output buffer.
        assert(valid == 0 || ((bits ^ run.Peek()) & ((std::uint64_t{1} << valid) - 1U)) == 0);
        assert(at < BufferBytes);
        if ((bits & 1U) != 0) {
            unsigned used;
            std::uint8_t literal;
            if constexpr (LiteralCoded) {
                used = 1;
                const int symbol = literals.SymbolInRegister(bits, used);
                if (symbol < 0) break;
                literal = static_cast<std::uint8_t>(symbol);
                // (A second literal looked up at once after this one, as with
                // raw literals below, lengthens every step by a dependent
                // load: slower on data of long literal codes.)
                if (!take(used)) break;
                window[windowAt(at)] = literal;
                out[at++] = literal;
            } else {
                used = 9;
                literal = static_cast<std::uint8_t>(bits >> 1);
                // A literal that follows at once is taken in the same step,
                // unless the first one ends the run, so that the flag between
                // them costs no branch: the second byte is stored where the
                // first went when there is none.
                const unsigned pair = static_cast<unsigned>((bits >> 9) & 1U) &
                                      static_cast<unsigned>(at + 1U < literalStop);
                const auto second = static_cast<std::uint8_t>(pair != 0 ? bits >> 10 : bits >> 1);
                used += 9 * pair;
                if (!take(used)) break;
                window[windowAt(at)] = literal;
                window[windowAt(at + pair)] = second;
                out[at] = literal;
                out[at + pair] = second;
                at += 1U + pair;
            }
            // A full buffer is written out when the run closes.
            if (at >= literalStop) {
                end = RunEnd::Again;
                break;
            }
        } else {
            const auto low = static_cast<unsigned>(bits >> 1) & ((1U << LowBits) - 1U);
            unsigned used = 1 + LowBits;
            // Each code through its own tree's lookup: a lookup of both codes
            // together saved one load but cost its filling (up front, or an
            // unpredictable test at first use) and 8 KB more of the cache.
            const int high = distances.SymbolInRegister(bits, used);
            if (high < 0) break;
            int length = lengths.SymbolInRegister(bits, used);
            if (length < 0) break;
            if (length == 63) {
                length += static_cast<int>((bits >> used) & 0xFFU);
                used += 8;
            }
            length += static_cast<int>(MinMatch);
            if (!take(used)) break;
            const unsigned distance =
                ((static_cast<unsigned>(high) << LowBits | low) & (WindowBytes - 1U)) + 1U;
            const auto count = static_cast<unsigned>(length);
            // Written whole even past the entry's size; near the end of the
            // output buffer through WindowCopy, after the run. CopyClear
            // writes up to CopySlack - 1 bytes past the copy into the output
            // buffer.
            if (at + count + SlidingWindow::CopySlack > BufferBytes) {
                pendingCopy = true;
                copyDistance = distance;
                copyLength = count;
                end = RunEnd::Again;
                break;
            }
            const unsigned position = windowAt(at);
            if (!SlidingWindow::CopyClear(window, WindowBytes, position, distance, count, out + at))
                [[unlikely]] {
                // Near the window's end: byte by byte, each stored before the
                // next is read, as WindowCopy copies. The buffer has room for
                // the whole copy, so no flush falls inside it.
                for (unsigned i = 0; i < count; ++i) {
                    const std::uint8_t b = window[(position - distance + i) & (WindowBytes - 1U)];
                    window[(position + i) & (WindowBytes - 1U)] = b;
                    out[at + i] = b;
                }
            }
            at += count;
            if (at >= sizeAt) {
                end = RunEnd::Again;
                break;
            }
        }
    }
    window_.WindowPosition = static_cast<std::uint16_t>(windowAt(at));
    run.Close();
    output.next = out + at;
    sink.CloseRun(output);
    if (pendingCopy)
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
    if (!source.DataEnded()) ReadTree(LengthTree);
    if (!source.DataEnded()) ReadTree(DistanceTree);
    if (source.DataEnded()) return;

    // Every entry starts from a window of zeros.
    window_.ResetWindow();

    if (fast_) {
        if (TreeCount == 3) LiteralTree.BuildLookup();
        LengthTree.BuildLookup();
        DistanceTree.BuildLookup();
    }

    // The items of one variant from bit runs; the reference code takes each
    // item a run cannot.
    const bool window8k = window_.WindowSize == 8192;
    RunEnd (ExplodeDecoder::*decodeRun)(std::int32_t) =
        TreeCount == 3 ? (window8k ? &ExplodeDecoder::DecodeRun<true, true>
                                   : &ExplodeDecoder::DecodeRun<true, false>)
                       : (window8k ? &ExplodeDecoder::DecodeRun<false, true>
                                   : &ExplodeDecoder::DecodeRun<false, false>);

    // There is no end marker: the size is checked after whole items only. An
    // empty entry decodes no item at all, so that it comes out empty.
    const auto uncompressedSize = static_cast<std::int32_t>(header.UncompressedSize);
    while (static_cast<std::int32_t>(sink.Written()) < uncompressedSize) {
        if (fast_ && (this->*decodeRun)(uncompressedSize) == RunEnd::Again) continue;
        if (!DecodeItem()) return;
    }
}

// One item, each of its fields read on its own. False when the end of the
// data cut it: the item it cut is not written, and nothing more is decoded.
bool ExplodeDecoder::DecodeItem() {
    auto& source = context_.source;
    const bool window8k = window_.WindowSize == 8192;
    const auto lowDistanceBits = static_cast<std::uint8_t>(window8k ? 7 : 6);
    const std::uint16_t distanceMask = window8k ? 0x1FFF : 0x0FFF;

    // A flag bit leads each item: 1 a literal, 0 a copy.
    const std::int16_t flag = source.ReadBits(1);
    if (flag < 0) return false;
    if (flag != 0) {
        // A literal is coded in its own tree, or with two trees is 8 raw bits.
        const std::uint8_t literal = TreeCount == 3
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
    length += MinMatchLength;
    // The copy may overlap its own output, and is written whole even past the
    // entry's size.
    window_.WindowCopy(static_cast<std::uint16_t>(distance + 1U),
                       static_cast<std::uint16_t>(length));
    return true;
}

}  // namespace pelvoro
