// SleepHandlerSmm on the board: the boot-time copy hands its own file to the
// SMM base protocol, the SMM copy registers its handlers from SMRAM, and the
// SMIs of the operating system's phase make exactly the accesses "Setup"
// asks for, without reaching outside SMRAM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "board_bench.h"
#include "super_io_sequences.h"

namespace board::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Pair;

// Boots a simulated board with one module, raises SMIs on it and compares the recorded trace with
// exact lists of register accesses. A test picks its board through Options, stores a "Setup"
// record before Boot because the listed SMIs are raised during Boot, and then has SmiRuns cut the
// trace into one SmiRun per SMI. The expected lists are built from PmChoice, S3Events and
// SioChoice, chained by Then in the order the handler must work. Service calls are checked
// separately, through SmmCalls and CallsOf.
constexpr char kModule[] = "SleepHandlerSmm";
// Byte offsets into the "Setup" record. A byte counts as present when the record is at least one
// byte longer than its offset: 290 bytes reach the first choice, 291 the second, 292 all three.
constexpr size_t kPmChoice = 289, kS3Choice = 290, kSioChoice = 291;
// Memory-mapped addresses whose low byte is the register number SetPmRegister takes, so register
// 0xBB is seen in the trace at 0xFED803BB.
constexpr uint64_t kPmBB = 0xFED803BB, kPm77 = 0xFED80377, kPmF0 = 0xFED803F0;
constexpr uint16_t kGpe0Status = 0x820, kGpe0Enable = 0x824;

struct SmiRun {
  std::vector<Access> accesses;
  std::vector<std::string> violations;
};

// The events are raised in order during Boot. A test that must change "Setup" between SMIs passes
// an empty list and calls RaiseSmi itself.
BoardOptions Options(std::vector<Smi> events, SmmOptions smm = {}) {
  return {.image_dir = ImageDir(), .modules = {kModule}, .smm = smm, .os_events = events};
}

// The accesses and violations of each SMI, in order.
std::vector<SmiRun> SmiRuns(const Board& board) {
  std::vector<SmiRun> runs;
  for (const trace::Event& event : board.trace().events()) {
    if (event.kind == trace::Kind::kCall && event.name.starts_with("SMI ")) runs.emplace_back();
    if (runs.empty()) continue;
    if (event.is_access()) {
      runs.back().accesses.push_back(AccessOf(event));
    }
    if (event.kind == trace::Kind::kViolation) runs.back().violations.push_back(event.name);
  }
  return runs;
}

// Service calls made in the SMM phase, in trace order. The "SMI " markers are call events too and
// are left out.
std::vector<std::string> SmmCalls(const Board& board) {
  std::vector<std::string> calls;
  for (const trace::Event& event : board.trace().events()) {
    if (event.kind == trace::Kind::kCall && event.phase == trace::Phase::kSmm &&
        !event.name.starts_with("SMI ")) {
      calls.push_back(event.name);
    }
  }
  return calls;
}

TEST(SleepHandlerSmm, BootTimeCopyLoadsTheSmmCopyWhichRegistersInOrder) {
  Board board(Options({}));
  StoreSetup(board, SetupWith({}));
  const BootRecord& boot = board.Boot();
  EXPECT_EQ(boot.entry_status.at(kModule), 0u);
  ASSERT_NE(board.smram(), nullptr);
  EXPECT_THAT(board.smram()->loaded(), ElementsAre(kModule));
  EXPECT_THAT(
      SmmCalls(board),
      ElementsAre("LocateProtocol", "InSmm", "GetSmstLocation", "LocateProtocol", "SxRegister",
                  "SxRegister", "SxRegister", "LocateProtocol", "PowerButtonRegister", "entry"));
  // The boot-time copy: its own path joined, handed over, freed; never the
  // in-SMM registration.
  std::vector<std::string> boot_time;
  for (const auto& [name, status] : CallsOf(board.trace(), kModule)) boot_time.push_back(name);
  // Only the tail is compared: FreePool directly after Register shows that the pool block is
  // released once the hand-over has returned.
  EXPECT_THAT(std::vector<std::string>(boot_time.end() - 3, boot_time.end()),
              ElementsAre("Register", "FreePool", "entry"));
}

