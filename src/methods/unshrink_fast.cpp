// UnShrink's fast path: the codes taken from bit runs in stretches that check
// nothing but the code itself, the strings of known length written straight
// into the output buffer from their rows, and the partial clear eight codes at
// a time. It writes the same bytes at the same moments, takes the same bits
// and leaves the same node table and free list as the reference
// (unshrink.cpp); the rows it keeps beside the table are its own.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <type_traits>

#if defined(__SSE2__) && !defined(PELVORO_PORTABLE)
#include <emmintrin.h>
#endif

#include "methods/unshrink.h"
#include "streams/little_endian.h"

namespace pelvoro {

namespace {

constexpr std::uint8_t WidestPlainCode = 13;
constexpr std::int32_t EndOfData = -1;

// The partial clear looks at the codes from 257 up in groups of eight: bit i
// of a group's pattern stands for its code 257 + 8 * group + i (the last
// group has seven).
constexpr unsigned CodesToClear = UnShrinkDecoder::TableSize - UnShrinkDecoder::FirstFreeCode;
constexpr unsigned Groups = (CodesToClear + 7U) / 8U;
constexpr unsigned LanesOf(unsigned group) {
    return group + 1U < Groups ? 0xFFU : (1U << (CodesToClear % 8U)) - 1U;
}
constexpr unsigned FirstCodeOf(unsigned group) {
    return UnShrinkDecoder::FirstFreeCode + 8U * group;
}

std::uint16_t Load16(const std::uint8_t* block, std::size_t slot) {
    std::uint16_t value;
    std::memcpy(&value, block + 2U * slot, sizeof value);
    return value;
}
void Store16(std::uint8_t* block, std::size_t slot, std::uint16_t value) {
    std::memcpy(block + 2U * slot, &value, sizeof value);
}

#if defined(__SSE2__) && !defined(PELVORO_PORTABLE)
// For each pattern of 8 lanes, the positions of its set lanes in ascending
// order (the rest 0), and how many there are.
struct LanePositions {
    alignas(16) std::uint16_t positions[256][8];
    std::uint8_t counts[256];
};

constexpr LanePositions MakeLanePositions() {
    LanePositions table{};
    for (unsigned pattern = 0; pattern < 256; ++pattern) {
        unsigned count = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((pattern >> lane) & 1U)
                table.positions[pattern][count++] = static_cast<std::uint16_t>(lane);
        }
        table.counts[pattern] = static_cast<std::uint8_t>(count);
    }
    return table;
}

constexpr LanePositions SetLanes = MakeLanePositions();
#endif

// The group routine: appends the codes of group whose lanes are set in
// pattern to the list of 16-bit codes at list, which holds count codes, and
// answers the new count. Up to eight slots past the new count are written.
[[gnu::always_inline]] inline std::size_t ListGroup(unsigned group, unsigned pattern,
                                                    std::uint8_t* list, std::size_t count) {
    const unsigned code = FirstCodeOf(group);
#if defined(__SSE2__) && !defined(PELVORO_PORTABLE)
    if (group + 1U < Groups) {
        __m128i lanes;
        std::memcpy(&lanes, SetLanes.positions[pattern], sizeof lanes);
        const __m128i codes = _mm_add_epi16(lanes, _mm_set1_epi16(static_cast<short>(code)));
        std::memcpy(list + 2U * count, &codes, sizeof codes);
        return count + SetLanes.counts[pattern];
    }
#endif
    // Every code is stored and the count advances past the listed ones only,
    // which costs no branch.
    for (unsigned lane = 0; (LanesOf(group) >> lane) & 1U; ++lane) {
        Store16(list, count, static_cast<std::uint16_t>(code + lane));
        count += (pattern >> lane) & 1U;
    }
    return count;
}

// Which codes of group have no child, as its pattern.
[[gnu::always_inline]] inline unsigned ChildlessPattern(const std::uint8_t* childCounts,
                                                        unsigned group) {
    const unsigned code = FirstCodeOf(group);
#if defined(__SSE2__) && !defined(PELVORO_PORTABLE)
    if (group + 1U < Groups) {
        const __m128i zero = _mm_setzero_si128();
        __m128i counts;
        std::memcpy(&counts, childCounts + 2U * code, sizeof counts);
        const __m128i childless = _mm_cmpeq_epi16(counts, zero);
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(childless, zero)));
    }
