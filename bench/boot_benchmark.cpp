// What a boot on the virtual board costs: whole boots of the kinds a sweep
// multiplies (default, S3 resume, with the operating system's SMIs), on
// engines reused from boot to boot and, for comparison, on new ones; one
// notification round trip; and the peak memory of many S3 boots.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include "host/board/heap_for_many_boots.h"

#include <memory>
#include <vector>

#include "host/board/board.h"
#include "host/board/setup_record.h"
#include "host/cpu/engine_pool.h"

namespace {

void StoreDefaultSetup(board::Board& board) {
  board.variables().Set(u"Setup", board::core::guids::kSetupVariable,
                        {board::kSetupAttributes, board::DefaultSetup()});
}

// The boards of one benchmark share their images, as those of one sweep do.
board::BoardOptions Options(uint32_t boot_mode, std::vector<board::Smi> smis = {}) {
  static const auto shelf = std::make_shared<board::ImageShelf>();
  return {.image_dir = IMAGE_DIR,
          .image_shelf = shelf,
          .boot_mode = boot_mode,
          .os_events = std::move(smis)};
}

// A new board for every boot, as a sweep makes one per value; the pool
// decides whether its engines are new.
void Boots(benchmark::State& state, const board::BoardOptions& options, bool reuse) {
  board::cpu::SetEngineReuse(reuse);
  for (auto _ : state) {
    board::Board board(options);
    StoreDefaultSetup(board);
    benchmark::DoNotOptimize(board.Boot());
  }
  board::cpu::SetEngineReuse(true);
  state.counters["boots/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

void DefaultBoot(benchmark::State& state) {
  Boots(state, Options(board::core::kBootWithFullConfiguration), true);
}
BENCHMARK(DefaultBoot)->Unit(benchmark::kMicrosecond);

void DefaultBootOnNewEngines(benchmark::State& state) {
  Boots(state, Options(board::core::kBootWithFullConfiguration), false);
}
BENCHMARK(DefaultBootOnNewEngines)->Unit(benchmark::kMicrosecond);

void S3Resume(benchmark::State& state) {
  Boots(state, Options(board::core::kBootOnS3Resume), true);
}
BENCHMARK(S3Resume)->Unit(benchmark::kMicrosecond);

void BootWithThreeSmis(benchmark::State& state) {
  using board::Smi;
  Boots(state,
        Options(board::core::kBootWithFullConfiguration, {Smi::kS3, Smi::kS4, Smi::kPowerButton}),
        true);
}
BENCHMARK(BootWithThreeSmis)->Unit(benchmark::kMicrosecond);

void SignalNotification(benchmark::State& state) {
  board::Board board(Options(board::core::kBootWithFullConfiguration));
  StoreDefaultSetup(board);
  board::DxeWorld& world = board.StartDxe();
  board::LoadedImage& driver = world.Load(*board::ImageFiles::Find(IMAGE_DIR, "ThermalLimitDxe"));
  world.RunEntry(driver);
  uint64_t event = world.core().open_event_handles().front();
  // A signal without a new handle: one call into the image, one service call.
  for (auto _ : state) {
    world.core().SignalFromBoard(event);
    world.core().RunPendingNotifications();
  }
}
BENCHMARK(SignalNotification)->Unit(benchmark::kMicrosecond);

double PeakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Many boots on one board that keeps no history: the process's peak memory
// after N of them. Run with 10 first, then 1,000: the peak only grows.
void PeakMemory(benchmark::State& state, board::BoardOptions options) {
  options.keep_history = false;
  for (auto _ : state) {
    board::Board board(options);
    StoreDefaultSetup(board);
    for (int64_t i = 0; i < state.range(0); ++i) board.Boot();
  }
  state.counters["peak_MiB"] = PeakResidentMiB();
}

void PeakMemoryOfS3Boots(benchmark::State& state) {
  PeakMemory(state, Options(board::core::kBootOnS3Resume));
}
BENCHMARK(PeakMemoryOfS3Boots)->Arg(10)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// SMIs watch every fetch and memory access of SMM code; that must not cost
// memory boot after boot either.
void PeakMemoryOfBootsWithSmis(benchmark::State& state) {
  using board::Smi;
  PeakMemory(state, Options(board::core::kBootWithFullConfiguration,
                            {Smi::kS3, Smi::kS4, Smi::kPowerButton}));
}
BENCHMARK(PeakMemoryOfBootsWithSmis)
    ->Arg(10)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  board::KeepFreedMemoryForNextBoot();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
