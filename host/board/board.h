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

#include "host/board/board_watcher.h"
#include "host/board/dxe_world.h"
#include "host/board/hardware_at_end.h"
#include "host/board/image_shelf.h"
#include "host/board/module_fault.h"
#include "host/board/oem_hook_caller.h"
#include "host/board/pei_world.h"
#include "host/board/platform_table_service.h"
#include "host/board/setup_changes.h"
#include "host/board/smram.h"
#include "host/core/fault_plan.h"
#include "host/core/host_profile.h"
#include "host/core/injected_faults.h"
#include "host/core/variable_store.h"
#include "host/coverage/executed_code.h"
#include "host/devices/acpi_pm.h"
#include "host/devices/bus.h"
#include "host/devices/ecam_window.h"
#include "host/devices/pci_config_space.h"
#include "host/devices/reset_control.h"
#include "host/devices/super_io.h"
#include "host/trace/trace.h"

namespace board {

// PEI modules and DXE drivers in the order the board dispatches them.
const std::vector<std::string>& PeiDispatchOrder();
const std::vector<std::string>& DxeDispatchOrder();

// The PCI layout below bus 0: the first-level bridge, and a chain of bridges
// down to the endpoint at device 0 of bus 1, 2 or 3.
struct PciLayout {
  enum class FirstBridge { kAt2_1, kAt4_0 };
  FirstBridge first_bridge = FirstBridge::kAt2_1;
  int endpoint_bus = 0;                // 0: nothing behind the bridge
  uint32_t endpoint_class = 0x030000;  // a VGA-compatible display controller
};

// How many instructions one call into image code may run before the board
// takes it for hung (counted as Engine::SetInstructionBudget says). The
// longest call of the shipped images, the end-of-PEI notification with its
// POST-code pause on an S3 resume, counts about 30,000: this is over 300
// times that, and still ends a `jmp $` in well under a second.
constexpr uint64_t kDefaultInstructionBudget = 10'000'000;

struct BoardOptions {
  std::filesystem::path image_dir;
  // The images of the run, read and checked once for all its boots; the
  // boards of one sweep share one. Without, the board keeps a shelf of its
  // own, from its start to the next StartOver that builds anew.
  std::shared_ptr<ImageShelf> image_shelf;
  uint64_t instruction_budget = kDefaultInstructionBudget;
  // Modules to load; empty means every module whose image exists.
  std::vector<std::string> modules;
  // Faults of DXE services and of PEI services (each counted per phase).
  std::vector<core::Fault> faults;
  std::vector<core::Fault> pei_faults;
  // Faults of one image's calls of a service, counted across the whole run.
  std::vector<core::InjectedFault> image_faults;
  // Whether the board counts every service call of every image (for a fault
  // sweep's clean run) rather than only those of the services above.
  bool count_service_calls = false;
  // How often the DXE signal protocol is installed after the drivers' entries.
  int dxe_signal_installs = 1;
  uint32_t boot_mode = core::kBootWithFullConfiguration;
  bool pei_variable_ppis = true;
  // Initial bytes of the OEM hook caller's records.
  OemRecords oem_records;
  PciLayout pci_layout;
  // Whether DXE offers the PCI root-bridge I/O protocol.
  bool root_bridge = true;
  // When the platform-table service comes up in PEI, if at all.
  enum class TableService { kAfterBoardTablePei, kBeforeBoardTablePei, kNone };
  TableService table_service = TableService::kAfterBoardTablePei;
  // Bytes the service's working copies hold in place of the published ones,
  // in every boot, before BoardTablePei's notification sees them.
  std::vector<TableByte> table_bytes;
  SmmOptions smm;
  // PCI I/O installations after the drivers' entries; by default one per PCI
  // function of the board.
  std::optional<int> pci_io_installs;
  // Every boot after the first starts from a full loss of power: the Super
  // I/O chip back at its power-on registers (the store is kept).
  bool ac_loss = false;
  // SMIs that the operating system's phase raises, in order.
  std::vector<Smi> os_events;
  // Whether the board keeps every boot's events and details. Without, trace()
  // holds only the current boot's events and older boots keep only how they
  // ended, so a long run's memory stays flat; a trace listener still sees
  // every event, and the last tables and OEM records stay for State().
  bool keep_history = true;
  // Whether events name the instruction that made them (pc, at); a sweep,
  // which compares only the accesses, does without.
  bool code_sites = true;
  // Whether the trace keeps the hardware accesses; a run judged only by its
  // findings does without them (the board's watcher still sees them).
  bool trace_accesses = true;
  // Whether it keeps the service calls images make and the board's calls
  // into image code, as trace_accesses does the accesses.
  bool trace_calls = true;
  // Where to add the code each boot runs in the shipped images, for coverage;
  // BOARDSIM_COVERAGE_DIR adds a collection of its own (coverage_harvest.h).
  coverage::ExecutedCode* coverage = nullptr;
  // Whether each phase's world, once built and its first module loaded, is
  // kept in a snapshot that every later boot (of this board, or of a run it
  // starts over for) rewinds it to instead of building it again: the same
  // boots, for a fraction of the cost, as a fuzz target wants.
  bool rewind_worlds = false;
  // What the firmware core models do where UEFI and PI leave the
  // choice to the firmware.
  core::HostProfile host = core::DefaultHostProfile();
  // Changes another component makes to "Setup" while the modules run.
  std::vector<SetupChange> setup_changes;
};

struct BootRecord {
  int number = 0;
  uint32_t boot_mode = 0;
  std::string mode = "normal";  // as core::BootModeName names it
  std::string ended = "completed";
  std::map<std::string, uint64_t> entry_status;
  std::optional<OemHookCall> oem_hooks;  // when the hook PPI was there to call
  // The platform-table service's copies as it took them and as PEI left
  // them, by key ("$A17/1"); absent when the service did not run.
  std::optional<TableBytes> tables_published;
  std::optional<TableBytes> tables;
  // The stored "Setup" as the boot found it and as it left it.
  std::optional<std::vector<uint8_t>> setup_before;
  std::optional<std::vector<uint8_t>> setup_after;
  // The operating system's SMIs that never reached firmware, each with why:
  // "s5 not raised: an S3 resume runs no DXE phase, so no SMM handler is
  // installed".
  std::vector<std::string> unraised_events;
  // PCI configuration and PM1 as the boot left them.
  std::optional<HardwareAtEnd> hardware;
};

// One stop or start of the watchdog (or a change of its count), and who did it.
struct WatchdogStep {
  // Where in the trace it happened: the seq of the Super I/O write that made
  // the change (the bus records a write before the device sees it), or of the
  // next event when the trace is still empty.
  uint64_t seq = 0;
  int boot = 0;
  trace::Phase phase = trace::Phase::kPei;
  std::string image;
  devices::SuperIo::Watchdog state;
};

class Board : private trace::Recorder {
 public:
  explicit Board(BoardOptions options);
  ~Board() override;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // The board as Board(options) makes it, for a run of its own: devices at
  // power-on, an empty store and trace, no boots. Worlds kept by
  // rewind_worlds stay when options builds them alike.
  void StartOver(BoardOptions options);