#endif
    unsigned pattern = 0;
    for (unsigned lane = 0; (LanesOf(group) >> lane) & 1U; ++lane)
        pattern |= (Load16(childCounts, code + lane) == 0 ? 1U : 0U) << lane;
    return pattern;
}

}  // namespace

// ---- The partial clear -----------------------------------------------------------

void UnShrinkDecoder::PartialClearInBulk() {
    // The same codes leave the table, and the free list ends up the same, as
    // code by code. No freed code is the parent of another (it had no child),
    // so the order of the decrements does not matter, and a freed code's child
    // count is 0 already.
    rowsScattered_ = true;
    std::uint8_t* const table = nodeTable_.get();
    std::uint8_t* const childCounts = table + ChildCountOffset;
    std::uint8_t* const list = decodeStack_.get();
    FastRow* const rows = rows_;
    std::array<std::uint8_t, Groups> patterns;
    std::size_t count = 0;
    for (unsigned group = 0; group < Groups; ++group) {
        const unsigned pattern = ChildlessPattern(childCounts, group);
        patterns[group] = static_cast<std::uint8_t>(pattern);
        count = ListGroup(group, pattern, list, count);
    }

    // The freed codes leave the table (the suffix byte stays: a free code is
    // known by its prefix alone), and their parents lose them as children.
    const std::size_t kept = CodesToClear - count;
    if (3U * kept >= count) {
        // One decrement a freed code.
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint16_t freed = Load16(list, i);
            const std::uint16_t prefix = Load16(table, freed);
            if (prefix != 0xFFFFU)
                Store16(childCounts, prefix,
                        static_cast<std::uint16_t>(Load16(childCounts, prefix) - 1U));
            Store16(table, freed, 0xFFFFU);
            rows[freed] = FastRow{0};
        }
    } else {
        // Most codes go, as on data that hardly repeats: their decrements
        // would mostly change the same few literals' counts one after the
        // other. The counts are counted again from the few kept codes
        // instead (a count is always the number of codes in the table whose
        // prefix the code is), and the freed codes leave eight at a time.
        FreeGroupsAndCountAgain(patterns.data(), list + 2U * count);
    }
    // The lowest freed code is handed out first.
    const auto next = static_cast<std::uint16_t>(TableSize - count);
    std::memcpy(freeCodeList_.get() + 2U * (next - FirstFreeCode), list, 2U * count);
    stackDepth_ = 0;
    nextFreeIndex_ = next;
}

// The partial clear's second half where most codes go: patterns says which
// of each eight codes from 257 up are childless, and keptList has room for
// the codes that stay.
void UnShrinkDecoder::FreeGroupsAndCountAgain(const std::uint8_t* patterns,
                                              std::uint8_t* keptList) {
    std::uint8_t* const table = nodeTable_.get();
    std::uint8_t* const childCounts = table + ChildCountOffset;
    FastRow* const rows = rows_;
    // The two lists together are the 7935 codes, and the kept one may be
    // written eight slots past its end.
    static_assert(DecodeStackBytes / 2U >= CodesToClear + 8U);
    std::size_t kept = 0;
    for (unsigned group = 0; group < Groups; ++group) {
        const unsigned code = FirstCodeOf(group);
        const unsigned pattern = patterns[group];
        kept = ListGroup(group, pattern ^ LanesOf(group), keptList, kept);
#if defined(__SSE2__) && !defined(PELVORO_PORTABLE)
        if (group + 1U < Groups) {
            // The group's pattern spread over its eight lanes: all ones for a
            // freed code; its prefix becomes -1, and its row 0, two rows a register.
            const __m128i laneBits = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
            const __m128i freed = _mm_cmpeq_epi16(
                _mm_and_si128(_mm_set1_epi16(static_cast<short>(pattern)), laneBits), laneBits);
            __m128i prefixes;
            std::memcpy(&prefixes, table + 2U * code, sizeof prefixes);
            prefixes = _mm_or_si128(prefixes, freed);
            std::memcpy(table + 2U * code, &prefixes, sizeof prefixes);
            const __m128i low = _mm_unpacklo_epi16(freed, freed);
            const __m128i high = _mm_unpackhi_epi16(freed, freed);
            const __m128i pairs[4] = {_mm_unpacklo_epi32(low, low), _mm_unpackhi_epi32(low, low),
                                      _mm_unpacklo_epi32(high, high),
                                      _mm_unpackhi_epi32(high, high)};
            for (unsigned pair = 0; pair < 4; ++pair) {
                __m128i two;
                std::memcpy(&two, rows + code + 2U * pair, sizeof two);
                two = _mm_andnot_si128(pairs[pair], two);
                std::memcpy(static_cast<void*>(rows + code + 2U * pair), &two, sizeof two);
            }
            continue;
        }
#endif
        for (unsigned lane = 0; (LanesOf(group) >> lane) & 1U; ++lane) {
            if (((pattern >> lane) & 1U) == 0) continue;
            Store16(table, code + lane, 0xFFFFU);
            rows[code + lane] = FastRow{0};
        }
    }
    // Only codes from 257 up have parents; each kept one is in the table
    // unless it is a free code that had a child.
    std::memset(childCounts, 0, 2U * TableSize);
    for (std::size_t i = 0; i < kept; ++i) {
        const std::uint16_t prefix = Load16(table, Load16(keptList, i));
        if (prefix != 0xFFFFU)
            Store16(childCounts, prefix,
                    static_cast<std::uint16_t>(Load16(childCounts, prefix) + 1U));
    }
}

