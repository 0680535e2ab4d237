// A debugger's hold on the processor: told of every instruction before it
// runs (service stubs and the return trap aside) and of every data access to
// memory. It may stop the run in place (wait for its user) inside either call.
#pragma once

#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include "host/cpu/guest_access.h"
#include "host/cpu/processor.h"

namespace board::cpu {

class ServiceStubs;

class Debugger {
 public:
  virtual ~Debugger() = default;
  virtual void BeforeInstruction(uint64_t address) = 0;
  virtual void MemoryAccessed(Access access, uint64_t address, int size) = 0;
};

class DebuggerHooks {
 public:
  // The stubs, whose instructions the debugger is not told of.
  DebuggerHooks(Processor& processor, const ServiceStubs& stubs)
      : processor_(processor), stubs_(stubs) {}
  DebuggerHooks(const DebuggerHooks&) = delete;
  DebuggerHooks& operator=(const DebuggerHooks&) = delete;

  // Attach and detach between runs, not inside one. Null detaches. Code
  // loaded while a debugger is attached is translated anew.
  void AttachDebugger(Debugger* debugger);

 private:
  friend class Engine;
  friend class EngineRewind;
  friend struct DebuggerTrampolines;

  void Detach() {
    if (debugger_ != nullptr) AttachDebugger(nullptr);
  }
  // Parks an error of a hook with the processor, which stops the run.
  void Fail(std::exception_ptr error) { processor_.Fail(std::move(error)); }

  Processor& processor_;
  const ServiceStubs& stubs_;
  Debugger* debugger_ = nullptr;
  std::vector<uint64_t> debugger_hooks_;
};

}  // namespace board::cpu
