// The allocator hands out the first gap that fits, whatever it skips: the
// addresses are part of every trace, so a faster search must find the same
// ones. A plain first fit over the live blocks is the reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "host/core/region_allocator.h"

namespace {

using board::core::RegionAllocator;

constexpr uint64_t kBase = 0x10000;
constexpr uint64_t kSize = 0x4000;

uint64_t Rounded(uint64_t size) {
  return (size == 0 ? 16 : (size + 15) / 16 * 16);
}

// First fit, walking every live block from the start.
struct PlainFirstFit {
  std::map<uint64_t, uint64_t> blocks;

  std::optional<uint64_t> Allocate(uint64_t size) {
    uint64_t candidate = kBase;
    for (const auto& [start, length] : blocks) {
      if (start - candidate >= Rounded(size)) break;
      candidate = start + Rounded(length);
    }
    if (candidate + Rounded(size) > kBase + kSize) return std::nullopt;
    blocks[candidate] = size;
    return candidate;
  }
};

// A pool allocation of no bytes (AllocatePool(0) is allowed) used to be
// walked past as taking no room, so the next block got its address too.
TEST(RegionAllocator, ABlockOfNoBytesKeepsItsAddressToItself) {
  RegionAllocator allocator(kBase, kSize);
  EXPECT_EQ(allocator.Allocate(0), kBase);
  EXPECT_EQ(allocator.Allocate(16), kBase + 16);
  EXPECT_EQ(allocator.live_blocks(), 2u);
}

TEST(RegionAllocator, FindsTheFirstGapThatFitsAsAPlainWalkDoes) {
  std::mt19937 random(7);
  RegionAllocator allocator(kBase, kSize);
  PlainFirstFit reference;
  std::vector<uint64_t> live;
  for (int step = 0; step < 5000; ++step) {
    // Mostly allocations, some frees (the first block now and then, which
    // opens a gap at the very start), sizes from nothing to a few blocks.
    if (!live.empty() && random() % 3 == 0) {
      size_t pick = random() % 8 == 0 ? 0 : random() % live.size();
      ASSERT_TRUE(allocator.Free(live[pick]));
      reference.blocks.erase(live[pick]);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(pick));
      continue;
    }
    uint64_t size = random() % 100;
    std::optional<uint64_t> got = allocator.Allocate(size);
    ASSERT_EQ(got, reference.Allocate(size)) << "step " << step << ", size " << size;
    if (got) live.insert(std::lower_bound(live.begin(), live.end(), *got), *got);
  }
  EXPECT_FALSE(allocator.Free(kBase + 8));
}

}  // namespace
