#include "host/board/oem_hook_caller.h"

namespace board {
namespace {
constexpr uint64_t kContextSize = 32;
constexpr uint64_t kClockContextTarget = 12;
constexpr uint64_t kSwitchContextTarget = 20;
}  // namespace

OemCallerRecords BuildOemCallerRecords(PeiWorld& world, const OemRecords& initial) {
  cpu::Engine& engine = world.engine();
  core::PeiCore& core = world.core();
  OemCallerRecords records;
  // Both contexts hold the address of this cell at offset 0, so a hook follows one more pointer to
  // reach the services.
  uint64_t services_cell = core.AllocateCoreData(4);
  engine.WriteU32(services_cell, static_cast<uint32_t>(core.services_pointer()));

  records.memory_target = core.AllocateCoreData(initial.memory_target.size());
  engine.Write(records.memory_target, initial.memory_target);
  uint64_t clock_context = core.AllocateCoreData(kContextSize);
  engine.WriteU32(clock_context, static_cast<uint32_t>(services_cell));
  engine.WriteU32(clock_context + kClockContextTarget,
                  static_cast<uint32_t>(records.memory_target));
  // The clock context is passed through this extra cell, while the switch context is passed by its
  // own address.
  records.clock_argument = core.AllocateCoreData(4);
  engine.WriteU32(records.clock_argument, static_cast<uint32_t>(clock_context));

  records.switch_target = core.AllocateCoreData(initial.switch_target.size());
  engine.Write(records.switch_target, initial.switch_target);
  records.switch_context = core.AllocateCoreData(kContextSize);
  engine.WriteU32(records.switch_context, static_cast<uint32_t>(services_cell));
  engine.WriteU32(records.switch_context + kSwitchContextTarget,
                  static_cast<uint32_t>(records.switch_target));
  return records;
}

OemRecords ReadOemRecords(PeiWorld& world, const OemCallerRecords& records) {
  // The sizes are fixed but the allocation follows the vectors' lengths, so initial has to keep
  // its 64 and 48 bytes.
  return {world.engine().Read(records.memory_target, kOemMemoryTargetSize),
          world.engine().Read(records.switch_target, kOemSwitchTargetSize)};
}

std::optional<OemHookCall> CallOemHooks(PeiWorld& world, const OemRecords& initial,
                                        const std::function<void()>& before_each_call) {
  std::optional<uint64_t> ppi = world.core().FindPpi(guids::kOemHookPpi);
  if (!ppi) return std::nullopt;
  OemCallerRecords records = BuildOemCallerRecords(world, initial);
  OemHookCall call{ReadOemRecords(world, records), {}, {}};
  const uint64_t arguments[] = {records.clock_argument, records.clock_argument,
                                records.switch_context};
  for (size_t i = 0; i < 3; ++i) {
    uint64_t hook = world.engine().ReadU32(*ppi + 4 * i);
    const uint64_t argument[] = {arguments[i]};
    if (before_each_call) before_each_call();
    call.statuses.push_back(world.engine().Call(hook, argument));
  }
  call.after = ReadOemRecords(world, records);
  return call;
}

}  // namespace board
