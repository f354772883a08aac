/*
 * Tests the bookkeeping that keeps freed memory blocks for later requests of a similar size. A
 * block enters with offer, which returns the blocks the caller must now give back, and leaves
 * through take or release_all. After each step the tests compare kept_bytes or the returned
 * blocks, so that no block is lost or handed out twice.
 */
#include "platform/win32/block_reuse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tovik::win32 {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Distinct fake addresses: the bookkeeping never touches the memory.
void* block(int n) { return reinterpret_cast<void*>(std::uintptr_t{0x10000} * n); }

// Only the first count entries are meaningful. Their order is kept, since some tests expect the
// oldest first.
std::vector<void*> blocks_of(const BlockReuse::Released& released) {
  std::vector<void*> out;
  for (std::size_t i = 0; i < released.count; ++i) out.push_back(released.blocks[i].block);
  return out;
}

TEST(BlockReuse, AFreedBlockServesTheNextRequestItFits) {
  // A request is served when it is no larger than the block and no smaller than half of it: 16 of
  // 32 MiB is exactly half and passes, while 16 of 33 falls short.
  const struct {
    const char* name;
    std::size_t kept;
    std::size_t asked;
    bool served;
  } cases[] = {
      {"the same size", 33 * kMiB, 33 * kMiB, true},
      {"a little less", 33 * kMiB, 32 * kMiB, true},
      {"half exactly", 32 * kMiB, 16 * kMiB, true},
      {"less than half: a small request keeps no large block", 33 * kMiB, 16 * kMiB, false},
      {"more than the block holds", 33 * kMiB, 33 * kMiB + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BlockReuse reuse;
    EXPECT_EQ(reuse.offer(block(1), c.kept).count, 0u);
    std::size_t capacity = 0;
    void* taken = reuse.take(c.asked, &capacity);
    EXPECT_EQ(taken, c.served ? block(1) : nullptr);
    EXPECT_EQ(capacity, c.served ? c.kept : 0u);
    EXPECT_EQ(reuse.kept_bytes(), c.served ? 0u : c.kept);
  }
}

TEST(BlockReuse, TheBestFitIsTakenAndOnlyOnce) {
  BlockReuse reuse;
  (void)reuse.offer(block(1), 40 * kMiB);
  (void)reuse.offer(block(2), 34 * kMiB);
  (void)reuse.offer(block(3), 8 * kMiB);
  std::size_t capacity = 0;
  // Blocks of 40 and 34 MiB both fit 33, and the smaller wins although it came later. The next
  // request gets the 40, and the third finds only 8 MiB and fails.
  EXPECT_EQ(reuse.take(33 * kMiB, &capacity), block(2));
  EXPECT_EQ(capacity, 34 * kMiB);
  EXPECT_EQ(reuse.take(33 * kMiB, &capacity), block(1));
  EXPECT_EQ(reuse.take(33 * kMiB, &capacity), nullptr);
  EXPECT_EQ(reuse.kept_bytes(), 8 * kMiB);
}

TEST(BlockReuse, SmallAndHugeBlocksGoBackAtOnce) {
  // A block under the smallest size, or larger than the whole total, comes straight back from its
  // own offer.
  BlockReuse reuse({.smallest = kMiB, .total = 96 * kMiB});
  EXPECT_EQ(blocks_of(reuse.offer(block(1), kMiB - 1)), std::vector<void*>{block(1)});
  EXPECT_EQ(blocks_of(reuse.offer(block(2), 97 * kMiB)), std::vector<void*>{block(2)});
  EXPECT_EQ(reuse.kept_bytes(), 0u);
}

// Never more than the total nor more blocks than the slots: the oldest go first.
TEST(BlockReuse, TheOldestMakeRoom) {
  BlockReuse reuse({.smallest = kMiB, .total = 96 * kMiB});
  (void)reuse.offer(block(1), 33 * kMiB);
  (void)reuse.offer(block(2), 33 * kMiB);
  // Three blocks of 33 MiB make 99, over the total of 96, so the oldest leaves and 66 remain.
  // Adding 90 makes 156; dropping one block still leaves 123, so both go.
  EXPECT_EQ(blocks_of(reuse.offer(block(3), 33 * kMiB)), std::vector<void*>{block(1)});
  EXPECT_EQ(reuse.kept_bytes(), 66 * kMiB);
  EXPECT_EQ(blocks_of(reuse.offer(block(4), 90 * kMiB)), (std::vector<void*>{block(2), block(3)}));
  EXPECT_EQ(reuse.kept_bytes(), 90 * kMiB);

  // Small blocks are used so that the slots run out before the total does. The later block(9) is a
  // new address only while kSlots is at most 8.
  BlockReuse slots;
  for (int n = 1; n <= static_cast<int>(BlockReuse::kSlots); ++n) {
    EXPECT_EQ(slots.offer(block(n), 2 * kMiB).count, 0u);
  }
  EXPECT_EQ(blocks_of(slots.offer(block(9), 2 * kMiB)), std::vector<void*>{block(1)});
  EXPECT_EQ(slots.kept_bytes(), BlockReuse::kSlots * 2 * kMiB);
}

TEST(BlockReuse, AtRestEveryKeptBlockGoesBackOnceAndReuseStartsAfresh) {
  BlockReuse reuse;
  (void)reuse.offer(block(1), 33 * kMiB);
  (void)reuse.offer(block(2), 8 * kMiB);
  std::size_t capacity = 0;
  ASSERT_EQ(reuse.take(8 * kMiB, &capacity), block(2));
  (void)reuse.offer(block(3), 2 * kMiB);
  const auto released = reuse.release_all();
  std::vector<void*> blocks = blocks_of(released);
  // Sorted because the test does not depend on the order in which release_all lists the blocks.
  std::ranges::sort(blocks);
  EXPECT_EQ(blocks, (std::vector<void*>{block(1), block(3)}));  // not the one taken
  EXPECT_EQ(reuse.kept_bytes(), 0u);
  EXPECT_EQ(reuse.take(2 * kMiB, &capacity), nullptr);
  EXPECT_EQ(reuse.release_all().count, 0u);
  // Kept again from the next free on, in every slot.
  for (int i = 0; i < static_cast<int>(BlockReuse::kSlots); ++i) {
    // A slot that was not freed by release_all would make one of these offers push a block out,
    // and the count would not be 0.
    EXPECT_EQ(reuse.offer(block(10 + i), 4 * kMiB).count, 0u);
  }
  EXPECT_EQ(reuse.release_all().count, BlockReuse::kSlots);
}

}  // namespace
}  // namespace tovik::win32
