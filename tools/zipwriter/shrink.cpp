// Shrink (method 1): dynamic LZW with 9- to 13-bit codes. The encoder keeps
// the very table the decoder builds, node for node, so that both hand out the
// same code numbers, also after partial clears.
#include <algorithm>

#include "zipwriter/zipwriter.h"

namespace pelvoro::zipwriter {

namespace {

constexpr unsigned TableSize = 8192;
constexpr unsigned FirstLearntCode = 257;
constexpr std::uint32_t ControlCode = 256;
constexpr std::uint32_t WidenCode = 1;
constexpr std::uint32_t PartialClearCode = 2;
constexpr unsigned MaxCodeSize = 13;

class ShrinkTable {
  public:
    ShrinkTable()
        : prefix_(TableSize, -1),
          suffix_(TableSize, 0),
          childCount_(TableSize, 0),
          freeList_(TableSize, 0),
          child_(std::size_t{TableSize} * 256, 0) {
        for (unsigned code = 0; code < 256; ++code) suffix_[code] = static_cast<std::uint8_t>(code);
        for (unsigned code = FirstLearntCode; code < TableSize; ++code) {
            freeList_[code] = static_cast<std::uint16_t>(code);
        }
    }

    bool Full() const { return nextFree_ >= TableSize; }

    // The learnt code for `code` followed by `byte`, or 0 when there is none.
    std::uint16_t Child(std::uint32_t code, std::uint8_t byte) const {
        return child_[code * 256 + byte];
    }

    // The decoder learns the previous string plus the first byte of the
    // current one, taking the next code of its free list.
    // The code learnt, or 0 when the table is full.
    std::uint16_t AddNode(std::uint32_t prefix, std::uint8_t suffix) {
        if (Full()) return 0;
        // A prefix that a partial clear freed just before this node was
        // learnt gives the node no usable string (it may even be the node's
        // own code): never match through it.
        const bool prefixHasString = prefix < 256 || prefix_[prefix] != -1;
        const std::uint16_t code = freeList_[nextFree_++];
        prefix_[code] = static_cast<std::int16_t>(prefix);
        suffix_[code] = suffix;
        ++childCount_[prefix];
        std::uint16_t& slot = child_[prefix * 256 + suffix];
        if (prefixHasString && slot == 0) slot = code;
        return code;
    }

    // Frees every code that is childless now, and queues the freed codes so
    // that the lowest is handed out first. Codes that lose their last child
    // here stay until the next clear.
    void PartialClear() {
        std::vector<std::uint16_t> childless;
        for (unsigned code = FirstLearntCode; code < TableSize; ++code) {
            if (childCount_[code] == 0) childless.push_back(static_cast<std::uint16_t>(code));
        }
        nextFree_ = TableSize;
        for (auto it = childless.rbegin(); it != childless.rend(); ++it) {
            const std::uint16_t code = *it;
            if (prefix_[code] != -1) {
                const auto parent = static_cast<std::uint32_t>(prefix_[code]);
                --childCount_[parent];
                std::uint16_t& slot = child_[parent * 256 + suffix_[code]];
                if (slot == code) slot = 0;
            }
            prefix_[code] = -1;
            suffix_[code] = 0;
            childCount_[code] = 0;
            freeList_[--nextFree_] = code;
        }
    }

  private:
    std::vector<std::int16_t> prefix_;
    std::vector<std::uint8_t> suffix_;
    std::vector<std::uint16_t> childCount_;
    std::vector<std::uint16_t> freeList_;
    std::uint32_t nextFree_ = FirstLearntCode;
    std::vector<std::uint16_t> child_;  // (code, byte) -> learnt code
};

}  // namespace

std::vector<std::uint8_t> Shrink(std::span<const std::uint8_t> data, const ShrinkOptions& options,
                                 ShrinkStats* stats) {
    ShrinkStats local;
    ShrinkStats& counts = stats ? *stats : local;
    counts = ShrinkStats{};
    BitWriter writer;
    if (data.empty()) return {};

    std::vector<std::size_t> widenAt = options.widenAt;
    std::vector<std::size_t> clearAt = options.clearAt;
    std::sort(widenAt.begin(), widenAt.end());
    std::sort(clearAt.begin(), clearAt.end());
    std::size_t nextWiden = 0;
    std::size_t nextClear = 0;

    ShrinkTable table;
    unsigned codeSize = 9;
    auto putCode = [&](std::uint32_t code) {
        // Widen only when a code no longer fits the current width.
        while (code >= (1U << codeSize)) {
            writer.Put(ControlCode, codeSize).Put(WidenCode, codeSize);
            ++codeSize;
        }
        writer.Put(code, codeSize);
        ++counts.codes;
    };
    auto partialClear = [&] {
        writer.Put(ControlCode, codeSize).Put(PartialClearCode, codeSize);
        table.PartialClear();
        ++counts.partialClears;
    };

    // The decoder takes the first code as a plain byte and learns nothing
    // from it.
    std::uint32_t previous = data[0];
    putCode(previous);
    for (std::size_t pos = 1; pos < data.size();) {
        for (; nextWiden < widenAt.size() && widenAt[nextWiden] <= pos; ++nextWiden) {
            if (codeSize < MaxCodeSize) {
                writer.Put(ControlCode, codeSize).Put(WidenCode, codeSize);
                ++codeSize;
            }
        }
        for (; nextClear < clearAt.size() && clearAt[nextClear] <= pos; ++nextClear) {
            partialClear();
        }
        if (table.Full()) partialClear();
        // What the decoder will learn on reading the next code: the previous
        // string and the next code's first byte, which is the byte at pos.
        // Its code may be the very next one sent (the decoder's free-code
        // case), which works because the decoder then repeats that byte.
        const std::uint16_t learnt = table.AddNode(previous, data[pos]);
        std::uint32_t code = data[pos];
        std::uint32_t shorter = code;
        std::size_t end = pos + 1;
        for (; end < data.size(); ++end) {
            const std::uint16_t next = table.Child(code, data[end]);
            if (next == 0) break;
            shorter = code;
            code = next;
        }
        // Never the code being defined when it takes the table's last free
        // code: encoders of the time do not send that, and other extractors
        // reject it. The string one byte shorter goes instead (the code being
        // defined has no child yet, so it can only be the last step).
        if (learnt != 0 && code == learnt && table.Full() && !options.lastFreeCodeAsDefined) {
            code = shorter;
            --end;
        }
        putCode(code);
        previous = code;
        pos = end;
    }
    counts.finalCodeSize = codeSize;
    return writer.Finish();
}

}  // namespace pelvoro::zipwriter
