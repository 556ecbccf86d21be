// Method 1, shrinking: a dynamic LZW code of 9 to 13 bits over a table of
// 8192 codes, widened by the pair 256, 1 and partly cleared by the pair 256, 2.
// The three tables live in blocks taken for one entry and given back after it.
// An entry ends at the end of its data or at its declared size, whichever
// comes first.
//
// The reference (unshrink.cpp) reads each code with ReadBits, walks its
// string onto the decode stack and clears code by code. The fast path
// (unshrink_fast.cpp) keeps a row per code beside the table (its string's
// length where known, its first six bytes, whether it repeats one byte), so
// that a string of known length is one 8-byte store and, past the head, a
// fill or a short walk. Its codes come from bit runs in stretches that check
// nothing but the code itself: within a stretch the run holds every code,
// the buffer has room for every string and the free list for every code
// learnt. What a stretch cannot settle (a 256, a string of unknown length,
// one near the buffer's end or the declared size) is the checked code,
// TakeCheckedCode; what the run cannot settle, with the run closed, goes
// through EmitStringFast, which writes a known string onto the decode stack
// or walks it as the reference does. The partial clear goes eight codes at a
// time, with SSE2 where there is.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <functional>

#include "methods/decode_end.h"
#include "methods/decode_path.h"
#include "methods/method_context.h"
#include "platform/block_allocator.h"

namespace pelvoro {

class UnShrinkDecoder {
  public:
    static constexpr std::uint16_t TableSize = 8192;
    static constexpr std::uint16_t ControlCode = 256;
    static constexpr std::uint16_t FirstFreeCode = 257;
    static constexpr std::uint16_t MaxCode = 8191;
    static constexpr std::uint16_t NodeTableBytes = 40960;
    static constexpr std::uint16_t FreeCodeListBytes = 15870;
    static constexpr std::uint16_t DecodeStackBytes = 16384;

    explicit UnShrinkDecoder(MethodContext& context, DecodePath path = DecodePath::Fast)
        : nodeTable_(context.system.allocator),
          freeCodeList_(context.system.allocator),
          decodeStack_(context.system.allocator),
          context_(context),
          fast_(path == DecodePath::Fast) {
        // The literals' and 256's rows of the fast tables never change.
        for (unsigned code = 0; code <= ControlCode; ++code)
            rows_[code] = FastRow::Pack(code < ControlCode ? code : 0, 1, true);
    }
    UnShrinkDecoder(const UnShrinkDecoder&) = delete;
    UnShrinkDecoder& operator=(const UnShrinkDecoder&) = delete;

    // Takes and prepares the three blocks; false at the first one that cannot
    // be had (the ones already taken stay until FreeUnShrink or the end of
    // the decoder).
    bool AllocateUnShrink();
    // Decodes the entry's codes until the bit reader reports the end or the
    // entry's declared size is written; answers Done then, InvalidCode or
    // StackOverflow (with StackDepth) at a fault.
    DecodeEnd UnShrink();
    // Gives back whatever AllocateUnShrink obtained; safe to call at any time.
    void FreeUnShrink();

    // The table as it stands, for inspection between codes.
    std::int16_t Prefix(std::uint16_t code) const { return LoadPrefix(code); }
    // (The clear in bulk leaves a freed code's suffix byte as it was: nothing
    // reads it before the code is learnt again, and a free code's suffix is 0.)
    std::uint8_t Suffix(std::uint16_t code) const {
        if (code >= FirstFreeCode && LoadPrefix(code) == -1) return 0;
        return nodeTable_.get()[SuffixOffset + code];
    }
    std::uint16_t ChildCount(std::uint16_t code) const { return LoadChildCount(code); }
    // The string length the fast loop knows for code, 0 for none.
    std::uint16_t KnownLength(std::uint16_t code) const { return rows_[code].Length(); }
    // The code handed out at position 257..8191 of the free list.
    std::uint16_t FreeCode(std::uint16_t position) const {
        return Load16(freeCodeList_.get(), static_cast<std::size_t>(position - FirstFreeCode));
    }
    std::uint16_t NextFreeIndex() const { return nextFreeIndex_; }
    std::uint16_t StackDepth() const { return stackDepth_; }
    std::uint8_t CodeSize() const { return codeSize_; }
    // The three blocks as held now, null for one not held.
    const std::uint8_t* NodeTable() const { return nodeTable_.get(); }
    const std::uint8_t* FreeCodeList() const { return freeCodeList_.get(); }
    const std::uint8_t* DecodeStack() const { return decodeStack_.get(); }

    // Called where a 256 is followed by neither 1 nor 2, before decoding goes
    // on with the next code: the program shows its report there and waits for
    // a key. Empty, the decoder goes on at once; the bytes are the same.
    std::function<void()> OnBadControl;

