// Faults a user injects into a run: the n-th call of one service by one
// image, counted from 1 across every boot of the run, answered with a chosen
// status in place of the service's work.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/cpu/arch.h"

namespace board::core {

// EFI_DEVICE_ERROR in the 64-bit form every injected status is given in.
constexpr uint64_t kInjectedDefaultStatus = (uint64_t{1} << 63) | 7;

struct InjectedFault {
  std::string image;
  std::string service;
  int on_call = 1;
  // An error status in its 64-bit form; a PEI image gets it in its own width.
  uint64_t status = kInjectedDefaultStatus;
};

// How a service answers its caller, and so how it fails.
enum class ServiceAnswer {
  kStatus,   // an EFI_STATUS
  kPointer,  // a pointer: failing, it answers null
  kNothing,  // no status at all (a TPL, or nothing): it cannot fail
};
ServiceAnswer AnswerOf(std::string_view service);

class InjectedFaults {
 public:
  // Calls are counted for the services of the faults, or for every service
  // with count_every_call (what a fault sweep needs of its clean run).
  explicit InjectedFaults(std::vector<InjectedFault> faults = {}, bool count_every_call = false);

  // Whether calls of the service are counted; the others cost nothing.
  bool Counts(std::string_view service) const;

  struct Injection {
    uint64_t result;  // what the caller gets back
    int call;         // which call of the service by the image it was
  };
  // Counts the call, and answers it when it is one of the faults.
  std::optional<Injection> Call(const std::string& image, std::string_view service, cpu::Arch arch);

  const std::vector<InjectedFault>& faults() const { return faults_; }
  bool delivered(size_t fault) const { return delivered_.at(fault); }
  // Calls of each counted service by each image so far in the run.
  using CallCounts = std::map<std::pair<std::string, std::string>, int, std::less<>>;
  const CallCounts& call_counts() const { return calls_; }
  int calls(const std::string& image, const std::string& service) const;

 private:
  std::vector<InjectedFault> faults_;
  std::vector<bool> delivered_;
  bool count_every_call_;
  CallCounts calls_;
};

}  // namespace board::core
