// SleepHandlerSmm inside real SMM: OVMF's dispatcher starts it from its
// firmware file, its boot-time copy hands its image to the Framework SMM
// layer over OVMF's PI SMM core, its SMM copy registers its handlers from
// SMRAM, and software SMIs raised from the shell after the end of DXE, with
// SMM locked and its memory protection in force, run them. The accesses of
// every SMI, port values and widths and the PM block's addresses and widths,
// must be what the virtual board makes with the same image, "Setup" and
// event (tests/firmware/README.md says what QEMU shows and why).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "board_expectations.h"
#include "bus_log.h"
#include "firmware_test_support.h"
#include "uefi_shell.h"

namespace firmware::testing {
namespace {

namespace fs = std::filesystem;
using board::Smi;

constexpr size_t kPmRegisterChoice = 289;
constexpr size_t kS3EventChoice = 290;
constexpr size_t kSioRegisterChoice = 291;

// Where RaiseSleepSmi reports: one byte per SMI (how many handlers ran),
// and first the address of the boot services table.
constexpr uint16_t kOutcomePort = 0x4E2;
constexpr uint16_t kBootServicesPort = 0x4E3;
// What RaiseSleepSmi prints before it waits for the key that starts the SMIs.
constexpr char kReadyLine[] = "SMIs follow a key";

const std::vector<Smi> kAllEvents = {Smi::kS3, Smi::kS4, Smi::kS5, Smi::kPowerButton};

Bytes SetupWith(uint8_t pm, uint8_t s3, uint8_t sio, size_t size = kSetupSize) {
  Bytes setup(kSetupSize);
  for (size_t i = 0; i < setup.size(); ++i) setup[i] = static_cast<uint8_t>(i * 7 + 3);
  setup[kPmRegisterChoice] = pm;
  setup[kS3EventChoice] = s3;
  setup[kSioRegisterChoice] = sio;
  setup.resize(size);
  return setup;
}

// Every handler under four records: each choice on and off, values that
// only act as nonzero or as "not 1", and a record too short for bytes 290
// and 291, so that only the PM choice may act.
const std::vector<SmiRound> kRounds = {
    {SetupWith(0, 0, 1), kAllEvents},
    {SetupWith(1, 1, 2), kAllEvents},
    {SetupWith(2, 0, 0xFF), kAllEvents},
    {SetupWith(0, 0, 1, kS3EventChoice), kAllEvents},
};

std::string Words(const std::vector<Smi>& smis) {
  std::string words;
  for (Smi smi : smis) {
    words += smi == Smi::kS3 ? " s3" : smi == Smi::kS4 ? " s4" : smi == Smi::kS5 ? " s5" : " pb";
  }
  return words;
}

// After the first record is stored: the SMIs of each round, the record of
// the next stored between them. The first command waits for the capture;
// `first` goes before that.
std::vector<std::string> RoundCommands(const std::vector<SmiRound>& rounds,
                                       const std::string& first = "") {
  std::vector<std::string> commands;
  for (size_t i = 0; i < rounds.size(); ++i) {
    if (i > 0) commands.push_back(SetSetup(rounds[i].setup));
    commands.push_back("RaiseSleepSmi.efi" + std::string(i == 0 ? first + " wait" : "") +
                       Words(rounds[i].smis));
  }
  return commands;
}

std::string Describe(const std::vector<SmiRound>& rounds, size_t smi) {
  for (size_t round = 0; round < rounds.size(); ++round) {
    if (smi < rounds[round].smis.size()) {
      return "round " + std::to_string(round) + ", SMI " +
             std::string(board::SmiName(rounds[round].smis[smi]));
    }
    smi -= rounds[round].smis.size();
  }
  return "beyond the rounds";
}

// `outcomes_before`: what RaiseSleepSmi reports before its first SMI.
void ExpectLikeTheBoard(const RunResult& run, const std::vector<SmiRound>& rounds,
                        const std::vector<BoardSmi>& board, const Bytes& outcomes_before = {}) {
  ASSERT_EQ(run.ending, Ending::kPowerOff) << run.serial << run.qemu_log;
  // Every SMI found exactly the one handler recorded for its event.
  Bytes outcomes = outcomes_before;
  outcomes.resize(outcomes.size() + board.size(), 1);
  EXPECT_EQ(run.test_ports.at(kOutcomePort), outcomes);
  const auto captured = BusAccessesPerMark(run.bus_log);
  ASSERT_EQ(captured.size(), board.size()) << "SMIs seen in the bus log";
  for (size_t i = 0; i < board.size(); ++i) {
    EXPECT_THAT(captured[i], ::testing::ElementsAreArray(board[i].accesses)) << Describe(rounds, i);
    EXPECT_THAT(board[i].violations, ::testing::IsEmpty()) << Describe(rounds, i);
  }
}

class SleepHandlerSmmUnderOvmf : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = MissingHostPieces()) GTEST_SKIP() << *missing;
    for (const char* layer :
         {"framework-smm", "framework-smm-without-runtime", "boot-pointer-mutant"}) {
      if (auto missing = MissingFirmware(Ovmf64Smm(layer))) {
        GTEST_SKIP() << "the 64-bit OVMF with SMM and our layer is not built: " << *missing;
      }
    }
  }

  static std::unique_ptr<OvmfMachine> Machine(const char* layer) {
    auto machine = std::make_unique<OvmfMachine>(
        Ovmf64Smm(layer), std::vector<fs::path>{TestImage("applications/RaiseSleepSmi.efi")},
        std::vector<std::string>{}, std::vector<uint16_t>{kOutcomePort, kBootServicesPort});
    machine->LeaveSuperIoPortsUnclaimed();
    machine->CaptureBusAfter(kReadyLine);
    return machine;
  }
};

