#include "host/board/smram.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "host/board/device_paths.h"
#include "host/board/dirty_stack.h"
#include "host/core/guest_data.h"
#include "host/core/variable_read.h"
#include "host/cpu/memory_map.h"

namespace board {
namespace {

// SMRAM starts with the stub page at 0x30000000, then the stack from 0x30001000, and the allocator
// takes over at 0x30011000, which is also the initial stack top.
constexpr uint64_t kStubPageSize = 0x1000;
constexpr uint64_t kStackSize = 0x10000;
constexpr uint64_t kSmstSignature = 0x54534D53;  // "SMST"
constexpr uint64_t kSmstSize = 0xB8;
constexpr uint64_t kNumberOfTableEntries = 0xA8;
constexpr uint64_t kSmmConfigurationTable = 0xB0;
// An entry is a 16-byte GUID followed by an 8-byte table pointer.
constexpr uint64_t kConfigEntrySize = 24;
constexpr size_t kConfigCapacity = 8;
constexpr uint32_t kSxEntry = 0;
constexpr uint32_t kPowerButtonEntry = 0;
// The system table, its configuration table, the SMM runtime services and
// the dispatchers' handles take far less than this.
constexpr uint64_t kTableRoom = 0x10000;

// The members of the SMM base protocol in their published order.
constexpr std::array<std::string_view, 8> kBaseMembers = {
    "Register", "UnRegister",      "Communicate", "RegisterCallback",
    "InSmm",    "SmmAllocatePool", "SmmFreePool", "GetSmstLocation"};

bool InSmram(uint64_t address) {
  // The lower bound is tested first so that the subtraction can't wrap. The range is half open:
  // 0x30FFFFFF is inside, 0x31000000 is not.
  return address >= kSmramBase && address - kSmramBase < kSmramSize;
}

}  // namespace

std::span<const std::string_view> SmmBaseMemberNames() {
  return kBaseMembers;
}

// This is the limit for a single image in otherwise unused SMRAM; images loaded one after another
// share the same region. Before the alignment page is taken off, the sum leaves 0xFDF000 bytes.
uint64_t SmramImageRoom() {
  // Register aligns the image to a page, which may cost up to one.
  return kSmramSize - kStubPageSize - kStackSize - kTableRoom - cpu::kPageSize;
}

std::string_view SmiName(Smi smi) {
  switch (smi) {
    case Smi::kS3:
      return "s3";
    case Smi::kS4:
      return "s4";
    case Smi::kS5:
      return "s5";
    case Smi::kPowerButton:
      return "power-button";
  }
  return "?";
}

Smram::Smram(DxeWorld& world, const devices::Bus& bus, core::VariableStore& variables,
             trace::Recorder& recorder, FileFinder find_files, SmmOptions options,
             std::function<trace::Phase(trace::Phase)> set_phase)
    : world_(world),
      engine_(world.engine()),
      bus_(bus),
      variables_(variables),
      recorder_(recorder),
      find_files_(std::move(find_files)),
      options_(options),
      set_phase_(std::move(set_phase)),
      smram_(kSmramBase + kStubPageSize + kStackSize, kSmramSize - kStubPageSize - kStackSize) {
  stub_page_ = kSmramBase;
  engine_.AddStubPage(stub_page_, kStubPageSize);
  engine_.MapRam(kSmramBase + kStubPageSize, kSmramSize - kStubPageSize);
  stack_top_ = kSmramBase + kStubPageSize + kStackSize;
  DirtyStack(engine_, stack_top_);
  // The SMM stack grows down towards the stub page, which no code writes.
  world_.memory_checker().GuardStack(stub_page_, kStubPageSize);
  world_.memory_checker().WatchImages(kSmramBase, kSmramSize);
  BuildSystemTable();
  if (options_.base_protocol) InstallBaseProtocol();
  InstallDispatchers();
}

// Blocks come back zero-filled, even when they reuse freed space, so callers write only the fields
// that differ from zero. Exhaustion throws and never yields a null address.
uint64_t Smram::Allocate(uint64_t size) {
  auto address = smram_.Allocate(size);
  if (!address) throw cpu::CpuFault("SMRAM is exhausted");
  engine_.Write(*address, std::vector<uint8_t>(size, 0));
  return *address;
}

uint64_t Smram::Result(core::StatusCode code) const {
  return core::Status(engine_.arch(), code);
}

// The SMM copy of the runtime services reads the same variable store; its
// stubs lie in SMRAM, so calling them from SMM stays inside.
void Smram::BuildSystemTable() {
  smst_ = Allocate(kSmstSize);
  engine_.WriteU64(smst_, kSmstSignature);
  engine_.WriteU32(smst_ + 8, core::kTableRevision);
  engine_.WriteU32(smst_ + 12, static_cast<uint32_t>(kSmstSize));
  config_table_ = Allocate(kConfigEntrySize * kConfigCapacity);
  engine_.WriteU64(smst_ + kSmmConfigurationTable, config_table_);

  core::ServiceModels models;
  models["GetVariable"] = [this](cpu::ServiceCall& call) {
    return Result(core::GetVariableCall(call, 0, variables_, world_.core().profile(), checks()));
  };
  auto members = core::RuntimeServiceNames();
  uint64_t runtime = Allocate(core::ServiceTableSize(engine_, members.size()));
  core::BuildServiceTable(engine_, engine_, runtime, core::kRuntimeServicesSignature, members,
                          models, Result(core::StatusCode::kUnsupported), stub_page_);
  if (options_.runtime_services_entry) {
    AddConfigurationEntry(guids::kSmmRuntimeServicesTable, runtime);
  }
  if (options_.boot_time_runtime_services_entry) {
    AddConfigurationEntry(guids::kSmmRuntimeServicesTable, world_.core().runtime_services());
  }
}

// Appends without looking for the GUID, so duplicates are kept in order. The third entry, for
// example, goes to offset 48 with its pointer at 64, and the guest-visible count becomes 3.
void Smram::AddConfigurationEntry(const core::Guid& guid, uint64_t table) {
  if (config_entries_ == kConfigCapacity) throw cpu::CpuFault("SMM configuration table is full");
  uint64_t entry = config_table_ + kConfigEntrySize * config_entries_++;
  engine_.Write(entry, guid.bytes);
  engine_.WriteU64(entry + 16, table);
  engine_.WriteU64(smst_ + kNumberOfTableEntries, config_entries_);
}

core::ArgumentChecks& Smram::checks() {
  return world_.core().checks();
}

// Every member of an interface is called with the interface itself first.
cpu::ServiceFunction Smram::Member(uint64_t interface,
                                   uint64_t (Smram::*model)(cpu::ServiceCall&)) {
  return [this, interface, model](cpu::ServiceCall& call) {
    if (!checks().Same(call, 0, interface, "This")) {
      return Result(core::StatusCode::kInvalidParameter);
    }
    return (this->*model)(call);
  };
}

void Smram::InstallBaseProtocol() {
  uint64_t unsupported = Result(core::StatusCode::kUnsupported);
  base_interface_ = world_.core().AllocateCoreData(8 * kBaseMembers.size());
  const std::map<std::string_view, uint64_t (Smram::*)(cpu::ServiceCall&)> implemented = {
      {"Register", &Smram::Register},
      {"InSmm", &Smram::InSmmMember},
      {"GetSmstLocation", &Smram::GetSmstLocation}};
  for (size_t i = 0; i < kBaseMembers.size(); ++i) {
    auto model = implemented.find(kBaseMembers[i]);
    cpu::ServiceFunction function = model != implemented.end()
                                        ? Member(base_interface_, model->second)
                                        : [unsupported](cpu::ServiceCall&) { return unsupported; };
    engine_.WriteU64(base_interface_ + 8 * i,
                     engine_.AddService(std::string(kBaseMembers[i]), function));
  }
  world_.core().InstallProtocol(0, guids::kSmmBaseProtocol, base_interface_);
}

// InSmm(This, InSmm)
uint64_t Smram::InSmmMember(cpu::ServiceCall& call) {
  if (!checks().Output(call, 1, 1, "InSmm")) return Result(core::StatusCode::kInvalidParameter);
  engine_.WriteU8(call.Arg(1), InSmm() ? 1 : 0);
  return 0;
}

// GetSmstLocation(This, Smst)
uint64_t Smram::GetSmstLocation(cpu::ServiceCall& call) {
  if (!checks().Output(call, 1, 8, "Smst")) return Result(core::StatusCode::kInvalidParameter);
  engine_.WriteU64(call.Arg(1), smst_);
  return 0;
}

void Smram::InstallDispatchers() {
  uint64_t unsupported = Result(core::StatusCode::kUnsupported);
  auto install = [&](const core::Guid& guid, std::string name,
                     uint64_t (Smram::*model)(cpu::ServiceCall&)) {
    uint64_t interface = world_.core().AllocateCoreData(16);
    engine_.WriteU64(interface, engine_.AddService(name, Member(interface, model)));
    engine_.WriteU64(interface + 8,
                     engine_.AddService(name + ".UnRegister",
                                        [unsupported](cpu::ServiceCall&) { return unsupported; }));
    world_.core().InstallProtocol(0, guid, interface);
  };
  if (options_.sx_dispatch)
    install(guids::kSmmSxDispatchProtocol, "SxRegister", &Smram::RegisterSx);
  if (options_.power_button_dispatch) {
    install(guids::kSmmPowerButtonDispatchProtocol, "PowerButtonRegister",
            &Smram::RegisterPowerButton);
  }
}

// The answer depends on whose code asks: an image placed in SMRAM is in SMM.
bool Smram::InSmm() const {
  return InSmram(engine_.CurrentCallTarget());
}

// Register(This, FilePath, SourceBuffer, SourceSize, ImageHandle, LegacyIA32Binary)
uint64_t Smram::Register(cpu::ServiceCall& call) {
  std::optional<uint64_t> path_size = checks().DevicePath(call, 1, "FilePath");
  if (!path_size || !checks().Output(call, 4, 8, "ImageHandle")) {
    return Result(core::StatusCode::kInvalidParameter);
  }
  if (call.Arg(2) != 0 || call.Arg(3) != 0) {
    // This board's SMM loads images from their files only.
    return Result(core::StatusCode::kUnsupported);
  }
  NamedModule named = ModuleNamedBy(engine_.Read(call.Arg(1), *path_size));
  if (!named.module) {
    checks().Report(call, "FilePath", call.Arg(1), named.problem);
    return Result(core::StatusCode::kNotFound);
  }
  auto files = find_files_(*named.module);
  if (!files) return Result(core::StatusCode::kNotFound);
  uint64_t size = world_.image_space().ShippedImage(*files)->size_of_image();
  uint64_t base = cpu::AlignUp(Allocate(size + cpu::kPageSize), cpu::kPageSize);
  uint64_t handle = world_.core().NewHandle();
  LoadedImage& image = world_.image_space().LoadAt(*files, image::Machine::kX64, handle, base);
  engine_.WriteU64(call.Arg(4), handle);
  loaded_.push_back(image.name);

  trace::Phase previous = set_phase_(trace::Phase::kSmm);
  const uint64_t arguments[] = {handle, world_.core().system_table()};
  uint64_t status = engine_.Call(image.entry, arguments);
  trace::Event entry{.image = image.name, .kind = trace::Kind::kCall, .name = "entry"};
  entry.status = status;
  recorder_.Record(std::move(entry));
  set_phase_(previous);
  return status;
}

// Register(This, DispatchFunction, DispatchContext {Type, Phase}, DispatchHandle)
uint64_t Smram::RegisterSx(cpu::ServiceCall& call) {
  if (!checks().Input(call, 1, 1, "DispatchFunction") ||
      !checks().Input(call, 2, 8, "DispatchContext") ||
      !checks().Output(call, 3, 8, "DispatchHandle")) {
    return Result(core::StatusCode::kInvalidParameter);
  }
  uint32_t type = engine_.ReadU32(call.Arg(2));
  uint32_t phase = engine_.ReadU32(call.Arg(2) + 4);
  uint64_t handle = Allocate(16);
  engine_.WriteU64(call.Arg(3), handle);
  // Only entry into S3, S4 and S5 raises an SMI on this board.
  if (phase == kSxEntry && type >= 3 && type <= 5) {
    handlers_.push_back({static_cast<Smi>(type - 3), call.Arg(1), handle});
  }
  return 0;
}

// Register(This, DispatchFunction, DispatchContext {Phase}, DispatchHandle)
uint64_t Smram::RegisterPowerButton(cpu::ServiceCall& call) {
  if (!checks().Input(call, 1, 1, "DispatchFunction") ||
      !checks().Input(call, 2, 4, "DispatchContext") ||
      !checks().Output(call, 3, 8, "DispatchHandle")) {
    return Result(core::StatusCode::kInvalidParameter);
  }
  uint64_t handle = Allocate(16);
  engine_.WriteU64(call.Arg(3), handle);
  if (engine_.ReadU32(call.Arg(2)) == kPowerButtonEntry) {
    handlers_.push_back({Smi::kPowerButton, call.Arg(1), handle});
  }
  return 0;
}

void Smram::Guard(cpu::Access access, uint64_t address) {
  if (InSmram(address)) return;
  if (access == cpu::Access::kFetch && address == cpu::kStubBase) return;  // return trap
  if (access != cpu::Access::kFetch) {
    for (const devices::MemoryRange& range : bus_.memory_ranges()) {
      if (address >= range.base && address - range.base < range.size) return;
    }
  }
  std::string_view what = access == cpu::Access::kFetch  ? "fetch"
                          : access == cpu::Access::kRead ? "read"
                                                         : "write";
  trace::Event event{.kind = trace::Kind::kViolation,
                     .name = fmt::format("{} outside SMRAM", what)};
  event.address = address;
  recorder_.Record(std::move(event));
}

int Smram::Raise(Smi smi) {
  // Nothing runs, so there is nothing to watch.
  const auto handles = [smi](const Handler& handler) { return handler.smi == smi; };
  if (std::none_of(handlers_.begin(), handlers_.end(), handles)) return 0;
  trace::Phase previous = set_phase_(trace::Phase::kSmm);
  engine_.WatchAccesses([this](cpu::Access access, uint64_t address) { Guard(access, address); });
  int ran = 0;
  try {
    for (const Handler& handler : handlers_) {
      if (handler.smi != smi) continue;
      // The context is the dispatcher's own copy, in SMRAM.
      uint64_t context = Allocate(8);
      if (smi == Smi::kPowerButton) {
        engine_.WriteU32(context, kPowerButtonEntry);
      } else {
        engine_.WriteU32(context, static_cast<uint32_t>(smi) + 3);
        engine_.WriteU32(context + 4, kSxEntry);
      }
      const uint64_t arguments[] = {handler.handle, context};
      engine_.CallProcedure(handler.function, arguments, stack_top_);
      smram_.Free(context);
      ++ran;
    }
  } catch (...) {
    engine_.StopWatchingAccesses();
    set_phase_(previous);
    throw;
  }
  engine_.StopWatchingAccesses();
  set_phase_(previous);
  return ran;
}

}  // namespace board
