// What a user waits for: a whole `boardsim boot --boots 100 --quiet`
// process, start-up and all, by the processor time it takes (user and
// system, from the kernel's count for the child), default boots and S3
// resumes alike.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Runs boardsim with the arguments; returns the processor seconds it took.
double RunBoardsim(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), BOARDSIM);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, BOARDSIM, nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start boardsim");
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("boardsim failed");
  }
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

void Process(benchmark::State& state, const std::vector<std::string>& extra) {
  std::vector<std::string> arguments = {"boot", "--images", IMAGE_DIR, "--boots", "100", "--quiet"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  for (auto _ : state) state.SetIterationTime(RunBoardsim(arguments));
  state.counters["boots/s"] =
      benchmark::Counter(100, benchmark::Counter::kIsIterationInvariantRate);
}

void HundredDefaultBootsProcess(benchmark::State& state) {
  Process(state, {});
}
BENCHMARK(HundredDefaultBootsProcess)->UseManualTime()->Unit(benchmark::kMillisecond);

void HundredS3ResumesProcess(benchmark::State& state) {
  Process(state, {"--boot-mode", "s3"});
}
BENCHMARK(HundredS3ResumesProcess)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
