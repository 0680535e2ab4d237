#include "host/cpu/engine.h"

#include <unicorn/unicorn.h>

#include "host/cpu/memory_map.h"
#include "host/cpu/unicorn_check.h"

namespace board::cpu {

// The C entry point that Unicorn calls at every block: the one hook that
// serves several pieces, so that each block costs one call.
struct EngineTrampolines {
  static void Block(uc_engine*, uint64_t address, uint32_t size, void* user) {
    static_cast<Engine*>(user)->EnterBlock(address, size);
  }
};

Engine::Engine(Arch arch)
    : Processor(arch),
      AccessWatchers(static_cast<Processor&>(*this)),
      GuestCalls(static_cast<Processor&>(*this)),
      ServiceStubs(*this, static_cast<Processor&>(*this), static_cast<AccessWatchers&>(*this),
                   static_cast<GuestCalls&>(*this)),
      DebuggerHooks(static_cast<Processor&>(*this), static_cast<ServiceStubs&>(*this)),
      EngineRewind(static_cast<Processor&>(*this), static_cast<ServiceStubs&>(*this),
                   static_cast<GuestCalls&>(*this), static_cast<AccessWatchers&>(*this),
                   static_cast<DebuggerHooks&>(*this)) {
  OpenFirstPage();
  MapRam(kStackBase, kStackSize);
  MapRam(kStackGuardBase, kStackGuardSize);
  InstallBlockHook();
  SaveInitialState();
}

void Engine::InstallBlockHook() {
  uc_hook hook;
  Check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&EngineTrampolines::Block),
                    this, 1, 0),
        "block hook");
}

void Engine::Reset() {
  ++worlds_;
  StopWatchingAccesses();
  SetMemoryListener(nullptr);
  DebuggerHooks::Detach();
  ServiceStubs::ForgetWorld();
  Processor::ForgetRun();
  GuestCalls::ForgetWorld();
  CountBlockRuns(false);
  Processor::ForgetWorld();
  ReopenFirstPage();
  RestoreInitialState();
}

}  // namespace board::cpu
