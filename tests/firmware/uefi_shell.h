// The UEFI Shell commands that the scenarios use, and the reading of what
// the shell printed back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace firmware::testing {

// "Setup" as the images read it: 361 bytes, non-volatile, boot and runtime.
constexpr size_t kSetupSize = 361;
constexpr std::string_view kSetupGuid = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";

std::string SetSetup(const std::vector<uint8_t>& bytes);
std::string DumpSetup();
// Starts a driver without connecting it to any controller.
std::string Load(std::string_view image);

struct DumpedVariable {
  std::string attributes;  // as dmpstore spells them, e.g. "NV+RT+BS"
  std::vector<uint8_t> bytes;
};

// Every variable that dmpstore printed, in order.
std::vector<DumpedVariable> DumpedVariables(std::string_view serial);

// The status that `load` reported for an image ("Success", ...); empty when
// the shell said nothing about it.
std::string LoadStatus(std::string_view serial, std::string_view image);

}  // namespace firmware::testing
