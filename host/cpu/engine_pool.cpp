#include "host/cpu/engine_pool.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace board::cpu {
namespace {

std::atomic<bool> reuse_engines = true;

// Code an engine translates anew in each world (at addresses the world chose
// afresh) takes new room in the emulator's code buffer, and the old room
// never comes back while the engine lives: a few kilobytes a world, which a
// fuzzer's millions of runs would pile up into gigabytes. An engine is closed
// after this many worlds; opening a new one costs about as much as a boot.
constexpr uint64_t kWorldsPerEngine = 512;

struct Pool {
  std::mutex lock;
  std::vector<std::unique_ptr<Engine>> idle[2];

  std::vector<std::unique_ptr<Engine>>& For(Arch arch) { return idle[arch == Arch::kX64 ? 1 : 0]; }
};

Pool& ThePool() {
  // Never destroyed: engines may still be given back while the process exits.
  static Pool* pool = new Pool;
  return *pool;
}

}  // namespace

void SetEngineReuse(bool reuse) {
  reuse_engines = reuse;
}

EngineLease::EngineLease(Arch arch) {
  if (reuse_engines) {
    Pool& pool = ThePool();
    std::lock_guard guard(pool.lock);
    auto& idle = pool.For(arch);
    if (!idle.empty()) {
      engine_ = std::move(idle.back());
      idle.pop_back();
    }
  }
  if (!engine_) engine_ = std::make_unique<Engine>(arch);
}

bool Spent(const Engine& engine) {
  return engine.worlds() >= kWorldsPerEngine;
}

EngineLease::~EngineLease() {
  if (!reuse_engines || Spent(*engine_)) return;
  try {
    engine_->Reset();
  } catch (...) {
    return;  // an engine that cannot be reset is closed, not kept
  }
  Pool& pool = ThePool();
  std::lock_guard guard(pool.lock);
  pool.For(engine_->arch()).push_back(std::move(engine_));
}

}  // namespace board::cpu
