#include "host/cpu/access_watchers.h"

#include <unicorn/unicorn.h>

#include <utility>

#include "host/cpu/memory_map.h"
#include "host/cpu/unicorn_check.h"

namespace board::cpu {

// C entry points that Unicorn calls; C++ exceptions must not cross them.
struct WatcherTrampolines {
  static void Memory(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* user) {
    auto* watchers = static_cast<AccessWatchers*>(user);
    try {
      if (watchers->watcher_) {
        watchers->watcher_(type == UC_MEM_WRITE ? Access::kWrite : Access::kRead, address);
      }
    } catch (...) {
      watchers->Fail(std::current_exception());
    }
  }

  static void Watched(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                      void* user) {
    auto* watchers = static_cast<AccessWatchers*>(user);
    if (watchers->memory_listener_ == nullptr) return;
    try {
      watchers->memory_listener_->GuestAccess(type == UC_MEM_WRITE ? Access::kWrite : Access::kRead,
                                              address, size);
    } catch (...) {
      watchers->Fail(std::current_exception());
    }
  }
};

// Fetches are watched a block at a time through the block hook every engine
// has: a code hook would make the emulator check for a stop after every
// instruction, so an engine that ever watched would end a reset or a
// power-off at another instruction than a fresh one. The memory hook, once
// added, stays and does nothing while no one watches: every SMI added and
// deleted one, and the emulator never frees a deleted hook.
void AccessWatchers::WatchAccesses(AccessWatcher watcher) {
  StopWatchingAccesses();
  watcher_ = std::move(watcher);
  if (memory_hook_) return;
  uc_hook memory;
  Check(uc_hook_add(processor_.uc_, &memory, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                    reinterpret_cast<void*>(&WatcherTrampolines::Memory), this, 1, 0),
        "memory watch");
  memory_hook_ = memory;
}

void AccessWatchers::StopWatchingAccesses() {
  watcher_ = nullptr;
}

// A block is fetched from its first byte to its last; watched ranges are
// whole pages, so a block that runs off the end of one shows by its last byte
// on the next page.
void AccessWatchers::WatchFetch(uint64_t address, uint32_t size) {
  try {
    watcher_(Access::kFetch, address);
    uint64_t last = address + size - 1;
    if (size > 1 && (address ^ last) >= kPageSize) watcher_(Access::kFetch, last);
  } catch (...) {
    processor_.Fail(std::current_exception());
  }
}

void AccessWatchers::WatchRange(uint64_t address, uint64_t size, bool reads) {
  for (const WatchedRange& range : watched_ranges_) {
    if (range.address == address && range.size == size && range.reads == reads) return;
  }
  uc_hook hook;
  int types = UC_HOOK_MEM_WRITE | (reads ? UC_HOOK_MEM_READ : 0);
  Check(uc_hook_add(processor_.uc_, &hook, types,
                    reinterpret_cast<void*>(&WatcherTrampolines::Watched), this, address,
                    address + size - 1),
        "memory range watch");
  watched_ranges_.push_back({address, size, reads});
}

// The listener learns of the host's writes from the processor, which makes them.
void AccessWatchers::SetMemoryListener(MemoryListener* listener) {
  memory_listener_ = listener;
  processor_.SetHostWriteListener(listener);
}

}  // namespace board::cpu
