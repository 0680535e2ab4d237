// What a sweep costs: every value of one Setup field, one boot each, on one
// and on two jobs, and every value of every field (`sweep all`) on two.
// Boots per second is the figure users see in the table's first line. And
// what a sweep of long runs holds: a hundred S3 resumes per value, each with
// its six thousand POST-code writes, on many jobs at once.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>

#include "host/board/heap_for_many_boots.h"

#include "host/board/setup_record.h"
#include "tools/boardsim/sweep/sweep.h"

namespace {

// As Resolve makes it for `boardsim sweep`: one shelf of images for the
// boards of every value.
boardsim::ResolvedScenario DefaultScenario() {
  boardsim::ResolvedScenario scenario;
  scenario.options.image_dir = IMAGE_DIR;
  scenario.options.image_shelf = std::make_shared<board::ImageShelf>();
  scenario.setup = board::DefaultSetup();
  return scenario;
}

std::vector<uint8_t> Values(size_t count) {
  std::vector<uint8_t> values(count);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint8_t>(i);
  return values;
}

void SweepAllValues(benchmark::State& state) {
  boardsim::ResolvedScenario scenario = DefaultScenario();
  std::vector<uint8_t> values = Values(256);
  for (auto _ : state) {
    benchmark::DoNotOptimize(boardsim::RunSweep(scenario, "ThermalLimitMode", values,
                                                static_cast<int>(state.range(0)), [](size_t) {}));
  }
  state.counters["boots/s"] = benchmark::Counter(static_cast<double>(values.size()),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(SweepAllValues)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void SweepAllFields(benchmark::State& state) {
  boardsim::ResolvedScenario scenario = DefaultScenario();
  std::vector<uint8_t> values = Values(256);
  const auto& fields = board::SetupFields();
  for (auto _ : state) {
    for (const board::SetupField& field : fields) {
      benchmark::DoNotOptimize(boardsim::RunSweep(scenario, field.name, values, 2, [](size_t) {}));
    }
  }
  state.counters["boots/s"] = benchmark::Counter(static_cast<double>(values.size() * fields.size()),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(SweepAllFields)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The process's peak resident size so far, in MiB; runs after the small
// sweeps above, whose peak is far lower.
void SweepOfLongRuns(benchmark::State& state) {
  boardsim::ResolvedScenario scenario;
  scenario.options.image_dir = IMAGE_DIR;
  scenario.options.boot_mode = board::core::kBootOnS3Resume;
  scenario.setup = board::DefaultSetup();
  scenario.boots = 100;
  const int jobs = static_cast<int>(state.range(0));
  std::vector<uint8_t> values = Values(static_cast<size_t>(jobs));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        boardsim::RunSweep(scenario, "ThermalLimitMode", values, jobs, [](size_t) {}));
  }
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}
BENCHMARK(SweepOfLongRuns)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  board::KeepFreedMemoryForNextBoot();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
