#include "tools/boardsim/sweep/sweep.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "host/board/setup_record.h"
#include "tools/boardsim/scenario/fault_delivery.h"

namespace boardsim {
namespace {

// A run's effects in full, for as long as it takes to compare them.
struct RunRecord {
  RunEffects effects;
  std::string fault;
  std::vector<std::string> undelivered;
};

RunRecord RunOne(const ResolvedScenario& base, const std::string& field, uint8_t value) {
  ResolvedScenario scenario = base;
  std::vector<uint8_t> record = scenario.setup.value_or(board::DefaultSetup());
  board::ApplySetupAssignment(record, fmt::format("{}={}", field, value));
  scenario.setup = record;
  scenario.keep_stored_setup = false;
  scenario.options.code_sites = false;
  board::Board board(scenario.options);
  PrepareBoard(scenario, board);
  RunRecord run;
  // Digested boot by boot: a run of many boots never holds more than one
  // boot's trace.
  auto digest = [&run, &board] {
    for (const board::trace::Event& event : board.TakeTrace()) run.effects.See(event);
    if (!board.boots().empty()) run.effects.AfterBoot(board.boots().back());
  };
  if (auto fault = RunBoots(scenario, board, digest)) run.fault = fault->what();
  digest();
  run.undelivered = UndeliveredFaults(board);
  return run;
}

SweepOutcome Summarise(uint8_t value, const RunRecord& run, const RunRecord& baseline) {
  SweepOutcome outcome{.value = value,
                       .effects = Summarise(baseline.effects, run.effects),
                       .fault = run.fault,
                       .undelivered = run.undelivered,
                       .entered = run.effects.entered(),
                       .smis = run.effects.smis()};
  for (const BootEffects& boot : run.effects.boots()) outcome.ended.push_back(boot.ended);
  return outcome;
}

}  // namespace

bool SweepOutcome::SameAs(const SweepOutcome& other) const {
  return ended == other.ended && fault == other.fault && effects.SameEffects(other.effects);
}

std::vector<SweepOutcome> RunSweep(const ResolvedScenario& base, const std::string& field,
                                   const std::vector<uint8_t>& values, int jobs,
                                   const std::function<void(size_t done)>& progress) {
  if (values.empty()) return {};
  // Only the first value's run is kept whole: every other is compared with it
  // as it ends, and only the comparison kept.
  const RunRecord baseline = RunOne(base, field, values.front());
  std::vector<SweepOutcome> outcomes(values.size());
  outcomes.front() = Summarise(values.front(), baseline, baseline);
  std::atomic<size_t> next = 1;
  size_t done = 1;
  std::mutex progress_lock;
  progress(done);
  std::exception_ptr failure;
  auto work = [&] {
    for (size_t i = next++; i < values.size(); i = next++) {
      try {
        outcomes[i] = Summarise(values[i], RunOne(base, field, values[i]), baseline);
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
