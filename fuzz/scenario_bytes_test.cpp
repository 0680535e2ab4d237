#include "fuzz/scenario_bytes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/board/setup_record.h"
#include "tools/boardsim/cli/image_options.h"
#include "tools/boardsim/scenario/scenario_file.h"

namespace boardsim::fuzz {
namespace {

// Built on the first call and shared by the tests, so that both directions work from the same
// choices.
const std::vector<FaultChoice>& Faults() {
  static const std::vector<FaultChoice> faults = CalledServices(DefaultImageDir());
  return faults;
}

ResolvedScenario Resolved(const Scenario& scenario) {
  return Resolve(scenario, [](ScenarioPart, size_t) { return std::string("test"); });
}

// What decides a run, in a form that compares whole.
std::string RunOf(const Scenario& scenario) {
  ResolvedScenario resolved = Resolved(scenario);
  const board::BoardOptions& options = resolved.options;
  // Absent PM1 registers print as 4294967295, which keeps them apart from registers set to zero.
  std::string text = fmt::format(
      "mode {} boots {} ac {} display {} class {:#x} bridge {} setup {} pm1 {}/{}",
      options.boot_mode, resolved.boots, options.ac_loss, options.pci_layout.endpoint_bus,
      options.pci_layout.endpoint_class, static_cast<int>(options.pci_layout.first_bridge),
      resolved.setup ? board::core::ToHex(*resolved.setup) : "none",
      resolved.pm1_status.value_or(0xFFFFFFFF), resolved.pm1_control.value_or(0xFFFFFFFF));
  // Printed in the order they are raised, so the same SMIs in another order make a different run.
  for (board::Smi smi : options.os_events) text += fmt::format(" smi {}", board::SmiName(smi));
  for (const SioRegister& sio : resolved.sio_registers) {
    text += fmt::format(" sio {}:{}={}", sio.device, sio.index, sio.value);
  }
  for (const auto& fault : options.image_faults) {
    text += fmt::format(" fail {}:{}#{}={:#x}", fault.image, fault.service, fault.on_call,
                        fault.status);
  }
  for (const AcpiRegister& acpi : resolved.acpi_registers) {
    text += fmt::format(" acpi {:#x}={}", acpi.offset, acpi.value);
  }
  text += fmt::format(" oem {} {}", board::core::ToHex(options.oem_records.memory_target),
                      board::core::ToHex(options.oem_records.switch_target));
  return text;
}

std::vector<std::filesystem::path> Examples() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  // A directory is listed in no fixed order; sorting makes each run visit the files alike.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(ScenarioBytes, EveryExampleEncodesToBytesThatDecodeToItsRun) {
  for (const auto& file : Examples()) {
    SCOPED_TRACE(file.filename().string());
    Scenario example = LoadScenario(file);
    // What the bytes cannot carry is left out of the comparison.
    if (example.variables || !example.device_faults.empty() || example.pci_io) {
      continue;
    }
    Scenario decoded = DecodeScenario(EncodeScenario(example, Faults()), Faults());
    EXPECT_EQ(RunOf(decoded), RunOf(example));
  }
}

TEST(ScenarioBytes, SeedsInTheRepositoryAreTheExamplesAsTheyAreNow) {
  for (const auto& file : Examples()) {
    SCOPED_TRACE(file.filename().string());
    // The seed has the example's name without its extension: resume.json would be held against
    // boot/resume.
    std::ifstream seed(std::filesystem::path(SEEDS_DIR) / "boot" / file.stem(), std::ios::binary);
    ASSERT_TRUE(seed) << "no seed: run scripts/fuzz --seeds";
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(seed), {}};
    EXPECT_EQ(bytes, EncodeScenario(LoadScenario(file), Faults()));
  }
}

TEST(ScenarioBytes, ShortInputsAreDefaultRunsAndLongOnesStayInBounds) {
  EXPECT_EQ(RunOf(DecodeScenario({}, Faults())), RunOf(Scenario{}));
  std::vector<uint8_t> ones(4096, 0xFF);
  Scenario decoded = DecodeScenario(ones, Faults());
  EXPECT_LE(decoded.boots, 3);
  EXPECT_LE(decoded.events.size(), 8u);
  EXPECT_LE(decoded.faults.size(), 2u);
  EXPECT_LE(decoded.sio_registers.size(), 8u);
  EXPECT_LE(decoded.acpi_registers.size(), 8u);
  EXPECT_NO_THROW(Resolved(decoded));
  // Raw "Setup" of every size up to 1,024 bytes.
  std::vector<uint8_t> raw = {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x04};
  raw.resize(raw.size() + 1024, 0x5A);
  ResolvedScenario big = Resolved(DecodeScenario(raw, Faults()));
  ASSERT_TRUE(big.setup);
  EXPECT_EQ(big.setup->size(), 1024u);
  // After the record: ACPI block bytes, then the OEM records' first bytes.
  raw.insert(raw.end(), {1, 0xBB, 0x03, 0xFF, 2, 0xA5, 0x5A, 1, 0x77});
  ResolvedScenario tail = Resolved(DecodeScenario(raw, Faults()));
  ASSERT_EQ(tail.acpi_registers.size(), 1u);
  EXPECT_EQ(tail.acpi_registers[0].offset, 0x3BB);
  EXPECT_EQ(tail.acpi_registers[0].value, 0xFF);
  EXPECT_EQ(tail.options.oem_records.memory_target[0], 0xA5);
  EXPECT_EQ(tail.options.oem_records.memory_target[1], 0x5A);
  EXPECT_EQ(tail.options.oem_records.switch_target[0], 0x77);
  // Last, the changes another component makes to Setup under the modules.
  raw.insert(raw.end(), {2, 5, 1, 0, 0x21, 0x01, 0x00, 4, 0, 1});
  ResolvedScenario changed = Resolved(DecodeScenario(raw, Faults()));
  EXPECT_EQ(changed.options.setup_changes,
            (std::vector<board::SetupChange>{
                {.at = board::SetupChangePoint::kSmi, .occurrence = 2, .bytes = {{289, 0x00}}},
                {.at = board::SetupChangePoint::kDxeSignal, .occurrence = 1, .remove = true}}));
  Scenario scenario = DecodeScenario(raw, Faults());
  EXPECT_EQ(RunOf(DecodeScenario(EncodeScenario(scenario, Faults()), Faults())), RunOf(scenario));
}

TEST(ScenarioBytes, SweepSeedsChangeOneSetupByte) {
  std::pair<uint16_t, uint8_t> change{278, 0x01};
  ResolvedScenario resolved =
      Resolved(DecodeScenario(EncodeSetupChanges(std::span(&change, 1)), Faults()));
  std::vector<uint8_t> expected = board::DefaultSetup();
  expected[278] = 0x01;
  EXPECT_EQ(resolved.setup, expected);
  // The bytes after the changed one must leave the rest of the run at its defaults.
  EXPECT_EQ(resolved.options.pci_layout.endpoint_class, 0x030000u);
  EXPECT_EQ(resolved.options.os_events.size(), 0u);
}

}  // namespace
}  // namespace boardsim::fuzz
