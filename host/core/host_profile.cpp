#include "host/core/host_profile.h"

#include <array>

namespace board::core {
namespace {

using Outputs = HostProfile::FailedOutputs;

constexpr std::array<HostProfile, 3> kProfiles = {{
    {.name = "strict",
     .description = "outputs of failed calls poisoned, notifications in reverse order, a fresh "
                    "interface for every installation",
     .failed_outputs = Outputs::kPoisoned,
     .notify_in_reverse = true,
     .reuse_interface = false},
    {.name = "classic",
     .description = "outputs of failed calls untouched, notifications in registration order, "
                    "one interface for every installation of a protocol",
     .failed_outputs = Outputs::kUntouched,
     .notify_in_reverse = false,
     .reuse_interface = true},
    {.name = "modern",
     .description = "attributes returned with EFI_BUFFER_TOO_SMALL and null interfaces for "
                    "failed lookups, notifications in registration order",
     .failed_outputs = Outputs::kFilled,
     .notify_in_reverse = false,
     .reuse_interface = false},
}};

HostProfile default_profile = kProfiles[0];

}  // namespace

std::span<const HostProfile> HostProfiles() {
  return kProfiles;
}

std::optional<HostProfile> FindHostProfile(std::string_view name) {
  for (const HostProfile& profile : kProfiles) {
    if (profile.name == name) return profile;
  }
  return std::nullopt;
}

const HostProfile& DefaultHostProfile() {
  return default_profile;
}

void SetDefaultHostProfile(const HostProfile& profile) {
  default_profile = profile;
}

}  // namespace board::core
