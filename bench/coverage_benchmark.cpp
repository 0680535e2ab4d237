// What --coverage costs: a default boot and an S3 resume with and without
// collecting the code they run (side by side, the same boards otherwise),
// and turning one run's collection into line coverage at its end.
#include <benchmark/benchmark.h>

#include <sstream>

#include "host/board/board.h"
#include "host/board/setup_record.h"
#include "host/coverage/line_coverage.h"
#include "host/coverage/tracefile.h"

namespace {

void Boots(benchmark::State& state, uint32_t boot_mode, bool collect) {
  board::coverage::ExecutedCode code;
  board::BoardOptions options{.image_dir = IMAGE_DIR, .boot_mode = boot_mode};
  if (collect) options.coverage = &code;
  for (auto _ : state) {
    board::Board board(options);
    board.variables().Set(u"Setup", board::core::guids::kSetupVariable,
                          {board::kSetupAttributes, board::DefaultSetup()});
    benchmark::DoNotOptimize(board.Boot());
  }
  state.counters["boots/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

void DefaultBoot(benchmark::State& state) {
  Boots(state, board::core::kBootWithFullConfiguration, false);
}
BENCHMARK(DefaultBoot)->Unit(benchmark::kMicrosecond);

void DefaultBootWithCoverage(benchmark::State& state) {
  Boots(state, board::core::kBootWithFullConfiguration, true);
}
BENCHMARK(DefaultBootWithCoverage)->Unit(benchmark::kMicrosecond);

void S3Resume(benchmark::State& state) {
  Boots(state, board::core::kBootOnS3Resume, false);
}
BENCHMARK(S3Resume)->Unit(benchmark::kMicrosecond);

void S3ResumeWithCoverage(benchmark::State& state) {
  Boots(state, board::core::kBootOnS3Resume, true);
}
BENCHMARK(S3ResumeWithCoverage)->Unit(benchmark::kMicrosecond);

// Once per run, not per boot: line tables read, instructions decoded, the
// tracefile written.
void TracefileOfADefaultBoot(benchmark::State& state) {
  board::coverage::ExecutedCode code;
  {
    board::Board board({.image_dir = IMAGE_DIR, .coverage = &code});
    board.variables().Set(u"Setup", board::core::guids::kSetupVariable,
                          {board::kSetupAttributes, board::DefaultSetup()});
    board.Boot();
  }
  for (auto _ : state) {
    std::ostringstream out;
    board::coverage::WriteTracefile(out, board::coverage::CoverageOf(code.Snapshot()));
    benchmark::DoNotOptimize(out.str());
  }
}
BENCHMARK(TracefileOfADefaultBoot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
