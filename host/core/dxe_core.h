// The DXE firmware core as the modules see it: a system table with boot and
// runtime services in emulated memory, pool, events notified at TPL_CALLBACK
// one at a time, a protocol database with installation notifications, and
// the runtime variable services over the board's non-volatile store.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/argument_checks.h"
#include "host/core/guarded_pool.h"
#include "host/core/guid.h"
#include "host/core/host_profile.h"
#include "host/core/region_allocator.h"
#include "host/core/status.h"
#include "host/core/variable_store.h"
#include "host/cpu/engine.h"
#include "host/trace/recorder.h"

namespace board::core {

// The runtime services table's members in their published order, and its
// signature.
std::span<const std::string_view> RuntimeServiceNames();
// The boot services table's members in their published order.
std::span<const std::string_view> BootServiceNames();
constexpr uint64_t kRuntimeServicesSignature = 0x56524553544E5552;  // "RUNTSERV"

class DxeCore {
 public:
  DxeCore(cpu::Engine& engine, VariableStore& variables, trace::Recorder& recorder,
          const HostProfile& profile = DefaultHostProfile());

  uint64_t system_table() const { return system_table_; }
  uint64_t boot_services() const { return boot_services_; }
  uint64_t runtime_services() const { return runtime_services_; }

  // Board-side actions, as another component of the firmware would take them.
  uint64_t NewHandle();
  uint64_t InstallProtocol(uint64_t handle, const Guid& protocol, uint64_t interface);
  uint64_t AllocateCoreData(uint64_t size);
  // Runs queued notification functions, one at a time, until none is left.
  void RunPendingNotifications();

  // Signals an event as another component could, without an installation.
  void SignalFromBoard(uint64_t event) { Signal(event); }
  std::vector<uint64_t> open_event_handles() const;

  GuardedPool& pool() { return pool_; }
  ArgumentChecks& checks() { return checks_; }
  const HostProfile& profile() const { return profile_; }
  VariableStore& variables() { return variables_; }
  // The memory type a live pool buffer was allocated with.
  std::optional<uint32_t> pool_type(uint64_t buffer) const;
  size_t open_events() const;
  bool IsEventOpen(uint64_t event) const;

  // What the core has set up and handed out so far, to come back to (the
  // guest memory behind it is the engine's to keep).
  struct Saved;
  Saved Save() const;
  void Restore(const Saved& saved);

 private:
  struct Event {
    uint32_t type = 0;
    uint64_t tpl = 0;
    uint64_t notify_function = 0;
    uint64_t notify_context = 0;
    bool queued = false;
  };
  struct Registration {
    Guid protocol;
    uint64_t event = 0;
    std::deque<uint64_t> new_handles;
  };
  struct Handle {
    std::map<Guid, uint64_t> interfaces;
  };

  void BuildTables();
  uint64_t BuildBootServices();
  uint64_t BuildRuntimeServices();
  using Model = uint64_t (DxeCore::*)(cpu::ServiceCall&);
  uint64_t BuildTable(uint64_t signature, std::span<const std::string_view> members,
                      const std::map<std::string_view, Model>& implemented);
  uint64_t Result(StatusCode code) const { return Status(engine_.arch(), code); }

  // Boot services.
  uint64_t AllocatePool(cpu::ServiceCall& call);
  uint64_t FreePool(cpu::ServiceCall& call);
  uint64_t CreateEvent(cpu::ServiceCall& call);
  uint64_t SignalEvent(cpu::ServiceCall& call);
  uint64_t CloseEvent(cpu::ServiceCall& call);
  uint64_t InstallProtocolInterface(cpu::ServiceCall& call);
  uint64_t HandleProtocol(cpu::ServiceCall& call);
  uint64_t RegisterProtocolNotify(cpu::ServiceCall& call);
  uint64_t LocateHandle(cpu::ServiceCall& call);
  uint64_t LocateProtocol(cpu::ServiceCall& call);
  uint64_t RaiseTpl(cpu::ServiceCall& call);
  uint64_t RestoreTpl(cpu::ServiceCall& call);

  // Runtime services.
  uint64_t GetVariable(cpu::ServiceCall& call);
  uint64_t SetVariable(cpu::ServiceCall& call);

  void Signal(uint64_t event);
  Guid ReadGuid(uint64_t address) const;
  std::u16string ReadName(uint64_t address) const;

  cpu::Engine& engine_;
  VariableStore& variables_;
  trace::Recorder& recorder_;
  HostProfile profile_;
  ArgumentChecks checks_;
  RegionAllocator core_data_;
  GuardedPool pool_;
  uint64_t system_table_ = 0;
  uint64_t boot_services_ = 0;
  uint64_t runtime_services_ = 0;
  uint64_t tpl_ = 4;
  std::map<uint64_t, Event> events_;
  std::map<uint64_t, Registration> registrations_;
  std::map<uint64_t, Handle> handles_;
  std::vector<uint64_t> handle_order_;
  std::deque<uint64_t> pending_notifications_;
  std::map<uint64_t, uint32_t> pool_types_;
};

struct DxeCore::Saved {
  RegionAllocator core_data;
  GuardedPool::Saved pool;
  uint64_t tpl = 0;
  std::map<uint64_t, Event> events;
  std::map<uint64_t, Registration> registrations;
  std::map<uint64_t, Handle> handles;
  std::vector<uint64_t> handle_order;
  std::deque<uint64_t> pending_notifications;
  std::map<uint64_t, uint32_t> pool_types;
};

inline DxeCore::Saved DxeCore::Save() const {
  return {core_data_,    pool_.Save(),           tpl_,       events_, registrations_, handles_,
          handle_order_, pending_notifications_, pool_types_};
}

inline void DxeCore::Restore(const Saved& saved) {
  core_data_ = saved.core_data;
  pool_.Restore(saved.pool);
  tpl_ = saved.tpl;
  events_ = saved.events;
  registrations_ = saved.registrations;
  handles_ = saved.handles;
  handle_order_ = saved.handle_order;
  pending_notifications_ = saved.pending_notifications;
  pool_types_ = saved.pool_types;
}

}  // namespace board::core
