// Large buffers and decoder tables come from the host in 16-byte paragraphs,
// one request per block, and go back when the stage that needed them ends.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>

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
    // What the host is asked for, one request per block.
    static constexpr std::size_t BlockBytes(std::uint16_t size) { return Paragraphs(size) * 16U; }

    unsigned Requests() const { return requests_; }
    unsigned BlocksHeld() const { return held_; }

  private:
    Host& host_;
    unsigned requests_ = 0;
    unsigned held_ = 0;
};

// The one way a block is held: it goes back to its allocator when the owner
// releases it, is given a new one, or ends, on every way out.
class OwnedBlock {
  public:
    OwnedBlock() = default;
    explicit OwnedBlock(BlockAllocator& allocator) : allocator_(&allocator) {}
    OwnedBlock(OwnedBlock&& other) noexcept
        : allocator_(other.allocator_), block_(std::exchange(other.block_, nullptr)) {}
    OwnedBlock& operator=(OwnedBlock&& other) noexcept {
        if (this != &other) {
            Release();
            allocator_ = other.allocator_;
            block_ = std::exchange(other.block_, nullptr);
        }
        return *this;
    }
    OwnedBlock(const OwnedBlock&) = delete;
    OwnedBlock& operator=(const OwnedBlock&) = delete;
    ~OwnedBlock() { Release(); }

    // Gives back the block held, if any, then asks for one of size bytes:
    // the status of AllocateBlock, and no block held unless it is 0.
    std::uint16_t Allocate(std::uint16_t size) {
        assert(allocator_ != nullptr);
        Release();
        return allocator_->AllocateBlock(block_, size);
    }
    void Release() {
        if (block_ != nullptr) allocator_->FreeBlock(block_);
    }

    BlockReference get() const { return block_; }
    explicit operator bool() const { return block_ != nullptr; }

  private:
    BlockAllocator* allocator_ = nullptr;
    BlockReference block_ = nullptr;
};

}  // namespace pelvoro::platform
