// The boot services that the board's DXE core implements. Argument order and
// meaning are those of the published service prototypes.
#include "host/core/dxe_core.h"
#include "host/core/failed_outputs.h"

namespace board::core {
namespace {
constexpr uint32_t kEventNotifySignal = 0x00000200;
constexpr uint64_t kTplApplication = 4;
constexpr uint64_t kMaxPoolType = 14;
constexpr uint64_t kNativeInterface = 0;
enum SearchType : uint64_t { kAllHandles = 0, kByRegisterNotify = 1, kByProtocol = 2 };
}  // namespace

// Returns the previous level itself rather than a status, so that the caller can hand it to
// RestoreTpl later.
uint64_t DxeCore::RaiseTpl(cpu::ServiceCall& call) {
  uint64_t old = tpl_;
  tpl_ = call.Arg(0);
  return old;
}

uint64_t DxeCore::RestoreTpl(cpu::ServiceCall& call) {
  tpl_ = call.Arg(0);
  return 0;
}

// AllocatePool(PoolType, Size, Buffer)
uint64_t DxeCore::AllocatePool(cpu::ServiceCall& call) {
  uint64_t type = call.Arg(0), size = call.Arg(1), buffer_out = call.Arg(2);
  if (!checks_.Output(call, 2, engine_.pointer_size(), "Buffer")) {
    return Result(StatusCode::kInvalidParameter);
  }
  if (type >= kMaxPoolType) return Result(StatusCode::kInvalidParameter);
  auto buffer = pool_.Allocate(size);
  if (!buffer) return Result(StatusCode::kOutOfResources);
  pool_types_[*buffer] = static_cast<uint32_t>(type);
  engine_.WritePointer(buffer_out, *buffer);
  return 0;
}

// FreePool(Buffer)
uint64_t DxeCore::FreePool(cpu::ServiceCall& call) {
  GuardedPool::FreeResult result = pool_.Free(call.Arg(0));
  if (result == GuardedPool::FreeResult::kFreed) return 0;
  // A refused free leaves a memory event in the trace besides the error status, so it shows up
  // even if the guest ignores the result.
  trace::Event finding{
      .kind = trace::Kind::kMemory,
      .address = call.Arg(0),
      .name = result == GuardedPool::FreeResult::kAlreadyFreed ? "double_free" : "bad_free"};
  finding.decoded.push_back({.key = "access", .text = "free"});
  recorder_.Record(std::move(finding));
  return Result(StatusCode::kInvalidParameter);
}

// CreateEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, Event)
uint64_t DxeCore::CreateEvent(cpu::ServiceCall& call) {
  Event event{static_cast<uint32_t>(call.Arg(0)), call.Arg(1), call.Arg(2), call.Arg(3)};
  uint64_t event_out = call.Arg(4);
  bool notify = (event.type & kEventNotifySignal) != 0;
  if (!checks_.Output(call, 4, engine_.pointer_size(), "Event") ||
      (notify && (event.notify_function == 0 || event.tpl <= kTplApplication))) {
    return Result(StatusCode::kInvalidParameter);
  }
  uint64_t handle = AllocateCoreData(16);
  events_[handle] = event;
  engine_.WritePointer(event_out, handle);
  return 0;
}

// SignalEvent(Event)
uint64_t DxeCore::SignalEvent(cpu::ServiceCall& call) {
  if (!events_.contains(call.Arg(0))) return Result(StatusCode::kInvalidParameter);
  Signal(call.Arg(0));
  return 0;
}

// CloseEvent(Event)
uint64_t DxeCore::CloseEvent(cpu::ServiceCall& call) {
  uint64_t event = call.Arg(0);
  if (events_.erase(event) == 0) return Result(StatusCode::kInvalidParameter);
  // Registrations tied to the event go with it, so later installations stop collecting handles for
  // it. The handle may still sit in pending_notifications_, where RunPendingNotifications skips
  // it.
  std::erase_if(registrations_, [event](const auto& entry) { return entry.second.event == event; });
  return 0;
}

// Only queues the event; its function runs when RunPendingNotifications reaches it. The queued
// flag merges repeats, so two signals before the event's turn lead to one call. Unknown handles
// and events without the notify-signal bit are ignored.
void DxeCore::Signal(uint64_t event_handle) {
  auto found = events_.find(event_handle);
  if (found == events_.end()) return;
  Event& event = found->second;
  if ((event.type & kEventNotifySignal) == 0 || event.queued) return;
  event.queued = true;
  pending_notifications_.push_back(event_handle);
}

// Works first in, first out. An event signalled by a running notification function joins the end
// of the queue and is handled by this same loop, so the loop ends only once no function queues
// more work.
void DxeCore::RunPendingNotifications() {
  while (!pending_notifications_.empty()) {
    uint64_t handle = pending_notifications_.front();
    pending_notifications_.pop_front();
    auto found = events_.find(handle);
    if (found == events_.end()) continue;  // closed while it waited
    // Cleared before the call, so that the function can signal its own event and have it queued
    // for another round.
    found->second.queued = false;
    // The function runs at its event's TPL; the interrupted level is put back after it returns,
    // whatever the function did to tpl_ meanwhile.
    uint64_t saved_tpl = std::exchange(tpl_, found->second.tpl);
    const uint64_t arguments[] = {handle, found->second.notify_context};
    // The guest function may close its own event, which would invalidate found, so found must not
    // be used after this call.
    engine_.CallProcedure(found->second.notify_function, arguments);
    tpl_ = saved_tpl;
  }
}

uint64_t DxeCore::InstallProtocol(uint64_t handle, const Guid& protocol, uint64_t interface) {
  if (handle == 0) handle = NewHandle();
  auto found = handles_.find(handle);
  if (found == handles_.end()) return Result(StatusCode::kInvalidParameter);
  if (!found->second.interfaces.emplace(protocol, interface).second) {
    return Result(StatusCode::kInvalidParameter);
  }
  auto signal = [&](Registration& registration) {
    if (registration.protocol != protocol) return;
    registration.new_handles.push_back(handle);
    Signal(registration.event);
  };
  if (profile_.notify_in_reverse) {
    for (auto entry = registrations_.rbegin(); entry != registrations_.rend(); ++entry) {
      signal(entry->second);
    }
  } else {
    for (auto& [key, registration] : registrations_) signal(registration);
  }
  return 0;
}

// InstallProtocolInterface(Handle, Protocol, InterfaceType, Interface)
uint64_t DxeCore::InstallProtocolInterface(cpu::ServiceCall& call) {
  uint64_t handle_io = call.Arg(0), protocol = call.Arg(1);
  if (!checks_.Output(call, 0, engine_.pointer_size(), "Handle") ||
      !checks_.Input(call, 1, 16, "Protocol") || call.Arg(2) != kNativeInterface) {
    return Result(StatusCode::kInvalidParameter);
  }
  uint64_t handle = engine_.ReadPointer(handle_io);
  if (handle == 0) {
    handle = NewHandle();
    engine_.WritePointer(handle_io, handle);
  }
  return InstallProtocol(handle, ReadGuid(protocol), call.Arg(3));
}

// HandleProtocol(Handle, Protocol, Interface)
uint64_t DxeCore::HandleProtocol(cpu::ServiceCall& call) {
  uint64_t protocol = call.Arg(1), interface_out = call.Arg(2);
  if (!checks_.Input(call, 1, 16, "Protocol") ||
      !checks_.Output(call, 2, engine_.pointer_size(), "Interface")) {
    return Result(StatusCode::kInvalidParameter);
  }
  auto found = handles_.find(call.Arg(0));
  if (found == handles_.end()) {
    checks_.Report(call, "Handle", call.Arg(0), "not a handle");
    return Result(StatusCode::kInvalidParameter);
  }
  auto interface = found->second.interfaces.find(ReadGuid(protocol));
  if (interface == found->second.interfaces.end()) {
    LeaveFailedLookup(engine_, profile_, interface_out);
    return Result(StatusCode::kUnsupported);
  }
  engine_.WritePointer(interface_out, interface->second);
  return 0;
}

// RegisterProtocolNotify(Protocol, Event, Registration)
uint64_t DxeCore::RegisterProtocolNotify(cpu::ServiceCall& call) {
  uint64_t protocol = call.Arg(0), event = call.Arg(1), registration_out = call.Arg(2);
  if (!checks_.Input(call, 0, 16, "Protocol") ||
      !checks_.Output(call, 2, engine_.pointer_size(), "Registration")) {
    return Result(StatusCode::kInvalidParameter);
  }
  if (!events_.contains(event)) {
    checks_.Report(call, "Event", event, "not an open event");
    return Result(StatusCode::kInvalidParameter);
  }
  uint64_t key = AllocateCoreData(16);
  registrations_[key] = Registration{ReadGuid(protocol), event, {}};
  engine_.WritePointer(registration_out, key);
  return 0;
}

// LocateHandle(SearchType, Protocol, SearchKey, BufferSize, Buffer)
uint64_t DxeCore::LocateHandle(cpu::ServiceCall& call) {
  uint64_t search = call.Arg(0), protocol = call.Arg(1), key = call.Arg(2);
  uint64_t size_io = call.Arg(3), buffer = call.Arg(4);
  if (!checks_.Output(call, 3, engine_.pointer_size(), "BufferSize")) {
    return Result(StatusCode::kInvalidParameter);
  }
  std::vector<uint64_t> found;
  Registration* registration = nullptr;
  if (search == kByRegisterNotify) {
    auto entry = registrations_.find(key);
    if (entry == registrations_.end()) {
      checks_.Report(call, "SearchKey", key, "not a registration");
      return Result(StatusCode::kInvalidParameter);
    }
    registration = &entry->second;
    // One new handle per successful call, in installation order.
    if (!registration->new_handles.empty()) found.push_back(registration->new_handles.front());
  } else if (search == kAllHandles || search == kByProtocol) {
    if (search == kByProtocol && !checks_.Input(call, 1, 16, "Protocol")) {
      return Result(StatusCode::kInvalidParameter);
    }
    Guid wanted = search == kByProtocol ? ReadGuid(protocol) : Guid{};
    for (uint64_t handle : handle_order_) {
      if (search == kAllHandles || handles_[handle].interfaces.contains(wanted)) {
        found.push_back(handle);
      }
    }
  } else {
    return Result(StatusCode::kInvalidParameter);
  }
  if (found.empty()) return Result(StatusCode::kNotFound);
  uint64_t needed = found.size() * engine_.pointer_size();
  uint64_t offered = engine_.ReadPointer(size_io);
  engine_.WritePointer(size_io, needed);
  if (offered < needed) return Result(StatusCode::kBufferTooSmall);
  if (!checks_.Output(call, 4, needed, "Buffer")) return Result(StatusCode::kInvalidParameter);
  for (size_t i = 0; i < found.size(); ++i) {
    engine_.WritePointer(buffer + i * engine_.pointer_size(), found[i]);
  }
  if (registration != nullptr) registration->new_handles.pop_front();
  return 0;
}

// LocateProtocol(Protocol, Registration, Interface)
uint64_t DxeCore::LocateProtocol(cpu::ServiceCall& call) {
  uint64_t protocol = call.Arg(0), interface_out = call.Arg(2);
  if (!checks_.Input(call, 0, 16, "Protocol") ||
      !checks_.Output(call, 2, engine_.pointer_size(), "Interface")) {
    return Result(StatusCode::kInvalidParameter);
  }
  Guid wanted = ReadGuid(protocol);
  for (uint64_t handle : handle_order_) {
    auto interface = handles_[handle].interfaces.find(wanted);
    if (interface == handles_[handle].interfaces.end()) continue;
    engine_.WritePointer(interface_out, interface->second);
    return 0;
  }
  LeaveFailedLookup(engine_, profile_, interface_out);
  return Result(StatusCode::kNotFound);
}

}  // namespace board::core
