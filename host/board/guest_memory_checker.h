// Watches what image code does with memory that is not its own to use
// freely: pool blocks past their ends, after they were freed or before they
// were written; its own code and read-only data; the board's stack past its
// bottom. Each misuse is a `memory` event in the trace, once per kind and
// instruction, and the code goes on as the hardware would let it.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "host/board/image_space.h"
#include "host/core/argument_checks.h"
#include "host/core/guarded_pool.h"
#include "host/cpu/engine.h"
#include "host/trace/recorder.h"

namespace board {

class GuestMemoryChecker : private cpu::MemoryListener, public core::GuestMemoryRules {
 public:
  GuestMemoryChecker(cpu::Engine& engine, core::GuardedPool& pool, const ImageSpace& images,
                     trace::Recorder& recorder);
  ~GuestMemoryChecker() override;
  GuestMemoryChecker(const GuestMemoryChecker&) = delete;
  GuestMemoryChecker& operator=(const GuestMemoryChecker&) = delete;

  // Memory below a further stack (the one SMM code runs on) that no code
  // has a reason to touch but a stack that ran past its bottom.
  void GuardStack(uint64_t guard_base, uint64_t guard_size);
  // Where images live: writes there are checked against their read-only parts.
  void WatchImages(uint64_t base, uint64_t size);

  bool Writable(uint64_t address, uint64_t size) const override;

  // The guards set and findings reported so far, to come back to.
  struct Saved;
  Saved Save() const;
  void Restore(const Saved& saved);

 private:
  struct Range {
    uint64_t base;
    uint64_t size;
    bool Contains(uint64_t address) const { return address >= base && address - base < size; }
  };

  void GuestAccess(cpu::Access access, uint64_t address, int size) override;
  void HostWrote(uint64_t address, size_t size) override;
  bool InStackGuard(uint64_t address) const;
  bool InReadOnlyPart(uint64_t address) const;
  void Report(std::string_view finding, cpu::Access access, uint64_t address, int size);

  cpu::Engine& engine_;
  core::GuardedPool& pool_;
  const ImageSpace& images_;
  trace::Recorder& recorder_;
  std::vector<Range> stack_guards_;
  std::set<std::pair<std::string_view, uint64_t>> reported_;  // finding, instruction
};

struct GuestMemoryChecker::Saved {
  std::vector<Range> stack_guards;
  std::set<std::pair<std::string_view, uint64_t>> reported;
};

inline GuestMemoryChecker::Saved GuestMemoryChecker::Save() const {
  return {stack_guards_, reported_};
}

inline void GuestMemoryChecker::Restore(const Saved& saved) {
  stack_guards_ = saved.stack_guards;
  reported_ = saved.reported;
}

}  // namespace board
