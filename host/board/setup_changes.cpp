#include "host/board/setup_changes.h"

#include <algorithm>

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

void SetupChanger::Reached(SetupChangePoint point, core::VariableStore& variables,
                           trace::Recorder& recorder) {
  int occurrence = ++reached_[static_cast<size_t>(point)];
  for (const SetupChange& change : changes_) {
    if (change.at != point || change.occurrence != occurrence) continue;
    last_before_ = Stored(variables);
    Apply(change, variables);
    last_after_ = Stored(variables);
    // Written by another component, not by an image: the trace names the board.
    trace::Event event{.image = "board", .kind = trace::Kind::kVarWrite, .name = "Setup"};
    event.value = last_after_ ? last_after_->data.size() : 0;
    event.decoded.push_back({"data", change.remove ? "deleted" : "changed", {}});
    event.decoded.push_back({"before", std::string(SetupChangePointName(point)), {}});
    recorder.Record(std::move(event));
  }
}

}  // namespace board