// ---- Strings -----------------------------------------------------------------------

inline void UnShrinkDecoder::WriteKnownString(const std::uint8_t* table, std::uint32_t code,
                                              std::uint8_t* into, FastRow row, unsigned length) {
    StoreLittle(into, row.bits);
    if (length > FastRow::HeadBytes) [[unlikely]]
        WriteTail(table, code, into, row, length);
}

inline void UnShrinkDecoder::WriteTail(const std::uint8_t* table, std::uint32_t code,
                                       std::uint8_t* into, FastRow row, unsigned length) {
    if (row.Uniform()) {
        std::memset(into, row.FirstByte(), length);
        return;
    }
    for (unsigned i = length - 1U; i >= FastRow::HeadBytes; --i) {
        into[i] = table[SuffixOffset + code];
        code = Load16(table, code);
    }
}

void UnShrinkDecoder::EmitStringFast(std::uint16_t received) {
    const std::uint16_t prefix = previousCode_;
    const FastRow prefixRow = rows_[prefix];
    const FastRow row = rows_[received];
    // The string of known length is written from its row onto the decode
    // stack, which holds any such string and a row past it; so is the code
    // the encoder has just defined when the previous string's length is known:
    // that string followed by its own first byte.
    const bool beingDefined = received >= FirstFreeCode && LoadPrefix(received) == -1;
    if (row.Known() || (beingDefined && prefixRow.Known())) {
        std::uint8_t* const stack = decodeStack_.get();
        static_assert(DecodeStackBytes >= TableSize + FastRow::StoredBytes);
        unsigned length;
        if (beingDefined) {
            length = prefixRow.Length() + 1U;
            WriteKnownString(nodeTable_.get(), prefix, stack, prefixRow, length - 1U);
            stack[length - 1U] = prefixRow.FirstByte();
        } else {
            length = row.Length();
            WriteKnownString(nodeTable_.get(), received, stack, row, length);
        }
        const std::uint8_t firstByte = stack[0];
        PutString(stack, length);
        std::size_t nextFree = nextFreeIndex_;
        Learn(nodeTable_.get(), rows_, freeCodeList_.get(), nextFree, prefix, firstByte, prefixRow,
              prefixRow.LengthOrAbove());
        nextFreeIndex_ = static_cast<std::uint16_t>(nextFree);
        previousCode_ = received;
        previousFirstByte_ = firstByte;
        return;
    }
    // Otherwise the chain is walked as the reference walks it, and the row of
    // the code it learnt made from the previous one's.
    const std::uint16_t learntAt = nextFreeIndex_;
    EmitString(received);
    if (nextFreeIndex_ != learntAt)
        rows_[FreeCode(learntAt)] =
            Extend(prefixRow, previousFirstByte_, prefixRow.LengthOrAbove());
}

// ---- Codes ---------------------------------------------------------------------------

void UnShrinkDecoder::DecodeFast() {
    const auto& sink = context_.sink;
    const std::uint32_t size = context_.reader.header.UncompressedSize;
    if (!TakeFirstCode()) return;
    while (sink.Written() < size) {
        if (codeSize_ <= WidestPlainCode) DecodeLentCodes();
        if (sink.Written() >= size || !DecodeCheckedCode()) return;
    }
}