  private:
    // What the fast paths know of each code's string, one row per code so
    // that a code costs one cache line:
    // - length: where the string is known to end on a root, 1 for the codes
    //   0 to 256, the prefix's length plus one for a code learnt from a prefix
    //   of known length; unknown for the free codes and for a code learnt from a
    //   free prefix (whose string is broken, or fixed only once that prefix is
    //   learnt). A known chain consists of assigned codes that all have
    //   children, which a clear never frees, so a known length stays true
    //   until its code is freed itself. The other fields are read only for
    //   codes of known length.
    // - head: the first six bytes of the string, the first in the low bits,
    //   and 0 beyond a shorter string's end; a string then takes one 8-byte
    //   store of the whole row (what lies past its end is overwritten later)
    //   and a walk only for the bytes after the head.
    // - mixed: 0 where the string is one byte repeated (a run, such as
    //   zeros), which is written with a fill instead of a walk; 1 once a
    //   byte differs from the first. Kept only for strings longer than the
    //   head, the only ones filled: a shorter string's head shows it, and
    //   its bit is 0 whatever its bytes, so that learning a short string
    //   costs no comparison.
    // Packed in 64 bits, so that a row is one load and one store (no known
    // length exceeds 7936, 13 bits). The length counts in its field for
    // every row, and a separate bit says whether it is known: a row learnt
    // from one of unknown length inherits the cleared bit with no test, and
    // the field read with that bit flipped is the length of a known row and
    // at least 8192 for any other, so one comparison with the room in the
    // output buffer settles both. (An unknown row's field counts the codes
    // learnt on top of a free or reset row, fewer than 8192 as well.)
    //
    //    63    62        50 49   48    47                               0
    //  +-------+------------+---+-------+----------------------------------+
    //  | known |   length   | 0 | mixed | head: bytes 5, 4, 3, 2, 1, 0     |
    //  +-------+------------+---+-------+----------------------------------+
    struct FastRow {
        std::uint64_t bits;

        static constexpr unsigned HeadBytes = 6;
        // What writing a row's head stores: the whole row.
        static constexpr unsigned StoredBytes = 8;
        static constexpr unsigned LengthShift = 50;
        static constexpr unsigned LengthBits = 13;
        static constexpr unsigned KnownShift = 63;
        static constexpr unsigned MixedShift = 48;
        static constexpr std::uint64_t KnownBit = std::uint64_t{1} << KnownShift;
        static constexpr std::uint64_t HeadMask = (std::uint64_t{1} << MixedShift) - 1U;
        static constexpr FastRow Pack(std::uint64_t head, std::uint16_t length, bool uniform) {
            return FastRow{(head & HeadMask) | std::uint64_t{length} << LengthShift |
                           std::uint64_t{uniform ? 0U : 1U} << MixedShift | KnownBit};
        }
        std::uint8_t FirstByte() const { return static_cast<std::uint8_t>(bits); }
        bool Known() const { return (bits & KnownBit) != 0; }
        // The known length, 0 for none.
        std::uint16_t Length() const { return Known() ? Field() : 0U; }
        // The known length, or 8192 and more for none.
        std::uint32_t LengthOrAbove() const {
            return static_cast<std::uint32_t>((bits ^ KnownBit) >> LengthShift);
        }
        std::uint16_t Field() const {
            return static_cast<std::uint16_t>((bits >> LengthShift) & ((1U << LengthBits) - 1U));
        }
        // Whether a string longer than the head is one byte repeated.
        bool Uniform() const { return ((bits >> MixedShift) & 1U) == 0; }
    };
    // A length stays below the table size, so its field holds it, and a row
    // of unknown length reads as longer than any.
    static_assert(TableSize <= (1U << FastRow::LengthBits));
    static_assert(FastRow::LengthShift + FastRow::LengthBits == FastRow::KnownShift);
    // The row of prefix followed by suffix, from the prefix's row: the suffix
    // goes into the head while it has room (its bytes beyond the end are 0),
    // and the length grows by one and stays known or unknown as the
    // prefix's. Once the string outgrows the head it is one byte repeated
    // while its head is and the suffix is its byte. A free prefix (unknown)
    // gives a row of unknown length, whose other fields nothing reads.
    // (length is the prefix's LengthOrAbove, which the caller may have at hand.)
    [[gnu::always_inline]] static FastRow Extend(FastRow prefix, std::uint8_t suffix,
                                                 unsigned length) {
        const std::uint64_t grow = std::uint64_t{1} << FastRow::LengthShift;
        if (length < FastRow::HeadBytes) [[likely]]
            return FastRow{(prefix.bits | std::uint64_t{suffix} << (8U * length)) + grow};
        constexpr std::uint64_t EveryHeadByte = FastRow::HeadMask / 0xFFU;
        const bool mixed = !prefix.Uniform() || prefix.FirstByte() != suffix ||
                           (prefix.bits & FastRow::HeadMask) != prefix.FirstByte() * EveryHeadByte;
        return FastRow{(prefix.bits | std::uint64_t{mixed ? 1U : 0U} << FastRow::MixedShift) +
                       grow};
    }

