// UnShrink's reference: every code read with ReadBits, every string walked
// onto the decode stack, the partial clear made code by code. The fast path
// (unshrink_fast.cpp) hands it nothing; it takes from here only the shared
// steps: the tables' set-up, reading a code, the report of a bad control
// value and the cut at the declared size.
#include "methods/unshrink.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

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
    if (nodeTable_.Allocate(NodeTableBytes) != 0) return false;
    std::uint8_t* const table = nodeTable_.get();
    // Every code starts as a root without children: the literals carry their own
    // byte, 256 and the codes still to be learnt carry none. (In bulk: the
    // prefixes all -1, the counts all 0.)
    std::memset(table, 0xFF, 2U * TableSize);
    std::memset(table + ChildCountOffset, 0, 2U * TableSize);
    std::uint8_t* const suffixes = table + SuffixOffset;
    for (unsigned code = 0; code < ControlCode; ++code)
        suffixes[code] = static_cast<std::uint8_t>(code);
    std::memset(suffixes + ControlCode, 0, TableSize - ControlCode);
    // The fast path's rows start unknown from 257 up; their other fields are
    // read only for codes of known length. Whole rows are cleared in one fill
    // rather than their lengths one by one, and only as far as codes were
    // handed out: until a partial clear they are handed out in ascending
    // order, and the rows past them are 0 still (a small entry learns a few
    // thousand strings at most of the 7935).
    const unsigned usedEnd = rowsScattered_ ? TableSize : nextFreeIndex_;
    std::memset(static_cast<void*>(rows_ + FirstFreeCode), 0,
                sizeof(FastRow) * (usedEnd - FirstFreeCode));
    rowsScattered_ = false;

    if (freeCodeList_.Allocate(FreeCodeListBytes) != 0) return false;
    // Until the first partial clear, codes are handed out in ascending order from 257.
    // (One copy of a list made at compile time.)
    static constexpr auto Ascending = [] {
        std::array<std::uint16_t, TableSize - FirstFreeCode> codes{};
        for (unsigned position = 0; position < codes.size(); ++position)
            codes[position] = static_cast<std::uint16_t>(FirstFreeCode + position);
        return codes;
    }();
    static_assert(sizeof Ascending <= FreeCodeListBytes);
    std::memcpy(freeCodeList_.get(), Ascending.data(), sizeof Ascending);
    nextFreeIndex_ = FirstFreeCode;

    if (decodeStack_.Allocate(DecodeStackBytes) != 0) return false;
    stackDepth_ = 0;
    return true;
}

void UnShrinkDecoder::FreeUnShrink() {
    nodeTable_.Release();
    freeCodeList_.Release();
    decodeStack_.Release();
}

DecodeEnd UnShrinkDecoder::UnShrink() {
    return DecodeUntilEnd([this] {
        if (fast_) {
            DecodeFast();
        } else {
            DecodeReference();
        }
    });
}

bool UnShrinkDecoder::TakeFirstCode() {
    codeSize_ = NarrowestCode;
    // The entry ends at its declared size as well as at the end of its data:
    // codes that would write more are never read, and the dispatch passes
    // over what is left of the data.
    if (context_.reader.header.UncompressedSize == 0) return false;
    const std::int32_t first = ReadCode();
    if (first == EndOfData) return false;
    // Its low 8 bits are the output.
    previousCode_ = static_cast<std::uint16_t>(first);
    previousFirstByte_ = static_cast<std::uint8_t>(first & 0xFF);
    context_.sink.PutByte(previousFirstByte_);
    return true;
}

void UnShrinkDecoder::DecodeReference() {
    const auto& sink = context_.sink;
    const std::uint32_t size = context_.reader.header.UncompressedSize;
    if (!TakeFirstCode()) return;
    while (sink.Written() < size && DecodeNextCode()) {
    }
}

