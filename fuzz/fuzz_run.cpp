#include "fuzz/fuzz_run.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "host/cpu/cpu_fault.h"
#include "host/cpu/guest_paths.h"
#include "tools/boardsim/scenario/scenario_file.h"

namespace boardsim::fuzz {
namespace {

constexpr std::string_view kResetLoop = "reset loop";

uint64_t Fnv1a(std::span<const uint8_t> bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3ull;
  return hash;
}

}  // namespace

RunFindings RunForFindings(const Scenario& scenario, const std::string& image_dir) {
  ResolvedScenario resolved =
      Resolve(scenario, [](ScenarioPart, size_t index) { return fmt::format("part {}", index); });
  resolved.options.image_dir = image_dir;
  resolved.options.keep_history = false;
  resolved.options.code_sites = false;
  resolved.options.trace_accesses = false;
  resolved.options.trace_calls = false;
  resolved.options.rewind_worlds = true;
  // One board for the whole process, its worlds rewound rather than built
  // for every run; it lives to the end, as the engines it holds do.
  static board::Board* const kBoard = new board::Board(resolved.options);
  board::Board& board = *kBoard;
  try {
    board.StartOver(resolved.options);
    PrepareBoard(resolved, board);
    return RunWithFindings(resolved, board, {}, false);
  } catch (const board::cpu::StaleCodeRan&) {
    // Code ran where a rewind had taken its bytes away (a stray jump into an
    // empty SMRAM, say): a board built afresh tells what the input does, and
    // the paths the first run counted are not the input's.
    board::cpu::ClearGuestPathCounters();
    resolved.options.rewind_worlds = false;
    board::Board fresh(resolved.options);
    PrepareBoard(resolved, fresh);
    return RunWithFindings(resolved, fresh, {}, false);
  }
}

nlohmann::ordered_json FindingScenarioFile(const Scenario& scenario, const RunFindings& run,
                                           const std::string& target) {
  Scenario found = scenario;
  found.expect.clear();
  bool loop = !run.findings.empty() && run.findings.front().starts_with(kResetLoop);
  if (loop) {
    found.boots = scenario.boots * 2;
    found.expect.assign(static_cast<size_t>(found.boots), "Ended: reset");
  } else {
    found.expect.push_back("Findings:");
    for (const std::string& finding : run.findings) {
      if (!finding.starts_with(kResetLoop)) found.expect.push_back(finding);
    }
  }
  nlohmann::ordered_json file = {
      {"description", fmt::format("Found by the {} fuzz target: {}", target,
                                  run.findings.empty() ? "nothing" : run.findings.front())}};
  const nlohmann::ordered_json scenario_json = ScenarioToJson(found);
  for (const auto& [key, value] : scenario_json.items()) file[key] = value;
  return file;
}

void ReportFinding(const Scenario& scenario, const RunFindings& run, const std::string& target,
                   std::span<const uint8_t> input, const std::string& image_dir) {
  const char* dir = std::getenv("BOARDSIM_FUZZ_FINDINGS");
  std::filesystem::path folder = dir != nullptr && *dir != '\0' ? dir : ".";
  std::filesystem::path file = folder / fmt::format("finding-{:016x}.json", Fnv1a(input));
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::ofstream(file) << FindingScenarioFile(scenario, run, target).dump(2) << '\n';
  std::cerr << fmt::format("boardsim fuzz: {} found: {}\n", target, fmt::join(run.findings, "; "));
  std::cerr << fmt::format("boardsim fuzz: reproduce with: boardsim run {} --images {}\n",
                           file.string(), std::filesystem::absolute(image_dir).string());
  std::abort();
}

}  // namespace boardsim::fuzz