    // The fast path's one table update, the rows with the node table, which
    // its loops make with the tables and the free index in locals: learns prefix + suffix under
    // the next free code, if any is left. prefixRow is the prefix's row as it
    // stands (read whole before the new code's row is written: with corrupt
    // data the two may be the same code).
    [[gnu::always_inline]] static void Learn(std::uint8_t* table, FastRow* rows,
                                             const std::uint8_t* freeList, std::size_t& nextFree,
                                             std::uint32_t prefix, std::uint8_t suffix,
                                             FastRow prefixRow, unsigned prefixLength) {
        // With every code in use the string is simply not learnt.
        if (nextFree > MaxCode) return;
        assert(nextFree >= FirstFreeCode);
        const std::uint16_t code = Load16(freeList, nextFree - FirstFreeCode);
        ++nextFree;
        LearnAs(table, rows, code, prefix, suffix, prefixRow, prefixLength);
    }
    // Learns prefix + suffix under code, the free code handed out for it.
    [[gnu::always_inline]] static void LearnAs(std::uint8_t* table, FastRow* rows,
                                               std::uint16_t code, std::uint32_t prefix,
                                               std::uint8_t suffix, FastRow prefixRow,
                                               unsigned prefixLength) {
        assert(prefix < TableSize);
        assert(code >= FirstFreeCode && code < TableSize);
        Store16(table, code, static_cast<std::uint16_t>(prefix));
        table[SuffixOffset + code] = suffix;
        Store16(table + ChildCountOffset, prefix,
                static_cast<std::uint16_t>(Load16(table + ChildCountOffset, prefix) + 1U));
        rows[code] = Extend(prefixRow, suffix, prefixLength);
    }

    // The node table keeps its three fields as three arrays side by side:
    // 8192 signed 16-bit prefixes, 8192 16-bit child counts, 8192 suffix bytes,
    // 5 bytes a code in all.
    static constexpr std::size_t ChildCountOffset = 2U * TableSize;
    static constexpr std::size_t SuffixOffset = 4U * TableSize;

    static std::uint16_t Load16(const std::uint8_t* block, std::size_t slot) {
        std::uint16_t value;
        std::memcpy(&value, block + 2U * slot, sizeof value);
        return value;
    }
    static void Store16(std::uint8_t* block, std::size_t slot, std::uint16_t value) {
        std::memcpy(block + 2U * slot, &value, sizeof value);
    }
    std::int16_t LoadPrefix(std::uint16_t code) const {
        return static_cast<std::int16_t>(Load16(nodeTable_.get(), code));
    }
    void StorePrefix(std::uint16_t code, std::int16_t prefix) {
        Store16(nodeTable_.get(), code, static_cast<std::uint16_t>(prefix));
    }
    std::uint16_t LoadChildCount(std::uint16_t code) const {
        return Load16(nodeTable_.get() + ChildCountOffset, code);
    }
    void StoreChildCount(std::uint16_t code, std::uint16_t count) {
        Store16(nodeTable_.get() + ChildCountOffset, code, count);
    }

    // ---- The reference (unshrink.cpp) ----

    // The decoding of the entry, code by code.
    void DecodeReference();
    // The entry's first code, a literal whatever its value, written; false
    // when the declared size is 0 or the data ends before it.
    bool TakeFirstCode();
    // The next code at the current width: 0..8191, -1 at the end of the data,
    // or 8192 for any code above 8191.
    std::int32_t ReadCode();
    std::int32_t ReadWideCode();
    // Reads one code, and the control value after a 256, and acts on it;
    // false at the end of the data.
    bool DecodeNextCode();
    // Acts on the value that followed a 256.
    void Control(std::int32_t control);
    void ReportBadControl();
    // Writes the string of a code 0..8191 other than 256, walked onto the
    // decode stack, and learns the previous string plus its first byte.
    void EmitString(std::uint16_t code);
    // Puts the bytes of a string, cut where they would carry the entry past
    // its declared size.
    void PutString(const std::uint8_t* bytes, std::size_t length);
    // Learns prefix + suffix under the next free code, if any is left.
    void AddNode(std::uint16_t prefix, std::uint8_t suffix);
    // Frees every code from 257 up that has no child, code by code.
    void PartialClear();

