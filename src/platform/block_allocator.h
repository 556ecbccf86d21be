// Large buffers and decoder tables come from the host in 16-byte paragraphs,
// one request per block, and go back when the stage that needed them ends.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/host.h"

namespace pelvoro::platform {

using BlockReference = std::uint8_t*;

class BlockAllocator {
  public:
    explicit BlockAllocator(Host& host) : host_(host) {}

    // Answers 0 and sets block, or a non-zero code and leaves block null.
    std::uint16_t AllocateBlock(BlockReference& block, std::uint16_t size);
    // Releases a non-null block; block is null afterwards in every case.
    std::uint16_t FreeBlock(BlockReference& block);

    static constexpr std::uint32_t Paragraphs(std::uint16_t size) { return size / 16U + 1U; }

    // For tests: a request for which this answers true fails as if memory were short.
    // It sees the request's size and its number, counting from 1 since the allocator was made.
    std::function<bool(std::uint16_t size, unsigned request)> failWhen;

    unsigned Requests() const { return requests_; }
    unsigned BlocksHeld() const { return held_; }

  private:
    Host& host_;
    unsigned requests_ = 0;
    unsigned held_ = 0;
};

}  // namespace pelvoro::platform
