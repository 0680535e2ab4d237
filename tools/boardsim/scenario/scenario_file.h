// Scenario files: a scenario as one JSON object, to keep a run and hand it
// to a colleague.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "tools/boardsim/scenario/scenario.h"

namespace boardsim {

// Reads and checks a scenario file; any fault throws UsageError naming the
// file and the JSON path of the faulty value. A Setup file named in it must
// lie in the scenario's own folder.
Scenario LoadScenario(const std::filesystem::path& path);
Scenario ScenarioFromJson(const nlohmann::ordered_json& json,
                          const std::filesystem::path& base_dir);

// The scenario as a file holds it; the Setup comes as hex, so the file
// stands on its own.
nlohmann::ordered_json ScenarioToJson(const Scenario& scenario);

// Where each part of a scenario sits in its file, as a JSON path.
std::string ScenarioJsonPath(const Scenario& scenario, ScenarioPart part, size_t index);

}  // namespace boardsim
