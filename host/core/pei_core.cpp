#include "host/core/pei_core.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "host/core/failed_outputs.h"
#include "host/core/guest_data.h"
#include "host/core/variable_read.h"
#include "host/cpu/memory_map.h"

namespace board::core {
namespace {

constexpr uint64_t kPeiServicesSignature = 0x5652455320494550;  // "PEI SERV"
constexpr uint64_t kDescriptorPpi = 0x00000010;
constexpr uint64_t kDescriptorNotifyCallback = 0x00000020;
constexpr uint64_t kDescriptorNotifyDispatch = 0x00000040;
constexpr uint64_t kDescriptorTerminateList = 0x80000000;
// Bounds the walk over a guest list, which would otherwise follow a missing terminator through
// memory.
constexpr int kLongestList = 64;

// Every PEI service in the table's published order.
constexpr std::array<std::string_view, 28> kPeiServiceNames = {"InstallPpi",
                                                               "ReInstallPpi",
                                                               "LocatePpi",
                                                               "NotifyPpi",
                                                               "GetBootMode",
                                                               "SetBootMode",
                                                               "GetHobList",
                                                               "CreateHob",
                                                               "FfsFindNextVolume",
                                                               "FfsFindNextFile",
                                                               "FfsFindSectionData",
                                                               "InstallPeiMemory",
                                                               "AllocatePages",
                                                               "AllocatePool",
                                                               "CopyMem",
                                                               "SetMem",
                                                               "ReportStatusCode",
                                                               "ResetSystem",
                                                               "CpuIo",
                                                               "PciCfg",
                                                               "FfsFindFileByName",
                                                               "FfsGetFileInfo",
                                                               "FfsGetVolumeInfo",
                                                               "RegisterForShadow",
                                                               "FindSectionData3",
                                                               "FfsGetFileInfo2",
                                                               "ResetSystem2",
                                                               "FreePages"};

}  // namespace

std::span<const std::string_view> PeiServiceNames() {
  return kPeiServiceNames;
}

PeiCore::PeiCore(cpu::Engine& engine, VariableStore& variables, trace::Recorder& recorder,
                 PeiOptions options)
    : engine_(engine),
      variables_(variables),
      options_(options),
      checks_(engine, engine, recorder),
      core_data_(cpu::kCoreDataBase, cpu::kCoreDataSize),
      pool_(engine, engine, cpu::kPoolBase, cpu::kPoolSize),
      boot_mode_(options.boot_mode) {
  engine_.MapRam(cpu::kCoreDataBase, cpu::kCoreDataSize);
  BuildServices();
  if (options_.variable_ppis) InstallVariablePpis();
}

uint64_t PeiCore::AllocateCoreData(uint64_t size) {
  auto address = core_data_.Allocate(size);
  // Throws instead of returning a status, so callers use the address without a check.
  if (!address) throw cpu::CpuFault("the PEI core's record space is exhausted");
  engine_.Write(*address, std::vector<uint8_t>(size, 0));
  return *address;
}

void PeiCore::BuildServices() {
  using Model = uint64_t (PeiCore::*)(cpu::ServiceCall&);
  const std::map<std::string_view, Model> implemented = {
      {"InstallPpi", &PeiCore::InstallPpiService}, {"LocatePpi", &PeiCore::LocatePpi},
      {"NotifyPpi", &PeiCore::NotifyPpi},          {"GetBootMode", &PeiCore::GetBootMode},
      {"SetBootMode", &PeiCore::SetBootMode},      {"AllocatePool", &PeiCore::AllocatePool},
  };
  ServiceModels models;
  // Every PEI service takes the PEI services pointer it was handed first.
  for (const auto& [name, model] : implemented) {
    models[name] = [this, member = model](cpu::ServiceCall& call) {
      if (!checks_.Same(call, 0, services_pointer_, "PeiServices")) {
        return Result(StatusCode::kInvalidParameter);
      }
      return (this->*member)(call);
    };
  }
  uint64_t table = AllocateCoreData(ServiceTableSize(engine_, kPeiServiceNames.size()));
  BuildServiceTable(engine_, engine_, table, kPeiServicesSignature, kPeiServiceNames, models,
                    Result(StatusCode::kUnsupported));
  services_pointer_ = AllocateCoreData(engine_.pointer_size());
  engine_.WritePointer(services_pointer_, table);
}

// The variable PPIs differ only in their first argument: the PPI itself, or
// the PEI services pointer; each checks that it got its own.
void PeiCore::InstallVariablePpis() {
  int width = engine_.pointer_size();
  auto get_variable = [this](std::string_view first_name, const uint64_t* first) {
    return [this, first_name, first](cpu::ServiceCall& call) {
      if (!checks_.Same(call, 0, *first, first_name)) return Result(StatusCode::kInvalidParameter);
      return Result(GetVariableCall(call, 1, variables_, options_.host, checks_));
    };
  };
  auto not_found = [this](cpu::ServiceCall&) { return Result(StatusCode::kNotFound); };
  variable2_ppi_ = AllocateCoreData(2 * width);
  engine_.WritePointer(variable2_ppi_,
                       engine_.AddService("GetVariable", get_variable("This", &variable2_ppi_)));
  engine_.WritePointer(variable2_ppi_ + width, engine_.AddService("NextVariableName", not_found));
  InstallPpi(guids::kPeiReadOnlyVariable2Ppi, variable2_ppi_);
  uint64_t variable = AllocateCoreData(2 * width);
  engine_.WritePointer(
      variable,
      engine_.AddService("PeiGetVariable", get_variable("PeiServices", &services_pointer_)));
  engine_.WritePointer(variable + width, engine_.AddService("PeiGetNextVariableName", not_found));
  InstallPpi(guids::kPeiReadOnlyVariablePpi, variable);
}

// A descriptor is three pointer-wide fields without padding: flags, address of the GUID, pointer.
// That makes 12 bytes with 4-byte pointers and 24 with 8-byte ones.
PeiCore::Descriptor PeiCore::ReadDescriptor(uint64_t address) const {
  int width = engine_.pointer_size();
  return {engine_.ReadPointer(address), engine_.ReadPointer(address + width),
          engine_.ReadPointer(address + 2 * width)};
}

// The GUID becomes a record of its own first, since the descriptor holds only its address.
uint64_t PeiCore::WriteDescriptor(uint64_t flags, const Guid& guid, uint64_t pointer) {
  int width = engine_.pointer_size();
  uint64_t guid_address = AllocateCoreData(guid.bytes.size());
  engine_.Write(guid_address, guid.bytes);
  uint64_t descriptor = AllocateCoreData(3 * width);
  engine_.WritePointer(descriptor, flags);
  engine_.WritePointer(descriptor + width, guid_address);
  engine_.WritePointer(descriptor + 2 * width, pointer);
  return descriptor;
}

std::optional<std::vector<uint64_t>> PeiCore::DescriptorList(cpu::ServiceCall& call,
                                                             uint64_t required) {
  std::vector<uint64_t> entries;
  uint64_t list = call.Arg(1);
  uint64_t size = 3 * engine_.pointer_size();
  if (!checks_.Input(call, 1, size, "descriptor list")) return std::nullopt;
  for (int i = 0; i < kLongestList; ++i) {
    uint64_t address = list + i * size;
    if (!checks_.Readable(address, size)) break;
    Descriptor descriptor = ReadDescriptor(address);
    if ((descriptor.flags & required) == 0) {
      checks_.Report(call, "descriptor list", address, "an entry lacks its kind's flag");
      return std::nullopt;
    }
    if (!checks_.Readable(descriptor.guid, 16)) {
      checks_.Report(call, "descriptor list", address, "an entry's GUID is not readable");
      return std::nullopt;
    }
    entries.push_back(address);
    if ((descriptor.flags & kDescriptorTerminateList) != 0) return entries;
  }
  checks_.Report(call, "descriptor list", list, "no terminating entry");
  return std::nullopt;
}

void PeiCore::NotifyInstalled(const std::vector<Ppi>& installed) {
  // Notifications registered by the callbacks themselves see later PPIs only.
  std::vector<Notification> waiting = notifications_;
  if (options_.host.notify_in_reverse) std::reverse(waiting.begin(), waiting.end());
  for (const Ppi& ppi : installed) {
    for (const Notification& notification : waiting) {
      if (notification.guid == ppi.guid) Notify(notification, ppi);
    }
  }
}

// Runs a guest callback, which may install PPIs or register notifications before this returns.
// Callers must therefore pass copies, not references into ppis_ or notifications_.
void PeiCore::Notify(const Notification& notification, const Ppi& ppi) {
  const uint64_t arguments[] = {services_pointer_, notification.descriptor, ppi.interface};
  engine_.Call(notification.function, arguments);
}

void PeiCore::InstallPpi(const Guid& guid, std::optional<uint64_t> interface) {
  uint64_t ppi = interface ? *interface : AllocateCoreData(16);
  uint64_t descriptor = WriteDescriptor(kDescriptorPpi | kDescriptorTerminateList, guid, ppi);
  ppis_.push_back({guid, descriptor, ppi});
  NotifyInstalled({ppis_.back()});
}

std::optional<uint64_t> PeiCore::FindPpi(const Guid& guid, size_t instance) const {
  for (const Ppi& ppi : ppis_) {
    // The short circuit lowers instance only on a matching GUID. With instance 1 the first match
    // brings it to 0 and the second is returned.
    if (ppi.guid == guid && instance-- == 0) return ppi.interface;
  }
  return std::nullopt;
}

// InstallPpi(PeiServices, PpiList)
uint64_t PeiCore::InstallPpiService(cpu::ServiceCall& call) {
  auto entries = DescriptorList(call, kDescriptorPpi);
  if (!entries) return Result(StatusCode::kInvalidParameter);
  size_t first = ppis_.size();
  for (uint64_t address : *entries) {
    Descriptor descriptor = ReadDescriptor(address);
    ppis_.push_back({ReadGuid(engine_, descriptor.guid), address, descriptor.pointer});
  }
  NotifyInstalled({ppis_.begin() + static_cast<long>(first), ppis_.end()});
  return 0;
}

// LocatePpi(PeiServices, Guid, Instance, PpiDescriptor, Ppi)
uint64_t PeiCore::LocatePpi(cpu::ServiceCall& call) {
  uint64_t guid = call.Arg(1), descriptor_out = call.Arg(3), ppi_out = call.Arg(4);
  int width = engine_.pointer_size();
  if (!checks_.Input(call, 1, 16, "Guid") || !checks_.Output(call, 4, width, "Ppi") ||
      !checks_.Output(call, 3, width, "PpiDescriptor", true)) {
    return Result(StatusCode::kInvalidParameter);
  }
  Guid wanted = ReadGuid(engine_, guid);
  uint64_t instance = call.Arg(2);
  for (const Ppi& ppi : ppis_) {
    if (ppi.guid != wanted || instance-- != 0) continue;
    engine_.WritePointer(ppi_out, ppi.interface);
    if (descriptor_out != 0) engine_.WritePointer(descriptor_out, ppi.descriptor);
    return 0;
  }
  LeaveFailedLookup(engine_, options_.host, ppi_out);
  return Result(StatusCode::kNotFound);
}

// NotifyPpi(PeiServices, NotifyList). Callback notifications for a PPI that
// is already installed run at once; dispatch notifications are kept but this
// board never dispatches further modules, so they do not run.
uint64_t PeiCore::NotifyPpi(cpu::ServiceCall& call) {
  auto entries = DescriptorList(call, kDescriptorNotifyCallback | kDescriptorNotifyDispatch);
  if (!entries) return Result(StatusCode::kInvalidParameter);
  std::vector<std::pair<Notification, bool>> added;
  for (uint64_t address : *entries) {
    Descriptor descriptor = ReadDescriptor(address);
    Notification notification{ReadGuid(engine_, descriptor.guid), address, descriptor.pointer};
    bool callback = (descriptor.flags & kDescriptorNotifyCallback) != 0;
    if (callback) notifications_.push_back(notification);
    added.emplace_back(notification, callback);
  }
  std::vector<Ppi> installed = ppis_;
  for (const auto& [notification, callback] : added) {
    if (!callback) continue;
    for (const Ppi& ppi : installed) {
      if (ppi.guid == notification.guid) Notify(notification, ppi);
    }
  }
  return 0;
}

// GetBootMode(PeiServices, BootMode)
uint64_t PeiCore::GetBootMode(cpu::ServiceCall& call) {
  if (!checks_.Output(call, 1, 4, "BootMode")) return Result(StatusCode::kInvalidParameter);
  engine_.WriteU32(call.Arg(1), boot_mode_);
  return 0;
}

// SetBootMode(PeiServices, BootMode)
uint64_t PeiCore::SetBootMode(cpu::ServiceCall& call) {
  // Cut to the 32 bits that GetBootMode writes back. The value is not checked.
  boot_mode_ = static_cast<uint32_t>(call.Arg(1));
  return 0;
}

// AllocatePool(PeiServices, Size, Buffer)
uint64_t PeiCore::AllocatePool(cpu::ServiceCall& call) {
  uint64_t buffer_out = call.Arg(2);
  if (!checks_.Output(call, 2, engine_.pointer_size(), "Buffer")) {
    return Result(StatusCode::kInvalidParameter);
  }
  auto buffer = pool_.Allocate(call.Arg(1));
  if (!buffer) return Result(StatusCode::kOutOfResources);
  engine_.WritePointer(buffer_out, *buffer);
  return 0;
}

}  // namespace board::core
