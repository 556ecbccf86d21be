// The one owner of a block: whichever way its holder ends, the block goes
// back to the allocator exactly once.
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "fakes/fake_host.h"
#include "platform/block_allocator.h"
#include "platform/system.h"

namespace pelvoro::platform {
namespace {

TEST(OwnedBlock, HoldsItsBlockUntilReleasedAndThenNothing) {
    // The host is declared before the system, so it is destroyed after it and is still there while
    // the system and the blocks are taken down.
    FakeHost host;
    System system(host);
    OwnedBlock block(system.allocator);
    EXPECT_FALSE(block);
    EXPECT_EQ(block.get(), nullptr);
    ASSERT_EQ(block.Allocate(100), status::Ok);
    ASSERT_TRUE(block);
    // A block takes size / 16 + 1 paragraphs of 16 bytes: 100 / 16 is 6, so 7 paragraphs, 112
    // bytes, are held.
    EXPECT_EQ(host.bytesHeld, BlockAllocator::Paragraphs(100) * 16U);
    EXPECT_EQ(system.allocator.BlocksHeld(), 1U);
    block.get()[0] = 7;  // the block is usable memory
    block.Release();
    EXPECT_EQ(block.get(), nullptr);
    EXPECT_EQ(host.bytesHeld, 0U);
    block.Release();  // a second release gives nothing back twice
    EXPECT_EQ(system.allocator.BlocksHeld(), 0U);
}

TEST(OwnedBlock, GivesItsBlockBackOnEveryWayOut) {
    FakeHost host;
    System system(host);
    {
        OwnedBlock block(system.allocator);
        ASSERT_EQ(block.Allocate(8192), status::Ok);
    }
    EXPECT_EQ(host.bytesHeld, 0U);
    // The throw unwinds the inner scope with no call to Release, so only the destructor can bring
    // the block back.
    EXPECT_THROW(
        {
            OwnedBlock block(system.allocator);
            ASSERT_EQ(block.Allocate(8192), status::Ok);
            throw std::runtime_error("leaving early");
        },
        std::runtime_error);
    EXPECT_EQ(host.bytesHeld, 0U);
    EXPECT_EQ(system.allocator.BlocksHeld(), 0U);
}

TEST(OwnedBlock, AMoveTransfersTheBlockAndTheOldOwnerHoldsNone) {
    FakeHost host;
    System system(host);
    OwnedBlock first(system.allocator);
    ASSERT_EQ(first.Allocate(64), status::Ok);
    BlockReference memory = first.get();
    OwnedBlock second(std::move(first));
    EXPECT_EQ(second.get(), memory);
    EXPECT_EQ(first.get(), nullptr);  // NOLINT(bugprone-use-after-move): what a move leaves
    OwnedBlock third(system.allocator);
    ASSERT_EQ(third.Allocate(32), status::Ok);
    // third has 3 paragraphs (48 bytes) of its own here. If the assignment merely overwrote its
    // reference, two blocks and 128 bytes would still be counted below, not one block and 80
    // bytes.
    third = std::move(second);  // the block third held goes back first
    EXPECT_EQ(third.get(), memory);
    EXPECT_EQ(system.allocator.BlocksHeld(), 1U);
    EXPECT_EQ(host.bytesHeld, BlockAllocator::Paragraphs(64) * 16U);
    // An owner made without an allocator brings no block, yet third must still give up the one it
    // holds.
    third = OwnedBlock();
    EXPECT_EQ(system.allocator.BlocksHeld(), 0U);
    EXPECT_EQ(host.bytesHeld, 0U);
}

TEST(OwnedBlock, ANewAllocationReplacesTheOldOneAndAFailureHoldsNothing) {
    FakeHost host;
    System system(host);
    OwnedBlock block(system.allocator);
    ASSERT_EQ(block.Allocate(16), status::Ok);
    ASSERT_EQ(block.Allocate(4096), status::Ok);
    EXPECT_EQ(system.allocator.BlocksHeld(), 1U);
    EXPECT_EQ(host.bytesHeld, BlockAllocator::Paragraphs(4096) * 16U);
    // Requests counts both allocations although the first block has gone back; BlocksHeld counts
    // what is still out.
    EXPECT_EQ(system.allocator.Requests(), 2U);

    host.failAllocation = [](std::size_t bytes, unsigned) {
        return bytes == BlockAllocator::BlockBytes(100);
    };
    // The 4096-byte block is gone after the failure too, so a caller cannot fall back on its old
    // contents.
    EXPECT_EQ(block.Allocate(100), status::NotEnoughMemory);
    EXPECT_FALSE(block);
    EXPECT_EQ(system.allocator.BlocksHeld(), 0U);
    EXPECT_EQ(host.bytesHeld, 0U);
}

}  // namespace
}  // namespace pelvoro::platform
