// What the guest targets share: the images, the service calls a fault may
// hit, the guest's path counters, and one input run and judged with the
// fault sweep's oracles.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace boardsim::fuzz {

// Call once, from LLVMFuzzerInitialize. module names the only module the
// board loads (whose own calls are the only ones to fail); empty, all of
// them.
void StartGuestTarget(const std::string& module);

// Decodes the input into a scenario and runs it; a finding writes its
// scenario file and aborts (ReportFinding).
void RunGuestInput(std::span<const uint8_t> input);

}  // namespace boardsim::fuzz
