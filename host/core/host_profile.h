// What the firmware core models do where UEFI and PI leave a choice to the
// firmware: a module that leans on one choice works on
// the platforms that made it and fails on the others, so the board plays
// each choice as a named profile and the tests run every profile.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace board::core {

struct HostProfile {
  std::string_view name;
  std::string_view description;
  // What a failing call leaves in outputs it does not promise: the
  // attributes of a GetVariable that reports EFI_BUFFER_TOO_SMALL, the data
  // buffer of any failed read, the interface of a failed lookup.
  enum class FailedOutputs {
    kPoisoned,   // filled with kPoison bytes
    kUntouched,  // as the caller left them
    kFilled,     // attributes written, interfaces set to null, as newer cores do
  };
  FailedOutputs failed_outputs = FailedOutputs::kPoisoned;
  // The order in which the notifications that one installation triggers
  // run: the order they were registered in, or the reverse.
  bool notify_in_reverse = true;
  // Whether the board's repeated installations of one protocol hand out one
  // interface record (on new handles) rather than a fresh one each time.
  bool reuse_interface = false;
};

// The byte a poisoned output is filled with.
constexpr uint8_t kPoison = 0xA5;

// Every profile, the default (the strictest) first.
std::span<const HostProfile> HostProfiles();
std::optional<HostProfile> FindHostProfile(std::string_view name);

// The profile a board gets unless told otherwise. Only a test binary's main
// changes it, to run a whole suite under another profile.
const HostProfile& DefaultHostProfile();
void SetDefaultHostProfile(const HostProfile& profile);

}  // namespace board::core
