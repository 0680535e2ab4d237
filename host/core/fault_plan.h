// Fault injection and the record of service calls: any service can be made to
// fail on its n-th call with a chosen status, and every call is traced.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "host/cpu/engine.h"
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
  int calls(const std::string& service) const;

  std::optional<uint64_t> Enter(cpu::ServiceCall& call) override;
  void Leave(cpu::ServiceCall& call, uint64_t result) override;

 private:
  trace::Recorder& recorder_;
  std::map<std::pair<std::string, int>, uint64_t> faults_;
  std::map<std::string, int, std::less<>> calls_;
};

}  // namespace board::core
