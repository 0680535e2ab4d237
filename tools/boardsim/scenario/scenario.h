// A scenario: everything that decides a run of the board, written as the
// user gives it (on the command line or in a scenario file), and the board
// options it resolves to.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/board/board.h"
#include "host/core/variable_store.h"
#include "tools/boardsim/scenario/device_fault.h"

namespace boardsim {

struct Scenario {
  // "Setup": the stored record (or the built-in default) unless raw bytes
  // come from a file or as hex, or the variable is to be absent; the
  // assignments ("NAME=VALUE") apply on top.
  std::optional<std::string> setup_file;
  std::optional<std::string> setup_hex;
  bool no_setup = false;
  std::vector<std::string> assignments;
  // The non-volatile store the run starts from, when the scenario carries
  // one (a saved run that kept its store in a file); else an empty store, or
  // the variables file's.
  std::optional<board::core::VariableStore> variables;
  std::string boot_mode = "normal";
  int boots = 1;
  bool ac_loss = false;
  std::optional<int> pci_io;
  std::vector<std::string> events;
  std::vector<std::string> sio_registers;   // "DEV:REG=VALUE"
  std::vector<std::string> acpi_registers;  // "OFFSET=VALUE", a byte of the ACPI MMIO block
  // "SIG:OFFSET=VALUE", a byte of a platform-table working copy
  std::vector<std::string> table_bytes;
  // Absent when not given; given, each must hold a value.
  std::optional<std::string> oem_memory;  // hex, the record's first bytes
  std::optional<std::string> oem_switch;
  std::string display = "none";
  std::string display_class = "0x030000";
  std::string bridge = "2.1";
  std::optional<std::string> pm1_status;
  std::optional<std::string> pm1_control;
  // Service calls made to fail ("IMAGE:SERVICE[#N][=STATUS]") and hardware
  // that misbehaves ("pci-all-ones=BUS:DEV.FN", ...).
  std::vector<std::string> faults;
  std::vector<std::string> device_faults;
  // The only modules the board loads, by name; empty: every module whose
  // image is there.
  std::vector<std::string> modules;
  // What the firmware core models do where UEFI and PI leave a choice.
  std::string host = "strict";
  // Changes another component makes to "Setup" during the run
  // ("POINT[#N]:CHANGE").
  std::vector<std::string> setup_changes;
  // Text the run's report must show, in this order; a scenario that keeps a
  // known outcome checks itself.
  std::vector<std::string> expect;
};

// The scenario's parts, for naming where a bad value sits: an option on the
// command line or a JSON path in a file. Index counts repeated values.
enum class ScenarioPart {
  kSetupFile,
  kSetupHex,
  kAssignment,
  kBootMode,
  kBoots,
  kPciIo,
  kEvent,
  kSioRegister,
  kAcpiRegister,
  kTableByte,
  kOemMemory,
  kOemSwitch,
  kDisplay,
  kDisplayClass,
  kBridge,
  kPm1Status,
  kPm1Control,
  kFault,
  kDeviceFault,
  kModule,
  kHost,
  kSetupChange,
};
using PartLabel = std::function<std::string(ScenarioPart part, size_t index)>;

// Each SMI of the operating system's phase costs a few thousand trace events
// and their share of the run's time; a run takes no more than this many.
constexpr size_t kMaxEvents = 1000;

struct SioRegister {
  uint8_t device;
  uint8_t index;
  uint8_t value;
};

// A byte of the ACPI MMIO block by its offset from the block's base (PM
// register N at 0x300 + N).
struct AcpiRegister {
  uint16_t offset;
  uint8_t value;
};

// What a scenario does to the board: its options, and what is set on the
// board before the first boot.
struct ResolvedScenario {
  board::BoardOptions options;
  bool keep_stored_setup = false;
  std::optional<std::vector<uint8_t>> setup;  // absent with keep_stored_setup false: no Setup
  std::vector<SioRegister> sio_registers;
  std::vector<AcpiRegister> acpi_registers;
  std::optional<uint16_t> pm1_status;
  std::optional<uint16_t> pm1_control;
  std::vector<DeviceFault> device_faults;
  int boots = 1;
};

// Checks every value; a bad one throws UsageError naming its place by label.
ResolvedScenario Resolve(const Scenario& scenario, const PartLabel& label);

// Puts the chosen "Setup" into the store and sets the initial registers.
void PrepareBoard(const ResolvedScenario& resolved, board::Board& board);

// Boots as often as the scenario says, each boot starting from what the
// previous one left in the hardware and the store; a module's fault ends the
// run and comes back.
// after_boot, when given, learns of each boot as it ends (a faulted one too).
std::optional<board::ModuleFault> RunBoots(const ResolvedScenario& resolved, board::Board& board,
                                           const std::function<void()>& after_boot = {});

}  // namespace boardsim
