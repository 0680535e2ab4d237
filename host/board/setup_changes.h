// Another component of the firmware rewriting "Setup" while the modules run:
// the setup menu's keeper, a capsule, an OS-side tool through the runtime
// services. A module must read the record afresh each time it needs it; a
// change between two of its calls shows whether it does.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "host/core/variable_store.h"
#include "host/trace/recorder.h"

namespace board {

// The moments between two calls into the modules at which the board lets
// the change happen: just before it does what the name says.
enum class SetupChangePoint {
  kTableService,  // installs the platform-table service
  kOemHookCall,   // the OEM hook caller calls one of the three hooks
  kEndOfPei,      // installs the end-of-PEI PPI
  kPciIo,         // installs a PCI I/O instance
  kDxeSignal,     // installs the DXE signal protocol
  kSmi,           // raises an SMI
};
constexpr size_t kSetupChangePoints = 6;

// "table-service", "oem-hook", "end-of-pei", "pci-io", "dxe-signal", "smi".
std::string_view SetupChangePointName(SetupChangePoint point);
std::optional<SetupChangePoint> FindSetupChangePoint(std::string_view name);

struct SetupChange;
// "POINT[#N]:CHANGE": before the Nth time (the first without #N) the board
// reaches POINT, CHANGE, which is "NAME=VALUE" or "OFFSET=VALUE" (a byte, as
// --set takes it), "delete", "size=N" or "attributes=N". Throws
// std::invalid_argument naming the problem.
SetupChange ParseSetupChange(std::string_view text);

struct SetupChange {
  SetupChangePoint at = SetupChangePoint::kPciIo;
  // Which time the board reaches that point in the run, from 1.
  int occurrence = 1;
  // Bytes written over the stored record (one of 361 zeros when there is
  // none); then its size, cut or extended with zeros; then its attributes.
  std::vector<std::pair<size_t, uint8_t>> bytes;
  std::optional<size_t> size;
  std::optional<uint32_t> attributes;
  // The variable deleted instead.
  bool remove = false;

  bool operator==(const SetupChange&) const = default;
};

// Counts the points as the board reaches them and makes the changes due.
class SetupChanger {
 public:
  explicit SetupChanger(std::vector<SetupChange> changes = {}) : changes_(std::move(changes)) {}

  void Reached(SetupChangePoint point, core::VariableStore& variables, trace::Recorder& recorder);

  // "Setup" just before and just after each change made so far, in order,
  // for a judge of the run that tells the modules' writes from this
  // component's; the trace's event for a change holds its index ("change").
  struct Made {
    std::optional<core::Variable> before;
    std::optional<core::Variable> after;
  };
  const std::vector<Made>& made() const { return made_; }

 private:
  std::vector<SetupChange> changes_;
  std::vector<Made> made_;
  std::array<int, kSetupChangePoints> reached_{};
};

}  // namespace board
