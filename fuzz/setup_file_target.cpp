// Setup record files as `--setup` reads them: any bytes, then a field set on
// top as `--set` does. Bad input ends in UsageError, the tool's one line.
#include <cstdint>
#include <span>

#include "fuzz/scratch_folder.h"
#include "tools/boardsim/cli/usage_error.h"
#include "tools/boardsim/scenario/scenario.h"
#include "tools/boardsim/scenario/setup_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace boardsim;
  std::string path = fuzz::WriteScratchFile("Setup.bin", std::span(data, size)).string();
  try {
    std::vector<uint8_t> bytes = ReadSetupFile(path);
    if (bytes.size() != size) __builtin_trap();
    Scenario scenario{.setup_file = path, .assignments = {"WatchdogEnable=1", "360=0xff"}};
    ResolvedScenario resolved = Resolve(scenario, [](ScenarioPart, size_t) { return "--setup"; });
    if (!resolved.setup || resolved.setup->size() != size) __builtin_trap();
  } catch (const UsageError&) {
  }
  return 0;
}
