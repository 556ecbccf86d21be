#include "methods/unshrink.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <type_traits>

#if defined(__SSE2__) && !defined(PELVORO_PORTABLE)
#include <emmintrin.h>
#endif

#include "streams/little_endian.h"

namespace pelvoro {

namespace {

constexpr std::uint8_t NarrowestCode = 9;
// Widths up to this one are read in one request; no well-formed stream goes past it.
constexpr std::uint8_t WidestPlainCode = 13;
constexpr std::uint8_t WidestCodeSize = 255;
constexpr std::int32_t CodeAboveTable = 8192;
constexpr std::int32_t EndOfData = -1;

}  // namespace

bool UnShrinkDecoder::AllocateUnShrink() {
    if (NodeTable.Allocate(NodeTableBytes) != 0) return false;
    std::uint8_t* const table = NodeTable.get();
    // Every code starts as a root without children: the literals carry their own
    // byte, 256 and the codes still to be learnt carry none. (In bulk: the
    // prefixes all -1, the counts all 0.) Only the fast tables' lengths need
    // resetting; their other rows are read only for codes of known length.
    std::memset(table, 0xFF, 2U * TableSize);
    std::memset(table + ChildCountOffset, 0, 2U * TableSize);
    std::uint8_t* const suffixes = table + SuffixOffset;
    for (unsigned code = 0; code < ControlCode; ++code)
        suffixes[code] = static_cast<std::uint8_t>(code);
    std::memset(suffixes + ControlCode, 0, TableSize - ControlCode);
    // Whole rows cleared in one fill rather than their lengths one by one,
    // and only as far as codes were handed out: until a partial clear they
    // are handed out in ascending order, and the rows past them are 0 still
    // (a small entry learns a few thousand strings at most of the 7935).
    const unsigned usedEnd = rowsScattered_ ? TableSize : NextFreeIndex;
    std::memset(static_cast<void*>(rows_ + FirstFreeCode), 0,
                sizeof(FastRow) * (usedEnd - FirstFreeCode));
    rowsScattered_ = false;

    if (FreeCodeList.Allocate(FreeCodeListBytes) != 0) return false;
    // Until the first partial clear, codes are handed out in ascending order from 257.
    // (One copy of a list made at compile time.)
    static constexpr auto Ascending = [] {
        std::array<std::uint16_t, TableSize - FirstFreeCode> codes{};
        for (unsigned position = 0; position < codes.size(); ++position)
            codes[position] = static_cast<std::uint16_t>(FirstFreeCode + position);
        return codes;
    }();
    static_assert(sizeof Ascending <= FreeCodeListBytes);
    std::memcpy(FreeCodeList.get(), Ascending.data(), sizeof Ascending);
    NextFreeIndex = FirstFreeCode;

    if (DecodeStack.Allocate(DecodeStackBytes) != 0) return false;
    StackDepth = 0;
    return true;
}

void UnShrinkDecoder::FreeUnShrink() {
    NodeTable.Release();
    FreeCodeList.Release();
    DecodeStack.Release();
}

void UnShrinkDecoder::AddNode(std::uint16_t prefix, std::uint8_t suffix) {
    const FastRow prefixRow = rows_[prefix];
    std::size_t nextFree = NextFreeIndex;
    Learn(NodeTable.get(), rows_, FreeCodeList.get(), nextFree, prefix, suffix, prefixRow,
          prefixRow.LengthOrAbove());
    NextFreeIndex = static_cast<std::uint16_t>(nextFree);
}

void UnShrinkDecoder::PartialClear() {
    // From here on codes are handed out in the free list's order.
    rowsScattered_ = true;
    if (fast_) {
        PartialClearInBulk();
    } else {
        PartialClearCodeByCode();
    }
}

void UnShrinkDecoder::PartialClearCodeByCode() {
    // Collect the childless codes in ascending order on the decode stack; codes
    // that are free already are childless too and are collected with them.
    // (The counters live in locals: the tables are bytes, which the compiler
    // must assume may alias every member.)
    std::uint16_t depth = 0;
    for (std::uint16_t code = FirstFreeCode; code <= MaxCode; ++code) {
        if (LoadChildCount(code) != 0) continue;
        Store16(DecodeStack.get(), depth, code);
        depth = static_cast<std::uint16_t>(depth + 1U);
    }
    // Free them highest first, filling the free list from its end, so that the
    // lowest freed code is handed out first. Only codes childless at the scan go:
    // a parent that loses its last child here keeps its string until the next clear.
    std::uint16_t next = TableSize;
    while (depth > 0) {
        depth = static_cast<std::uint16_t>(depth - 1U);
        std::uint16_t code = Load16(DecodeStack.get(), depth);
        std::int16_t prefix = LoadPrefix(code);
        if (prefix != -1) {
            auto parent = static_cast<std::uint16_t>(prefix);
            StoreChildCount(parent, static_cast<std::uint16_t>(LoadChildCount(parent) - 1U));
        }
        StorePrefix(code, -1);
        NodeTable.get()[SuffixOffset + code] = 0;
        StoreChildCount(code, 0);
        rows_[code] = FastRow{0};
        next = static_cast<std::uint16_t>(next - 1U);
        Store16(FreeCodeList.get(), static_cast<std::size_t>(next - FirstFreeCode), code);
    }
    StackDepth = depth;
    NextFreeIndex = next;
}

namespace {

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

constexpr LanePositions ChildlessLanes = MakeLanePositions();
#endif

}  // namespace

// The partial clear's second half where most codes go: patterns says which
// of each eight codes from 257 up are childless (as PartialClearInBulk made
// them), and keptList has room for the codes that stay.
void UnShrinkDecoder::FreeGroupsAndCountAgain(const std::uint8_t* patterns,
                                              std::uint8_t* keptList) {
    std::uint8_t* const table = NodeTable.get();
    std::uint8_t* const childCounts = table + ChildCountOffset;
    FastRow* const rows = rows_;
    constexpr unsigned Groups = (TableSize - FirstFreeCode + 7U) / 8U;
    const auto codesIn = [](unsigned group) {
        return group + 1U < Groups ? 0xFFU : (1U << ((TableSize - FirstFreeCode) % 8U)) - 1U;
    };
    // The two lists together are the 7935 codes, and the kept one may be
    // written eight slots past its end.
    static_assert(DecodeStackBytes / 2U >= (TableSize - FirstFreeCode) + 8U);
    std::size_t kept = 0;
    unsigned group = 0;
#if defined(__SSE2__) && !defined(PELVORO_PORTABLE)
    // The group's pattern spread over its eight lanes: all ones for a freed code.
    const __m128i laneBits = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    for (; group + 1U < Groups; ++group) {
        const unsigned code = FirstFreeCode + 8U * group;
        const unsigned pattern = patterns[group];
        // The kept codes of the eight, listed in one go as the freed ones were.
        __m128i lanes;
        std::memcpy(&lanes, ChildlessLanes.positions[pattern ^ 0xFFU], sizeof lanes);
        const __m128i codes = _mm_add_epi16(lanes, _mm_set1_epi16(static_cast<short>(code)));
        std::memcpy(keptList + 2U * kept, &codes, sizeof codes);
        kept += ChildlessLanes.counts[pattern ^ 0xFFU];

        const __m128i freed = _mm_cmpeq_epi16(
            _mm_and_si128(_mm_set1_epi16(static_cast<short>(pattern)), laneBits), laneBits);
        __m128i prefixes;
        std::memcpy(&prefixes, table + 2U * code, sizeof prefixes);
        prefixes = _mm_or_si128(prefixes, freed);
        std::memcpy(table + 2U * code, &prefixes, sizeof prefixes);
        // Two rows a register, each cleared where its code is freed.
        const __m128i low = _mm_unpacklo_epi16(freed, freed);
        const __m128i high = _mm_unpackhi_epi16(freed, freed);
        const __m128i pairs[4] = {_mm_unpacklo_epi32(low, low), _mm_unpackhi_epi32(low, low),
                                  _mm_unpacklo_epi32(high, high), _mm_unpackhi_epi32(high, high)};
        for (unsigned pair = 0; pair < 4; ++pair) {
            __m128i two;
            std::memcpy(&two, rows + code + 2U * pair, sizeof two);
            two = _mm_andnot_si128(pairs[pair], two);
            std::memcpy(static_cast<void*>(rows + code + 2U * pair), &two, sizeof two);
        }
    }
#endif
    for (; group < Groups; ++group) {
        for (unsigned lane = 0; (codesIn(group) >> lane) & 1U; ++lane) {
            const unsigned code = FirstFreeCode + 8U * group + lane;
            if (((patterns[group] >> lane) & 1U) == 0) {
                Store16(keptList, kept++, static_cast<std::uint16_t>(code));
                continue;
            }
            Store16(table, code, 0xFFFFU);
            rows[code] = FastRow{0};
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

void UnShrinkDecoder::PartialClearInBulk() {
    // The same codes leave the table, and the free list ends up the same, as
    // code by code. No freed code is the parent of another (it had no child),
    // so the order of the decrements does not matter, and a freed code's child
    // count is 0 already.
    std::uint8_t* const table = NodeTable.get();
    std::uint8_t* const childCounts = table + ChildCountOffset;
    std::uint8_t* const list = DecodeStack.get();
    FastRow* const rows = rows_;
    // Which codes are childless, eight at a time from 257 up: bit i of a
    // group's pattern stands for its code 257 + 8 * group + i (the last
    // group has seven).
    constexpr unsigned Groups = (TableSize - FirstFreeCode + 7U) / 8U;
    const auto codesIn = [](unsigned group) {
        return group + 1U < Groups ? 0xFFU : (1U << ((TableSize - FirstFreeCode) % 8U)) - 1U;
    };
    std::array<std::uint8_t, Groups> patterns;
    std::size_t count = 0;
    unsigned group = 0;
#if defined(__SSE2__) && !defined(PELVORO_PORTABLE)
    // Eight child counts at a time: the childless codes of the eight are
    // stored in one go (the stack has room for the slots written past the
    // last one) and the count advances past them.
    const __m128i zero = _mm_setzero_si128();
    for (; group + 1U < Groups; ++group) {
        const unsigned code = FirstFreeCode + 8U * group;
        __m128i counts;
        std::memcpy(&counts, childCounts + 2U * code, sizeof counts);
        const __m128i childless = _mm_cmpeq_epi16(counts, zero);
        const auto pattern =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(childless, zero)));
        patterns[group] = static_cast<std::uint8_t>(pattern);
        __m128i lanes;
        std::memcpy(&lanes, ChildlessLanes.positions[pattern], sizeof lanes);
        const __m128i codes = _mm_add_epi16(lanes, _mm_set1_epi16(static_cast<short>(code)));
        std::memcpy(list + 2U * count, &codes, sizeof codes);
        count += ChildlessLanes.counts[pattern];
    }
#endif
    // Every code is stored and the count advances past the childless ones only,
    // which costs no branch.
    for (; group < Groups; ++group) {
        unsigned pattern = 0;
        for (unsigned lane = 0; (codesIn(group) >> lane) & 1U; ++lane) {
            const unsigned code = FirstFreeCode + 8U * group + lane;
            Store16(list, count, static_cast<std::uint16_t>(code));
            const unsigned childless = Load16(childCounts, code) == 0 ? 1U : 0U;
            count += childless;
            pattern |= childless << lane;
        }
        patterns[group] = static_cast<std::uint8_t>(pattern);
    }

    // The freed codes leave the table (the suffix byte stays: a free code is
    // known by its prefix alone), and their parents lose them as children.
    const std::size_t kept = (TableSize - FirstFreeCode) - count;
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
    std::memcpy(FreeCodeList.get() + 2U * (next - FirstFreeCode), list, 2U * count);
    StackDepth = 0;
    NextFreeIndex = next;
}

inline std::int32_t UnShrinkDecoder::ReadCode() {
    auto& source = context_.source;
    if (CodeSize > WidestPlainCode) return ReadWideCode();
    // Up to 13 bits a code can never be mistaken for the end indication.
    return source.ReadBits(CodeSize);
}

std::int32_t UnShrinkDecoder::ReadWideCode() {
    // A code wider than 13 bits is taken at its full width: the low 13 bits,
    // then the rest in pieces of at most 15 bits, which the bit reader can
    // always tell apart from its end indication. Any set bit above the low 13
    // makes a code outside the table.
    auto& source = context_.source;
    std::int16_t low = source.ReadBits(WidestPlainCode);
    if (low < 0) return EndOfData;
    bool aboveTable = false;
    unsigned remaining = CodeSize - WidestPlainCode;
    while (remaining > 0) {
        unsigned piece = std::min(remaining, 15U);
        std::int16_t bits = source.ReadBits(static_cast<std::uint8_t>(piece));
        if (bits < 0) return EndOfData;
        if (bits != 0) aboveTable = true;
        remaining -= piece;
    }
    return aboveTable ? CodeAboveTable : low;
}

void UnShrinkDecoder::ReportBadControl() {
    if (OnBadControl) OnBadControl();
}

void UnShrinkDecoder::Control(std::int32_t control) {
    if (control == 1) {
        // Grows without an upper bound in effect; stopping at 255 only keeps
        // the 8-bit width from wrapping round to zero-bit codes.
        if (CodeSize < WidestCodeSize) CodeSize = static_cast<std::uint8_t>(CodeSize + 1U);
    } else if (control == 2) {
        PartialClear();
    } else {
        ReportBadControl();
    }
}

void UnShrinkDecoder::EmitString(std::uint16_t received) {
    auto& sink = context_.sink;
    // While decoding, the stack holds one byte a slot and grows downwards from
    // the end of its block, so that a finished string reads forwards and goes
    // out as one run. 8192 pushes and the first byte fit well within the block.
    std::uint8_t* const stackEnd = DecodeStack.get() + DecodeStackBytes;
    const std::uint8_t* const suffixes = NodeTable.get() + SuffixOffset;

    std::uint8_t* top = stackEnd;
    std::int32_t walked = received;
    // A code that is not in the table yet is the one the encoder has just
    // defined: the previous string followed by its own first byte.
    if (walked >= FirstFreeCode && LoadPrefix(received) == -1) {
        *--top = previousFirstByte_;
        walked = previousCode_;
    }
    // A run of one byte of known length is filled in at once; what the walk
    // below would push, down to the root.
    if (fast_ && walked >= FirstFreeCode) {
        const unsigned length = rows_[walked].Length();
        if (length > FastRow::HeadBytes && rows_[walked].Uniform() &&
            static_cast<std::size_t>(stackEnd - top) + length - 1U <= MaxCode) {
            const auto byte = rows_[walked].FirstByte();
            top -= length - 1U;
            std::memset(top, byte, length - 1U);
            walked = byte;
        }
    }
    // Walk the prefix chain, last byte first, onto the stack.
    while (walked >= FirstFreeCode) {
        if (stackEnd - top > MaxCode) {
            StackDepth = static_cast<std::uint16_t>(stackEnd - top);
            StopDecoding(DecodeEnd::StackOverflow);
        }
        auto node = static_cast<std::uint16_t>(walked);
        *--top = suffixes[node];
        walked = LoadPrefix(node);
    }
    // A chain that ends on a free code (prefix -1) names no string: only
    // corrupt data gets here, and it is reported as the invalid code.
    if (walked < 0) StopDecoding(DecodeEnd::InvalidCode);

    const std::uint8_t firstByte = suffixes[walked];
    *--top = firstByte;
    sink.PutBytes(std::span<const std::uint8_t>(top, stackEnd));

    // The table learns the previous string followed by this string's first byte.
    AddNode(previousCode_, firstByte);
    previousCode_ = received;
    previousFirstByte_ = firstByte;
}

bool UnShrinkDecoder::DecodeNextCode() {
    std::int32_t code = ReadCode();
    if (code == EndOfData) return false;
    // 256 introduces a control value: 1 widens the codes by one bit, 2 frees
    // the childless codes. Neither learns a string or touches the previous code.
    if (code == ControlCode) {
        // Data that ends after the 256 ends the entry like any other cut.
        const std::int32_t control = ReadCode();
        if (control == EndOfData) return false;
        Control(control);
        return true;
    }
    if (code > MaxCode) StopDecoding(DecodeEnd::InvalidCode);
    EmitString(static_cast<std::uint16_t>(code));
    return true;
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
            StoreLittle(into, row.bits);
            if (length > FastRow::HeadBytes) [[unlikely]] {
                if (length > StretchLength) {
                    all = false;
                    stop = true;
                    break;
                }
                WriteTail(table, code, into, row, length);
            }
            coming >>= Size;
            ++taken;
            into += length;
            // The table learns the previous string followed by this string's
            // first byte. This code has a known length, so it is in the table
            // and not the free code learnt here: its row stays as read.
            if constexpr (Learns) {
                LearnAs(table, rows, Load16(freeAt, 0), previous, row.FirstByte(), previousRow,
                        previousLength);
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

// Writes the rest of a string longer than its head, which is stored already:
// a run of one byte as a fill, otherwise the bytes after the head backwards,
// last byte first.
void UnShrinkDecoder::WriteTail(const std::uint8_t* table, std::uint32_t code, std::uint8_t* into,
                                FastRow row, unsigned length) {
    if (row.Uniform()) {
        std::memset(into, row.FirstByte(), length);
        return;
    }
    for (unsigned i = length - 1U; i >= FastRow::HeadBytes; --i) {
        into[i] = table[SuffixOffset + code];
        code = Load16(table, code);
    }
}

void UnShrinkDecoder::DecodeRuns() {
    auto& source = context_.source;
    auto& sink = context_.sink;
    std::uint8_t* const table = NodeTable.get();
    const std::uint8_t* const freeList = FreeCodeList.get();
    FastRow* const rows = rows_;

    const auto writeTail = [table](std::uint32_t code, std::uint8_t* into, FastRow row,
                                   unsigned length) { WriteTail(table, code, into, row, length); };

    for (;;) {
        // Everything the loop changes lives in locals while the bits are
        // lent: the tables are bytes, which the compiler must assume may
        // alias members. The lease's bytes and position are plain values
        // that a stretch keeps in registers.
        CompressedSource::BitLease bits = source.LendBits();
        // The coming bits, the next one in bit 0; at least 57 of them are valid.
        const auto peek = [&bits] {
            return LoadLittle<std::uint64_t>(bits.bytes + (bits.position >> 3)) >>
                   (bits.position & 7U);
        };
        unsigned size = CodeSize;
        std::uint32_t previous = previousCode_;
        // The previous code's row, carried from the code before rather than
        // loaded again, and reloaded whenever something else may have
        // changed it. Its low byte is always the previous string's first
        // byte: a row of known length begins with it, and a row of unknown
        // length (whose other fields nothing reads) is replaced by one that
        // holds just that byte.
        const auto rowOf = [rows](std::uint32_t code, std::uint8_t first) {
            const FastRow row = rows[code];
            return row.Known() ? row : FastRow{first};
        };
        FastRow previousRow = rowOf(previous, previousFirstByte_);
        // Its LengthOrAbove, carried with it.
        unsigned previousLength = previousRow.LengthOrAbove();
        std::size_t nextFree = NextFreeIndex;
        // The free part of the output buffer, lent while the bit run is open.
        OutputRun out = sink.OpenRun();
        // The last place a row may be stored whole (the buffer has room for many).
        const std::uint8_t* const lastRowAt = out.end - FastRow::StoredBytes;
        std::uint16_t pending = 0;
        enum class Stop { RunEnd, Wider, BadControl, String } stop;

        // Where a stretch stops before a look (see TakeStretch).
        const std::uint8_t* lookLimit = lastRowAt;
        const auto takeStretchOf = [&](auto width, std::uint32_t count) {
            constexpr unsigned Size = decltype(width)::value;
            Stretch stretch{bits.position, out.next,    freeList + 2U * (nextFree - FirstFreeCode),
                            previous,      previousRow, previousLength};
            // With every code in use the strings are simply not learnt.
            const std::size_t freeLeft = TableSize - nextFree;
            bool all;
            if (freeLeft == 0U) {
                all = TakeStretch<Size, false>(stretch, bits.bytes, count, lookLimit, table, rows);
            } else {
                all = TakeStretch<Size, true>(
                    stretch, bits.bytes,
                    static_cast<std::uint32_t>(std::min<std::size_t>(count, freeLeft)), lookLimit,
                    table, rows);
                nextFree = FirstFreeCode + static_cast<std::size_t>(stretch.freeAt - freeList) / 2U;
            }
            bits.position = stretch.position;
            out.next = stretch.into;
            previous = stretch.previous;
            previousRow = stretch.previousRow;
            previousLength = stretch.previousLength;
            return all;
        };

        for (;;) {
            // A code and its control value are at most 26 bits, well within
            // what one look at the run holds.
            assert(size >= NarrowestCode && size <= WidestPlainCode);
            if (bits.position + 2U * size > bits.limit) {
                stop = Stop::RunEnd;
                break;
            }
            // The codes of this width the run holds with room for a control
            // value after each, and no more than the buffer has room for (a
            // run may open with less room than a row).
            // Far from the buffer's end a stretch instead looks at the room
            // left once a look (see TakeStretch), so that it is not cut short.
            const std::ptrdiff_t rowRoom = lastRowAt - out.next;
            const bool farFromTheEnd = rowRoom >= static_cast<std::ptrdiff_t>(FarFromTheEnd);
            lookLimit = farFromTheEnd ? lastRowAt - LookLength : lastRowAt;
            const auto inBits =
                static_cast<std::uint32_t>((bits.limit - bits.position - 2U * size) / size + 1U);
            const std::uint32_t count =
                farFromTheEnd ? inBits
                : rowRoom < static_cast<std::ptrdiff_t>(StretchLength)
                    ? 0U
                    : std::min(inBits, static_cast<std::uint32_t>(rowRoom) / StretchLength);
            if (count != 0U) {
                bool all = false;
                switch (size) {
                    case 9:
                        all = takeStretchOf(std::integral_constant<unsigned, 9>{}, count);
                        break;
                    case 10:
                        all = takeStretchOf(std::integral_constant<unsigned, 10>{}, count);
                        break;
                    case 11:
                        all = takeStretchOf(std::integral_constant<unsigned, 11>{}, count);
                        break;
                    case 12:
                        all = takeStretchOf(std::integral_constant<unsigned, 12>{}, count);
                        break;
                    default:
                        all = takeStretchOf(std::integral_constant<unsigned, 13>{}, count);
                        break;
                }
                if (all) continue;
            }

            // One code with every check: the one a stretch stopped before, or
            // one near the buffer's end. The run holds it with a control value
            // after it.
            const std::uint32_t mask = (1U << size) - 1U;
            const std::uint64_t coming = peek();
            const auto code = static_cast<std::uint32_t>(coming & mask);
            if (code == ControlCode) {
                const auto control = static_cast<std::uint32_t>((coming >> size) & mask);
                bits.position += 2U * size;
                if (control == 1) {
                    ++size;
                    if (size > WidestPlainCode) {
                        stop = Stop::Wider;
                        break;
                    }
                    continue;
                }
                if (control == 2) {
                    NextFreeIndex = static_cast<std::uint16_t>(nextFree);
                    PartialClear();
                    nextFree = NextFreeIndex;
                    // The clear may have freed the previous code.
                    previousRow = rowOf(previous, previousRow.FirstByte());
                    previousLength = previousRow.LengthOrAbove();
                    continue;
                }
                stop = Stop::BadControl;
                break;
            }
            bits.position += size;

            // The string goes straight into the output buffer when its length
            // is known and it ends at least 8 bytes before the buffer is full
            // (its head is stored as the whole row); anything else, the
            // strings that fill the buffer included, goes through the decode
            // stack with the run closed, so that the flush sees the source as
            // code by code.
            std::uint8_t* const into = out.next;
            const FastRow row = rows[code];
            if (static_cast<std::ptrdiff_t>(row.LengthOrAbove()) <= lastRowAt - into) {
                const unsigned length = row.LengthOrAbove();
                StoreLittle(into, row.bits);
                if (length > FastRow::HeadBytes) writeTail(code, into, row, length);
                out.next += length;
                const auto first = row.FirstByte();
                Learn(table, rows, freeList, nextFree, previous, first, previousRow,
                      previousLength);
                previous = code;
                previousRow = row;
                previousLength = length;
                continue;
            }
            // Not in the table yet: the previous string and its first byte.
            // (A free code has no known length; one learnt from a free prefix
            // has none either, but it is in the table.)
            const unsigned length = previousRow.Length() + 1U;
            if (row.Known() || code < FirstFreeCode || Load16(table, code) != 0xFFFFU ||
                length == 1U || length + FastRow::StoredBytes > out.Room()) {
                pending = static_cast<std::uint16_t>(code);
                stop = Stop::String;
                break;
            }
            StoreLittle(into, previousRow.bits);
            if (length - 1U > FastRow::HeadBytes)
                writeTail(previous, into, previousRow, length - 1U);
            into[length - 1U] = previousRow.FirstByte();
            out.next += length;
            const auto first = previousRow.FirstByte();
            Learn(table, rows, freeList, nextFree, previous, first, previousRow, previousLength);
            // The code just learnt may be this one.
            previous = code;
            previousRow = rowOf(code, first);
            previousLength = previousRow.LengthOrAbove();
        }

        // Nothing is taken past the limit, so the bytes charged are within
        // the budget and short of the display.
        source.ReturnBits(bits);
        CodeSize = static_cast<std::uint8_t>(size);
        previousCode_ = static_cast<std::uint16_t>(previous);
        previousFirstByte_ = previousRow.FirstByte();
        NextFreeIndex = static_cast<std::uint16_t>(nextFree);
        // Never full: every string written left room for a whole row.
        sink.CloseRun(out);
        switch (stop) {
            case Stop::RunEnd:
            case Stop::Wider:
                return;
            case Stop::BadControl:
                ReportBadControl();
                break;
            case Stop::String:
                EmitString(pending);
                break;
        }
    }
}

DecodeEnd UnShrinkDecoder::UnShrink() {
    return DecodeUntilEnd([this] { DecodeEntry(); });
}

void UnShrinkDecoder::DecodeEntry() {
    auto& sink = context_.sink;
    CodeSize = NarrowestCode;

    // The first code is a literal whatever its value: its low 8 bits are the output.
    std::int32_t first = ReadCode();
    if (first == EndOfData) return;
    previousCode_ = static_cast<std::uint16_t>(first);
    previousFirstByte_ = static_cast<std::uint8_t>(first & 0xFF);
    sink.PutByte(previousFirstByte_);

    do {
        if (fast_ && CodeSize <= WidestPlainCode) DecodeRuns();
    } while (DecodeNextCode());
}

}  // namespace pelvoro
