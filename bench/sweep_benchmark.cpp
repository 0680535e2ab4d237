// What a sweep costs: every value of one Setup field, one boot each, on one
// and on two jobs. Boots per second is the figure users see in the table's
// first line.
#include <benchmark/benchmark.h>

#include "host/board/setup_record.h"
#include "tools/boardsim/sweep.h"

namespace {

void SweepAllValues(benchmark::State& state) {
  boardsim::ResolvedScenario scenario;
  scenario.options.image_dir = IMAGE_DIR;
  scenario.setup = board::DefaultSetup();
  std::vector<uint8_t> values(256);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint8_t>(i);
  for (auto _ : state) {
    benchmark::DoNotOptimize(boardsim::RunSweep(scenario, "ThermalLimitMode", values,
                                                static_cast<int>(state.range(0)), [](size_t) {}));
  }
  state.counters["boots/s"] = benchmark::Counter(static_cast<double>(values.size()),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(SweepAllValues)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
