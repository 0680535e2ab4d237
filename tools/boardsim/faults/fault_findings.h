// What a fault sweep counts as a finding in a run: a module's fault, a hang,
// an SMRAM violation, a guest-memory finding, "Setup" changed where no
// module may change it, a reset in every boot, an injected fault that never
// met its call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/board/board.h"
#include "host/core/variable_store.h"

namespace boardsim {

class FindingCollector {
 public:
  // Takes "Setup" as the run starts from it.
  explicit FindingCollector(const board::Board& board);

  // Every event of the run that is no hardware access.
  void See(const board::trace::Event& event);
  // After each boot (a faulted one too): "Setup" against the run's start.
  void AfterBoot(const board::Board& board);
  // Once the run is over: how it ended.
  void AfterRun(const board::Board& board, const std::optional<board::ModuleFault>& fault);
  // Every injected fault that never met its call.
  void Undelivered(const board::Board& board);

  // Every boot of the run reset, and the board went on resetting.
  void ResetLoop(size_t boots);

  const std::vector<std::string>& findings() const { return findings_; }

 private:
  void Add(std::string finding);
  // "Setup" against the run's start (or the last change another component
  // made): created, deleted, or a byte changed that no module may change.
  void CheckSetup(const std::optional<board::core::Variable>& now, int boot);

  const board::Board& board_;
  std::optional<board::core::Variable> setup_at_start_;
  std::vector<std::string> findings_;
};

}  // namespace boardsim
