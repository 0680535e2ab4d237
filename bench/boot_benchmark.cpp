// What a boot on the virtual board costs: a whole default boot, one DXE
// world with the driver loaded, and one service call from image code.
#include <benchmark/benchmark.h>

#include "host/board/board.h"
#include "host/board/setup_record.h"

namespace {

board::BoardOptions Options() {
  return {.image_dir = IMAGE_DIR};
}

void StoreDefaultSetup(board::Board& board) {
  board.variables().Set(u"Setup", board::core::guids::kSetupVariable,
                        {board::kSetupAttributes, board::DefaultSetup()});
}

void DefaultBoot(benchmark::State& state) {
  for (auto _ : state) {
    board::Board board(Options());
    StoreDefaultSetup(board);
    benchmark::DoNotOptimize(board.Boot());
  }
}
BENCHMARK(DefaultBoot)->Unit(benchmark::kMicrosecond);

void SignalNotification(benchmark::State& state) {
  board::Board board(Options());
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

}  // namespace

BENCHMARK_MAIN();
