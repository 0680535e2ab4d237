// What one run of a guest fuzz target costs without libFuzzer around it:
// the boot target's seeds decoded as the targets decode them, each run on a
// new board with the fault sweep's oracles, on all images (`boot`) or on one
// module alone. Inputs a fuzzer keeps tend to run more boots and SMIs than
// these seeds, so a fuzzer's own rate is lower.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fault_choices.h"
#include "fuzz/fuzz_run.h"
#include "fuzz/scenario_bytes.h"
#include "host/board/heap_for_many_boots.h"

namespace {

std::vector<boardsim::Scenario> Seeds() {
  const auto faults = boardsim::fuzz::CalledServices(IMAGE_DIR);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(SEEDS_DIR)) {
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<boardsim::Scenario> seeds;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    seeds.push_back(boardsim::fuzz::DecodeScenario(bytes, faults));
  }
  return seeds;
}

void FuzzRun(benchmark::State& state, std::vector<std::string> modules) {
  std::vector<boardsim::Scenario> seeds = Seeds();
  for (boardsim::Scenario& seed : seeds) seed.modules = modules;
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(boardsim::fuzz::RunForFindings(seeds[next], IMAGE_DIR).findings);
    next = (next + 1) % seeds.size();
  }
  state.counters["runs/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK_CAPTURE(FuzzRun, boot, std::vector<std::string>{});
BENCHMARK_CAPTURE(FuzzRun, WatchdogPei, std::vector<std::string>{"WatchdogPei"});
BENCHMARK_CAPTURE(FuzzRun, BoardTablePei, std::vector<std::string>{"BoardTablePei"});
BENCHMARK_CAPTURE(FuzzRun, OemHookPei, std::vector<std::string>{"OemHookPei"});
BENCHMARK_CAPTURE(FuzzRun, WatchdogDxe, std::vector<std::string>{"WatchdogDxe"});
BENCHMARK_CAPTURE(FuzzRun, ThermalLimitDxe, std::vector<std::string>{"ThermalLimitDxe"});
BENCHMARK_CAPTURE(FuzzRun, DisplayDetectDxe, std::vector<std::string>{"DisplayDetectDxe"});
BENCHMARK_CAPTURE(FuzzRun, SioPowerPolicyDxe, std::vector<std::string>{"SioPowerPolicyDxe"});
BENCHMARK_CAPTURE(FuzzRun, SleepHandlerSmm, std::vector<std::string>{"SleepHandlerSmm"});

int main(int argc, char** argv) {
  board::KeepFreedMemoryForNextBoot();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
