// Scenario files as `boardsim run` reads them: any text. Bad input ends in
// UsageError naming the file and the JSON path; a file that reads and
// resolves is written back and must read again to the same file.
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/scratch_folder.h"
#include "tools/boardsim/cli/usage_error.h"
#include "tools/boardsim/scenario/scenario_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A record file a scenario may name by {"file": "Setup.bin"}.
  const uint8_t record[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  boardsim::fuzz::WriteScratchFile("Setup.bin", record);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace boardsim;
  std::filesystem::path path = fuzz::WriteScratchFile("scenario.json", std::span(data, size));
  try {
    Scenario scenario = LoadScenario(path);
    Resolve(scenario, [&](ScenarioPart part, size_t index) {
      return ScenarioJsonPath(scenario, part, index);
    });
    nlohmann::ordered_json written = ScenarioToJson(scenario);
    Scenario again = ScenarioFromJson(written, path.parent_path());
    if (ScenarioToJson(again) != written) __builtin_trap();
  } catch (const UsageError&) {
  }
  return 0;
}
