// The pool the firmware services hand out, kept the way a checking allocator
// keeps it: every block between guard bytes, filled with a poison pattern
// when handed out and again when freed, freed blocks never handed out again
// in the world's life, and which of a block's bytes have been written. It
// answers whether a guest access of pool memory is sound.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "host/core/region_allocator.h"
#include "host/cpu/access_watchers.h"
#include "host/cpu/processor.h"

namespace board::core {

// What a block's bytes hold before anything writes them, what its guard
// bytes hold, and what a freed block holds: values that a pointer or a count
// read from them shows up as.
constexpr uint8_t kPoolPoison = 0xAF;
constexpr uint8_t kPoolGuard = 0xFD;
constexpr uint8_t kPoolFreed = 0xDF;
constexpr uint64_t kPoolGuardSize = 16;

class GuardedPool {
 public:
  // Maps the pool and watches it, reads included.
  GuardedPool(cpu::Processor& processor, cpu::AccessWatchers& watchers, uint64_t base,
              uint64_t size);

  std::optional<uint64_t> Allocate(uint64_t size);
  enum class FreeResult { kFreed, kAlreadyFreed, kNotABlock };
  FreeResult Free(uint64_t address);
  bool IsLive(uint64_t address) const;
  size_t live_blocks() const;
  uint64_t live_bytes() const;

  bool Contains(uint64_t address) const { return address >= base_ && address - base_ < size_; }
  // What is wrong with a guest access (use_after_free, out_of_bounds,
  // uninitialised_read), or nothing; a sound write marks its bytes written.
  std::optional<std::string_view> Check(cpu::Access access, uint64_t address, int size);
  // The block (its first byte) an address of the pool lies in or guards.
  std::optional<uint64_t> BlockAround(uint64_t address) const;
  // Whether size bytes at address lie within what one live block handed out.
  bool Holds(uint64_t address, uint64_t size) const;
  // Bytes the host wrote for the guest (a variable read into a buffer).
  void NoteHostWrite(uint64_t address, uint64_t size);

  // The blocks handed out so far, to come back to (the memory is the
  // engine's to keep).
  struct Saved;
  Saved Save() const;
  void Restore(const Saved& saved);

 private:
  struct Block {
    uint64_t start = 0;  // the first byte handed out
    uint64_t size = 0;
    uint64_t end_of_guard = 0;
    bool freed = false;
    std::vector<bool> written;
  };
  // The block whose bytes or guards hold address.
  Block* Find(uint64_t address);
  const Block* Find(uint64_t address) const;

  cpu::Processor& processor_;
  uint64_t base_;
  uint64_t size_;
  RegionAllocator space_;
  std::map<uint64_t, Block> blocks_;  // by the first byte of the leading guard
};

struct GuardedPool::Saved {
  RegionAllocator space;
  std::map<uint64_t, Block> blocks;
};

inline GuardedPool::Saved GuardedPool::Save() const {
  return {space_, blocks_};
}

inline void GuardedPool::Restore(const Saved& saved) {
  space_ = saved.space;
  blocks_ = saved.blocks;
}

}  // namespace board::core
