/*
 * Passes block requests to the host and counts the blocks still held.
 */
#include "platform/block_allocator.h"

namespace pelvoro::platform {

std::uint16_t BlockAllocator::AllocateBlock(BlockReference& block, std::uint16_t size) {
    ++requests_;
    block = nullptr;
    // Size 0 still asks for 16 bytes, and size 16 for 32.
    void* memory = host_.AllocateMemory(BlockBytes(size));
    if (memory == nullptr) return status::NotEnoughMemory;
    block = static_cast<BlockReference>(memory);
    ++held_;
    return status::Ok;
}

std::uint16_t BlockAllocator::FreeBlock(BlockReference& block) {
    // A reference already released stops here, so held_ drops only once.
    if (block == nullptr) return status::Ok;
    host_.FreeMemory(block);
    block = nullptr;
    --held_;
    return status::Ok;
}

}  // namespace pelvoro::platform
