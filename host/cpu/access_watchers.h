// Watching guest code's accesses: every fetch, load and store while a
// watcher is set (guarding code that must stay inside its own memory), and
// the loads and stores inside chosen ranges (checking guest memory use).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "host/cpu/guest_access.h"
#include "host/cpu/processor.h"

namespace board::cpu {

// Learns of guest loads and stores inside the watched ranges, and of every
// write the host makes into guest memory.
class MemoryListener : public HostWriteListener {
 public:
  virtual void GuestAccess(Access access, uint64_t address, int size) = 0;
};

class AccessWatchers {
 public:
  explicit AccessWatchers(Processor& processor) : processor_(processor) {}
  AccessWatchers(const AccessWatchers&) = delete;
  AccessWatchers& operator=(const AccessWatchers&) = delete;

  // Reports every instruction fetched and every memory read or write while
  // set.
  using AccessWatcher = std::function<void(Access access, uint64_t address)>;
  void WatchAccesses(AccessWatcher watcher);
  void StopWatchingAccesses();

  // A range stays watched for the processor's life, resets included: a
  // memory hook limited to a range costs nothing outside it, and hooks added
  // or removed later would not reach code already translated. Only writes
  // are reported unless reads is set.
  void WatchRange(uint64_t address, uint64_t size, bool reads);
  void SetMemoryListener(MemoryListener* listener);

 private:
  friend class Engine;
  friend class ServiceStubs;
  friend struct WatcherTrampolines;

  // From the block hook: the block's fetch, while a watcher is set.
  void NoteBlockFetch(uint64_t address, uint32_t size) {
    if (watcher_) WatchFetch(address, size);
  }
  void NoteServiceFetch(uint64_t address) {
    if (watcher_) watcher_(Access::kFetch, address);
  }
  void WatchFetch(uint64_t address, uint32_t size);
  // Parks an error of a hook with the processor, which stops the run.
  void Fail(std::exception_ptr error) { processor_.Fail(std::move(error)); }

  Processor& processor_;
  AccessWatcher watcher_;
  std::optional<uint64_t> memory_hook_;
  struct WatchedRange {
    uint64_t address;
    uint64_t size;
    bool reads;
  };
  std::vector<WatchedRange> watched_ranges_;
  MemoryListener* memory_listener_ = nullptr;
};

}  // namespace board::cpu