    // ---- The fast path (unshrink_fast.cpp) ----

    // The decoding of the entry with bit runs, the strings of known length
    // written straight into the output buffer and the partial clear in bulk.
    void DecodeFast();
    // The fast path's code that every check is made for, read with ReadBits:
    // as DecodeNextCode, keeping the rows.
    bool DecodeCheckedCode();
    // What DecodeLentCodes keeps while the bits and the output buffer are lent.
    struct LentCodes;
    enum class LentStop : std::uint8_t { Again, RunEnd, Wider, BadControl, String };
    // Decodes codes of at most 13 bits while the bit run holds a code and its
    // control value; returns when one does not, when the codes get wider than
    // 13 bits, or near the declared size. Whatever the run cannot settle (a
    // bad control value, a string of unknown length or one that fills the
    // output buffer) is done as a checked code with the run closed, and a
    // new run is opened after it.
    void DecodeLentCodes();
    // As many codes as stretches take; true when they took all the run holds.
    bool TakeStretches(LentCodes& lent);
    // One code taken from the run with every check; Again when it was settled.
    LentStop TakeCheckedCode(LentCodes& lent, std::uint16_t& pending);
    // Writes the string of a code 0..8191 other than 256 that the run did not
    // settle, keeping the rows: of known length from its row, otherwise walked.
    void EmitStringFast(std::uint16_t code);
    // Writes the string of known length of code at into, its row's head
    // stored as the whole row (the bytes past the string's end are
    // overwritten later), then a repeated byte as a fill or the bytes after
    // the head walked backwards, last byte first.
    [[gnu::always_inline]] static inline void WriteKnownString(const std::uint8_t* table,
                                                               std::uint32_t code,
                                                               std::uint8_t* into, FastRow row,
                                                               unsigned length);
    // Its second step, for a string longer than the head, which is stored.
    static inline void WriteTail(const std::uint8_t* table, std::uint32_t code, std::uint8_t* into,
                                 FastRow row, unsigned length);
    // What a stretch of the run loop carries from one code to the next.
    struct Stretch {
        std::uint32_t position;  // of the next bit in the lent bytes
        std::uint8_t* into;
        const std::uint8_t* freeAt;  // the next code to hand out
        std::uint32_t previous;
        FastRow previousRow;
        unsigned previousLength;
    };
    // The longest string a stretch writes without looking at the buffer's
    // end: a stretch is cut to what the buffer holds of strings this long.
    static constexpr unsigned StretchLength = 32;
    // What one look at the bits writes at most (four codes of such strings),
    // and the room from which a stretch is cut only by looking at the room
    // left before each look.
    static constexpr unsigned LookLength = 4U * StretchLength;
    static constexpr unsigned FarFromTheEnd = 2U * LookLength;
    // Takes up to count codes of Size bits, learning a string for each when
    // Learns, and checks nothing per code but the code itself: the lent bits
    // hold all count codes (with room for a control value after each), and
    // when the codes learn, count is at most the free codes left. The buffer
    // has room for a row after LookLength bytes from anywhere up to
    // lookLimit, which is checked before each look at the bits, and for
    // count strings of StretchLength bytes where lookLimit is the last place
    // for a row. It stops before a 256, before any code whose string is not
    // known or is longer, and at lookLimit, and answers whether it took all
    // count.
    template <unsigned Size, bool Learns>
    [[gnu::noinline]] static bool TakeStretch(Stretch& stretch, const std::uint8_t* bits,
                                              std::uint32_t count, const std::uint8_t* lookLimit,
                                              std::uint8_t* table, FastRow* rows);
    // The partial clear with the rows, eight codes at a time.
    void PartialClearInBulk();
    void FreeGroupsAndCountAgain(const std::uint8_t* patterns, std::uint8_t* keptList);

    // The three blocks, each held by its owner: given back by FreeUnShrink,
    // or when the decoder ends, on every way out.
    platform::OwnedBlock nodeTable_;
    platform::OwnedBlock freeCodeList_;
    platform::OwnedBlock decodeStack_;
    std::uint16_t nextFreeIndex_ = FirstFreeCode;
    std::uint16_t stackDepth_ = 0;
    std::uint8_t codeSize_ = 9;

    MethodContext& context_;
    // Chosen once: DecodeFast or DecodeReference.
    const bool fast_;
    std::uint16_t previousCode_ = 0;
    std::uint8_t previousFirstByte_ = 0;
    // Kept by the fast path only; the reference neither reads nor writes them.
    FastRow rows_[TableSize] = {};
    // A partial clear came since the rows were last set up: rows past
    // NextFreeIndex may hold strings.
    bool rowsScattered_ = false;
};

}  // namespace pelvoro
