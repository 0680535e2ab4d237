// How a guest fuzz target runs a scenario and what it does with a finding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/boardsim/faults/run_findings.h"
#include "tools/boardsim/scenario/scenario.h"

namespace boardsim::fuzz {

// The scenario on the images of image_dir with the fault sweep's oracles,
// on one board for the whole process whose worlds are rewound from boot to
// boot and run to run, with no history nor accesses kept, as a long run
// wants.
// Throws UsageError for a scenario that does not resolve.
RunFindings RunForFindings(const Scenario& scenario, const std::string& image_dir);

// The scenario file that makes `boardsim run` show the run's findings again:
// the scenario, described by its first finding, expecting each of them (a
// reset loop: twice the boots, every one ending in a reset).
nlohmann::ordered_json FindingScenarioFile(const Scenario& scenario, const RunFindings& run,
                                           const std::string& target);

// Writes FindingScenario into $BOARDSIM_FUZZ_FINDINGS (the working folder
// when unset) as finding-<hash of input>.json, tells standard error, and
// aborts: libFuzzer keeps the input as a crash. The command it gives to
// reproduce the finding names the images the run loaded, wherever they
// came from.
[[noreturn]] void ReportFinding(const Scenario& scenario, const RunFindings& run,
                                const std::string& target, std::span<const uint8_t> input,
                                const std::string& image_dir);

}  // namespace boardsim::fuzz