TEST(SleepHandlerSmm, BootTimeCopyReturnsTheStatusOfRegister) {
  Board board({.image_dir = ImageDir(),
               .modules = {kModule},
               .faults = {{"Register", 1, kOutOfResources}}});
  StoreSetup(board, SetupWith({}));
  EXPECT_EQ(board.Boot().entry_status.at(kModule), kOutOfResources);
  EXPECT_THAT(board.smram()->loaded(), IsEmpty());
  auto calls = CallsOf(board.trace(), kModule);
  // The last call is the module's entry, so the one before it must be the FreePool: the block is
  // released even when Register fails.
  EXPECT_THAT(calls[calls.size() - 2], Pair("FreePool", 0u));
}

TEST(SleepHandlerSmm, MissingPowerButtonDispatchFailsTheEntryButSleepStatesWork) {
  Board board(Options({Smi::kS3, Smi::kPowerButton}, {.power_button_dispatch = false}));
  StoreSetup(board, SetupWith({{kPmChoice, 1}, {kS3Choice, 1}}));
  EXPECT_EQ(board.Boot().entry_status.at(kModule), kNotFound);
  auto runs = SmiRuns(board);
  ASSERT_EQ(runs.size(), 2u);
  // The S3 choice of 1 keeps the GPE0 accesses out, so a working S3 handler shows just these two.
  // The power-button SMI below has no handler and leaves an empty run.
  EXPECT_THAT(runs[0].accesses, ElementsAre(Read(kPmBB, 0x00), Write(kPmBB, 0x40)));
  EXPECT_THAT(runs[1].accesses, IsEmpty());
}

// What every register the handlers read-modify-write holds before the SMI.
std::vector<Access> PmChoice(uint8_t choice, uint8_t before = 0x00) {
  // Any nonzero choice sets bit 6 of 0xBB and leaves 0x77 alone: 0xA5 becomes 0xE5. Zero clears
  // that bit, 0x5A becoming 0x1A, and then sets bit 1 of 0x77, 0xA5 becoming 0xA7.
  if (choice != 0) return {Read(kPmBB, before), Write(kPmBB, before | 0x40)};
  return {Read(kPmBB, before), Write(kPmBB, before & 0xBF), Read(kPm77, before),
          Write(kPm77, before | 0x02)};
}

// The key, logical device 4 selected, then register 0xFA read and written back under a single
// index write. Only choice 1 sets bit 1 (0xA5 becomes 0xA7); every other value, zero included,
// clears it (0x5A becomes 0x58).
std::vector<Access> SioChoice(uint8_t choice, uint8_t before = 0x00) {
  return {Out(kSioIndex, 0x87),
          Out(kSioIndex, 0x01),
          Out(kSioIndex, 0x55),
          Out(kSioIndex, 0x55),
          Out(kSioIndex, 0x07),
          Out(kSioData, 0x04),
          Out(kSioIndex, 0xFA),
          In(kSioData, before),
          Out(kSioData, choice == 1 ? before | 0x02 : before & 0xFD),
          Out(kSioIndex, 0x02),
          Out(kSioData, 0x02)};
}

