#include "tools/boardsim/faults/fault_sweep.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "tools/boardsim/faults/run_findings.h"

namespace boardsim {
namespace {

using board::core::InjectedFault;

// A run's effects in full, for as long as it takes to compare them.
struct FaultRun {
  RunEffects effects;
  std::vector<std::string> ended;
  std::vector<std::string> findings;
  board::core::InjectedFaults::CallCounts calls;
};

FaultRun RunWith(const ResolvedScenario& base, const std::optional<InjectedFault>& fault) {
  ResolvedScenario scenario = base;
  if (fault) scenario.options.image_faults.push_back(*fault);
  scenario.options.code_sites = false;
  // Only the clean run's calls decide which faults to inject.
  scenario.options.count_service_calls = !fault.has_value();
  board::Board board(scenario.options);
  PrepareBoard(scenario, board);
  FaultRun run;
  auto see = [&run](const board::trace::Event& event) { run.effects.See(event); };
  RunFindings found = RunWithFindings(scenario, board, see, true, see, [&run, &board] {
    if (!board.boots().empty()) run.effects.AfterBoot(board.boots().back());
  });
  run.ended = std::move(found.ended);
  run.findings = std::move(found.findings);
  run.calls = board.injected_faults().call_counts();
  return run;
}

FaultOutcome Summarise(const std::optional<InjectedFault>& fault, const FaultRun& run,
                       const FaultRun& clean) {
  return {.fault = fault,
          .effects = Summarise(clean.effects, run.effects),
          .ended = run.ended,
          .findings = run.findings};
}

}  // namespace

bool FaultOutcome::SameAs(const FaultOutcome& other) const {
  return ended == other.ended && findings == other.findings && effects.SameEffects(other.effects);
}

std::vector<InjectedFault> FaultsToInject(const board::core::InjectedFaults::CallCounts& calls,
                                          const std::vector<uint64_t>& statuses) {
  std::vector<InjectedFault> faults;
  for (const auto* order : {&board::PeiDispatchOrder(), &board::DxeDispatchOrder()}) {
    for (const std::string& image : *order) {
      for (auto call = calls.lower_bound(std::pair(image, std::string()));
           call != calls.end() && call->first.first == image; ++call) {
        const std::string& service = call->first.second;
        board::core::ServiceAnswer answer = board::core::AnswerOf(service);
        if (answer == board::core::ServiceAnswer::kNothing) continue;
        for (int n = 1; n <= call->second; ++n) {
          if (answer == board::core::ServiceAnswer::kPointer) {
            faults.push_back({image, service, n, 0});
            continue;
          }
          for (uint64_t status : statuses) faults.push_back({image, service, n, status});
        }
      }
    }
  }
  return faults;
}

FaultSweep RunFaultSweep(const ResolvedScenario& base, const std::vector<uint64_t>& statuses,
                         int jobs, const std::function<void(size_t done, size_t total)>& progress) {
  // Only the clean run is kept whole: every other is compared with it as it
  // ends, and only the comparison kept.
  const FaultRun clean = RunWith(base, std::nullopt);
  FaultSweep sweep{.clean = Summarise(std::nullopt, clean, clean)};
  std::vector<InjectedFault> faults = FaultsToInject(clean.calls, statuses);
  sweep.injected.resize(faults.size());
  std::atomic<size_t> next = 0;
  size_t done = 0;
  std::mutex progress_lock;
  progress(done, faults.size());
  std::exception_ptr failure;
  auto work = [&] {
    for (size_t i = next++; i < faults.size(); i = next++) {
      try {
        sweep.injected[i] = Summarise(faults[i], RunWith(base, faults[i]), clean);
      } catch (...) {
        std::lock_guard lock(progress_lock);
        if (!failure) failure = std::current_exception();
        next = faults.size();
      }
      std::lock_guard lock(progress_lock);
      progress(++done, faults.size());
    }
  };
  std::vector<std::jthread> workers;
  for (int job = 1; job < jobs; ++job) workers.emplace_back(work);
  work();
  workers.clear();
  if (failure) std::rethrow_exception(failure);
  sweep.boots = sweep.clean.ended.size();
  for (const FaultOutcome& outcome : sweep.injected) sweep.boots += outcome.ended.size();
  return sweep;
}

}  // namespace boardsim
