#include "host/core/dxe_core.h"

#include <array>
#include <string_view>

#include "host/cpu/memory_map.h"

namespace board::core {
namespace {

constexpr uint64_t kTableHeaderSize = 24;
constexpr uint64_t kBootServicesSignature = 0x56524553544F4F42;     // "BOOTSERV"
constexpr uint64_t kRuntimeServicesSignature = 0x56524553544E5552;  // "RUNTSERV"
constexpr uint64_t kSystemTableSignature = 0x5453595320494249;      // "IBI SYST"
constexpr uint32_t kRevision = (2u << 16) | 70u;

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

DxeCore::DxeCore(cpu::Engine& engine, VariableStore& variables, trace::Recorder& recorder)
    : engine_(engine),
      variables_(variables),
      recorder_(recorder),
      core_data_(cpu::kCoreDataBase, cpu::kCoreDataSize),
      pool_(cpu::kPoolBase, cpu::kPoolSize) {
  engine_.MapRam(cpu::kCoreDataBase, cpu::kCoreDataSize);
  engine_.MapRam(cpu::kPoolBase, cpu::kPoolSize);
  BuildTables();
}

uint64_t DxeCore::AllocateCoreData(uint64_t size) {
  auto address = core_data_.Allocate(size);
  if (!address) throw cpu::CpuFault("the core's record space is exhausted");
  engine_.Write(*address, std::vector<uint8_t>(size, 0));
  return *address;
}

uint64_t DxeCore::Unsupported(cpu::ServiceCall&) {
  return Result(StatusCode::kUnsupported);
}

uint64_t DxeCore::BuildBootServices() {
  using Member = uint64_t (DxeCore::*)(cpu::ServiceCall&);
  const std::map<std::string_view, Member> implemented = {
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
  };
  int width = engine_.pointer_size();
  uint64_t table = AllocateCoreData(kTableHeaderSize + width * kBootServiceNames.size());
  engine_.WriteU64(table, kBootServicesSignature);
  engine_.WriteU32(table + 8, kRevision);
  engine_.WriteU32(table + 12,
                   static_cast<uint32_t>(kTableHeaderSize + width * kBootServiceNames.size()));
  for (size_t i = 0; i < kBootServiceNames.size(); ++i) {
    auto found = implemented.find(kBootServiceNames[i]);
    Member member = found != implemented.end() ? found->second : &DxeCore::Unsupported;
    uint64_t stub = engine_.AddService(
        std::string(kBootServiceNames[i]),
        [this, member](cpu::ServiceCall& call) { return (this->*member)(call); });
    engine_.WritePointer(table + kTableHeaderSize + width * i, stub);
  }
  return table;
}

uint64_t DxeCore::BuildRuntimeServices() {
  using Member = uint64_t (DxeCore::*)(cpu::ServiceCall&);
  const std::map<std::string_view, Member> implemented = {
      {"GetVariable", &DxeCore::GetVariable},
      {"SetVariable", &DxeCore::SetVariable},
  };
  int width = engine_.pointer_size();
  uint64_t table = AllocateCoreData(kTableHeaderSize + width * kRuntimeServiceNames.size());
  engine_.WriteU64(table, kRuntimeServicesSignature);
  engine_.WriteU32(table + 8, kRevision);
  engine_.WriteU32(table + 12,
                   static_cast<uint32_t>(kTableHeaderSize + width * kRuntimeServiceNames.size()));
  for (size_t i = 0; i < kRuntimeServiceNames.size(); ++i) {
    auto found = implemented.find(kRuntimeServiceNames[i]);
    Member member = found != implemented.end() ? found->second : &DxeCore::Unsupported;
    uint64_t stub = engine_.AddService(
        std::string(kRuntimeServiceNames[i]),
        [this, member](cpu::ServiceCall& call) { return (this->*member)(call); });
    engine_.WritePointer(table + kTableHeaderSize + width * i, stub);
  }
  return table;
}

void DxeCore::BuildTables() {
  boot_services_ = BuildBootServices();
  runtime_services_ = BuildRuntimeServices();
  // The system table's consoles stay empty and its configuration table has
  // no entries; the modules only take the two service tables from it.
  bool wide = engine_.pointer_size() == 8;
  uint64_t size = wide ? 0x78 : 0x48;
  uint64_t runtime_member = wide ? 0x58 : 0x38;
  uint64_t boot_member = wide ? 0x60 : 0x3C;
  system_table_ = AllocateCoreData(size);
  engine_.WriteU64(system_table_, kSystemTableSignature);
  engine_.WriteU32(system_table_ + 8, kRevision);
  engine_.WriteU32(system_table_ + 12, static_cast<uint32_t>(size));
  engine_.WritePointer(system_table_ + runtime_member, runtime_services_);
  engine_.WritePointer(system_table_ + boot_member, boot_services_);
}

uint64_t DxeCore::NewHandle() {
  uint64_t handle = AllocateCoreData(16);
  handles_[handle];
  handle_order_.push_back(handle);
  return handle;
}

Guid DxeCore::ReadGuid(uint64_t address) const {
  Guid guid;
  auto bytes = engine_.Read(address, 16);
  std::copy(bytes.begin(), bytes.end(), guid.bytes.begin());
  return guid;
}

std::u16string DxeCore::ReadName(uint64_t address) const {
  std::u16string name;
  for (int i = 0; i < 1024; ++i) {
    uint16_t c = engine_.ReadU16(address + 2 * i);
    if (c == 0) return name;
    name.push_back(static_cast<char16_t>(c));
  }
  throw cpu::CpuFault("variable name without a terminating null");
}

std::vector<uint64_t> DxeCore::open_event_handles() const {
  std::vector<uint64_t> handles;
  for (const auto& [handle, event] : events_) handles.push_back(handle);
  return handles;
}

std::optional<uint32_t> DxeCore::pool_type(uint64_t buffer) const {
  auto found = pool_types_.find(buffer);
  if (found == pool_types_.end() || !pool_.IsLive(buffer)) return std::nullopt;
  return found->second;
}

size_t DxeCore::open_events() const {
  return events_.size();
}

bool DxeCore::IsEventOpen(uint64_t event) const {
  return events_.contains(event);
}

}  // namespace board::core
