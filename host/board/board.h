// The virtual board: hardware models that persist from boot to boot, the
// non-volatile variable store, the trace, and the boot sequence that runs
// the module images against them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/board/dxe_world.h"
#include "host/core/fault_plan.h"
#include "host/core/variable_store.h"
#include "host/devices/bus.h"
#include "host/devices/pci_config_space.h"
#include "host/devices/super_io.h"
#include "host/trace/trace.h"

namespace board {

// DXE drivers in the order the board dispatches them.
const std::vector<std::string>& DxeDispatchOrder();

struct BoardOptions {
  std::filesystem::path image_dir;
  // Modules to load; empty means every module whose image exists.
  std::vector<std::string> modules;
  std::vector<core::Fault> faults;
  // How often the DXE signal protocol is installed after the drivers' entries.
  int dxe_signal_installs = 1;
};

struct BootRecord {
  int number = 0;
  std::string mode = "normal";
  std::string ended = "completed";
  std::map<std::string, uint64_t> entry_status;
};

class Board : private trace::Recorder {
 public:
  explicit Board(BoardOptions options);

  core::VariableStore& variables() { return variables_; }
  devices::PciConfigSpace& pci() { return pci_; }
  devices::SuperIo& super_io() { return super_io_; }
  const trace::Trace& trace() const { return trace_; }
  const std::vector<BootRecord>& boots() const { return boots_; }

  // Runs one whole boot and returns what it did.
  const BootRecord& Boot();

  // For tests that drive a DXE phase step by step: a fresh DXE world on this
  // board, which stays the running one until the next call or boot.
  DxeWorld& StartDxe();

  // The board's state after the run, as the state file holds it.
  nlohmann::ordered_json State() const;

 private:
  void Record(trace::Event event) override;
  void Lifecycle(trace::Kind kind, std::string name);
  void RunDxe(BootRecord& record);

  BoardOptions options_;
  trace::Trace trace_;
  trace::Actor actor_;
  core::VariableStore variables_;
  devices::Bus bus_;
  devices::PciConfigSpace pci_;
  devices::EcamWindow ecam_;
  devices::SuperIo super_io_;
  std::vector<BootRecord> boots_;
  std::unique_ptr<DxeWorld> dxe_;
  DxeWorld* running_world_ = nullptr;
};

// Adds the functions of the default board to a configuration space.
void AddDefaultPciFunctions(devices::PciConfigSpace& pci);

}  // namespace board