bool UnShrinkDecoder::DecodeCheckedCode() {
    const std::int32_t code = ReadCode();
    if (code == EndOfData) return false;
    if (code == ControlCode) {
        const std::int32_t control = ReadCode();
        if (control == EndOfData) return false;
        if (control == 2) {
            PartialClearInBulk();
        } else {
            Control(control);
        }
        return true;
    }
    if (code > MaxCode) StopDecoding(DecodeEnd::InvalidCode);
    EmitStringFast(static_cast<std::uint16_t>(code));
    return true;
}

struct UnShrinkDecoder::LentCodes {
    // The lease's bytes and position are plain values that a stretch keeps in
    // registers.
    CompressedSource::BitLease bits;
    // The free part of the output buffer, lent while the bit run is open.
    OutputRun out;
    // Where the strings written here must end: the buffer's end, or the
    // declared size where it comes first.
    const std::uint8_t* stringsEnd;
    // The last place a row may be stored whole.
    const std::uint8_t* lastRowAt;
    unsigned size;
    std::uint32_t previous;
    // The previous code's row, carried from the code before rather than
    // loaded again, and reloaded whenever something else may have changed
    // it. Its low byte is always the previous string's first byte: a row of
    // known length begins with it, and a row of unknown length (whose other
    // fields nothing reads) is replaced by one that holds just that byte.
    FastRow previousRow;
    // Its LengthOrAbove, carried with it.
    unsigned previousLength;
    std::size_t nextFree;
};

void UnShrinkDecoder::DecodeLentCodes() {
    auto& source = context_.source;
    auto& sink = context_.sink;
    const std::uint32_t declared = context_.reader.header.UncompressedSize;
    for (;;) {
        // Near the declared size the codes are checked one by one, each
        // string cut where the size ends it.
        const std::uint32_t written = sink.Written();
        if (written >= declared || declared - written < 2U * FastRow::StoredBytes) return;
        // Everything the loop changes lives in locals while the bits are
        // lent: the tables are bytes, which the compiler must assume may
        // alias members.
        LentCodes lent{source.LendBits(), sink.OpenRun(), nullptr, nullptr,       codeSize_,
                       previousCode_,     FastRow{0},     0,       nextFreeIndex_};
        // At least two rows away when the declared size comes first.
        lent.stringsEnd =
            lent.out.next + std::min<std::size_t>(lent.out.Room(), declared - written);
        // (The buffer has room for many rows.)
        lent.lastRowAt = lent.stringsEnd - FastRow::StoredBytes;
        const FastRow row = rows_[lent.previous];
        lent.previousRow = row.Known() ? row : FastRow{previousFirstByte_};
        lent.previousLength = lent.previousRow.LengthOrAbove();
        std::uint16_t pending = 0;
        LentStop stop;
        for (;;) {
            // A code and its control value are at most 26 bits, well within
            // what one look at the run holds.
            if (lent.bits.position + 2U * lent.size > lent.bits.limit) {
                stop = LentStop::RunEnd;
                break;
            }
            if (TakeStretches(lent)) continue;
            stop = TakeCheckedCode(lent, pending);
            if (stop != LentStop::Again) break;
        }

        // Nothing is taken past the limit, so the bytes charged are within
        // the budget and short of the display.
        source.ReturnBits(lent.bits);
        codeSize_ = static_cast<std::uint8_t>(lent.size);
        previousCode_ = static_cast<std::uint16_t>(lent.previous);
        previousFirstByte_ = lent.previousRow.FirstByte();
        nextFreeIndex_ = static_cast<std::uint16_t>(lent.nextFree);
        // Never full: every string written left room for a whole row.
        sink.CloseRun(lent.out);
        switch (stop) {
            case LentStop::Again:
            case LentStop::RunEnd:
            case LentStop::Wider:
                return;
            case LentStop::BadControl:
                ReportBadControl();
                break;
            case LentStop::String:
                EmitStringFast(pending);
                break;
        }
    }
}