  core::VariableStore& variables() { return variables_; }
  const core::VariableStore& variables() const { return variables_; }
  devices::PciConfigSpace& pci() { return pci_; }
  devices::SuperIo& super_io() { return super_io_; }
  devices::AcpiMmio& acpi_mmio() { return acpi_mmio_; }
  devices::Gpe0Block& gpe0() { return gpe0_; }
  devices::Pm1Block& pm1() { return pm1_; }
  // SMM of the current (or last) DXE world of the run; null before the first.
  Smram* smram() { return dxe_in_run_ ? smram_.get() : nullptr; }
  // Raises an SMI as the operating system's phase does; returns how many
  // handlers ran.
  int RaiseSmi(Smi smi);
  const trace::Trace& trace() const { return trace_; }
  void SetTraceListener(trace::Trace::Listener listener) {
    trace_.SetListener(std::move(listener));
  }
  // Hands over the trace so far, for a caller that digests a long run boot
  // by boot rather than keep every event of it.
  std::vector<trace::Event> TakeTrace() { return trace_.TakeEvents(); }
  // Told of phases, events and boot ends from now on; null for none.
  void SetWatcher(BoardWatcher* watcher) { watcher_ = watcher; }
  const std::vector<BootRecord>& boots() const { return boots_; }
  const std::vector<WatchdogStep>& watchdog_timeline() const { return watchdog_timeline_; }
  // The run's injected faults, whether each met its call, and how often each
  // image called each service.
  const core::InjectedFaults& injected_faults() const { return injected_; }
  const SetupChanger& setup_changer() const { return setup_changer_; }

  // Runs one whole boot and returns what it did. A module's fault ends the
  // boot (ended "fault", or "hung" for code that ran past its instruction
  // budget; a `fault` event in the trace) and throws
  // ModuleFault.
  const BootRecord& Boot();

