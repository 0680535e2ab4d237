#include "host/board/injected_fault_text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>
#include <set>
#include <span>
#include <stdexcept>

#include "host/board/board.h"
#include "host/board/pci_root_bridge.h"
#include "host/board/setup_record.h"
#include "host/board/smram.h"
#include "host/core/dxe_core.h"
#include "host/core/pei_core.h"
#include "host/core/status_names.h"

namespace board {
namespace {

// Bit 63 marks an error in the 64-bit form of a status, bit 31 in the 32-bit form;
// ParseErrorStatus converts the second into the first.
constexpr uint64_t kErrorBit64 = uint64_t{1} << 63;
constexpr uint64_t kErrorBit32 = uint64_t{1} << 31;
// A status code must fit the PEI images' 32-bit word beside the error bit.
constexpr uint64_t kLargestCode = kErrorBit32 - 1;

std::string Joined(const std::vector<std::string>& names) {
  return fmt::format("{}", fmt::join(names, ", "));
}

std::vector<std::string> Modules() {
  std::vector<std::string> modules = PeiDispatchOrder();
  // begin() and end() come from two separate calls, so DxeDispatchOrder() has to hand out the same
  // container each time for the range to be valid.
  modules.insert(modules.end(), DxeDispatchOrder().begin(), DxeDispatchOrder().end());
  return modules;
}

void CheckImage(std::string_view image) {
  std::vector<std::string> modules = Modules();
  if (std::find(modules.begin(), modules.end(), image) == modules.end()) {
    throw std::invalid_argument(
        fmt::format("unknown image '{}'; images: {}", image, Joined(modules)));
  }
}

void CheckService(std::string_view service) {
  const std::vector<std::string>& services = FailableServices();
  if (std::find(services.begin(), services.end(), service) != services.end()) return;
  // Reached only for names outside the failable list; the answer merely picks the message, telling
  // a service without a result from a name that is not known.
  if (core::AnswerOf(service) == core::ServiceAnswer::kNothing) {
    throw std::invalid_argument(fmt::format("{} returns no status and cannot fail", service));
  }
  throw std::invalid_argument(
      fmt::format("unknown service '{}'; services: {}", service, Joined(services)));
}

int ParseCallNumber(std::string_view text) {
  // The int limit passed here is what keeps the cast below from losing bits.
  uint64_t number = ParseNumber(text, std::numeric_limits<int>::max());
  if (number == 0) throw std::invalid_argument("calls are counted from 1, not 0");
  return static_cast<int>(number);
}

}  // namespace

const std::vector<std::string>& ServedServices() {
  static const std::vector<std::string> services = [] {
    std::set<std::string> names;
    auto add = [&names](std::span<const std::string_view> members) {
      for (std::string_view name : members) {
        if (name != "Reserved") names.emplace(name);
      }
    };
    add(core::PeiServiceNames());
    add(core::BootServiceNames());
    add(core::RuntimeServiceNames());
    add(SmmBaseMemberNames());
    add(RootBridgeMemberNames());
    // The variable PPIs, the SMM dispatchers and the platform-table service.
    static constexpr std::string_view kOthers[] = {"GetVariable",
                                                   "NextVariableName",
                                                   "PeiGetVariable",
                                                   "PeiGetNextVariableName",
                                                   "SxRegister",
                                                   "SxRegister.UnRegister",
                                                   "PowerButtonRegister",
                                                   "PowerButtonRegister.UnRegister",
                                                   "FindTable"};
    add(kOthers);
    return std::vector<std::string>(names.begin(), names.end());
  }();
  return services;
}

const std::vector<std::string>& FailableServices() {
  static const std::vector<std::string> services = [] {
    std::vector<std::string> failable;
    for (const std::string& name : ServedServices()) {
      if (core::AnswerOf(name) != core::ServiceAnswer::kNothing) failable.push_back(name);
    }
    return failable;
  }();
  return services;
}

uint64_t ParseErrorStatus(std::string_view text) {
  if (text.empty()) throw std::invalid_argument("expected a status after '='");
  if (text.starts_with("EFI_")) {
    std::optional<uint64_t> status = core::StatusNamed(text);
    if (!status) throw std::invalid_argument(fmt::format("unknown status '{}'", text));
    // A known name can still be unusable: EFI_SUCCESS is 0, and warnings leave the top bit clear
    // as well.
    if ((*status & kErrorBit64) == 0) {
      throw std::invalid_argument(fmt::format("{} is no error status", text));
    }
    return *status;
  }
  uint64_t value = 0;
  // Replaces ParseNumber's message with one that speaks of a status. The character test picks the
  // wording: NOT_FOUND without its prefix holds letters that are no hex digits, so it is reported
  // as neither a name nor a number.
  try {
    value = ParseNumber(text, std::numeric_limits<uint64_t>::max());
  } catch (const std::invalid_argument&) {
    bool digits = text.find_first_not_of("0123456789abcdefABCDEFxX") == std::string_view::npos;
    throw std::invalid_argument(
        digits ? fmt::format("status {} is out of range: more than 64 bits", text)
               : fmt::format("'{}' is neither a status name (EFI_NOT_FOUND) nor a number", text));
  }
  // The 64-bit form passes unchanged when the rest fits in 31 bits: 0x800000000000000E leaves 0xE.
  // 0x8000000100000000 leaves 0x100000000, which is too large, and ends at the throw below.
  if ((value & kErrorBit64) != 0 && (value & ~kErrorBit64) <= kLargestCode) return value;
  // The 32-bit form is widened by moving its error bit: 0x8000000E is masked to 0xE and becomes
  // 0x800000000000000E. A plain 14 has neither error bit and is refused.
  if (value <= 0xFFFFFFFF && (value & kErrorBit32) != 0)
    return kErrorBit64 | (value & kLargestCode);
  throw std::invalid_argument(fmt::format(
      "status {} is out of range: an error status has its top bit set and a code below 2^31 "
      "(0x800000000000000E, or 0x8000000E)",
      text));
}

core::InjectedFault ParseInjectedFault(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    throw std::invalid_argument(fmt::format("'{}' is not IMAGE:SERVICE[#N][=STATUS]", text));
  }
  // For IMAGE:GetVariable#2=0x8000000E the '=' cut leaves GetVariable#2 and the status, and the
  // '#' cut leaves GetVariable and call 2. A part that is not given keeps the default of
  // InjectedFault.
  core::InjectedFault fault;
  fault.image = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  // The status is cut off before '#' is looked for, so a '#' after the '=' counts as part of the
  // status text.
  size_t equals = rest.find('=');
  bool status_given = equals != std::string_view::npos;
  if (status_given) {
    fault.status = ParseErrorStatus(rest.substr(equals + 1));
    rest = rest.substr(0, equals);
  }
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    fault.on_call = ParseCallNumber(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  fault.service = std::string(rest);
  // Tested before the lookups, so that a missing name is reported as a wrong form and not as an
  // unknown image or service.
  if (fault.image.empty() || fault.service.empty()) {
    throw std::invalid_argument(fmt::format("'{}' is not IMAGE:SERVICE[#N][=STATUS]", text));
  }
  CheckImage(fault.image);
  CheckService(fault.service);
  // Asks whether a status was written, not what fault.status holds, because a default there could
  // not be told from a given value.
  if (status_given && core::AnswerOf(fault.service) == core::ServiceAnswer::kPointer) {
    throw std::invalid_argument(
        fmt::format("{} answers with a pointer and fails by answering null: it takes no status",
                    fault.service));
  }
  return fault;
}

std::string InjectedFaultText(const core::InjectedFault& fault) {
  // The call number is written even if the user left it out, which makes the default visible.
  std::string text = fmt::format("{}:{}#{}", fault.image, fault.service, fault.on_call);
  // A service that answers with a pointer gets no status, in line with what ParseInjectedFault
  // accepts.
  if (core::AnswerOf(fault.service) == core::ServiceAnswer::kStatus) {
    text += "=" + core::StatusText(fault.status);
  }
  return text;
}

}  // namespace board