bool UnShrinkDecoder::TakeStretches(LentCodes& lent) {
    // The codes of this width the run holds with room for a control value
    // after each, and no more than the buffer has room for (a run may open
    // with less room than a row). Far from the buffer's end a stretch
    // instead looks at the room left once a look (see TakeStretch), so that
    // it is not cut short.
    const unsigned size = lent.size;
    const std::ptrdiff_t rowRoom = lent.lastRowAt - lent.out.next;
    const bool farFromTheEnd = rowRoom >= static_cast<std::ptrdiff_t>(FarFromTheEnd);
    const std::uint8_t* const lookLimit =
        farFromTheEnd ? lent.lastRowAt - LookLength : lent.lastRowAt;
    const auto inBits =
        static_cast<std::uint32_t>((lent.bits.limit - lent.bits.position - 2U * size) / size + 1U);
    const std::uint32_t count =
        farFromTheEnd ? inBits
        : rowRoom < static_cast<std::ptrdiff_t>(StretchLength)
            ? 0U
            : std::min(inBits, static_cast<std::uint32_t>(rowRoom) / StretchLength);
    if (count == 0U) return false;

    std::uint8_t* const table = nodeTable_.get();
    const std::uint8_t* const freeList = freeCodeList_.get();
    Stretch stretch{
        lent.bits.position, lent.out.next,    freeList + 2U * (lent.nextFree - FirstFreeCode),
        lent.previous,      lent.previousRow, lent.previousLength};
    // With every code in use the strings are simply not learnt.
    const std::size_t freeLeft = TableSize - lent.nextFree;
    const auto take = [&](auto width) {
        constexpr unsigned Size = decltype(width)::value;
        if (freeLeft == 0U)
            return TakeStretch<Size, false>(stretch, lent.bits.bytes, count, lookLimit, table,
                                            rows_);
        return TakeStretch<Size, true>(
            stretch, lent.bits.bytes,
            static_cast<std::uint32_t>(std::min<std::size_t>(count, freeLeft)), lookLimit, table,
            rows_);
    };
    bool all;
    switch (size) {
        case 9:
            all = take(std::integral_constant<unsigned, 9>{});
            break;
        case 10:
            all = take(std::integral_constant<unsigned, 10>{});
            break;
        case 11:
            all = take(std::integral_constant<unsigned, 11>{});
            break;
        case 12:
            all = take(std::integral_constant<unsigned, 12>{});
            break;
        default:
            all = take(std::integral_constant<unsigned, 13>{});
            break;
    }
    if (freeLeft != 0U)
        lent.nextFree = FirstFreeCode + static_cast<std::size_t>(stretch.freeAt - freeList) / 2U;
    lent.bits.position = stretch.position;
    lent.out.next = stretch.into;
    lent.previous = stretch.previous;
    lent.previousRow = stretch.previousRow;
    lent.previousLength = stretch.previousLength;
    return all;
}

UnShrinkDecoder::LentStop UnShrinkDecoder::TakeCheckedCode(LentCodes& lent,
                                                           std::uint16_t& pending) {
    // The one a stretch stopped before, or one near the buffer's end. The run
    // holds it with a control value after it.
    std::uint8_t* const table = nodeTable_.get();
    const std::uint8_t* const freeList = freeCodeList_.get();
    const unsigned size = lent.size;
    const std::uint32_t mask = (1U << size) - 1U;
    const std::uint64_t coming =
        LoadLittle<std::uint64_t>(lent.bits.bytes + (lent.bits.position >> 3)) >>
        (lent.bits.position & 7U);
    const auto code = static_cast<std::uint32_t>(coming & mask);
    if (code == ControlCode) {
        const auto control = static_cast<std::uint32_t>((coming >> size) & mask);
        lent.bits.position += 2U * size;
        if (control == 1) {
            ++lent.size;
            return lent.size > WidestPlainCode ? LentStop::Wider : LentStop::Again;
        }
        if (control == 2) {
            nextFreeIndex_ = static_cast<std::uint16_t>(lent.nextFree);
            PartialClearInBulk();
            lent.nextFree = nextFreeIndex_;
            // The clear may have freed the previous code.
            const FastRow row = rows_[lent.previous];
            lent.previousRow = row.Known() ? row : FastRow{lent.previousRow.FirstByte()};
            lent.previousLength = lent.previousRow.LengthOrAbove();
            return LentStop::Again;
        }
        return LentStop::BadControl;
    }
    lent.bits.position += size;

    // The string goes straight into the output buffer when its length is
    // known and it ends at least 8 bytes before the buffer is full (its head
    // is stored as the whole row); anything else, the strings that fill the
    // buffer included, is emitted with the run closed, so that the flush
    // sees the source as the reference does.
    std::uint8_t* const into = lent.out.next;
    const FastRow row = rows_[code];
    if (static_cast<std::ptrdiff_t>(row.LengthOrAbove()) <= lent.lastRowAt - into) {
        const unsigned length = row.LengthOrAbove();
        WriteKnownString(table, code, into, row, length);
        lent.out.next += length;
        Learn(table, rows_, freeList, lent.nextFree, lent.previous, row.FirstByte(),
              lent.previousRow, lent.previousLength);
        lent.previous = code;
        lent.previousRow = row;
        lent.previousLength = length;
        return LentStop::Again;
    }
    // Not in the table yet: the previous string and its first byte. (A free
    // code has no known length; one learnt from a free prefix has none
    // either, but it is in the table.)
    const unsigned length = lent.previousRow.Length() + 1U;
    if (row.Known() || code < FirstFreeCode || Load16(table, code) != 0xFFFFU || length == 1U ||
        length + FastRow::StoredBytes > static_cast<std::size_t>(lent.stringsEnd - into)) {
        pending = static_cast<std::uint16_t>(code);
        return LentStop::String;
    }
    const std::uint8_t first = lent.previousRow.FirstByte();
    WriteKnownString(table, lent.previous, into, lent.previousRow, length - 1U);
    into[length - 1U] = first;
    lent.out.next += length;
    Learn(table, rows_, freeList, lent.nextFree, lent.previous, first, lent.previousRow,
          lent.previousLength);
    // The code just learnt may be this one.
    lent.previous = code;
    const FastRow learnt = rows_[code];
    lent.previousRow = learnt.Known() ? learnt : FastRow{first};
    lent.previousLength = lent.previousRow.LengthOrAbove();
    return LentStop::Again;
}

