// System Management Mode on the board: an SMRAM range in the boot-time
// address space, the SMM base protocol whose Register loads a fresh copy of
// the named image there and starts it in SMM, the SMM system table with its
// configuration table, the sleep-state and power-button dispatchers, and the
// SMIs that the operating-system phase raises. While an SMI runs, a guard
// records every fetch or data access outside SMRAM (hardware ranges aside).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/board/dxe_world.h"
#include "host/core/region_allocator.h"
#include "host/core/variable_store.h"
#include "host/devices/bus.h"

namespace board {

namespace guids {
inline const core::Guid kSmmBaseProtocol =
    core::Guid::Parse("1390954D-DA95-4227-9328-7282C217DAA8");
inline const core::Guid kSmmSxDispatchProtocol =
    core::Guid::Parse("14FC52BE-01DC-426C-91AE-A23C3E220AE8");
inline const core::Guid kSmmPowerButtonDispatchProtocol =
    core::Guid::Parse("B709EFA0-47A6-4B41-B931-12ECE7A8EE56");
inline const core::Guid kSmmRuntimeServicesTable =
    core::Guid::Parse("395C33FE-287F-413E-A055-8088C0E1D43E");
}  // namespace guids

// The members of the SMM base protocol in their published order.
std::span<const std::string_view> SmmBaseMemberNames();

constexpr uint64_t kSmramBase = 0x30000000;
constexpr uint64_t kSmramSize = 0x01000000;

// The largest SMM image (its SizeOfImage) that SMRAM takes besides the
// board's own stubs, stack and tables there.
uint64_t SmramImageRoom();

enum class Smi { kS3, kS4, kS5, kPowerButton };
std::string_view SmiName(Smi smi);

struct SmmOptions {
  bool base_protocol = true;
  bool sx_dispatch = true;
  bool power_button_dispatch = true;
  // The SMM configuration table's entry for the SMM runtime services.
  bool runtime_services_entry = true;
  // A board fault for guard tests: that entry points at the boot-time
  // runtime services instead of the SMM copy.
  bool boot_time_runtime_services_entry = false;

  bool operator==(const SmmOptions&) const = default;
};

class Smram {
 public:
  // find_files names the files of the module a Register call asks for;
  // set_phase switches the trace's phase and returns the one it replaced.
  using FileFinder = std::function<std::optional<ImageFiles>(const std::string& module)>;
  Smram(DxeWorld& world, const devices::Bus& bus, core::VariableStore& variables,
        trace::Recorder& recorder, FileFinder find_files, SmmOptions options,
        std::function<trace::Phase(trace::Phase)> set_phase);

  // Runs every handler registered for the SMI, inside SMM, with the guard on.
  // Returns how many handlers ran.
  int Raise(Smi smi);

  uint64_t system_table() const { return smst_; }
  // Adds an entry to the SMM configuration table (tests add duplicates).
  void AddConfigurationEntry(const core::Guid& guid, uint64_t table);
  const std::vector<std::string>& loaded() const { return loaded_; }

  // What SMRAM holds so far (its memory is the engine's to keep), to come
  // back to.
  struct Saved;
  Saved Save() const;
  void Restore(const Saved& saved);

 private:
  struct Handler {
    Smi smi;
    uint64_t function = 0;
    uint64_t handle = 0;
  };

  uint64_t Allocate(uint64_t size);
  uint64_t Result(core::StatusCode code) const;
  void BuildSystemTable();
  void InstallBaseProtocol();
  void InstallDispatchers();
  bool InSmm() const;
  core::ArgumentChecks& checks();
  cpu::ServiceFunction Member(uint64_t interface, uint64_t (Smram::*model)(cpu::ServiceCall&));
  uint64_t InSmmMember(cpu::ServiceCall& call);
  uint64_t GetSmstLocation(cpu::ServiceCall& call);
  uint64_t Register(cpu::ServiceCall& call);
  uint64_t RegisterSx(cpu::ServiceCall& call);
  uint64_t RegisterPowerButton(cpu::ServiceCall& call);
  void Guard(cpu::Access access, uint64_t address);

  DxeWorld& world_;
  cpu::Engine& engine_;
  const devices::Bus& bus_;
  core::VariableStore& variables_;
  trace::Recorder& recorder_;
  FileFinder find_files_;
  SmmOptions options_;
  std::function<trace::Phase(trace::Phase)> set_phase_;
  core::RegionAllocator smram_;
  uint64_t stub_page_ = 0;
  uint64_t stack_top_ = 0;
  uint64_t smst_ = 0;
  uint64_t base_interface_ = 0;
  uint64_t config_table_ = 0;
  size_t config_entries_ = 0;
  std::vector<Handler> handlers_;
  std::vector<std::string> loaded_;
};

struct Smram::Saved {
  core::RegionAllocator smram;
  size_t config_entries = 0;
  std::vector<Handler> handlers;
  std::vector<std::string> loaded;
};

inline Smram::Saved Smram::Save() const {
  return {smram_, config_entries_, handlers_, loaded_};
}

inline void Smram::Restore(const Saved& saved) {
  smram_ = saved.smram;
  config_entries_ = saved.config_entries;
  handlers_ = saved.handlers;
  loaded_ = saved.loaded;
}

}  // namespace board