// "Setup" comes from the shell in a first boot; the second boot's SMIs run
// the handlers under each record in turn. Before them, outside SMM, the SMM
// base protocol answers that it is not in SMM (0) and has no SMM system
// table to hand out (EFI_UNSUPPORTED, reported as 0xE3), and, with DXE
// over, the SMM side refuses to load an image (EFI_ACCESS_DENIED, 0xEF).
TEST_F(SleepHandlerSmmUnderOvmf, HandlersRunBySmisDoWhatTheBoardDoes) {
  auto machine = Machine("framework-smm");
  const RunResult first = machine->Boot({SetSetup(kRounds[0].setup)});
  ASSERT_EQ(first.ending, Ending::kPowerOff) << first.serial << first.qemu_log;
  const RunResult second = machine->Boot(RoundCommands(kRounds, " base load"));
  const auto board = SmisOnBoard(kRounds);
  // Byte 289 acts in every round: no SMI has nothing to compare.
  for (size_t i = 0; i < board.size(); ++i) {
    EXPECT_THAT(board[i].accesses, ::testing::Not(::testing::IsEmpty())) << Describe(kRounds, i);
  }
  ExpectLikeTheBoard(second, kRounds, board, {0x00, 0xE3, 0xEF});
}

// Without an SMM copy of the runtime services the handlers still run, and
// read no "Setup" through the boot-time table.
TEST_F(SleepHandlerSmmUnderOvmf, WithoutSmmRuntimeServicesHandlersRunAndTouchNothing) {
  const std::vector<SmiRound> rounds = {kRounds[0]};
  auto machine = Machine("framework-smm-without-runtime");
  std::vector<std::string> commands = {SetSetup(rounds[0].setup)};
  for (const std::string& command : RoundCommands(rounds)) commands.push_back(command);
  const RunResult run = machine->Boot(commands);
  const auto board = SmisOnBoard(rounds, {.runtime_services_entry = false});
  for (const BoardSmi& smi : board) EXPECT_THAT(smi.accesses, ::testing::IsEmpty());
  ExpectLikeTheBoard(run, rounds, board);
}

// The address RaiseSleepSmi reported for the boot services table.
uint64_t BootServicesTable(const RunResult& run) {
  const Bytes& bytes = run.test_ports.at(kBootServicesPort);
  uint64_t table = 0;
  for (size_t i = 0; i < bytes.size() && i < 8; ++i) table |= uint64_t{bytes[i]} << (8 * i);
  return table;
}

// A register of QEMU's "info registers" ("CR2=000000007f8e6018"), or none.
std::optional<uint64_t> RegisterValue(const std::string& registers, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(registers, match, std::regex("\\b" + name + "=([0-9a-fA-F]+)"))) {
    return std::nullopt;
  }
  return std::stoull(match[1], nullptr, 16);
}

// The mutant as the board loads the module: under the module's own name.
fs::path MutantAsTheModule(const fs::path& dir) {
  fs::create_directories(dir / "unstripped");
  for (const char* twin : {"", "unstripped"}) {
    fs::copy_file(fs::path(IMAGE_DIR) / "test" / twin / "SleepHandlerSmmBootPointer.efi",
                  dir / twin / "SleepHandlerSmm.efi", fs::copy_options::overwrite_existing);
  }
  return dir;
}

// The mutant's S4 handler reads the boot-time boot-services table. Once SMM
// is locked, that memory is not present in SMM's page tables: the read
// faults, and OVMF's SMM page-fault handler keeps the processor in SMM for
// good, the faulting address in CR2. Its S3 handler, which never follows
// the pointer, still runs. The board's SMRAM guard reports the same read.
TEST_F(SleepHandlerSmmUnderOvmf, HandlerFollowingABootTimePointerFaultsInSmm) {
  const std::vector<SmiRound> rounds = {{SetupWith(0, 0, 1), {Smi::kS3, Smi::kS4}}};
  auto machine = Machine("boot-pointer-mutant");
  machine->GiveUpAfterCapture(std::chrono::seconds(10));
  std::vector<std::string> commands = {SetSetup(rounds[0].setup)};
  for (const std::string& command : RoundCommands(rounds)) commands.push_back(command);
  const RunResult run = machine->Boot(commands);

  EXPECT_EQ(run.ending, Ending::kNoShutdownEvent) << run.serial;
  EXPECT_EQ(run.test_ports.at(kOutcomePort), Bytes{1}) << "only S3 came back";
  const uint64_t table = BootServicesTable(run);
  ASSERT_NE(table, 0u);
  EXPECT_EQ(RegisterValue(run.registers_at_deadline, "SMM"), 1u) << run.registers_at_deadline;
  EXPECT_EQ(RegisterValue(run.registers_at_deadline, "CR2"), table) << run.registers_at_deadline;

  const fs::path dir =
      fs::temp_directory_path() / ("boot-pointer-mutant-" + std::to_string(::getpid()));
  const auto board = SmisOnBoard(rounds, {}, MutantAsTheModule(dir).string());
  fs::remove_all(dir);
  ASSERT_EQ(board.size(), 2u);
  EXPECT_THAT(board[0].violations, ::testing::IsEmpty()) << "S3";
  EXPECT_THAT(board[1].violations, ::testing::Contains("read outside SMRAM")) << "S4";
}

}  // namespace
}  // namespace firmware::testing
