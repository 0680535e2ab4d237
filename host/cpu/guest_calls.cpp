#include "host/cpu/guest_calls.h"

#include <unicorn/unicorn.h>

#include <fmt/format.h>

#include <utility>

#include "host/cpu/memory_map.h"
#include "host/cpu/unicorn_check.h"

namespace board::cpu {
namespace {

constexpr uint8_t kHlt = 0xF4;

}  // namespace

void GuestCalls::RanPastBudget(uint64_t address) {
  processor_.Fail(std::make_exception_ptr(BudgetExhausted(
      fmt::format("ran past its budget of {} instructions without returning", instruction_budget_),
      address)));
}

void GuestCalls::ForgetRunningCalls() {
  call_depth_ = 0;
  call_targets_.clear();
  instructions_run_ = 0;
}

void GuestCalls::ForgetWorld() {
  ForgetRunningCalls();
  call_observer_ = {};
  instruction_budget_ = 0;
}

uint64_t GuestCalls::PrepareFrame(std::span<const uint64_t> arguments,
                                  std::optional<uint64_t> stack_top) {
  Processor& processor = processor_;
  // A nested call builds its frame below the interrupted code's stack.
  uint64_t top = stack_top         ? *stack_top
                 : call_depth_ > 1 ? (processor.StackPointer() - 0x400) & ~uint64_t{0xF}
                                   : kStackBase + kStackSize;
  if (processor.arch() == Arch::kIa32) {
    uint64_t sp = ((top - 4 * arguments.size()) & ~uint64_t{0xF}) - 4;
    processor.WriteU32(sp, static_cast<uint32_t>(kReturnTrap));
    for (size_t i = 0; i < arguments.size(); ++i) {
      processor.WriteU32(sp + 4 + 4 * i, static_cast<uint32_t>(arguments[i]));
    }
    return sp;
  }
  size_t on_stack = arguments.size() > 4 ? arguments.size() - 4 : 0;
  // At entry RSP+8 is 16-byte aligned; the 32-byte shadow space lies above
  // the return address, the fifth and later arguments above that.
  uint64_t sp = ((top - 40 - 8 * on_stack) & ~uint64_t{0xF}) - 8;
  processor.WriteU64(sp, kReturnTrap);
  for (size_t i = 0; i < on_stack; ++i) processor.WriteU64(sp + 40 + 8 * i, arguments[4 + i]);
  static constexpr int kRegisters[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8,
                                       UC_X86_REG_R9};
  for (size_t i = 0; i < 4; ++i) {
    uint64_t value = i < arguments.size() ? arguments[i] : 0;
    Check(uc_reg_write(processor.uc_, kRegisters[i], &value), "setting an argument");
  }
  return sp;
}

uint64_t GuestCalls::Call(uint64_t function, std::span<const uint64_t> arguments,
                          std::optional<uint64_t> stack_top) {
  return Run(function, arguments, stack_top, true);
}

void GuestCalls::CallProcedure(uint64_t function, std::span<const uint64_t> arguments,
                               std::optional<uint64_t> stack_top) {
  Run(function, arguments, stack_top, false);
}

uint64_t GuestCalls::Run(uint64_t function, std::span<const uint64_t> arguments,
                         std::optional<uint64_t> stack_top, bool has_result) {
  // Unicorn 2.0.1 corrupts itself past 64 nested runs; image code that calls
  // back into itself through a service without end stops well before.
  constexpr int kDeepestCall = 32;
  if (call_depth_ == kDeepestCall) {
    throw CpuFault(fmt::format("calls into image code nested {} deep", kDeepestCall + 1), function);
  }
  Processor& processor = processor_;
  uc_engine* uc = processor.uc_;
  const bool x64 = processor.arch() == Arch::kX64;
  if (call_depth_ == 0) processor.HideUnusedRanges();
  ++call_depth_;
  if (call_depth_ == 1) fault_registers_.clear();
  call_targets_.push_back(function);
  uint64_t outer_instructions = std::exchange(instructions_run_, 0);
  uc_context* saved = nullptr;
  if (call_depth_ > 1) {
    Check(uc_context_alloc(uc, &saved), "allocating a context");
    Check(uc_context_save(uc, saved), "saving the context");
  }
  uint64_t sp = PrepareFrame(arguments, stack_top);
  int sp_reg = x64 ? UC_X86_REG_RSP : UC_X86_REG_ESP;
  Check(uc_reg_write(uc, sp_reg, &sp), "setting the stack");
  if (call_observer_.entered) call_observer_.entered(function);
  uc_err error = uc_emu_start(uc, function, kReturnTrap, 0, 0);
  uint64_t end = processor.ProgramCounter();
  uint64_t result = processor.ReadRegister(x64 ? UC_X86_REG_RAX : UC_X86_REG_EAX);
  bool returned = !processor.failing() && error == UC_ERR_OK && end == kReturnTrap;
  // The innermost run that stopped saw the fault; the runs around it only
  // pass it on, after restoring their own registers.
  if (!returned && fault_registers_.empty()) fault_registers_ = ReadRegisters(processor);
  if (returned && call_observer_.returned) {
    call_observer_.returned(function, has_result ? std::optional(result) : std::nullopt);
  }
  if (saved != nullptr) {
    uc_context_restore(uc, saved);
    uc_context_free(saved);
  }
  --call_depth_;
  call_targets_.pop_back();
  uint64_t ran = std::exchange(instructions_run_, outer_instructions);
  // What a nested call ran counts for the call it interrupted.
  if (call_depth_ > 0) instructions_run_ += ran;
  processor.RethrowPendingError();
  if (error != UC_ERR_OK) {
    throw CpuFault(fmt::format("{} at {:#x}", uc_strerror(error), end), end);
  }
  if (end != kReturnTrap && processor.IsMapped(end - 1) && processor.ReadU8(end - 1) == kHlt) {
    throw CpuFault(fmt::format("hlt at {:#x}: the processor would wait for ever", end - 1),
                   end - 1);
  }
  if (end != kReturnTrap) {
    throw CpuFault(fmt::format("code called at {:#x} stopped at {:#x}", function, end), end);
  }
  return result;
}

}  // namespace board::cpu