// Takes the first list by value, so the caller's copy stays as it was.
std::vector<Access> Then(std::vector<Access> first, const std::vector<Access>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// GPE0 enable loses event 11 alone; its status bit is cleared by writing it
// alone, whatever else is pending.
std::vector<Access> S3Events(uint8_t before = 0x00, uint16_t enable = 0xFFFF) {
  return {Read(kPmF0, before), Write(kPmF0, before & 0x7F), In16(kGpe0Enable, enable),
          Out16(kGpe0Enable, enable & 0xF7FF), Out16(kGpe0Status, 0x0800)};
}

struct HandlerCase {
  Smi smi;
  uint8_t pm, s3, sio;
  // From the byte registers' background and GPE0's.
  std::function<std::vector<Access>(uint8_t before, uint16_t gpe0)> expected;
};

class Handlers : public ::testing::TestWithParam<HandlerCase> {};

// Each case over registers that held nothing, every bit, and two patterns
// between (GPE0 in its 16-bit forms): a plain store, a lost mask bit, a
// toggle for a clear or a dropped complement shows.
TEST_P(Handlers, MakeExactlyTheAccessesSetupAsksFor) {
  const HandlerCase& c = GetParam();
  for (uint8_t before : {0x00, 0xA5, 0x5A, 0xFF}) {
    const auto gpe0 = static_cast<uint16_t>(before * 0x0101);
    Board board(Options({c.smi}));
    StoreSetup(board, SetupWith({{kPmChoice, c.pm}, {kS3Choice, c.s3}, {kSioChoice, c.sio}}));
    for (uint8_t reg : {0xBB, 0x77, 0xF0}) board.acpi_mmio().SetPmRegister(reg, before);
    board.super_io().SetRegister(4, 0xFA, before);
    board.gpe0().SetEnable(gpe0);
    board.gpe0().SetStatus(gpe0);
    board.Boot();
    auto runs = SmiRuns(board);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_THAT(runs[0].accesses, ElementsAreArray(c.expected(before, gpe0)))
        << "registers at " << int{before};
    EXPECT_THAT(runs[0].violations, IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    , Handlers,
    ::testing::Values(
        HandlerCase{Smi::kS3, 0, 0, 1,
                    [](uint8_t b, uint16_t g) { return Then(PmChoice(0, b), S3Events(b, g)); }},
        HandlerCase{Smi::kS3, 1, 0, 1,
                    [](uint8_t b, uint16_t g) { return Then(PmChoice(1, b), S3Events(b, g)); }},
        HandlerCase{Smi::kS3, 2, 1, 1, [](uint8_t b, uint16_t) { return PmChoice(2, b); }},
        HandlerCase{Smi::kS3, 0, 0xFF, 0, [](uint8_t b, uint16_t) { return PmChoice(0, b); }},
        HandlerCase{Smi::kS4, 1, 0, 1,
                    [](uint8_t b, uint16_t) { return Then(PmChoice(1, b), SioChoice(1, b)); }},
        HandlerCase{Smi::kS5, 0, 0, 2,
                    [](uint8_t b, uint16_t) { return Then(PmChoice(0, b), SioChoice(2, b)); }},
        HandlerCase{Smi::kPowerButton, 2, 0, 0xFF,
                    [](uint8_t b, uint16_t) { return Then(PmChoice(2, b), SioChoice(0xFF, b)); }}));

// The reader rule per handler: each byte acts only when the record reaches it.
TEST(SleepHandlerSmm, ShortRecordsChangeOnlyWhatTheyReach) {
  struct Case {
    // No value means that no "Setup" is stored at all.
    std::optional<size_t> size;
    Smi smi;
    std::vector<Access> expected;
  };
  // At 291 bytes the S3 byte (offset 290) is there but the Super I/O byte (offset 291) is not, so
  // S3 runs in full while S5 stops after the PM registers. The 400-byte record must produce no
  // access at all, so extra length is not simply ignored.
  for (const Case& c :
       {Case{std::nullopt, Smi::kS3, {}}, Case{std::nullopt, Smi::kS4, {}}, Case{289, Smi::kS3, {}},
        Case{290, Smi::kS3, PmChoice(0)}, Case{291, Smi::kS3, Then(PmChoice(0), S3Events())},
        Case{291, Smi::kS5, PmChoice(0)}, Case{292, Smi::kS5, Then(PmChoice(0), SioChoice(0))},
        Case{400, Smi::kS4, {}}}) {
    Board board(Options({c.smi}));
    if (c.size) {
      std::vector<uint8_t> record = SetupWith({});
      // Cuts the record, or extends it with zero bytes, to the exact size under test.
      record.resize(*c.size);
      StoreSetup(board, record);
    }
    board.gpe0().SetEnable(0xFFFF);
    board.Boot();
    auto runs = SmiRuns(board);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_THAT(runs[0].accesses, ElementsAreArray(c.expected))
        << "Setup of " << c.size.value_or(0) << " bytes, SMI " << SmiName(c.smi);
  }
}

TEST(SleepHandlerSmm, EachSmiReadsSetupAfresh) {
  Board board(Options({}));
  StoreSetup(board, SetupWith({{kPmChoice, 1}, {kS3Choice, 1}}));
  board.Boot();
  board.RaiseSmi(Smi::kS3);
  StoreSetup(board, SetupWith({{kPmChoice, 0}, {kS3Choice, 1}}));
  board.RaiseSmi(Smi::kS3);
  auto runs = SmiRuns(board);
  ASSERT_EQ(runs.size(), 2u);
  // Register values carry over between the SMIs: the second run reads the 0x40 the first one
  // wrote, and clears it because the stored choice is now 0.
  EXPECT_THAT(Then(runs[0].accesses, runs[1].accesses),
              ElementsAre(Read(kPmBB, 0x00), Write(kPmBB, 0x40), Read(kPmBB, 0x40),
                          Write(kPmBB, 0x00), Read(kPm77, 0x00), Write(kPm77, 0x02)));
}

// Without an SMM copy of the runtime services the handlers read nothing
// through the boot-time one, so they change nothing that "Setup" decides.
TEST(SleepHandlerSmm, WithoutSmmRuntimeServicesHandlersReadNoSetup) {
  Board board(Options({Smi::kS3, Smi::kS5}, {.runtime_services_entry = false}));
  StoreSetup(board, SetupWith({{kPmChoice, 1}, {kSioChoice, 1}}));
  EXPECT_EQ(board.Boot().entry_status.at(kModule), 0u);
  // This loop checks nothing if there are no runs; the handler names collected below show that
  // both SMIs were delivered.
  for (const SmiRun& run : SmiRuns(board)) {
    EXPECT_THAT(run.accesses, IsEmpty());
    EXPECT_THAT(run.violations, IsEmpty());
  }
  // The handlers are there and run; only their reads find nothing.
  std::vector<std::string> handlers;
  for (const trace::Event& event : board.trace().events()) {
    if (event.kind == trace::Kind::kEnter && event.phase == trace::Phase::kSmm &&
        event.name.starts_with("On")) {
      handlers.push_back(event.name);
    }
  }
  // The S5 SMI enters the handler that S4 and the power button share.
  EXPECT_THAT(handlers, ElementsAre("OnS3Entry", "OnS4S5OrPowerButton"));
}

TEST(SmmGuard, SilentForTheShippedImageAcrossAllSmis) {
  Board board(Options({Smi::kS3, Smi::kS4, Smi::kS5, Smi::kPowerButton}));
  StoreSetup(board, SetupWith({{kPmChoice, 0}, {kSioChoice, 1}}));
  board.Boot();
  auto runs = SmiRuns(board);
  ASSERT_EQ(runs.size(), 4u);
  for (const SmiRun& run : runs) {
    // Silence of the guard means something only if the handler did work, so each run must also
    // contain accesses.
    EXPECT_FALSE(run.accesses.empty());
    EXPECT_THAT(run.violations, IsEmpty());
  }
}

// A board fault hands the SMM copy the boot-time runtime services: the
// handlers' variable reads then leave SMRAM, and the guard says so.
TEST(SmmGuard, CatchesACallOutOfSmram) {
  Board board(Options({Smi::kS3},
                      {.runtime_services_entry = false, .boot_time_runtime_services_entry = true}));
  StoreSetup(board, SetupWith({{kPmChoice, 1}}));
  board.Boot();
  auto runs = SmiRuns(board);
  ASSERT_EQ(runs.size(), 1u);
  // Contains rather than an exact list, as one stray call may record more than one violation.
  EXPECT_THAT(runs[0].violations, ::testing::Contains("fetch outside SMRAM"));
}

}  // namespace
}  // namespace board::testing

namespace board::testing {
namespace {

// Where the bootstrap stops when a service fails, and what it never reaches.
TEST(SleepHandlerSmm, BootstrapFailuresStopWhereTheyHappen) {
  // Differs from the kNotFound and kOutOfResources statuses used below, so a fault's status that
  // is passed through can be told from one the module picks itself.
  constexpr uint64_t kUnsupported = kEfiError | 3;
  struct Case {
    std::string name;
    SmmOptions smm;
    std::optional<core::Fault> fault;
    uint64_t status;
    std::vector<std::string> absent;  // service calls that must not happen
    // Counts calls, failed ones included: with the first SxRegister failing, the count is still 3.
    size_t sx_registrations;
  };
  // The number in a fault selects which call of that service fails: HandleProtocol 1 is the loaded
  // image lookup, 2 the device path. A failed SxRegister does not reach the entry status, which
  // stays 0, while a failed PowerButtonRegister becomes it.
  const std::vector<Case> cases = {
      {"no SMM base protocol",
       {.base_protocol = false},
       {},
       kNotFound,
       {"Register", "AllocatePool", "HandleProtocol"},
       0},
      {"InSmm fails: neither copy's path runs",
       {},
       core::Fault{"InSmm", 1, kUnsupported},
       kUnsupported,
       {"HandleProtocol", "Register", "GetSmstLocation"},
       0},
      {"loaded image not found",
       {},
       core::Fault{"HandleProtocol", 1, kUnsupported},
       kUnsupported,
       {"AllocatePool", "Register"},
       0},
      {"device path not found",
       {},
       core::Fault{"HandleProtocol", 2, kUnsupported},
       kUnsupported,
       {"AllocatePool", "Register"},
       0},
      {"no pool for the joined path",
       {},
       core::Fault{"AllocatePool", 1, kOutOfResources},
       kOutOfResources,
       {"Register", "FreePool"},
       0},
      {"no SMM system table",
       {},
       core::Fault{"GetSmstLocation", 1, kUnsupported},
       kUnsupported,
       {"SxRegister", "PowerButtonRegister"},
       0},
      {"first sleep-state registration fails",
       {},
       core::Fault{"SxRegister", 1, kUnsupported},
       0,
       {},
       3},
      {"no Sx dispatch protocol",
       {.sx_dispatch = false},
       {},
       kNotFound,
       {"SxRegister", "PowerButtonRegister"},
       0},
      {"power-button registration fails: its status is the entry's",
       {},
       core::Fault{"PowerButtonRegister", 1, kOutOfResources},
       kOutOfResources,
       {},
       3},
  };
  for (const Case& c : cases) {
    BoardOptions options = Options({Smi::kS3, Smi::kS4}, c.smm);
    if (c.fault) options.faults = {*c.fault};
    Board board(options);
    StoreSetup(board, SetupWith({{kPmChoice, 1}, {kS3Choice, 1}}));
    EXPECT_EQ(board.Boot().entry_status.at(kModule), c.status) << c.name;
    std::vector<std::string> calls;
    for (const trace::Event& event : board.trace().events()) {
      // Filtered by image and not by phase, so calls of the boot-time copy and the SMM copy are
      // both collected.
      if (event.kind == trace::Kind::kCall && event.image == kModule) calls.push_back(event.name);
    }
    for (const std::string& service : c.absent) {
      EXPECT_THAT(calls, ::testing::Not(::testing::Contains(service))) << c.name;
    }
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SxRegister"),
              static_cast<long>(c.sx_registrations))
        << c.name;
  }
}

// A failed S3 registration leaves S3 unhandled but S4 handled.
TEST(SleepHandlerSmm, FailedRegistrationDoesNotStopTheNext) {
  Board board({.image_dir = ImageDir(),
               .modules = {kModule},
               .faults = {{"SxRegister", 1, kOutOfResources}},
               .os_events = {Smi::kS3, Smi::kS4}});
  StoreSetup(board, SetupWith({{kPmChoice, 1}, {kSioChoice, 1}}));
  board.Boot();
  auto runs = SmiRuns(board);
  ASSERT_EQ(runs.size(), 2u);
  // The S3 choice is left at 0, so a registered handler would touch both the PM registers and
  // GPE0; an empty run shows it was never entered.
  EXPECT_THAT(runs[0].accesses, IsEmpty());
  EXPECT_THAT(runs[1].accesses, ElementsAreArray(Then(PmChoice(1), SioChoice(1))));
}

}  // namespace
}  // namespace board::testing
