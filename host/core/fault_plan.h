// Fault injection and the record of service calls: any service can be made to
// fail on its n-th call with a chosen status, and every call is traced.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "host/core/injected_faults.h"
#include "host/cpu/service_stubs.h"
#include "host/trace/recorder.h"

namespace board::core {

struct Fault {
  std::string service;
  int on_call = 1;  // counted from 1 within one DXE world (one boot)
  uint64_t status = 0;
};

class FaultPlan : public cpu::ServiceGate {
 public:
  explicit FaultPlan(trace::Recorder& recorder) : recorder_(recorder) {}

  void Add(const Fault& fault) { faults_[{fault.service, fault.on_call}] = fault.status; }
  // No faults and no calls counted, as the plan was made.
  void Clear() {
    faults_.clear();
    calls_.clear();
    injected_call_.reset();
  }
  int calls(const std::string& service) const;
  // Faults of the whole run, counted per calling image; caller names the
  // image whose code is running.
  void Inject(InjectedFaults& faults, std::function<std::string()> caller) {
    injected_ = &faults;
    caller_ = std::move(caller);
  }

  std::optional<uint64_t> Enter(cpu::ServiceCall& call) override;
  void Leave(cpu::ServiceCall& call, uint64_t result) override;

 private:
  trace::Recorder& recorder_;
  std::map<std::pair<std::string, int>, uint64_t> faults_;
  std::map<std::string, int, std::less<>> calls_;
  InjectedFaults* injected_ = nullptr;
  std::function<std::string()> caller_;
  // The call being answered by an injected fault: such a call runs no
  // model, so nothing nests between its Enter and its Leave.
  std::optional<int> injected_call_;
};

}  // namespace board::core
