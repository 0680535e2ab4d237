// A whole scenario as a fuzzer's bytes, and back: the "Setup" record (none,
// the default with single bytes changed, or raw bytes of any size up to
// 1,024), Super I/O registers, the PCI display layout and class, PM1 status
// and control, the boot mode, one to three boots with or without AC loss,
// the operating system's SMIs in any order, up to two failed calls, bytes of
// the ACPI block and the first bytes of the OEM hook caller's records.
// Bytes are read front to back, and missing ones read as zero, so that every
// input decodes and a short one is a default run.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "fuzz/fault_choices.h"
#include "tools/boardsim/scenario/scenario.h"

namespace boardsim::fuzz {

constexpr size_t kMaxSetupBytes = 1024;

Scenario DecodeScenario(std::span<const uint8_t> bytes, const std::vector<FaultChoice>& faults);

// The bytes that decode to the run the scenario describes (its "Setup"
// record resolved to raw bytes); faults that are no choice, a carried
// variable store and device faults are left out. For seeds.
std::vector<uint8_t> EncodeScenario(const Scenario& scenario,
                                    const std::vector<FaultChoice>& faults);

// The bytes of a default run with single "Setup" bytes changed, as a sweep
// changes them: (offset, value) pairs.
std::vector<uint8_t> EncodeSetupChanges(std::span<const std::pair<uint16_t, uint8_t>> changes);

}  // namespace boardsim::fuzz