// A function of its own, so that what a code needs stays in registers: the
// run loop around it has many more values to keep.
template <unsigned Size, bool Learns>
bool UnShrinkDecoder::TakeStretch(Stretch& stretch, const std::uint8_t* bits, std::uint32_t count,
                                  const std::uint8_t* lookLimit, std::uint8_t* table,
                                  FastRow* rows) {
    constexpr std::uint32_t Mask = (1U << Size) - 1U;
    std::uint32_t position = stretch.position;
    std::uint8_t* into = stretch.into;
    // Walks the free list instead of the index, and ends where count ends.
    const std::uint8_t* freeAt = stretch.freeAt;
    const std::uint8_t* const freeStop = freeAt + 2U * count;
    std::size_t previous = stretch.previous;
    FastRow previousRow = stretch.previousRow;
    unsigned previousLength = stretch.previousLength;
    // The codes one look at the lent bits holds (at least 57 valid bits),
    // taken from it one after the other; the position moves once a look.
    // (At most four, and one at a time for a full table, which is rare: the
    // loop is written out once for each code of a look.)
    constexpr unsigned PerLook = Learns ? std::min(4U, 57U / Size) : 1U;
    bool all = true;
    for (;;) {
        if (into > lookLimit) [[unlikely]] {
            all = false;
            break;
        }
        std::uint64_t coming = LoadLittle<std::uint64_t>(bits + (position >> 3)) >> (position & 7U);
        unsigned taken = 0;
        bool stop = false;
#pragma GCC unroll 8
        for (unsigned i = 0; i < PerLook; ++i) {
            const auto code = static_cast<std::size_t>(coming & Mask);
            if (code == ControlCode) [[unlikely]] {
                all = false;
                stop = true;
                break;
            }
            const FastRow row = rows[code];
            const unsigned length = row.LengthOrAbove();
            // WriteKnownString in two steps, so that the one comparison with
            // the head's length also keeps the strings longer than a stretch
            // out (their head stored is overwritten later).
            StoreLittle(into, row.bits);
            if (length > FastRow::HeadBytes) [[unlikely]] {
                if (length > StretchLength) {
                    all = false;
                    stop = true;
                    break;
                }
                WriteTail(table, static_cast<std::uint32_t>(code), into, row, length);
            }
            coming >>= Size;
            ++taken;
            into += length;
            // The table learns the previous string followed by this string's
            // first byte. This code has a known length, so it is in the table
            // and not the free code learnt here: its row stays as read.
            if constexpr (Learns) {
                LearnAs(table, rows, Load16(freeAt, 0), static_cast<std::uint32_t>(previous),
                        row.FirstByte(), previousRow, previousLength);
                freeAt += 2;
            }
            previous = code;
            previousRow = row;
            previousLength = length;
            if constexpr (Learns) {
                if (freeAt == freeStop) {
                    stop = true;
                    break;
                }
            } else {
                if (--count == 0U) {
                    stop = true;
                    break;
                }
            }
        }
        position += taken * Size;
        if (stop) break;
    }
    stretch = Stretch{position,    into,          freeAt, static_cast<std::uint32_t>(previous),
                      previousRow, previousLength};
    return all;
}

}  // namespace pelvoro
