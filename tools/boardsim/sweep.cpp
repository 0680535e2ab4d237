#include "sweep.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "host/board/setup_record.h"

namespace boardsim {
namespace {

SweepOutcome RunOne(const ResolvedScenario& base, const std::string& field, uint8_t value) {
  ResolvedScenario scenario = base;
  std::vector<uint8_t> record = scenario.setup.value_or(board::DefaultSetup());
  board::ApplySetupAssignment(record, fmt::format("{}={}", field, value));
  scenario.setup = record;
  scenario.keep_stored_setup = false;
  scenario.options.code_sites = false;
  board::Board board(scenario.options);
  PrepareBoard(scenario, board);
  SweepOutcome outcome{.value = value};
  if (auto fault = RunBoots(scenario, board)) outcome.fault = fault->what();
  for (const board::trace::Event& event : board.trace().events()) {
    if (event.is_access()) outcome.accesses[event.image].push_back(ShortAccess(event));
  }
  for (const board::BootRecord& boot : board.boots()) outcome.ended.push_back(boot.ended);
  return outcome;
}

}  // namespace

std::string ShortAccess(const board::trace::Event& event) {
  using board::trace::Kind;
  uint64_t value = event.value.value_or(0);
  switch (event.kind) {
    case Kind::kIoOut:
      return fmt::format("{:#x}<-{:#x}", event.port.value_or(0), value);
    case Kind::kIoIn:
      return fmt::format("{:#x}->{:#x}", event.port.value_or(0), value);
    case Kind::kMmioWrite:
      return fmt::format("[{:#x}]<-{:#x}", event.address.value_or(0), value);
    case Kind::kMmioRead:
      return fmt::format("[{:#x}]->{:#x}", event.address.value_or(0), value);
    case Kind::kPciWrite:
      return fmt::format("pci {:#x}<-{:#x}", event.address.value_or(0), value);
    case Kind::kPciRead:
      return fmt::format("pci {:#x}->{:#x}", event.address.value_or(0), value);
    default:
      return std::string(board::trace::KindName(event.kind));
  }
}

std::vector<SweepOutcome> RunSweep(const ResolvedScenario& base, const std::string& field,
                                   const std::vector<uint8_t>& values, int jobs,
                                   const std::function<void(size_t done)>& progress) {
  std::vector<SweepOutcome> outcomes(values.size());
  std::atomic<size_t> next = 0;
  size_t done = 0;
  std::mutex progress_lock;
  std::exception_ptr failure;
  auto work = [&] {
    for (size_t i = next++; i < values.size(); i = next++) {
      try {
        outcomes[i] = RunOne(base, field, values[i]);
      } catch (...) {
        std::lock_guard lock(progress_lock);
        if (!failure) failure = std::current_exception();
        next = values.size();
      }
      std::lock_guard lock(progress_lock);
      progress(++done);
    }
  };
  std::vector<std::jthread> workers;
  for (int job = 1; job < jobs; ++job) workers.emplace_back(work);
  work();
  workers.clear();
  if (failure) std::rethrow_exception(failure);
  return outcomes;
}

}  // namespace boardsim
