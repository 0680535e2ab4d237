#include "tools/boardsim/scenario/scenario_store.h"

#include "host/core/variable_store_file.h"

namespace boardsim {

using Json = nlohmann::ordered_json;

// The scenario's "variables" key is where a variables file's is, so the
// file's reader and its JSON paths serve both.
board::core::VariableStore StoreFromScenarioJson(const Json& list) {
  return board::core::StoreFromJson(Json{{"variables", list}}.dump());
}

Json StoreToScenarioJson(const board::core::VariableStore& store) {
  return Json::parse(board::core::StoreToJson(store))["variables"];
}

}  // namespace boardsim
