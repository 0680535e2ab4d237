#include "host/cpu/debugger_hooks.h"

#include <unicorn/unicorn.h>

#include "host/cpu/service_stubs.h"
#include "host/cpu/unicorn_check.h"

namespace board::cpu {

// C entry points that Unicorn calls; C++ exceptions must not cross them.
struct DebuggerTrampolines {
  static void Instruction(uc_engine*, uint64_t address, uint32_t, void* user) {
    auto* hooks = static_cast<DebuggerHooks*>(user);
    if (hooks->debugger_ == nullptr || hooks->stubs_.InStubPage(address)) return;
    try {
      hooks->debugger_->BeforeInstruction(address);
    } catch (...) {
      hooks->Fail(std::current_exception());
    }
  }

  static void Memory(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                     void* user) {
    auto* hooks = static_cast<DebuggerHooks*>(user);
    if (hooks->debugger_ == nullptr) return;
    try {
      hooks->debugger_->MemoryAccessed(type == UC_MEM_WRITE ? Access::kWrite : Access::kRead,
                                       address, size);
    } catch (...) {
      hooks->Fail(std::current_exception());
    }
  }
};

void DebuggerHooks::AttachDebugger(Debugger* debugger) {
  uc_engine* uc = processor_.uc_;
  for (uint64_t hook : debugger_hooks_) uc_hook_del(uc, hook);
  debugger_hooks_.clear();
  debugger_ = debugger;
  processor_.translate_loads_anew_ = debugger != nullptr;
  if (debugger == nullptr) return;
  uc_hook code, memory;
  Check(uc_hook_add(uc, &code, UC_HOOK_CODE,
                    reinterpret_cast<void*>(&DebuggerTrampolines::Instruction), this, 1, 0),
        "debugger's instruction hook");
  debugger_hooks_.push_back(code);
  Check(uc_hook_add(uc, &memory, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                    reinterpret_cast<void*>(&DebuggerTrampolines::Memory), this, 1, 0),
        "debugger's memory hook");
  debugger_hooks_.push_back(memory);
  // The emulator builds hook calls into the code as it translates it: what
  // it translated before runs without them.
  processor_.ForgetTranslatedCode();
}

}  // namespace board::cpu
