// Calls from the host into image code: each runs from its function until it
// returns to the return trap, within an instruction budget, told to an
// observer as it starts and as it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "host/cpu/fault_snapshot.h"
#include "host/cpu/processor.h"

namespace board::cpu {

class GuestCalls {
 public:
  explicit GuestCalls(Processor& processor) : processor_(processor) {}
  GuestCalls(const GuestCalls&) = delete;
  GuestCalls& operator=(const GuestCalls&) = delete;

  // Runs image code from function until it returns; the result is RAX/EAX.
  // The frame goes below stack_top when given, else on the board's stack.
  uint64_t Call(uint64_t function, std::span<const uint64_t> arguments,
                std::optional<uint64_t> stack_top = std::nullopt);
  // The same for a function that returns nothing (an event notification,
  // say), whose RAX holds no result.
  void CallProcedure(uint64_t function, std::span<const uint64_t> arguments,
                     std::optional<uint64_t> stack_top = std::nullopt);

  // Learns of every call into image code as it starts and as it returns
  // (with its result, when it has one); a call that faults does not return.
  struct CallObserver {
    std::function<void(uint64_t function)> entered;
    std::function<void(uint64_t function, std::optional<uint64_t> result)> returned;
  };
  void SetCallObserver(CallObserver observer) { call_observer_ = std::move(observer); }

  // Bounds every call into image code, the calls nested in it included: one
  // that runs past the budget without returning ends in a CpuFault at the
  // block it was in. Instructions are counted by the bytes of the code blocks
  // run (every instruction takes at least one), so the fault comes at or
  // before that many instructions. 0, the default, sets no bound.
  void SetInstructionBudget(uint64_t instructions) { instruction_budget_ = instructions; }

  // The registers where the innermost call of the last run that did not
  // return stopped: at the faulting instruction, for a fault report.
  const std::vector<RegisterValue>& fault_registers() const { return fault_registers_; }
  // The function of the innermost call into image code that is running, or 0.
  uint64_t CurrentCallTarget() const { return call_targets_.empty() ? 0 : call_targets_.back(); }

 private:
  friend class Engine;
  friend class EngineRewind;
  friend class ServiceStubs;

  // How many calls into image code are running, nested ones included.
  size_t calls_running() const { return call_targets_.size(); }

  // From the block hook, which counts the budget: every engine has it.
  void CountBlock(uint64_t address, uint32_t size) {
    if (instruction_budget_ == 0 || processor_.failing()) return;
    instructions_run_ += size;
    if (instructions_run_ > instruction_budget_) RanPastBudget(address);
  }
  void RanPastBudget(uint64_t address);
  // Forgets the calls running (none, between runs) for the next world; the
  // observer and the budget stay, the set-up of the world.
  void ForgetRunningCalls();
  void ForgetWorld();
  uint64_t PrepareFrame(std::span<const uint64_t> arguments, std::optional<uint64_t> stack_top);
  uint64_t Run(uint64_t function, std::span<const uint64_t> arguments,
               std::optional<uint64_t> stack_top, bool has_result);

  Processor& processor_;
  std::vector<RegisterValue> fault_registers_;
  int call_depth_ = 0;
  uint64_t instruction_budget_ = 0;
  uint64_t instructions_run_ = 0;  // by the running call, nested calls included
  std::vector<uint64_t> call_targets_;
  CallObserver call_observer_;
};

}  // namespace board::cpu
