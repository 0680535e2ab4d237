#include "tools/boardsim/faults/fault_findings.h"

#include <fmt/format.h>

#include <algorithm>

#include "host/core/guid.h"
#include "tools/boardsim/scenario/fault_delivery.h"

namespace boardsim {
namespace {

// The bytes that modules write back: the display flag and the power-policy
// state.
constexpr size_t kDisplayFlag = 262;
constexpr size_t kPowerPolicyState = 350;

std::optional<board::core::Variable> StoredSetup(const board::Board& board) {
  const board::core::Variable* setup =
      board.variables().Find(u"Setup", board::core::guids::kSetupVariable);
  if (setup == nullptr) return std::nullopt;
  return *setup;
}

// The first change of a byte that no module may change, if any.
std::optional<std::string> ForbiddenChange(const board::core::Variable& before,
                                           const board::core::Variable& after) {
  if (before.data.size() != after.data.size()) {
    return fmt::format("Setup size {} -> {}", before.data.size(), after.data.size());
  }
  if (before.attributes != after.attributes) {
    return fmt::format("Setup attributes {:#x} -> {:#x}", before.attributes, after.attributes);
  }
  for (size_t i = 0; i < before.data.size(); ++i) {
    if (i == kDisplayFlag || i == kPowerPolicyState || before.data[i] == after.data[i]) continue;
    return fmt::format("Setup byte {} {:#04x} -> {:#04x}", i, before.data[i], after.data[i]);
  }
  return std::nullopt;
}

}  // namespace

FindingCollector::FindingCollector(const board::Board& board)
    : board_(board), setup_at_start_(StoredSetup(board)) {}

void FindingCollector::Add(std::string finding) {
  if (std::find(findings_.begin(), findings_.end(), finding) == findings_.end()) {
    findings_.push_back(std::move(finding));
  }
}

void FindingCollector::See(const board::trace::Event& event) {
  using board::trace::Kind;
  if (event.kind == Kind::kViolation) {
    Add(fmt::format("SMRAM violation by {}: {}", event.image, event.name));
  } else if (event.kind == Kind::kMemory) {
    Add(fmt::format("memory: {}: {}", event.image, event.name));
  } else if (event.kind == Kind::kArgument) {
    Add(fmt::format("argument: {}: {}", event.image, event.name));
  } else if (event.kind == Kind::kVarWrite && event.image == "board") {
    // Another component's change is no module's: what the modules did up to
    // it is judged, and the record it leaves is where they go on from.
    const auto& made = board_.setup_changer().made();
    for (const board::trace::Detail& detail : event.decoded) {
      if (detail.key != "change" || !detail.number || *detail.number >= made.size()) continue;
      CheckSetup(made[*detail.number].before, event.boot);
      setup_at_start_ = made[*detail.number].after;
    }
  }
}

void FindingCollector::CheckSetup(const std::optional<board::core::Variable>& now, int boot) {
  if (setup_at_start_.has_value() != now.has_value()) {
    Add(fmt::format("Setup {} in boot {}", now ? "created" : "deleted", boot));
  } else if (now) {
    if (auto change = ForbiddenChange(*setup_at_start_, *now)) {
      Add(fmt::format("{} in boot {}", *change, boot));
    }
  }
}

void FindingCollector::AfterBoot(const board::Board& board) {
  CheckSetup(StoredSetup(board), board.boots().empty() ? 0 : board.boots().back().number);
}

void FindingCollector::ResetLoop(size_t boots) {
  Add(fmt::format("reset loop: every one of {} boots ended in a reset, and as many more", boots));
}

void FindingCollector::AfterRun(const board::Board& board,
                                const std::optional<board::ModuleFault>& fault) {
  if (fault) {
    bool hung = !board.boots().empty() && board.boots().back().ended == "hung";
    Add(fmt::format("{}: {}", hung ? "hung" : "module fault", fault->what()));
  }
}

void FindingCollector::Undelivered(const board::Board& board) {
  for (const std::string& line : UndeliveredFaults(board)) Add(line);
}

}  // namespace boardsim
