#include "host/board/setup_changes.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "host/board/setup_record.h"
#include "host/core/guid.h"

namespace board {
namespace {

constexpr std::array<std::string_view, kSetupChangePoints> kPointNames = {
    "table-service", "oem-hook", "end-of-pei", "pci-io", "dxe-signal", "smi"};

std::optional<core::Variable> Stored(const core::VariableStore& variables) {
  const core::Variable* stored = variables.Find(u"Setup", core::guids::kSetupVariable);
  return stored != nullptr ? std::optional(*stored) : std::nullopt;
}

void Apply(const SetupChange& change, core::VariableStore& variables) {
  if (change.remove) {
    variables.Erase(u"Setup", core::guids::kSetupVariable);
    return;
  }
  const core::Variable* stored = variables.Find(u"Setup", core::guids::kSetupVariable);
  core::Variable setup =
      stored != nullptr ? *stored
                        : core::Variable{kSetupAttributes, std::vector<uint8_t>(kSetupSize, 0)};
  for (auto [offset, value] : change.bytes) {
    if (offset >= setup.data.size()) setup.data.resize(offset + 1, 0);
    setup.data[offset] = value;
  }
  if (change.size) setup.data.resize(*change.size, 0);
  if (change.attributes) setup.attributes = *change.attributes;
  variables.Set(u"Setup", core::guids::kSetupVariable, std::move(setup));
}

}  // namespace

std::string_view SetupChangePointName(SetupChangePoint point) {
  return kPointNames[static_cast<size_t>(point)];
}

std::optional<SetupChangePoint> FindSetupChangePoint(std::string_view name) {
  auto found = std::find(kPointNames.begin(), kPointNames.end(), name);
  if (found == kPointNames.end()) return std::nullopt;
  return static_cast<SetupChangePoint>(found - kPointNames.begin());
}

SetupChange ParseSetupChange(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    throw std::invalid_argument(fmt::format("'{}' is not POINT[#N]:CHANGE", text));
  }
  std::string_view point = text.substr(0, colon), what = text.substr(colon + 1);
  SetupChange change;
  size_t hash = point.find('#');
  if (hash != std::string_view::npos) {
    change.occurrence = static_cast<int>(ParseNumber(point.substr(hash + 1), 1'000'000));
    if (change.occurrence == 0) throw std::invalid_argument("occurrences count from 1");
    point = point.substr(0, hash);
  }
  std::optional<SetupChangePoint> at = FindSetupChangePoint(point);
  if (!at) {
    throw std::invalid_argument(
        fmt::format("unknown point '{}': expected one of {}", point, fmt::join(kPointNames, ", ")));
  }
  change.at = *at;
  if (what == "delete") {
    change.remove = true;
  } else if (what.starts_with("size=")) {
    change.size = ParseNumber(what.substr(5), 0x10000);
  } else if (what.starts_with("attributes=")) {
    change.attributes = static_cast<uint32_t>(ParseNumber(what.substr(11), 0xFFFFFFFF));
  } else {
    change.bytes.push_back(ParseSetupAssignment(what));
  }
  return change;
}

void SetupChanger::Reached(SetupChangePoint point, core::VariableStore& variables,
                           trace::Recorder& recorder) {
  int occurrence = ++reached_[static_cast<size_t>(point)];
  for (const SetupChange& change : changes_) {
    if (change.at != point || change.occurrence != occurrence) continue;
    Made& made = made_.emplace_back();
    made.before = Stored(variables);
    Apply(change, variables);
    made.after = Stored(variables);
    // Written by another component, not by an image: the trace names the board.
    trace::Event event{.image = "board", .kind = trace::Kind::kVarWrite, .name = "Setup"};
    event.value = made.after ? made.after->data.size() : 0;
    event.decoded.push_back({"change", {}, made_.size() - 1});
    event.decoded.push_back({"data", change.remove ? "deleted" : "changed", {}});
    event.decoded.push_back({"before", std::string(SetupChangePointName(point)), {}});
    recorder.Record(std::move(event));
  }
}

}  // namespace board