  // For tests that drive a phase step by step: a fresh PEI or DXE world on
  // this board, which stays the running one until the next call or boot.
  PeiWorld& StartPei();
  DxeWorld& StartDxe();

  // The board's state after the run, as the state file holds it.
  nlohmann::ordered_json State() const;

 private:
  void PowerOn();
  void Record(trace::Event event) override;
  void RecordAccess(const trace::Access& access) override;
  bool KeepsAccesses() const override { return options_.trace_accesses || watcher_ != nullptr; }
  void SkippedAccess() override { trace_.Skip(); }
  bool KeepsCalls() const override { return options_.trace_calls || watcher_ != nullptr; }
  bool RewindPei();
  bool RewindDxe();
  void KeepPeiSnapshot();
  void KeepDxeSnapshot();
  void ForgetOlderBoots();
  void Lifecycle(trace::Kind kind, std::string name);
  void EnterPhase(trace::Phase phase, cpu::Engine* engine, const ImageSpace* images);
  void RunPei(BootRecord& record);
  void RunDxe(BootRecord& record);
  void RunDxeEntries(DxeWorld& world, BootRecord& record);
  bool RunsNoModuleOf(const std::vector<std::string>& order);
  void RunPhaseWithoutWorld(trace::Phase phase);
  void RunPhases(BootRecord& record);
  void RunOs(BootRecord& record);
  // Every SMI the operating system would have raised, as not raised and why.
  void NoteUnraised(BootRecord& record, std::string_view why) const;
  void ObserveCalls(cpu::Engine& engine);
  void HarvestCoverage();
  [[noreturn]] void ReportFault(const cpu::CpuFault& fault, BootRecord& record);
  std::optional<std::vector<uint8_t>> StoredSetup() const;
  bool Wanted(const std::string& module) const;
  // The module's files when it is wanted and shipped; none otherwise.
  std::optional<ImageFiles> FilesOf(const std::string& module);
  // The module's files when shipped, wanted or not (an SMM copy, say);
  // looked up once a run.
  std::optional<ImageFiles> FindFiles(const std::string& module);
  // The files of the wanted and shipped modules of a dispatch order.
  std::vector<ImageFiles> FilesInOrder(const std::vector<std::string>& order);
  // The options' shelf, or a new one of the board's own.
  std::shared_ptr<ImageShelf> ShelfFor(const BoardOptions& options) const;
  const std::string& RunningImage() const;
  // Lets another component change "Setup" here, if it is due to.
  void MayChangeSetup(SetupChangePoint point);

  BoardOptions options_;
  trace::Trace trace_;
  trace::Actor actor_;
  core::VariableStore variables_;
  devices::Bus bus_;
  devices::PciConfigSpace pci_;
  devices::EcamWindow ecam_;
  devices::SuperIo super_io_;
  devices::ResetControl reset_control_;
  devices::AcpiMmio acpi_mmio_;
  devices::Gpe0Block gpe0_;
  devices::Pm1Block pm1_;
  std::optional<devices::SuperIo> sio_at_power_on_;
  // Configuration space as the board powers up; a reset brings it back.
  std::optional<devices::PciConfigSpace> pci_at_power_on_;
  core::InjectedFaults injected_;
  SetupChanger setup_changer_;
  std::vector<BootRecord> boots_;
  std::vector<WatchdogStep> watchdog_timeline_;
  std::unique_ptr<PeiWorld> pei_;
  std::unique_ptr<DxeWorld> dxe_;
  std::unique_ptr<Smram> smram_;
  // The worlds as first built, when rewind_worlds keeps them.
  std::optional<PeiWorld::Snapshot> pei_snapshot_;
  std::optional<DxeWorld::Snapshot> dxe_snapshot_;
  std::optional<Smram::Saved> smram_snapshot_;
  bool dxe_in_run_ = false;         // a kept DXE world may be an earlier run's
  bool dxe_without_world_ = false;  // this run's DXE phase had no module to run
  bool rewound_ = false;            // whether the running world came from its snapshot
  // The run's images; kept with the worlds that rewind_worlds keeps, which
  // hold those images already.
  std::shared_ptr<ImageShelf> shelf_;
  const ImageSpace* running_ = nullptr;
  std::vector<coverage::ExecutedCode*> coverage_sinks_;
  BoardWatcher* watcher_ = nullptr;
};

// Adds the board's functions to a configuration space.
void AddPciFunctions(devices::PciConfigSpace& pci, const PciLayout& layout);

}  // namespace board
