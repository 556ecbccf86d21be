// The fast loop of Explode: items decoded from one bit run through the
// trees' lookups, straight into the sink's buffer and the window. Whatever
// it cannot take (the last bits of the data, a code the lookup leaves to the
// walk, a copy across the end of the output buffer) it leaves to the
// reference step in explode.cpp, which then reports any fault.
#include <algorithm>
#include <cassert>

#include "methods/explode.h"

namespace pelvoro {

// Items decoded from one bit run, through a register: no request of the
// reference path can show a display, refill or pass the budget within a run,
// and the run charges on close what those requests would have taken, so the
// same bits are taken at the same moments. The run is closed before anything
// that can be observed (an output flush, a copy through WindowCopy) and before
// the reference path takes an item. The bytes go straight into the sink's
// buffer, lent as an OutputRun, and into the window, whose position follows
// the offset in that buffer while the run lasts.
template <bool LiteralCoded, bool Window8k, bool Wide>
ExplodeDecoder::FastEnd ExplodeDecoder::DecodeFast(std::int32_t uncompressedSize) {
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
    // reference step, so the run goes up to within an item of its end.
    constexpr unsigned PeekBits = 57;
    // Flag, low distance bits, two codes and the extra length byte.
    constexpr unsigned LongestItem = 1 + LowBits + 2 * LongestCode + 8;
    static_assert(LongestItem <= PeekBits, "an item must fit the register");

    auto& sink = context_.sink;
    const ShannonFanoTree& literals = LiteralTree;
    const ShannonFanoTree& distances = DistanceTree;
    const ShannonFanoTree& lengths = LengthTree;
    const ShannonFanoTree::FirstLookup literalFirst = literals.First();
    const ShannonFanoTree::FirstLookup distanceFirst = distances.First();
    const ShannonFanoTree::FirstLookup lengthFirst = lengths.First();
    std::uint8_t* const window = window_.WindowBuffer();
    assert(window_.WindowSize() == WindowBytes && window_.WindowPosition() < WindowBytes);
    // The loop starts short of the entry's size: where in the output the size is
    // reached (or a place beyond the buffer's end), and where a literal ends
    // the loop, one way or the other. The sink's buffer is never full here (a
    // full one is written out at once), so there is room for a byte.
    const std::int32_t remaining = uncompressedSize - static_cast<std::int32_t>(sink.Written());
    assert(remaining > 0);
    OutputRun output = sink.OpenRun();
    // The loop ends where the sink's buffer ends: it counts by the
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
    const unsigned windowFromAt = window_.WindowPosition() - at;
    const auto windowAt = [&](unsigned offset) {
        return (offset + windowFromAt) & (WindowBytes - 1U);
    };

    bool pendingCopy = false;
    unsigned copyDistance = 0;
    unsigned copyLength = 0;
    FastEnd end = FastEnd::Reference;
    BitRun run(context_.source);
    // A run that holds no bits decodes its first item from zeros and leaves
    // it to the reference step.
    std::uint64_t bits = run.Holds(0) ? run.Peek() : 0;
    // How many low bits of the register are the stream's (for the asserts).
    [[maybe_unused]] unsigned valid = run.Holds(0) ? PeekBits : 0;
    // Takes an item's bits and tops the register up; false, with nothing
    // taken, when the run does not hold them all. While the run holds a
    // whole register more, it holds the item too: one test for both. The
    // caller gives rest, PeekBits - used, worked out from the code lengths
    // beside used rather than after it: the shift of the new bits into the
    // register is the step from one item's lookup to the next one's.
    const auto take = [&](unsigned used, unsigned rest) __attribute__((always_inline)) {
        assert(used <= LongestItem && rest == PeekBits - used);
        if (run.Holds(PeekBits)) [[likely]] {
            // The new bits are read from where the register's end was, a
            // place known before the item is decoded.
            const std::uint64_t ahead = run.PeekAhead(PeekBits);
            run.Skip(used);
            bits = bits >> used | ahead << rest;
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
                const LookupEntry& entry =
                    literals.template EntryAfterFlag<Wide>(literalFirst, bits);
                unsigned rest;
                if (entry.What == LookupEntry::Symbol) [[likely]] {
                    literal = static_cast<std::uint8_t>(entry.Word);
                    used = 1U + entry.Length;
                    rest = (PeekBits - 1U) - entry.Length;
                } else {
                    used = 1;
                    const int symbol =
                        literals.template SymbolInRegister<Wide>(literalFirst, bits, used);
                    if (symbol < 0) break;
                    literal = static_cast<std::uint8_t>(symbol);
                    rest = PeekBits - used;
                }
                // (A second literal looked up at once after this one, as with
                // raw literals below, lengthens every step by a dependent
                // load: slower on data of long literal codes.)
                if (!take(used, rest)) break;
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
                if (!take(used, PeekBits - used)) break;
                window[windowAt(at)] = literal;
                window[windowAt(at + pair)] = second;
                out[at] = literal;
                out[at + pair] = second;
                at += 1U + pair;
            }
            // A full buffer is written out when the run closes.
            if (at >= literalStop) {
                end = FastEnd::Again;
                break;
            }
        } else {
            const auto low = static_cast<unsigned>(bits >> 1) & ((1U << LowBits) - 1U);
            unsigned used = 1 + LowBits;
            unsigned rest = PeekBits - used;
            // Each code through its own tree's lookup: a lookup of both codes
            // together saved one load but cost its filling (up front, or an
            // unpredictable test at first use) and 8 KB more of the cache.
            // The length code is found from the bits past the low distance
            // bits, shifted by the distance code's length alone.
            const std::uint64_t afterLow = bits >> (1 + LowBits);
            const LookupEntry& distanceEntry =
                distances.template EntryAt<Wide>(distanceFirst, afterLow, 0);
            int high;
            int length;
            if (distanceEntry.What == LookupEntry::Symbol) [[likely]] {
                high = distanceEntry.Word;
                const LookupEntry& lengthEntry =
                    lengths.template EntryAt<Wide>(lengthFirst, afterLow, distanceEntry.Length);
                if (lengthEntry.What == LookupEntry::Symbol) [[likely]] {
                    length = lengthEntry.Word;
                    used += distanceEntry.Length + lengthEntry.Length;
                    rest = rest - distanceEntry.Length - lengthEntry.Length;
                } else {
                    used += distanceEntry.Length;
                    length = lengths.template SymbolInRegister<Wide>(lengthFirst, bits, used);
                    if (length < 0) break;
                    rest = PeekBits - used;
                }
            } else {
                high = distances.template SymbolInRegister<Wide>(distanceFirst, bits, used);
                if (high < 0) break;
                length = lengths.template SymbolInRegister<Wide>(lengthFirst, bits, used);
                if (length < 0) break;
                rest = PeekBits - used;
            }
            if (length == 63) {
                length += static_cast<int>((bits >> used) & 0xFFU);
                used += 8;
                rest -= 8;
            }
            length += static_cast<int>(MinMatch);
            if (!take(used, rest)) break;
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
                end = FastEnd::Again;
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
                end = FastEnd::Again;
                break;
            }
        }
    }
    window_.SetWindowPosition(static_cast<std::uint16_t>(windowAt(at)));
    run.Close();
    output.next = out + at;
    sink.CloseRun(output);
    if (pendingCopy)
        window_.WindowCopy(static_cast<std::uint16_t>(copyDistance),
                           static_cast<std::uint16_t>(copyLength));
    return end;
}

template ExplodeDecoder::FastEnd ExplodeDecoder::DecodeFast<false, false, false>(std::int32_t);
template ExplodeDecoder::FastEnd ExplodeDecoder::DecodeFast<false, false, true>(std::int32_t);
template ExplodeDecoder::FastEnd ExplodeDecoder::DecodeFast<false, true, false>(std::int32_t);
template ExplodeDecoder::FastEnd ExplodeDecoder::DecodeFast<false, true, true>(std::int32_t);
template ExplodeDecoder::FastEnd ExplodeDecoder::DecodeFast<true, false, false>(std::int32_t);
template ExplodeDecoder::FastEnd ExplodeDecoder::DecodeFast<true, false, true>(std::int32_t);
template ExplodeDecoder::FastEnd ExplodeDecoder::DecodeFast<true, true, false>(std::int32_t);
template ExplodeDecoder::FastEnd ExplodeDecoder::DecodeFast<true, true, true>(std::int32_t);

}  // namespace pelvoro
