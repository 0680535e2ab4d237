#include "host/core/fault_plan.h"

#include "host/core/call_arguments.h"

#include <utility>

namespace board::core {

int FaultPlan::calls(const std::string& service) const {
  auto found = calls_.find(service);
  return found == calls_.end() ? 0 : found->second;
}

std::optional<uint64_t> FaultPlan::Enter(cpu::ServiceCall& call) {
  // Every call of every service comes here: its count is found without
  // making a key, which is made once for the service's first call.
  auto counted = calls_.find(call.name());
  if (counted == calls_.end()) counted = calls_.emplace(std::string(call.name()), 0).first;
  int count = ++counted->second;
  if (injected_ != nullptr && injected_->Counts(call.name())) {
    auto injection = injected_->Call(caller_(), call.name(), call.processor().arch());
    if (injection) {
      injected_call_ = injection->call;
      return injection->result;
    }
  }
  if (faults_.empty()) return std::nullopt;
  auto fault = faults_.find({std::string(call.name()), count});
  if (fault == faults_.end()) return std::nullopt;
  return fault->second;
}

void FaultPlan::Leave(cpu::ServiceCall& call, uint64_t result) {
  if (!recorder_.KeepsCalls()) {
    // Dropped here too, or a stale number could mark a later call as injected.
    injected_call_.reset();
    return;
  }
  trace::Event event{.kind = trace::Kind::kCall, .name = std::string(call.name())};
  event.status = result;
  DescribeCall(call, event);
  if (auto injected = std::exchange(injected_call_, std::nullopt)) {
    event.decoded.push_back({.key = "failed_by", .text = "--fail"});
    event.decoded.push_back({.key = "call_number", .number = static_cast<uint64_t>(*injected)});
  }
  recorder_.Record(std::move(event));
}

}  // namespace board::core
