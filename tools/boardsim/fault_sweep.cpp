/*
 * Runs a scenario once without a fault, then once for each fault that its service calls allow, and
 * compares these runs with the clean one. RunWith builds a new board from a copy of the scenario
 * each time. FaultsToInject derives the faults from the clean run's call counts, which is why that
 * run comes first and alone. Worker threads then take faults from a shared counter, and Summarise
 * reduces each run to an outcome before its accesses are dropped.
 */
#include "fault_sweep.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "access_sequence.h"
#include "run_findings.h"

namespace boardsim {
namespace {

using board::core::InjectedFault;

// A run's accesses in full, for as long as it takes to compare them.
struct FaultRun {
  std::map<std::string, AccessSequence> accesses;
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
  RunFindings found = RunWithFindings(
      scenario, board,
      [&](const board::trace::Event& event) { run.accesses[event.image].Add(Access::Of(event)); },
      true);
  run.ended = std::move(found.ended);
  run.findings = std::move(found.findings);
  run.calls = board.injected_faults().call_counts();
  return run;
}

// Covers the images of both runs, so one that made accesses in the clean run and none here still
// gets an entry, with an empty sequence compared against the clean one.
FaultOutcome Summarise(const std::optional<InjectedFault>& fault, const FaultRun& run,
                       const FaultRun& clean) {
  static const AccessSequence kNone;
  FaultOutcome outcome{.fault = fault, .ended = run.ended, .findings = run.findings};
  std::set<std::string> images;
  for (const auto& [image, accesses] : run.accesses) images.insert(image);
  for (const auto& [image, accesses] : clean.accesses) images.insert(image);
  for (const std::string& image : images) {
    auto ours = run.accesses.find(image);
    auto theirs = clean.accesses.find(image);
    const AccessSequence& accesses = ours != run.accesses.end() ? ours->second : kNone;
    outcome.images[image] = {
        .count = accesses.size(),
        .fingerprint = accesses.Fingerprint(),
        .difference =
            DescribeDifference(theirs != clean.accesses.end() ? theirs->second : kNone, accesses),
    };
  }
  return outcome;
}

}  // namespace

// An image without an entry gets a shared empty summary, so the reference stays valid and callers
// need no test.
const ImageSummary& FaultOutcome::Image(const std::string& image) const {
  static const ImageSummary kNone;
  auto found = images.find(image);
  return found == images.end() ? kNone : found->second;
}

bool FaultOutcome::SameAs(const FaultOutcome& other) const {
  if (ended != other.ended || findings != other.findings) return false;
  // Both directions are needed: an image found in other alone would go unseen if only this
  // outcome's images were walked.
  for (const auto* outcome : {this, &other}) {
    for (const auto& [image, summary] : outcome->images) {
      if (!Image(image).SameAccesses(other.Image(image))) return false;
    }
  }
  return true;
}

std::vector<InjectedFault> FaultsToInject(const board::core::InjectedFaults::CallCounts& calls,
                                          const std::vector<uint64_t>& statuses) {
  std::vector<InjectedFault> faults;
  for (const auto* order : {&board::PeiDispatchOrder(), &board::DxeDispatchOrder()}) {
    for (const std::string& image : *order) {
      // The empty service name sorts before every other, so this lands on the image's first entry;
      // the loop relies on the counts being ordered by image and then service.
      for (auto call = calls.lower_bound(std::pair(image, std::string()));
           call != calls.end() && call->first.first == image; ++call) {
        const std::string& service = call->first.second;
        board::core::ServiceAnswer answer = board::core::AnswerOf(service);
        if (answer == board::core::ServiceAnswer::kNothing) continue;
        // One fault per call number and status: 2 calls and 3 statuses give 6 faults, while a
        // service that answers with a pointer gives 2, with status 0.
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
  // Sized before the threads start, so each run writes its own slot without a lock and the results
  // keep the order of faults whichever run ends first.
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
        // Leaves no more faults to hand out, so the other workers finish their current run and
        // stop.
        next = faults.size();
      }
      std::lock_guard lock(progress_lock);
      // Called under the lock, so progress never runs on two threads at once; it is outside the
      // try and must not throw.
      progress(++done, faults.size());
    }
  };
  std::vector<std::jthread> workers;
  for (int job = 1; job < jobs; ++job) workers.emplace_back(work);
  work();
  // Joins the threads, 3 of them for 4 jobs as the caller works too; until then failure and
  // sweep.injected may still be written.
  workers.clear();
  if (failure) std::rethrow_exception(failure);
  sweep.boots = sweep.clean.ended.size();
  for (const FaultOutcome& outcome : sweep.injected) sweep.boots += outcome.ended.size();
  return sweep;
}

}  // namespace boardsim
