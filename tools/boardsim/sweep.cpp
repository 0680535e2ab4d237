/*
 * Runs a scenario once per value of a Setup field and reduces each run to a small outcome measured
 * against the first value's run. RunOne boots a board of its own and gathers the accesses by
 * image, and Summarise turns them into counts, fingerprints and differences. RunSweep completes
 * the baseline first, since every other outcome needs it, and then shares the remaining values
 * among threads that only read it.
 */
#include "sweep.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "access_sequence.h"
#include "fault_delivery.h"
#include "host/board/setup_record.h"

namespace boardsim {
namespace {

// A run's accesses in full, for as long as it takes to compare them.
struct RunRecord {
  std::map<std::string, AccessSequence> accesses;
  std::vector<std::string> ended;
  std::string fault;
  std::vector<std::string> undelivered;
};

RunRecord RunOne(const ResolvedScenario& base, const std::string& field, uint8_t value) {
  // Each run changes its own copy, because base is shared by all the threads.
  ResolvedScenario scenario = base;
  std::vector<uint8_t> record = scenario.setup.value_or(board::DefaultSetup());
  board::ApplySetupAssignment(record, fmt::format("{}={}", field, value));
  scenario.setup = record;
  // The field's new value has to reach the boot, so the record built here takes the place of a
  // stored one.
  scenario.keep_stored_setup = false;
  scenario.options.code_sites = false;
  board::Board board(scenario.options);
  PrepareBoard(scenario, board);
  RunRecord run;
  // Digested boot by boot: a run of many boots never holds more than one
  // boot's trace.
  auto digest = [&run, &board] {
    for (const board::trace::Event& event : board.TakeTrace()) {
      if (event.is_access()) run.accesses[event.image].Add(Access::Of(event));
    }
  };
  if (auto fault = RunBoots(scenario, board, digest)) run.fault = fault->what();
  // Takes in whatever trace is left after the last call from RunBoots, such as the events before a
  // fault.
  digest();
  for (const board::BootRecord& boot : board.boots()) run.ended.push_back(boot.ended);
  run.undelivered = UndeliveredFaults(board);
  return run;
}

SweepOutcome Summarise(uint8_t value, const RunRecord& run, const RunRecord& baseline) {
  static const AccessSequence kNone;
  SweepOutcome outcome{
      .value = value, .ended = run.ended, .fault = run.fault, .undelivered = run.undelivered};
  // The union of both runs' images is needed: an image that made accesses only in the baseline
  // must show up as a difference too, compared as an empty sequence.
  std::set<std::string> images;
  for (const auto& [image, accesses] : run.accesses) images.insert(image);
  for (const auto& [image, accesses] : baseline.accesses) images.insert(image);
  for (const std::string& image : images) {
    auto ours = run.accesses.find(image);
    auto theirs = baseline.accesses.find(image);
    const AccessSequence& accesses = ours != run.accesses.end() ? ours->second : kNone;
    outcome.images[image] = {
        .count = accesses.size(),
        .fingerprint = accesses.Fingerprint(),
        .difference = DescribeDifference(theirs != baseline.accesses.end() ? theirs->second : kNone,
                                         accesses),
    };
  }
  return outcome;
}

}  // namespace

const ImageSummary& SweepOutcome::Image(const std::string& image) const {
  static const ImageSummary kNone;
  auto found = images.find(image);
  return found == images.end() ? kNone : found->second;
}

bool SweepOutcome::SameAs(const SweepOutcome& other) const {
  if (ended != other.ended || fault != other.fault) return false;
  // Both maps are walked, so an image listed in only one outcome is still compared, against the
  // empty summary. The swept value itself plays no part.
  for (const auto* outcome : {this, &other}) {
    for (const auto& [image, summary] : outcome->images) {
      if (!Image(image).SameAccesses(other.Image(image))) return false;
    }
  }
  return true;
}

std::vector<SweepOutcome> RunSweep(const ResolvedScenario& base, const std::string& field,
                                   const std::vector<uint8_t>& values, int jobs,
                                   const std::function<void(size_t done)>& progress) {
  if (values.empty()) return {};
  // Only the first value's run is kept whole: every other is compared with it
  // as it ends, and only the comparison kept.
  const RunRecord baseline = RunOne(base, field, values.front());
  // Sized in advance so that each thread writes only the element whose index it drew; the results
  // need no lock and keep the order of the values.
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
        // Moves the counter past the end, so that no thread starts another value. Runs already
        // under way still finish, and the first exception is the one kept.
        next = values.size();
      }
      std::lock_guard lock(progress_lock);
      progress(++done);
    }
  };
  std::vector<std::jthread> workers;
  // The calling thread works as well, so jobs = 4 starts three more threads and jobs = 1 none.
  for (int job = 1; job < jobs; ++job) workers.emplace_back(work);
  work();
  // Destroying the jthreads joins them. Only after that may failure and outcomes be read without
  // the lock.
  workers.clear();
  if (failure) std::rethrow_exception(failure);
  return outcomes;
}

}  // namespace boardsim
