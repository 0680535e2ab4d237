#include "host/core/dxe_core.h"

#include <array>
#include <string_view>

#include "host/core/guest_data.h"
#include "host/cpu/memory_map.h"

namespace board::core {
namespace {

// Stored little-endian, the constant spells its text in memory: the lowest byte, 0x42, is the "B"
// and comes first.
constexpr uint64_t kBootServicesSignature = 0x56524553544F4F42;  // "BOOTSERV"
constexpr uint64_t kSystemTableSignature = 0x5453595320494249;   // "IBI SYST"

// Every boot service in the table's published order.
constexpr std::array<std::string_view, 44> kBootServiceNames = {
    "RaiseTPL",
    "RestoreTPL",
    "AllocatePages",
    "FreePages",
    "GetMemoryMap",
    "AllocatePool",
    "FreePool",
    "CreateEvent",
    "SetTimer",
    "WaitForEvent",
    "SignalEvent",
    "CloseEvent",
    "CheckEvent",
    "InstallProtocolInterface",
    "ReinstallProtocolInterface",
    "UninstallProtocolInterface",
    "HandleProtocol",
    "Reserved",
    "RegisterProtocolNotify",
    "LocateHandle",
    "LocateDevicePath",
    "InstallConfigurationTable",
    "LoadImage",
    "StartImage",
    "Exit",
    "UnloadImage",
    "ExitBootServices",
    "GetNextMonotonicCount",
    "Stall",
    "SetWatchdogTimer",
    "ConnectController",
    "DisconnectController",
    "OpenProtocol",
    "CloseProtocol",
    "OpenProtocolInformation",
    "ProtocolsPerHandle",
    "LocateHandleBuffer",
    "LocateProtocol",
    "InstallMultipleProtocolInterfaces",
    "UninstallMultipleProtocolInterfaces",
    "CalculateCrc32",
    "CopyMem",
    "SetMem",
    "CreateEventEx"};

// Every runtime service in the table's published order.
constexpr std::array<std::string_view, 14> kRuntimeServiceNames = {"GetTime",
                                                                   "SetTime",
                                                                   "GetWakeupTime",
                                                                   "SetWakeupTime",
                                                                   "SetVirtualAddressMap",
                                                                   "ConvertPointer",
                                                                   "GetVariable",
                                                                   "GetNextVariableName",
                                                                   "SetVariable",
                                                                   "GetNextHighMonotonicCount",
                                                                   "ResetSystem",
                                                                   "UpdateCapsule",
                                                                   "QueryCapsuleCapabilities",
                                                                   "QueryVariableInfo"};

}  // namespace

std::span<const std::string_view> RuntimeServiceNames() {
  return kRuntimeServiceNames;
}

std::span<const std::string_view> BootServiceNames() {
  return kBootServiceNames;
}

DxeCore::DxeCore(cpu::Engine& engine, VariableStore& variables, trace::Recorder& recorder,
                 const HostProfile& profile)
    : engine_(engine),
      variables_(variables),
      recorder_(recorder),
      profile_(profile),
      checks_(engine, engine, recorder),
      core_data_(cpu::kCoreDataBase, cpu::kCoreDataSize),
      pool_(engine, engine, cpu::kPoolBase, cpu::kPoolSize) {
  engine_.MapRam(cpu::kCoreDataBase, cpu::kCoreDataSize);
  BuildTables();
}

// The space comes back zeroed, so table fields that are not written afterwards read as 0. Running
// out throws instead of returning a status, because the callers use the address without checking
// it.
uint64_t DxeCore::AllocateCoreData(uint64_t size) {
  auto address = core_data_.Allocate(size);
  if (!address) throw cpu::CpuFault("the core's record space is exhausted");
  engine_.Write(*address, std::vector<uint8_t>(size, 0));
  return *address;
}

uint64_t DxeCore::BuildTable(uint64_t signature, std::span<const std::string_view> members,
                             const std::map<std::string_view, Model>& implemented) {
  ServiceModels models;
  for (const auto& [name, model] : implemented) {
    models[name] = [this, member = model](cpu::ServiceCall& call) { return (this->*member)(call); };
  }
  uint64_t table = AllocateCoreData(ServiceTableSize(engine_, members.size()));
  BuildServiceTable(engine_, engine_, table, signature, members, models,
                    Result(StatusCode::kUnsupported));
  return table;
}

// A key must be spelled as in kBootServiceNames, since the name is what ties a handler to its
// member. The order of the entries here has no effect, because the map sorts them.
uint64_t DxeCore::BuildBootServices() {
  return BuildTable(kBootServicesSignature, kBootServiceNames,
                    {
                        {"RaiseTPL", &DxeCore::RaiseTpl},
                        {"RestoreTPL", &DxeCore::RestoreTpl},
                        {"AllocatePool", &DxeCore::AllocatePool},
                        {"FreePool", &DxeCore::FreePool},
                        {"CreateEvent", &DxeCore::CreateEvent},
                        {"SignalEvent", &DxeCore::SignalEvent},
                        {"CloseEvent", &DxeCore::CloseEvent},
                        {"InstallProtocolInterface", &DxeCore::InstallProtocolInterface},
                        {"HandleProtocol", &DxeCore::HandleProtocol},
                        {"RegisterProtocolNotify", &DxeCore::RegisterProtocolNotify},
                        {"LocateHandle", &DxeCore::LocateHandle},
                        {"LocateProtocol", &DxeCore::LocateProtocol},
                    });
}

uint64_t DxeCore::BuildRuntimeServices() {
  return BuildTable(kRuntimeServicesSignature, kRuntimeServiceNames,
                    {
                        {"GetVariable", &DxeCore::GetVariable},
                        {"SetVariable", &DxeCore::SetVariable},
                    });
}

void DxeCore::BuildTables() {
  // Both service tables are built first, because the system table stores their addresses.
  boot_services_ = BuildBootServices();
  runtime_services_ = BuildRuntimeServices();
  // The system table's consoles stay empty and its configuration table has
  // no entries; the modules only take the two service tables from it.
  bool wide = engine_.pointer_size() == 8;
  // The layout depends on the pointer width. The two service pointers are neighbours in both
  // cases: 0x58 and 0x60 with 8-byte pointers, 0x38 and 0x3C with 4-byte ones.
  uint64_t size = wide ? 0x78 : 0x48;
  uint64_t runtime_member = wide ? 0x58 : 0x38;
  uint64_t boot_member = wide ? 0x60 : 0x3C;
  system_table_ = AllocateCoreData(size);
  engine_.WriteU64(system_table_, kSystemTableSignature);
  engine_.WriteU32(system_table_ + 8, kTableRevision);
  // The header's size field covers the whole table, not just the header: 0x78 or 0x48.
  engine_.WriteU32(system_table_ + 12, static_cast<uint32_t>(size));
  engine_.WritePointer(system_table_ + runtime_member, runtime_services_);
  engine_.WritePointer(system_table_ + boot_member, boot_services_);
}

uint64_t DxeCore::NewHandle() {
  uint64_t handle = AllocateCoreData(16);
  // Indexing creates an empty record, which makes the handle known to InstallProtocol before it
  // has an interface.
  handles_[handle];
  // Must list the same handles as handles_: LocateHandle and LocateProtocol walk this vector and
  // index the map with each entry, which would silently add a record for a handle missing there.
  handle_order_.push_back(handle);
  return handle;
}

// The core:: qualifier picks the free function; without it the name would resolve to this member.
Guid DxeCore::ReadGuid(uint64_t address) const {
  return core::ReadGuid(engine_, address);
}

std::u16string DxeCore::ReadName(uint64_t address) const {
  return core::ReadName(engine_, address);
}

// Returns a copy in ascending handle order, so a caller can signal or close events while going
// through it.
std::vector<uint64_t> DxeCore::open_event_handles() const {
  std::vector<uint64_t> handles;
  for (const auto& [handle, event] : events_) handles.push_back(handle);
  return handles;
}

// An entry in pool_types_ does not prove the buffer is still allocated, so the pool is asked as
// well. A freed or unknown address gives nullopt.
std::optional<uint32_t> DxeCore::pool_type(uint64_t buffer) const {
  auto found = pool_types_.find(buffer);
  if (found == pool_types_.end() || !pool_.IsLive(buffer)) return std::nullopt;
  return found->second;
}

// Counts the events created and not yet closed, whether or not a notification is waiting.
size_t DxeCore::open_events() const {
  return events_.size();
}

// Turns false as soon as CloseEvent erases the event, even if its handle is still in the
// notification queue.
bool DxeCore::IsEventOpen(uint64_t event) const {
  return events_.contains(event);
}

}  // namespace board::core
