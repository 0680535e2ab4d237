// One emulated processor and what the board does with it, composed of
// pieces with one job each: the processor itself (processor.h: memory,
// code, registers), service stubs (service_stubs.h), calls into image code
// (guest_calls.h), access watchers (access_watchers.h), block-run counting
// (block_run_counter.h), a debugger's hooks (debugger_hooks.h) and the
// rewind (engine_rewind.h). Code that needs one of them takes that piece;
// code that needs several takes the engine.
#pragma once

#include <cstdint>

#include "host/cpu/access_watchers.h"
#include "host/cpu/block_run_counter.h"
#include "host/cpu/debugger_hooks.h"
#include "host/cpu/engine_rewind.h"
#include "host/cpu/guest_calls.h"
#include "host/cpu/processor.h"
#include "host/cpu/service_stubs.h"

namespace board::cpu {

class Engine : public Processor,
               public AccessWatchers,
               public BlockRunCounter,
               public GuestCalls,
               public ServiceStubs,
               public DebuggerHooks,
               public EngineRewind {
 public:
  explicit Engine(Arch arch);

  // Brings the engine back to the state it was made in (its own stack, stub
  // page and descriptor table; nothing else mapped, no services, no
  // handlers), keeping the code it has translated. Ranges mapped since stay
  // with the emulator, so that mapping them again costs nothing; image code
  // finds those the next world has not mapped again inaccessible.
  void Reset();

 private:
  friend struct EngineTrampolines;

  void InstallBlockHook();
  // Every block that starts, for each piece that follows blocks.
  void EnterBlock(uint64_t address, uint32_t size) {
    Processor::EnterBlock(address, size);
    GuestCalls::CountBlock(address, size);
    AccessWatchers::NoteBlockFetch(address, size);
    BlockRunCounter::NoteBlock(address, size);
  }
};

}  // namespace board::cpu
