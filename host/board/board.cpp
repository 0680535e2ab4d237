#include "host/board/board.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "host/board/coverage_harvest.h"
#include "host/board/pci_root_bridge.h"
#include "host/board/setup_record.h"
#include "host/core/boot_mode_names.h"

namespace board {

// The order is also how a rewound world's images are matched to names: NextImage goes by position,
// so the order must not change between boots.
const std::vector<std::string>& PeiDispatchOrder() {
  static const std::vector<std::string> order = {"WatchdogPei", "BoardTablePei", "OemHookPei"};
  return order;
}

const std::vector<std::string>& DxeDispatchOrder() {
  static const std::vector<std::string> order = {
      "SleepHandlerSmm", "DisplayDetectDxe", "SioPowerPolicyDxe", "WatchdogDxe", "ThermalLimitDxe"};
  return order;
}

void AddPciFunctions(devices::PciConfigSpace& pci, const PciLayout& layout) {
  // Host bridge, and the processor's miscellaneous-control function 0:18.3
  // that holds the thermal-limit control.
  pci.AddFunction({devices::PciConfigSpace::kRootSegment, 0, 0}, 0x1022, 0x1450, 0x060000);
  pci.AddFunction({devices::PciConfigSpace::kRootSegment, 0x18, 3}, 0x1022, 0x1463, 0x060000);
  // The first bridge sits on the root segment at 2.1 or 4.0, and is added even when there is no
  // endpoint behind it.
  bool at_2_1 = layout.first_bridge == PciLayout::FirstBridge::kAt2_1;
  int segment =
      pci.AddBridge({devices::PciConfigSpace::kRootSegment, static_cast<uint8_t>(at_2_1 ? 2 : 4),
                     static_cast<uint8_t>(at_2_1 ? 1 : 0)});
  // Bridges at device 0 of each bus above the endpoint's.
  for (int bus = 1; bus < layout.endpoint_bus; ++bus) segment = pci.AddBridge({segment, 0, 0});
  if (layout.endpoint_bus > 0)
    pci.AddFunction({segment, 0, 0}, 0x1002, 0x7340, layout.endpoint_class);
}

Board::Board(BoardOptions options)
    : options_(std::move(options)),
      bus_(*this),
      ecam_(pci_),
      injected_(options_.image_faults, options_.count_service_calls),
      setup_changer_(options_.setup_changes),
      shelf_(ShelfFor(options_)) {
  bus_.AttachMemory(devices::EcamWindow::kBase, devices::EcamWindow::kSize, ecam_);
  bus_.AttachPorts(devices::SuperIo::kIndexPort, devices::SuperIo::kDataPort, super_io_);
  bus_.AttachPorts(devices::ResetControl::kPort, devices::ResetControl::kPort, reset_control_);
  bus_.AttachMemory(devices::AcpiMmio::kBase, devices::AcpiMmio::kSize, acpi_mmio_);
  bus_.AttachPorts(devices::Gpe0Block::kStatusPort, devices::Gpe0Block::kLastPort, gpe0_);
  bus_.AttachPorts(devices::Pm1Block::kStatusPort, devices::Pm1Block::kLastPort, pm1_);
  PowerOn();
}

// What the options make of devices that are attached already.
void Board::PowerOn() {
  AddPciFunctions(pci_, options_.pci_layout);
  // Either sink may be null; those that are not both receive the coverage.
  for (coverage::ExecutedCode* sink : {options_.coverage, EnvironmentCoverage()}) {
    if (sink != nullptr) coverage_sinks_.push_back(sink);
  }
  // Set in PowerOn because StartOver puts a new SuperIo in place of the one observed before. The
  // sequence number ties each watchdog state to the last event traced at that moment.
  super_io_.SetWatchdogObserver([this](const devices::SuperIo::Watchdog& state) {
    uint64_t seq = trace_.last_seq();
    watchdog_timeline_.push_back({seq, actor_.boot, actor_.phase, RunningImage(), state});
  });
}

namespace {

// Whether two runs' worlds come out of the same making, so that one run's
// snapshots serve the other's boots.
bool BuildsWorldsAlike(const BoardOptions& one, const BoardOptions& other) {
  return one.image_dir == other.image_dir && one.modules == other.modules &&
         one.pei_variable_ppis == other.pei_variable_ppis && one.smm == other.smm &&
         one.root_bridge == other.root_bridge && one.table_service == other.table_service &&
         one.host.name == other.host.name;
}

// The image of the next module to run: a rewound world holds those loaded
// before its snapshot (preloaded of them); any other is loaded now.
template <typename World>
LoadedImage& NextImage(World& world, const ImageFiles& files, size_t preloaded, size_t& next) {
  // With preloaded at 1, the first call returns image 0, which the snapshot already holds, and the
  // second call loads from files.
  LoadedImage& image = next < preloaded ? world.image(next) : world.Load(files);
  ++next;
  return image;
}

}  // namespace

void Board::StartOver(BoardOptions options) {
  HarvestCoverage();
  if (!options.rewind_worlds || !BuildsWorldsAlike(options_, options)) {
    pei_snapshot_.reset();
    dxe_snapshot_.reset();
    smram_snapshot_.reset();
    smram_.reset();
    dxe_.reset();
    pei_.reset();
    shelf_ = ShelfFor(options);
  }
  dxe_in_run_ = false;
  dxe_without_world_ = false;
  options_ = std::move(options);
  trace_ = trace::Trace();
  actor_ = trace::Actor();
  variables_ = core::VariableStore();
  pci_ = devices::PciConfigSpace();
  super_io_ = devices::SuperIo();
  reset_control_ = devices::ResetControl();
  acpi_mmio_ = devices::AcpiMmio();
  gpe0_ = devices::Gpe0Block();
  pm1_ = devices::Pm1Block();
  sio_at_power_on_.reset();
  pci_at_power_on_.reset();
  injected_ = core::InjectedFaults(options_.image_faults, options_.count_service_calls);
  setup_changer_ = SetupChanger(options_.setup_changes);
  boots_.clear();
  watchdog_timeline_.clear();
  running_ = nullptr;
  watcher_ = nullptr;
  coverage_sinks_.clear();
  PowerOn();
}

// A kept world comes back as it was built, for the cost of the memory its
// boot changed; one whose engine is spent is built again on a new engine.
bool Board::RewindPei() {
  // False tells StartPei to build a new world. The boot mode is handed over because it may differ
  // from that of the boot the snapshot was taken in.
  if (!pei_ || !pei_snapshot_ || cpu::Spent(pei_->engine())) return false;
  pei_->Rewind(*pei_snapshot_, options_.boot_mode);
  return true;
}

bool Board::RewindDxe() {
  // World and SMRAM only make sense together, so all four parts must be there, and both are
  // restored.
  if (!dxe_ || !smram_ || !dxe_snapshot_ || !smram_snapshot_ || cpu::Spent(dxe_->engine())) {
    return false;
  }
  dxe_->Rewind(*dxe_snapshot_);
  smram_->Restore(*smram_snapshot_);
  return true;
}

// A world just built is kept as it stands before its first entry runs.
void Board::KeepPeiSnapshot() {
  // Called at several points of a phase, but only the first call on a newly built world takes the
  // snapshot. In the usual case that is after the first module is loaded and before its entry
  // runs, so the load is saved as well. A rewound world has its snapshot already.
  if (options_.rewind_worlds && !rewound_ && !pei_snapshot_) pei_snapshot_ = pei_->TakeSnapshot();
}

void Board::KeepDxeSnapshot() {
  if (!options_.rewind_worlds || rewound_ || dxe_snapshot_) return;
  dxe_snapshot_ = dxe_->TakeSnapshot();
  smram_snapshot_ = smram_->Save();
}

Board::~Board() {
  // The body runs before the members are destroyed, so the engines can still be read.
  HarvestCoverage();
}

// Runs are taken from the engines before their worlds go and after each boot.
void Board::HarvestCoverage() {
  if (pei_) board::HarvestCoverage(pei_->engine(), pei_->image_space(), coverage_sinks_);
  if (dxe_) board::HarvestCoverage(dxe_->engine(), dxe_->image_space(), coverage_sinks_);
}

std::optional<ImageFiles> Board::FilesOf(const std::string& module) {
  // A module left out by the options and one whose files are not found look the same to the
  // callers, which skip both.
  if (!Wanted(module)) return std::nullopt;
  return FindFiles(module);
}

std::optional<ImageFiles> Board::FindFiles(const std::string& module) {
  return shelf_->Files(options_.image_dir, module);
}

std::vector<ImageFiles> Board::FilesInOrder(const std::vector<std::string>& order) {
  std::vector<ImageFiles> files;
  for (const std::string& name : order) {
    if (std::optional<ImageFiles> found = FilesOf(name)) files.push_back(std::move(*found));
  }
  return files;
}

std::shared_ptr<ImageShelf> Board::ShelfFor(const BoardOptions& options) const {
  return options.image_shelf ? options.image_shelf : std::make_shared<ImageShelf>();
}

const std::string& Board::RunningImage() const {
  static const std::string kBoard = "board";
  return running_ != nullptr ? running_->RunningImage() : kBoard;
}

bool Board::Wanted(const std::string& module) const {
  // An empty list means that no module is left out.
  return options_.modules.empty() || std::find(options_.modules.begin(), options_.modules.end(),
                                               module) != options_.modules.end();
}

void Board::Record(trace::Event event) {
  event.boot = actor_.boot;
  event.phase = actor_.phase;
  // An access the trace does not keep is only noted as skipped; it gets no image name and does not
  // reach the watcher.
  if (event.is_access() && !KeepsAccesses()) {
    SkippedAccess();
    return;
  }
  if (event.image.empty()) event.image = RunningImage();
  if (running_ != nullptr && options_.code_sites) running_->code_sites().Stamp(event);
  // The watcher comes before the trace, because the event is moved away in the next step.
  if (watcher_ != nullptr) watcher_->Recorded(event);
  trace_.Add(std::move(event));
}

// The event is made where the trace keeps it. A watcher, which sees an
// event before the trace numbers it, takes the way of every other event.
void Board::RecordAccess(const trace::Access& access) {
  if (watcher_ != nullptr || !KeepsAccesses()) {
    Recorder::RecordAccess(access);
    return;
  }
  trace_.AddMade([&](trace::Event& event) {
    event.boot = actor_.boot;
    event.phase = actor_.phase;
    event.image = RunningImage();
    trace::FillAccess(event, access);
    if (running_ != nullptr && options_.code_sites) running_->code_sites().Stamp(event);
  });
}

// Every call into image code becomes a span in the trace, named by the
// symbol of the function called, where the trace keeps calls.
void Board::ObserveCalls(cpu::Engine& engine) {
  // Falls back to the address, such as 0x1000, when no image or symbol covers it. The callbacks
  // hold their own copy of this lambda, since they are called after ObserveCalls has returned.
  auto name = [this](uint64_t function) {
    const LoadedImage* image = running_ != nullptr ? running_->ImageAt(function) : nullptr;
    std::optional<std::string> symbol = image != nullptr ? image->SymbolAt(function) : std::nullopt;
    return symbol.value_or(fmt::format("{:#x}", function));
  };
  engine.SetCallObserver({
      .entered =
          [this, name](uint64_t function) {
            // Asked at each call, and before the name is built, so that an event nobody keeps
            // costs no symbol lookup.
            if (!KeepsCalls()) return;
            Record(trace::Event{
                .kind = trace::Kind::kEnter, .address = function, .name = name(function)});
          },
      .returned =
          [this, name](uint64_t function, std::optional<uint64_t> result) {
            if (!KeepsCalls()) return;
            Record(trace::Event{.kind = trace::Kind::kLeave,
                                .address = function,
                                .name = name(function),
                                .status = result});
          },
  });
}

namespace {

// The fault as the trace keeps it: the faulting instruction's place and text
// and the registers, so that a report made from the trace alone says what
// the board said when it stopped.
trace::Event FaultEvent(const ModuleFault& fault) {
  const FaultSite& site = fault.site();
  trace::Event event{.image = fault.image(),
                     .kind = trace::Kind::kFault,
                     .address = fault.code_address(),
                     .name = fault.cause()};
  if (!site.at.empty()) {
    event.pc = fault.code_address();
    event.at = Interned(site.at);
  }
  // Each decoded entry is a name, a text and a number: the instruction fills the text, a register
  // the number.
  if (!site.instruction.empty()) event.decoded.push_back({"instruction", site.instruction, {}});
  for (const cpu::RegisterValue& reg : site.registers) {
    event.decoded.push_back({reg.name, "", reg.value});
  }
  if (site.image_without_twin) event.decoded.push_back({"twin", "missing", {}});
  return event;
}

}  // namespace

void Board::ReportFault(const cpu::CpuFault& fault, BootRecord& record) {
  // A fault may arrive while running_ is null. The phase then picks the world to search for the
  // faulting image, and without a world the blame falls on the name RunningImage gives, "board".
  const ImageSpace* space = running_;
  if (space == nullptr) {
    space = actor_.phase == trace::Phase::kPei && pei_ ? &pei_->image_space()
            : dxe_                                     ? &dxe_->image_space()
                                                       : nullptr;
  }
  ModuleFault blamed = space != nullptr ? FaultIn(*space, fault)
                                        : ModuleFault(RunningImage(), fault.code_address(),
                                                      std::nullopt, fault.what());
  Record(FaultEvent(blamed));
  // Running out of the instruction budget is told apart by its type and counts as a hang; other
  // CPU faults end the boot as "fault".
  record.ended = dynamic_cast<const cpu::BudgetExhausted*>(&fault) != nullptr ? "hung" : "fault";
  // The record is completed here because the throw below skips the end of Boot, which does this
  // for other boots.
  record.setup_after = StoredSetup();
  record.hardware = TakeHardwareAtEnd(pci_, pm1_);
  running_ = nullptr;
  throw blamed;
}

void Board::EnterPhase(trace::Phase phase, cpu::Engine* engine, const ImageSpace* images) {
  if (watcher_ != nullptr) watcher_->PhaseChanged(phase, engine, images);
}

void Board::Lifecycle(trace::Kind kind, std::string name) {
  // With running_ null, Record names the event "board" and stamps no code site on it. The old
  // value goes back afterwards, so this can be called in the middle of a module's run.
  const ImageSpace* running = std::exchange(running_, nullptr);
  Record(trace::Event{.kind = kind, .name = std::move(name)});
  running_ = running;
}

PeiWorld& Board::StartPei() {
  actor_.phase = trace::Phase::kPei;
  Lifecycle(trace::Kind::kPhase, "pei");
  running_ = nullptr;
  HarvestCoverage();
  rewound_ = RewindPei();
  if (!rewound_) {
    pei_snapshot_.reset();
    pei_.reset();
    trace::Recorder& recorder = *this;
    pei_ = std::make_unique<PeiWorld>(
        bus_, variables_, recorder,
        core::PeiOptions{options_.boot_mode, options_.pei_variable_ppis, options_.host});
    pei_->image_space().UseShelf(shelf_);
  }
  for (const core::Fault& fault : options_.pei_faults) pei_->faults().Add(fault);
  pei_->faults().Inject(injected_, [this] { return RunningImage(); });
  pei_->engine().SetInstructionBudget(options_.instruction_budget);
  pei_->engine().CountBlockRuns(!coverage_sinks_.empty());
  running_ = &pei_->image_space();
  ObserveCalls(pei_->engine());
  EnterPhase(trace::Phase::kPei, &pei_->engine(), &pei_->image_space());
  return *pei_;
}

DxeWorld& Board::StartDxe() {
  actor_.phase = trace::Phase::kDxe;
  Lifecycle(trace::Kind::kPhase, "dxe");
  running_ = nullptr;
  HarvestCoverage();
  dxe_in_run_ = true;
  rewound_ = RewindDxe();
  if (!rewound_) {
    dxe_snapshot_.reset();
    smram_snapshot_.reset();
    smram_.reset();
    dxe_.reset();
    trace::Recorder& recorder = *this;
    dxe_ = std::make_unique<DxeWorld>(bus_, variables_, recorder, options_.host);
    dxe_->image_space().UseShelf(shelf_);
    smram_ = std::make_unique<Smram>(
        *dxe_, bus_, variables_, recorder,
        [this](const std::string& module) { return FindFiles(module); }, options_.smm,
        [this](trace::Phase phase) {
          trace::Phase previous = std::exchange(actor_.phase, phase);
          EnterPhase(phase, &dxe_->engine(), &dxe_->image_space());
          return previous;
        });
  }
  for (const core::Fault& fault : options_.faults) dxe_->faults().Add(fault);
  dxe_->faults().Inject(injected_, [this] { return RunningImage(); });
  dxe_->engine().SetInstructionBudget(options_.instruction_budget);
  dxe_->engine().CountBlockRuns(!coverage_sinks_.empty());
  running_ = &dxe_->image_space();
  ObserveCalls(dxe_->engine());
  EnterPhase(trace::Phase::kDxe, &dxe_->engine(), &dxe_->image_space());
  return *dxe_;
}

// A rewinding board builds no world for a phase that has none of its
// modules to run (a module target's other phase): nothing would run in it.
// Its events are the board's own, recorded all the same. Watchers and
// coverage are given the world as ever.
bool Board::RunsNoModuleOf(const std::vector<std::string>& order) {
  if (!options_.rewind_worlds || watcher_ != nullptr || !coverage_sinks_.empty()) return false;
  // With modules set to WatchdogDxe alone, no name in the PEI order is wanted, so PEI needs no
  // world while DXE still gets one.
  return std::none_of(order.begin(), order.end(),
                      [this](const std::string& name) { return FilesOf(name).has_value(); });
}

void Board::RunPhaseWithoutWorld(trace::Phase phase) {
  actor_.phase = phase;
  running_ = nullptr;
  Lifecycle(trace::Kind::kPhase, phase == trace::Phase::kPei ? "pei" : "dxe");
}

void Board::RunPei(BootRecord& record) {
  using TableService = BoardOptions::TableService;
  if (options_.table_service != TableService::kBeforeBoardTablePei &&
      RunsNoModuleOf(PeiDispatchOrder())) {
    RunPhaseWithoutWorld(trace::Phase::kPei);
    Record(trace::Event{.kind = trace::Kind::kCall, .name = "install EndOfPeiPhasePpi"});
    return;
  }
  PeiWorld& world = StartPei();
  if (!rewound_) world.ReserveSlots(FilesInOrder(PeiDispatchOrder()));
  std::optional<PlatformTableService> tables;
  auto start_tables = [&] {
    MayChangeSetup(SetupChangePoint::kTableService);
    Record(trace::Event{.kind = trace::Kind::kCall, .name = "install PlatformTableServicePpi"});
    tables = PlatformTableService::Install(world, {}, options_.table_bytes);
  };
  if (options_.table_service == TableService::kBeforeBoardTablePei) {
    // The service is the board's own for this boot: the snapshot comes before it.
    KeepPeiSnapshot();
    start_tables();
  }
  const size_t preloaded = world.images().size();
  size_t next = 0;
  for (const std::string& name : PeiDispatchOrder()) {
    std::optional<ImageFiles> files = FilesOf(name);
    if (!files) continue;
    LoadedImage& image = NextImage(world, *files, preloaded, next);
    KeepPeiSnapshot();
    record.entry_status[name] = world.RunEntry(image);
    if (name == "BoardTablePei" && options_.table_service == TableService::kAfterBoardTablePei &&
        world.core().FindPpi(guids::kBoardTablePpi)) {
      start_tables();
    }
  }
  KeepPeiSnapshot();
  if (world.core().FindPpi(guids::kOemHookPpi)) {
    Record(trace::Event{.kind = trace::Kind::kCall, .name = "call OemHookPpi"});
    record.oem_hooks = CallOemHooks(world, options_.oem_records,
                                    [this] { MayChangeSetup(SetupChangePoint::kOemHookCall); });
  }
  MayChangeSetup(SetupChangePoint::kEndOfPei);
  Record(trace::Event{.kind = trace::Kind::kCall, .name = "install EndOfPeiPhasePpi"});
  world.InstallPpi(core::guids::kEndOfPeiPhasePpi);
  if (tables) {
    record.tables_published = tables->TakenCopies();
    record.tables = tables->WorkingCopies(world.engine());
  }
}

void Board::RunDxe(BootRecord& record) {
  DxeWorld* world = nullptr;
  if (RunsNoModuleOf(DxeDispatchOrder())) {
    RunPhaseWithoutWorld(trace::Phase::kDxe);
    dxe_without_world_ = true;
  } else {
    world = &StartDxe();
    if (options_.root_bridge && !rewound_) InstallPciRootBridge(*world, pci_, *this);
    RunDxeEntries(*world, record);
  }
  // PCI enumeration: one PCI I/O instance per function the board has.
  int pci_io = options_.pci_io_installs.value_or(static_cast<int>(pci_.function_count()));
  for (int i = 0; i < pci_io; ++i) {
    MayChangeSetup(SetupChangePoint::kPciIo);
    Record(trace::Event{.kind = trace::Kind::kCall, .name = "install PciIoProtocol"});
    if (world != nullptr) world->InstallOnNewHandle(guids::kPciIoProtocol);
  }
  for (int i = 0; i < options_.dxe_signal_installs; ++i) {
    MayChangeSetup(SetupChangePoint::kDxeSignal);
    Record(trace::Event{.kind = trace::Kind::kCall, .name = "install DxeSignalProtocol"});
    if (world != nullptr) world->InstallOnNewHandle(core::guids::kDxeSignalProtocol);
  }
}

void Board::RunDxeEntries(DxeWorld& world, BootRecord& record) {
  if (!rewound_) world.ReserveSlots(FilesInOrder(DxeDispatchOrder()));
  const size_t preloaded = world.images().size();
  size_t next = 0;
  for (const std::string& name : DxeDispatchOrder()) {
    std::optional<ImageFiles> files = FilesOf(name);
    if (!files) continue;
    LoadedImage& image = NextImage(world, *files, preloaded, next);
    KeepDxeSnapshot();
    uint64_t status = world.RunEntry(image);
    record.entry_status[name] = status;
  }
  KeepDxeSnapshot();
}

// Returns a copy, so a record keeps the contents as they were when a boot began, whatever the boot
// writes later.
std::optional<std::vector<uint8_t>> Board::StoredSetup() const {
  const core::Variable* setup = variables_.Find(u"Setup", core::guids::kSetupVariable);
  if (setup == nullptr) return std::nullopt;
  return setup->data;
}

void Board::RunPhases(BootRecord& record) {
  // Resets and power-offs come out of module code as exceptions and end the boot before the
  // operating system's phase. CPU faults are not caught here and go on to Boot.
  try {
    RunPei(record);
    // An S3 resume goes from PEI straight back to the operating system.
    if (options_.boot_mode != core::kBootOnS3Resume) RunDxe(record);
  } catch (const devices::PlatformReset&) {
    record.ended = "reset";
    running_ = nullptr;
    Lifecycle(trace::Kind::kReset, "reset");
    NoteUnraised(record, "the boot ended with a reset before the operating system ran");
    return;
  } catch (const devices::PlatformPowerOff&) {
    record.ended = "power_off";
    running_ = nullptr;
    Lifecycle(trace::Kind::kPowerOff, "power_off");
    NoteUnraised(record, "the board powered off before the operating system ran");
    return;
  }
  RunOs(record);
}

void Board::NoteUnraised(BootRecord& record, std::string_view why) const {
  // One line for each SMI asked for, so the record explains why nothing came of it.
  for (Smi smi : options_.os_events) {
    record.unraised_events.push_back(fmt::format("{} not raised: {}", SmiName(smi), why));
  }
}

// The operating system runs; only the SMIs it raises reach firmware now.
void Board::RunOs(BootRecord& record) {
  running_ = nullptr;
  actor_.phase = trace::Phase::kOs;
  Lifecycle(trace::Kind::kPhase, "os");
  EnterPhase(trace::Phase::kOs, nullptr, nullptr);
  // Two different absences: with a null SMRAM and no flag, the events are reported as not raised,
  // while a phase run without a world still goes on to record them.
  if (smram() == nullptr && !dxe_without_world_) {
    NoteUnraised(record, options_.boot_mode == core::kBootOnS3Resume
                             ? "an S3 resume runs no DXE phase, so no SMM handler is installed"
                             : "no SMM driver ran, so no SMM handler is installed");
    return;
  }
  for (Smi smi : options_.os_events) RaiseSmi(smi);
}

void Board::MayChangeSetup(SetupChangePoint point) {
  const ImageSpace* running = std::exchange(running_, nullptr);
  setup_changer_.Reached(point, variables_, *this);
  running_ = running;
}

int Board::RaiseSmi(Smi smi) {
  if (smram() == nullptr && !dxe_without_world_) return 0;
  MayChangeSetup(SetupChangePoint::kSmi);
  Lifecycle(trace::Kind::kCall, fmt::format("SMI {}", SmiName(smi)));
  // No world, so no handler: an SMI into an empty SMRAM.
  if (smram() == nullptr) return 0;
  running_ = &dxe_->image_space();
  int ran = smram_->Raise(smi);
  running_ = nullptr;
  HarvestCoverage();
  return ran;
}

namespace {

// The events of the largest boot this process has run, up to a bound: a
// trace that makes room for them once spares growing (and moving every
// event kept) a dozen times a boot. The bound keeps one boot that went on
// and on from making every later board reserve as much.
std::atomic<size_t> largest_boot_events{0};
constexpr size_t kMostEventsReserved = 1 << 16;

size_t EventsOfALargeBoot() {
  return largest_boot_events.load(std::memory_order_relaxed);
}

void NoteBootEvents(size_t events) {
  events = std::min(events, kMostEventsReserved);
  size_t largest = largest_boot_events.load(std::memory_order_relaxed);
  while (events > largest &&
         !largest_boot_events.compare_exchange_weak(largest, events, std::memory_order_relaxed)) {
  }
}

}  // namespace

const BootRecord& Board::Boot() {
  // A reset brings PCI configuration back to its power-on contents; the
  // Super I/O chip and the variable store keep theirs.
  if (!pci_at_power_on_) {
    pci_at_power_on_ = pci_;
    sio_at_power_on_ = super_io_;
  } else {
    pci_ = *pci_at_power_on_;
    // Without standby power the chip forgets its registers too.
    if (options_.ac_loss) super_io_ = *sio_at_power_on_;
  }
  if (!options_.keep_history) trace_.Clear();
  const size_t events_before = trace_.events().size();
  trace_.ReserveMore(EventsOfALargeBoot());
  BootRecord& record = boots_.emplace_back();
  record.number = static_cast<int>(boots_.size());
  record.boot_mode = options_.boot_mode;
  record.mode = core::BootModeName(options_.boot_mode);
  record.setup_before = StoredSetup();
  actor_.boot = record.number;
  actor_.phase = trace::Phase::kPei;
  running_ = nullptr;
  Lifecycle(trace::Kind::kBoot, record.mode);
  try {
    RunPhases(record);
  } catch (const cpu::CpuFault& fault) {
    HarvestCoverage();
    ForgetOlderBoots();
    try {
      ReportFault(fault, record);
    } catch (...) {
      if (watcher_ != nullptr) watcher_->BootEnded();
      throw;
    }
  }
  HarvestCoverage();
  NoteBootEvents(trace_.events().size() - events_before);
  if (watcher_ != nullptr) watcher_->BootEnded();
  record.setup_after = StoredSetup();
  record.hardware = TakeHardwareAtEnd(pci_, pm1_);
  ForgetOlderBoots();
  return record;
}

// State() reads the newest tables and OEM records of the run: an older boot's
// go once a newer boot has its own.
void Board::ForgetOlderBoots() {
  if (options_.keep_history) return;
  const BootRecord& newest = boots_.back();
  // The newest record is left whole. If boot 1 has tables and boot 2 resets before making any,
  // boot 1 keeps its tables until a later boot has its own.
  for (size_t i = 0; i + 1 < boots_.size(); ++i) {
    BootRecord& older = boots_[i];
    older.entry_status.clear();
    older.setup_before.reset();
    older.setup_after.reset();
    if (newest.tables) {
      older.tables.reset();
      older.tables_published.reset();
    }
    if (newest.oem_hooks) older.oem_hooks.reset();
  }
}

nlohmann::ordered_json Board::State() const {
  nlohmann::ordered_json state;
  state["boots"] = nlohmann::ordered_json::array();
  for (const BootRecord& boot : boots_) {
    nlohmann::ordered_json entry = {{"n", boot.number}, {"mode", boot.mode}, {"ended", boot.ended}};
    // A boot still under way has no hardware values yet, so its entry lacks those keys.
    if (boot.hardware) entry.update(HardwareJson(*boot.hardware));
    state["boots"].push_back(std::move(entry));
  }
  const core::Variable* setup = variables_.Find(u"Setup", core::guids::kSetupVariable);
  if (setup == nullptr) {
    state["setup"] = nullptr;
  } else {
    state["setup"] = {{"size", setup->data.size()},
                      {"attributes", setup->attributes},
                      {"hex", core::ToHex(setup->data)}};
  }
  // Searched from the newest boot back, stopping at the first with OEM records. With none there is
  // no "oem" key, whereas "tables" below is null in that case.
  for (auto boot = boots_.rbegin(); boot != boots_.rend(); ++boot) {
    if (!boot->oem_hooks) continue;
    state["oem"] = {{"memory_target", core::ToHex(boot->oem_hooks->after.memory_target)},
                    {"switch_target", core::ToHex(boot->oem_hooks->after.switch_target)}};
    break;
  }
  state["tables"] = nullptr;
  for (auto boot = boots_.rbegin(); boot != boots_.rend(); ++boot) {
    if (!boot->tables) continue;
    state["tables"] = nlohmann::ordered_json::object();
    for (const auto& [key, bytes] : *boot->tables) state["tables"][key] = core::ToHex(bytes);
    break;
  }
  const devices::SuperIo::Watchdog& watchdog = super_io_.watchdog();
  state["watchdog"] = {
      {"running", watchdog.running}, {"count", watchdog.count}, {"mode", watchdog.mode}};
  // An ordered_json object keeps its members in a vector, so adding another key to state would
  // leave this reference dangling. New keys of state belong above this line.
  nlohmann::ordered_json& sio = state["sio"];
  sio["config_mode"] = super_io_.config_mode();
  for (const auto& [device, registers] : super_io_.registers()) {
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    // Devices are keyed in decimal and registers in hex: register 7 of device 11 is found under
    // "11" and "0x07".
    for (auto [index, value] : registers) values[fmt::format("0x{:02X}", index)] = value;
    sio[std::to_string(device)] = std::move(values);
  }
  return state;
}

}  // namespace board
