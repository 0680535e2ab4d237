/*
 * Counts calls per image and service and picks out the ones to be answered with a fault. Call
 * raises the count first and then looks for a fault with that number; the form of the answer
 * depends on AnswerOf, which goes by the service's name.
 */
#include "host/core/injected_faults.h"

#include <algorithm>
#include <array>

#include "host/core/status.h"

namespace board::core {

ServiceAnswer AnswerOf(std::string_view service) {
  // The platform-table service hands back the table it found.
  if (service == "FindTable") return ServiceAnswer::kPointer;
  static constexpr std::array<std::string_view, 5> kNoStatus = {"RaiseTPL", "RestoreTPL", "CopyMem",
                                                                "SetMem", "ResetSystem"};
  for (std::string_view name : kNoStatus) {
    if (service == name) return ServiceAnswer::kNothing;
  }
  return ServiceAnswer::kStatus;
}

// delivered_ takes its size from the member faults_, which is declared first and so already
// filled; the parameter has been moved from by then.
InjectedFaults::InjectedFaults(std::vector<InjectedFault> faults, bool count_every_call)
    : faults_(std::move(faults)),
      delivered_(faults_.size(), false),
      count_every_call_(count_every_call) {}

bool InjectedFaults::Counts(std::string_view service) const {
  return count_every_call_ ||
         std::any_of(faults_.begin(), faults_.end(),
                     [service](const InjectedFault& fault) { return fault.service == service; });
}

int InjectedFaults::calls(const std::string& image, const std::string& service) const {
  auto found = calls_.find(std::pair(image, service));
  return found == calls_.end() ? 0 : found->second;
}

std::optional<InjectedFaults::Injection> InjectedFaults::Call(const std::string& image,
                                                              std::string_view service,
                                                              cpu::Arch arch) {
  auto key = std::pair(image, std::string(service));
  int count = ++calls_[key];
  for (size_t i = 0; i < faults_.size(); ++i) {
    const InjectedFault& fault = faults_[i];
    if (fault.on_call != count || fault.image != image || fault.service != service) continue;
    // Without a status the caller could not see a failure, so the fault stays undelivered and the
    // service does its work.
    if (AnswerOf(service) == ServiceAnswer::kNothing) continue;
    delivered_[i] = true;
    // Stays 0 for a kPointer service, whose failure is a null pointer.
    uint64_t result = 0;
    if (AnswerOf(service) == ServiceAnswer::kStatus) {
      // The code of the status goes with the error bit of the caller's word.
      result = ErrorBit(arch) | (fault.status & ~(uint64_t{1} << 63));
    }
    // The first match ends the search, so a duplicate of it is not marked delivered.
    return Injection{result, count};
  }
  return std::nullopt;
}

}  // namespace board::core
