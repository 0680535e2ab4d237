#include "tools/boardsim/sweep/sweep_json.h"

namespace boardsim {

using Json = nlohmann::ordered_json;

Json SweepJson(const std::string& field, const std::vector<SweepOutcome>& outcomes) {
  Json runs = Json::array();
  for (const SweepOutcome& outcome : outcomes) {
    Json images = Json::object();
    for (const auto& [image, summary] : outcome.effects.images) {
      images[image] = {{"accesses", summary.count}, {"difference", summary.difference}};
    }
    Json run = {{"value", outcome.value}, {"ended", outcome.ended}, {"images", images}};
    // What the boots left behind, by kind, where it differs.
    if (!outcome.effects.board.empty()) run["board"] = outcome.effects.board;
    if (!outcome.fault.empty()) run["fault"] = outcome.fault;
    runs.push_back(std::move(run));
  }
  Json sweep = {{"field", field}};
  if (!outcomes.empty()) sweep["baseline"] = outcomes.front().value;
  sweep["runs"] = std::move(runs);
  return sweep;
}

}  // namespace boardsim
