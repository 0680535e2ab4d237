// Image code that runs away: a call that never returns ends in a fault at the
// place it was spinning once past its instruction budget, and code that calls
// back into itself through a service without end stops at a depth the
// emulator survives. Code within the limits runs as before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "host/cpu/engine.h"
#include "host/cpu/memory_map.h"

namespace {

using board::cpu::Arch;
using board::cpu::CpuFault;
using board::cpu::Engine;
using ::testing::HasSubstr;

constexpr uint64_t kCode = board::cpu::kImageBase;
constexpr uint8_t kNop = 0x90;
constexpr uint8_t kRet = 0xC3;
const std::vector<uint8_t> kJumpToItself = {0xEB, 0xFE};

// mov ecx, count; again: dec ecx; jnz again; ret — about 2 * count
// instructions, 4 bytes of code a round.
std::vector<uint8_t> CountDown(uint32_t count) {
  return {0xB9,
          static_cast<uint8_t>(count),
          static_cast<uint8_t>(count >> 8),
          static_cast<uint8_t>(count >> 16),
          static_cast<uint8_t>(count >> 24),
          0xFF,
          0xC9,
          0x75,
          0xFC,
          kRet};
}

Engine& Loaded(Engine& engine, const std::vector<uint8_t>& code) {
  engine.MapRam(kCode, board::cpu::kPageSize);
  engine.Write(kCode, code);
  return engine;
}

TEST(InstructionBudget, CodeThatNeverReturnsFaultsWhereItSpins) {
  for (Arch arch : {Arch::kIa32, Arch::kX64}) {
    Engine engine(arch);
    std::vector<uint8_t> code = {kNop, kNop};
    code.insert(code.end(), kJumpToItself.begin(), kJumpToItself.end());
    Loaded(engine, code).SetInstructionBudget(100'000);
    try {
      engine.Call(kCode, {});
      ADD_FAILURE() << "the call returned";
    } catch (const CpuFault& fault) {
      EXPECT_EQ(fault.code_address(), kCode + 2);
      EXPECT_THAT(fault.what(), HasSubstr("ran past its budget of 100000 instructions"));
    }
    // The next call starts on a budget of its own.
    engine.Write(kCode + 0x100, CountDown(10));
    EXPECT_NO_THROW(engine.Call(kCode + 0x100, {}));
  }
}

TEST(InstructionBudget, CodeWithinTheBudgetRunsToItsEnd) {
  Engine engine(Arch::kX64);
  Loaded(engine, CountDown(1000)).SetInstructionBudget(10'000);
  // Each call has the whole budget: ten of them run ten times as far.
  for (int call = 0; call < 10; ++call) EXPECT_NO_THROW(engine.Call(kCode, {})) << call;
  engine.SetInstructionBudget(1000);
  EXPECT_THROW(engine.Call(kCode, {}), CpuFault);
}

// A call made from inside another (a service that calls back into image
// code) spends the budget of the call it interrupted too.
TEST(InstructionBudget, NestedCallsCountForTheCallAround) {
  Engine engine(Arch::kX64);
  constexpr uint64_t kLoop = kCode + 0x100;
  engine.MapRam(kCode, board::cpu::kPageSize);
  engine.Write(kLoop, CountDown(1000));
  int nested_calls = 0;
  uint64_t service = engine.AddService("CallBack", [&](board::cpu::ServiceCall& call) {
    ++nested_calls;
    return call.engine().Call(kLoop, {});
  });
  // mov rax, service; call rax (three times); ret
  std::vector<uint8_t> caller = {0x48, 0xB8};
  for (int i = 0; i < 8; ++i) caller.push_back(static_cast<uint8_t>(service >> (8 * i)));
  for (int i = 0; i < 3; ++i) caller.insert(caller.end(), {0xFF, 0xD0});
  caller.push_back(kRet);
  engine.Write(kCode, caller);
  // One round trip fits in 6,000; three of them do not.
  engine.SetInstructionBudget(6'000);
  EXPECT_NO_THROW(engine.Call(kLoop, {}));
  EXPECT_THROW(engine.Call(kCode, {}), CpuFault);
  EXPECT_LT(nested_calls, 3);
}

// A PEI module whose notification installs the PPI it waits for would call
// back into itself for ever; the emulator does not survive 64 nested runs.
TEST(NestedCalls, CallingBackWithoutEndFaultsAtTheCallTooDeep) {
  Engine engine(Arch::kX64);
  engine.SetInstructionBudget(10'000'000);
  engine.MapRam(kCode, board::cpu::kPageSize);
  int depth = 0;
  uint64_t service = engine.AddService("Again", [&](board::cpu::ServiceCall& call) {
    ++depth;
    return call.engine().Call(kCode, {});
  });
  // mov rax, service; call rax; ret
  std::vector<uint8_t> code = {0x48, 0xB8};
  for (int i = 0; i < 8; ++i) code.push_back(static_cast<uint8_t>(service >> (8 * i)));
  code.insert(code.end(), {0xFF, 0xD0, kRet});
  engine.Write(kCode, code);
  try {
    engine.Call(kCode, {});
    ADD_FAILURE() << "the call returned";
  } catch (const CpuFault& fault) {
    EXPECT_THAT(fault.what(), HasSubstr("calls into image code nested 33 deep"));
    EXPECT_EQ(fault.code_address(), kCode);
  }
  EXPECT_EQ(depth, 32);
  EXPECT_EQ(engine.CurrentCallTarget(), 0u) << "every level unwound";
}

}  // namespace
