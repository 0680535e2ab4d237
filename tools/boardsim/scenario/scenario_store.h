// The non-volatile store a scenario starts from, as the scenario file holds
// it: the same list of {name, guid, attributes, hex} as a variables file, so
// that a run that kept its store in a file can be repeated from the scenario
// alone.
#pragma once

#include <nlohmann/json.hpp>

#include "host/core/variable_store.h"

namespace boardsim {

// Every entry is checked as a variables file's is; a fault throws
// board::core::StoreFileError naming its JSON path ("/variables/0/hex").
board::core::VariableStore StoreFromScenarioJson(const nlohmann::ordered_json& list);
nlohmann::ordered_json StoreToScenarioJson(const board::core::VariableStore& store);

}  // namespace boardsim
