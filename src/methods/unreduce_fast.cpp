// UnReduce's fast loop: the follower sets turned into tables that give the
// next coded byte and how it was read without a branch, items taken from bit
// runs, and the output kept in a straight history so that copies need no
// wrap. It writes the same bytes at the same moments and takes the same bits
// as the reference (unreduce.cpp), whose reads and expander it hands the items
// near a display, a refill or the end of the data.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "methods/unreduce.h"
#include "streams/compressed_source.h"

namespace pelvoro {

namespace {

// The fast loop's code for a coded byte: how the byte after it is read, and
// the coded byte itself, placed to be the start of its row of follower codes
// (rows of 1 << RowShift codes, RowShift 5 or 6):
//
//   15    RowShift+8   RowShift     4         1      0
//  +---------+----------------+------+---------+--------+
//  |    0    |   coded byte   |  0   |  index  |   no   |
//  |         |                |      | bits + 1|  flag  |
//  +---------+----------------+------+---------+--------+
//
// "no flag" is set when the byte's row has no followers, so the next byte is
// a plain 8 bits; "index bits + 1" (bits 1 to 3) is what a flag and an index
// into the row take, 2 to 7.
template <unsigned RowShift>
constexpr std::uint16_t PackCode(unsigned coded, unsigned indexBits, bool noFlag) {
    return static_cast<std::uint16_t>(coded << RowShift | (1U + indexBits) << 1 |
                                      (noFlag ? 1U : 0U));
}
constexpr unsigned CodeNoFlag(unsigned code) {
    return code & 1U;
}
constexpr unsigned CodeFollowerBits(unsigned code) {
    return (code >> 1) & 7U;
}
template <unsigned RowShift>
constexpr unsigned CodeRowStart(unsigned code) {
    return code & (0xFFU << RowShift);
}
template <unsigned RowShift>
constexpr std::uint8_t CodeByte(unsigned code) {
    return static_cast<std::uint8_t>(code >> RowShift);
}

}  // namespace

template <unsigned RowShift>
void UnReduceDecoder::PrepareFastCodes() {
    constexpr unsigned RowSize = 1U << RowShift;
    for (unsigned b = 0; b < 256; ++b) {
        const std::uint8_t count = followerTable_.get()[b * FollowerRowSize];
        plainCodes_[b] = PackCode<RowShift>(b, BitsForCount(count), count == 0);
    }
    for (unsigned previous = 0; previous < 256; ++previous) {
        const std::uint8_t* row = followerTable_.get() + previous * FollowerRowSize;
        // A row without followers is never indexed.
        if (row[0] == 0) continue;
        // Every value of the row's size, of which the index width keeps the
        // low bits: the look-up needs no mask. An index past the row's 32
        // slots yields 0, as the reference has it.
        const unsigned mask = (1U << BitsForCount(row[0])) - 1U;
        std::uint16_t* slots = followerCodes_ + previous * RowSize;
        for (unsigned bits = 0; bits < RowSize; ++bits) {
            const unsigned index = bits & mask;
            slots[bits] = plainCodes_[index < FollowerSlots ? row[2 + index] : 0];
        }
    }
}

namespace {

// A copy inside the straight history: forward, so that a distance shorter
// than the length repeats the last bytes. In blocks that may store up to 15
// bytes past the end, which nothing has read yet and later output
// overwrites.
[[gnu::always_inline]] inline void CopyBack(std::uint8_t* to, unsigned distance, unsigned length) {
    assert(distance >= 1U && length >= 1U);
    const std::uint8_t* from = to - distance;
    if (distance >= 16) {
        // No block reads a byte that it stores itself.
        unsigned i = 0;
        do {
            std::memcpy(to + i, from + i, 16);
            i += 16;
        } while (i < length);
    } else if (distance >= 8) {
        unsigned i = 0;
        do {
            std::memcpy(to + i, from + i, 8);
            i += 8;
        } while (i < length);
    } else {
        // The copy repeats the last distance bytes, so once step - distance
        // bytes are there, each byte equals the one step bytes before it, a
        // whole block of 8 back.
        const unsigned step = RepeatPeriod[distance];
        const unsigned head = std::min(length, step - distance);
        for (unsigned i = 0; i < head; ++i) to[i] = from[i];
        for (unsigned i = head; i < length; i += 8) std::memcpy(to + i, to + i - step, 8);
    }
}

}  // namespace

void UnReduceDecoder::DecodeFast() {
    // Rows of 32 follower codes take half the cache of rows of 64; only a
    // count above 32 needs the sixth index bit.
    for (unsigned b = 0; b < 256; ++b) {
        if (followerTable_.get()[b * FollowerRowSize] > FollowerSlots) {
            DecodeFastWith<6>();
            return;
        }
    }
    DecodeFastWith<5>();
}

template <unsigned RowShift>
void UnReduceDecoder::DecodeFastWith() {
    constexpr unsigned RowSize = 1U << RowShift;
    auto& source = context_.source;
    auto& sink = context_.sink;
    const std::uint32_t size = context_.reader.header.UncompressedSize;
    PrepareFastCodes<RowShift>();
    const std::uint16_t* const plainCodes = plainCodes_;
    const std::uint16_t* const followerCodes = followerCodes_;
    const unsigned lengthMask = lengthMask_;
    const unsigned distanceShift = 8U - factor_;
    std::uint8_t previous = 0;

    // The history starts as the window stands, the oldest byte first (the
    // one at the position) and the newest last.
    std::uint8_t* const history = history_;
    const unsigned windowMask = ReduceWindowSize - 1U;
    const unsigned startPosition = window_.WindowPosition() & windowMask;
    std::memcpy(history, window_.WindowBuffer() + startPosition, ReduceWindowSize - startPosition);
    std::memcpy(history + ReduceWindowSize - startPosition, window_.WindowBuffer(), startPosition);
    std::uint32_t end = ReduceWindowSize;  // the next history byte to write
    std::uint32_t sent = end;              // the first one not yet in the sink
    const std::uint32_t writtenBefore = sink.Written();
    // Output goes to the sink in stretches; every fetch that may show a
    // display or refill the input comes after the stretch before it, as
    // it does when every byte is put on its own.
    const auto send = [&] {
        if (end == sent) return;
        // The fast loop's stretches fit the buffer's room; one item of the
        // careful step may fill the buffer and go on after its write.
        OutputRun out = sink.OpenRun();
        std::size_t count = end - sent;
        const std::uint8_t* from = history + sent;
        while (count >= out.Room()) {
            const std::size_t room = out.Room();
            std::memcpy(out.next, from, room);
            out.next = out.end;
            from += room;
            count -= room;
            if (count == 0) break;
            sink.FlushRun(out);
        }
        std::memcpy(out.next, from, count);
        out.next += count;
        sink.CloseRun(out);
        sent = end;
    };

    // The code of the previous coded byte and the coming bits, the next one
    // in bit 0, give the next coded byte and its code: the same choice as the
    // reference makes, without branches. A row without flag bit always has
    // a plain byte.
    unsigned code = 0;
    const auto decode = [&](std::uint64_t & bits, unsigned& taken) __attribute__((always_inline)) {
        const auto low = static_cast<unsigned>(bits);
        const unsigned noFlag = CodeNoFlag(code);
        const unsigned test = low | code;  // odd for a plain byte: code's bit 0 is "no flag"
        unsigned next = plainCodes[low & 0xFFU];
        const unsigned afterFlag = plainCodes[(low >> 1) & 0xFFU];
        // The coded byte times the row size is the start of its row.
        const unsigned followerCode =
            followerCodes[CodeRowStart<RowShift>(code) + ((low >> 1) & (RowSize - 1U))];
        const unsigned followerUsed = CodeFollowerBits(code);
        // A code's row lies within the follower codes, and what it takes is
        // a flag and an index of up to the row's width.
        assert(CodeRowStart<RowShift>(code) + RowSize <= 256U * RowSize);
        assert(followerUsed >= 2U && followerUsed <= 1U + RowShift);
        unsigned used = 9U - noFlag;
        // Each choice is as likely one way as the other: a branch would be
        // mispredicted half the time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(PELVORO_PORTABLE)
        __asm__(
            "test $1, %k[code]\n\tcmovz %k[afterFlag], %k[next]\n\t"
            "test $1, %k[test]\n\tcmovz %k[followerCode], %k[next]\n\t"
            "cmovz %k[followerUsed], %k[used]"
            : [next] "+&r"(next), [used] "+&r"(used)
            : [code] "r"(code), [test] "r"(test), [afterFlag] "r"(afterFlag),
              [followerCode] "r"(followerCode), [followerUsed] "r"(followerUsed)
            : "cc");
#else
        unsigned keep = 0U - noFlag;
        __asm__("" : "+r"(keep));
        next = (next & keep) | (afterFlag & ~keep);
        unsigned plain = 0U - (test & 1U);
        __asm__("" : "+r"(plain));
        next = (next & plain) | (followerCode & ~plain);
        used = (used & plain) | (followerUsed & ~plain);
#endif
        code = next;
        bits >>= used;
        taken += used;
        return CodeByte<RowShift>(code);
    };

    // The most bits one item takes: a marker, V, an extra length and the
    // distance, each a flag and 8 bits. One look at the coming bits holds at
    // least 57.
    constexpr unsigned ItemBits = 4 * 9;
    constexpr unsigned LookBits = 57;
    // The careful step puts its bytes into the history, as the fast loop does.
    struct HistoryOutput {
        std::uint8_t* history;
        std::uint32_t& end;
        void Put(std::uint8_t b) { history[end++] = b; }
        void Copy(unsigned distance, unsigned length) {
            // The source lies in the history and the blocks stored stay in it.
            assert(distance <= end && end + length + 15U <= HistorySize);
            CopyBack(history + end, distance, length);
            end += length;
        }
    } historyOutput{history, end};
    for (;;) {
        // Here every byte so far is in the sink.
        const std::uint32_t written = sink.Written();
        if (written >= size) break;
        if (end >= HistoryLimit) {
            std::memmove(history, history + end - ReduceWindowSize, ReduceWindowSize);
            end = sent = ReduceWindowSize;
        }
        // The history index at which the entry is complete (held to what a
        // stretch can reach) and the one at which this stretch ends: also
        // with the item that fills the output buffer, so that its flush finds
        // the reader where the byte-by-byte path leaves it.
        const std::uint32_t finish = end + std::min<std::uint32_t>(size - written, 1U << 16);
        const std::uint32_t stop = std::min({finish, HistoryLimit, end + sink.Room()});
        // The stretch fits the output buffer's room, and a whole item after
        // its end still fits the history.
        assert(stop - end <= sink.Room());
        assert(stop <= HistoryLimit && end == sent);
        bool slow = false;
        code = plainCodes[previous];
        BitRun run(source);
        while (end < stop) {
            if (!run.Holds(ItemBits)) {
                slow = true;
                break;
            }
            std::uint64_t bits = run.Peek();
            unsigned taken = 0;
            // Up to three items from this look while a whole one is sure to
            // fit in it: after a plain byte (at most 9 bits, or 18 for the
            // byte 144) and after two. A fixed count keeps the loop's
            // branches as predictable as the data allows.
            for (int item = 0; item < 3; ++item) {
                if (item > 0 &&
                    !(taken <= LookBits - ItemBits && end < stop && run.Holds(taken + ItemBits)))
                    break;
                const std::uint8_t b = decode(bits, taken);
                if (b != Marker) {
                    history[end++] = b;
                    continue;
                }
                const std::uint8_t v = decode(bits, taken);
                if (v == 0) {
                    history[end++] = Marker;
                    continue;
                }
                unsigned length = v & lengthMask;
                if (length == lengthMask) length += decode(bits, taken);
                const std::uint8_t low = decode(bits, taken);
                const unsigned distance =
                    (static_cast<unsigned>(v) >> distanceShift) * 256U + low + 1U;
                // A copy never carries the output past the entry's size.
                length = std::min(length + 3U, finish - end);
                // The source lies in the history and the blocks stored stay in it.
                assert(distance <= end && end + length + 15U <= HistorySize);
                CopyBack(history + end, distance, length);
                end += length;
                break;
            }
            // Every bit taken came from the one look, which held them all.
            assert(taken <= LookBits);
            run.Skip(taken);
        }
        run.Close();
        previous = CodeByte<RowShift>(code);
        send();
        if (!slow) continue;

        // Too near a display, a refill or the end of the data for a whole
        // item: one item through the reference's reads and expander.
        bool dataEnded = false;
        do {
            const std::int16_t coded = ReadCoded(previous);
            if (coded < 0) {
                dataEnded = true;
                break;
            }
            previous = static_cast<std::uint8_t>(coded);
            Expand(previous, historyOutput);
        } while (expanderState_ != 0);
        if (dataEnded) break;
        send();
    }
    send();

    // The window ends as the byte-by-byte path leaves it: the last 4096
    // bytes, the newest just behind the position.
    const auto position =
        static_cast<std::uint16_t>((startPosition + (sink.Written() - writtenBefore)) & windowMask);
    const std::uint8_t* last = history + end - ReduceWindowSize;
    std::memcpy(window_.WindowBuffer() + position, last, ReduceWindowSize - position);
    std::memcpy(window_.WindowBuffer(), last + ReduceWindowSize - position, position);
    window_.SetWindowPosition(position);
}

}  // namespace pelvoro