std::int32_t UnShrinkDecoder::ReadCode() {
    auto& source = context_.source;
    if (codeSize_ > WidestPlainCode) return ReadWideCode();
    // Up to 13 bits a code can never be mistaken for the end indication.
    return source.ReadBits(codeSize_);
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
    unsigned remaining = codeSize_ - WidestPlainCode;
    while (remaining > 0) {
        unsigned piece = std::min(remaining, 15U);
        std::int16_t bits = source.ReadBits(static_cast<std::uint8_t>(piece));
        if (bits < 0) return EndOfData;
        if (bits != 0) aboveTable = true;
        remaining -= piece;
    }
    return aboveTable ? CodeAboveTable : low;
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

void UnShrinkDecoder::Control(std::int32_t control) {
    if (control == 1) {
        // Grows without an upper bound in effect; stopping at 255 only keeps
        // the 8-bit width from wrapping round to zero-bit codes.
        if (codeSize_ < WidestCodeSize) codeSize_ = static_cast<std::uint8_t>(codeSize_ + 1U);
    } else if (control == 2) {
        PartialClear();
    } else {
        ReportBadControl();
    }
}

void UnShrinkDecoder::ReportBadControl() {
    if (OnBadControl) OnBadControl();
}

void UnShrinkDecoder::EmitString(std::uint16_t received) {
    // While decoding, the stack holds one byte a slot and grows downwards from
    // the end of its block, so that a finished string reads forwards and goes
    // out as one run. 8192 pushes and the first byte fit well within the block.
    std::uint8_t* const stackEnd = decodeStack_.get() + DecodeStackBytes;
    const std::uint8_t* const suffixes = nodeTable_.get() + SuffixOffset;

    std::uint8_t* top = stackEnd;
    std::int32_t walked = received;
    // A code that is not in the table yet is the one the encoder has just
    // defined: the previous string followed by its own first byte.
    if (walked >= FirstFreeCode && LoadPrefix(received) == -1) {
        *--top = previousFirstByte_;
        walked = previousCode_;
    }
    // Walk the prefix chain, last byte first, onto the stack.
    while (walked >= FirstFreeCode) {
        if (stackEnd - top > MaxCode) {
            stackDepth_ = static_cast<std::uint16_t>(stackEnd - top);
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
    PutString(top, static_cast<std::size_t>(stackEnd - top));

    // The table learns the previous string followed by this string's first byte.
    AddNode(previousCode_, firstByte);
    previousCode_ = received;
    previousFirstByte_ = firstByte;
}

void UnShrinkDecoder::PutString(const std::uint8_t* bytes, std::size_t length) {
    auto& sink = context_.sink;
    // A string that would carry the entry past its declared size is cut there.
    const std::uint32_t written = sink.Written();
    const std::uint32_t size = context_.reader.header.UncompressedSize;
    const std::size_t room = written < size ? size - written : 0U;
    sink.PutBytes(std::span<const std::uint8_t>(bytes, std::min(length, room)));
}

void UnShrinkDecoder::AddNode(std::uint16_t prefix, std::uint8_t suffix) {
    // With every code in use the string is simply not learnt.
    if (nextFreeIndex_ > MaxCode) return;
    const std::uint16_t code = FreeCode(nextFreeIndex_);
    ++nextFreeIndex_;
    StorePrefix(code, static_cast<std::int16_t>(prefix));
    nodeTable_.get()[SuffixOffset + code] = suffix;
    StoreChildCount(prefix, static_cast<std::uint16_t>(LoadChildCount(prefix) + 1U));
}

void UnShrinkDecoder::PartialClear() {
    // Collect the childless codes in ascending order on the decode stack; codes
    // that are free already are childless too and are collected with them.
    // (The counters live in locals: the tables are bytes, which the compiler
    // must assume may alias every member.)
    std::uint16_t depth = 0;
    for (std::uint16_t code = FirstFreeCode; code <= MaxCode; ++code) {
        if (LoadChildCount(code) != 0) continue;
        Store16(decodeStack_.get(), depth, code);
        depth = static_cast<std::uint16_t>(depth + 1U);
    }
    // Free them highest first, filling the free list from its end, so that the
    // lowest freed code is handed out first. Only codes childless at the scan go:
    // a parent that loses its last child here keeps its string until the next clear.
    std::uint16_t next = TableSize;
    while (depth > 0) {
        depth = static_cast<std::uint16_t>(depth - 1U);
        std::uint16_t code = Load16(decodeStack_.get(), depth);
        std::int16_t prefix = LoadPrefix(code);
        if (prefix != -1) {
            auto parent = static_cast<std::uint16_t>(prefix);
            StoreChildCount(parent, static_cast<std::uint16_t>(LoadChildCount(parent) - 1U));
        }
        StorePrefix(code, -1);
        nodeTable_.get()[SuffixOffset + code] = 0;
        StoreChildCount(code, 0);
        next = static_cast<std::uint16_t>(next - 1U);
        Store16(freeCodeList_.get(), static_cast<std::size_t>(next - FirstFreeCode), code);
    }
    stackDepth_ = depth;
    nextFreeIndex_ = next;
}

}  // namespace pelvoro
