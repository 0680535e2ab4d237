// SioPowerPolicyDxe on the virtual board: the exact accesses of the entry's
// marker check and of the forced soft-off, the "Setup" write-back at each PCI
// I/O installation, and the marker's record from one boot to the next.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "board_bench.h"
#include "host/board/pci_root_bridge.h"
#include "super_io_sequences.h"

namespace board::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr char kDriver[] = "SioPowerPolicyDxe";
constexpr size_t kChoice = 289;
constexpr size_t kPolicy = 349;
constexpr size_t kMirror = 350;
constexpr uint8_t kMarker = 0xC9;
constexpr uint64_t kPmBB = 0xFED803BB;
constexpr uint64_t kStatusByte = 0xFED80286;
constexpr uint16_t kPm1Status = 0x800;
constexpr uint16_t kPm1Control = 0x804;
// Distinct from what StoreSetup uses, so a write-back with anything but the
// read's attributes shows.
constexpr uint32_t kOddAttributes = 0x3;

std::vector<Access> ReadMarker(uint8_t value) {
  return {Out(kSioIndex, kMarker), In(kSioData, value)};
}
std::vector<Access> SetMarker(uint8_t read) {
  return {Out(kSioIndex, kMarker), In(kSioData, read),
          Out(kSioData, static_cast<uint8_t>(read | 0x01))};
}
std::vector<Access> Exit() {
  return {Out(kSioIndex, 0x02), Out(kSioData, 0x02)};
}
std::vector<Access> Delay() {
  std::vector<Access> writes;
  for (int i = 0; i < 256; ++i) writes.push_back(Out(0xED, static_cast<uint8_t>(i)));
  return writes;
}

// The entry's accesses up to the first of the soft-off, for a marker register
// read as `marker` (bit 0 clear) and PM register 0xBB read as `bb`.
std::vector<Access> LostMarkerPrefix(uint8_t marker, uint8_t bb) {
  return Concat({OpenDevice7(),
                 ReadMarker(marker),
                 SetMarker(marker),
                 {Read(kPmBB, bb), Write(kPmBB, static_cast<uint8_t>(bb | 0x40))}});
}

// The tail after the two status loops for PM1 control reading `control`: the
// sleep command, then the POST code.
std::vector<Access> Sleep(uint16_t control, uint16_t written) {
  return {In16(kPm1Control, control), Out16(kPm1Control, written), Out(0x80, 0x05)};
}

// Nothing pending: the status byte is read but never written, and PM1 status
// gets bit 8 written once even though it read 0.
std::vector<Access> QuietStatus() {
  return Concat({{Read(kStatusByte, 0x00), In16(kPm1Status, 0), Out16(kPm1Status, 0x0100)},
                 Delay(),
                 {In16(kPm1Status, 0)}});
}

// The driver's accesses in one boot of the board's run.
std::vector<Access> AccessesInBoot(const trace::Trace& trace, int boot) {
  trace::Trace one;
  for (const trace::Event& event : trace.events()) {
    if (event.boot == boot) one.Add(event);
  }
  return AccessesOf(one, kDriver);
}

std::vector<uint8_t> Stored(Board& board) {
  const core::Variable* setup = board.variables().Find(u"Setup", core::guids::kSetupVariable);
  return setup ? setup->data : std::vector<uint8_t>{};
}

void StoreWithAttributes(Board& board, std::vector<uint8_t> bytes, uint32_t attributes) {
  board.variables().Set(u"Setup", core::guids::kSetupVariable,
                        core::Variable{attributes, std::move(bytes)});
}

// Sizes of the driver's "Setup" writes, in order.
std::vector<uint64_t> WriteSizes(const trace::Trace& trace) {
  std::vector<uint64_t> sizes;
  for (const trace::Event& event : trace.events()) {
    if (event.kind == trace::Kind::kVarWrite && event.image == kDriver) {
      sizes.push_back(event.value.value_or(0));
    }
  }
  return sizes;
}

BoardOptions EntryOnly() {
  return {.image_dir = ImageDir(), .modules = {kDriver}, .pci_io_installs = 0};
}

BoardOptions WithInstalls(int installs, std::vector<core::Fault> faults = {}) {
  return {.image_dir = ImageDir(),
          .modules = {kDriver},
          .faults = std::move(faults),
          .pci_io_installs = installs};
}

// ---- The entry's check ----------------------------------------------------

struct QuietEntryCase {
  const char* name;
  std::optional<std::vector<uint8_t>> setup;
  uint8_t marker;
  std::vector<Access> expected;
};

// Every row of the outcome table except the lost marker: the boot goes on, the
// chip's register and "Setup" are as they were, and no window stays open.
TEST(SioPowerPolicyEntry, LeavesEverythingAsItWasUnlessTheRecordedMarkerIsLost) {
  const std::vector<Access> window = Concat({OpenDevice7(), ReadMarker(0x80), Exit()});
  std::vector<uint8_t> short_record = SetupWith({{kChoice, 1}, {kPolicy, 1}});
  short_record.resize(kMirror);
  for (const QuietEntryCase& c : std::initializer_list<QuietEntryCase>{
           {"marker set, recorded", SetupWith({{kChoice, 1}, {kPolicy, 1}, {kMirror, 1}}), 0x01,
            Concat({OpenDevice7(), ReadMarker(0x01), Exit()})},
           {"marker set, not recorded", SetupWith({{kChoice, 1}, {kPolicy, 1}}), 0xFF,
            Concat({OpenDevice7(), ReadMarker(0xFF), Exit()})},
           {"marker clear, not recorded", SetupWith({{kChoice, 1}, {kPolicy, 1}}), 0x80, window},
           {"record 2 is not 1", SetupWith({{kChoice, 1}, {kPolicy, 1}, {kMirror, 2}}), 0x80,
            window},
           {"choice 2", SetupWith({{kChoice, 2}, {kPolicy, 1}, {kMirror, 1}}), 0x80, {}},
           {"choice 0", SetupWith({{kPolicy, 1}, {kMirror, 1}}), 0x80, {}},
           {"option 2", SetupWith({{kChoice, 1}, {kPolicy, 2}, {kMirror, 1}}), 0x80, {}},
           {"option 0", SetupWith({{kChoice, 1}, {kMirror, 1}}), 0x80, {}},
           {"record of 350 bytes", short_record, 0x80, {}},
           {"record of 400 bytes",
            SetupWith({{kChoice, 1}, {kPolicy, 1}, {kMirror, 1}}, 400),
            0x80,
            {}},
           {"no Setup", std::nullopt, 0x80, {}},
       }) {
    Board board(EntryOnly());
    board.super_io().SetRegister(7, kMarker, c.marker);
    if (c.setup) StoreSetup(board, *c.setup);
    const BootRecord& boot = board.Boot();
    EXPECT_EQ(boot.ended, "completed") << c.name;
    EXPECT_EQ(boot.entry_status.at(kDriver), 0u) << c.name;
    EXPECT_THAT(AccessesOf(board.trace(), kDriver), ElementsAreArray(c.expected)) << c.name;
    EXPECT_EQ(board.super_io().Register(7, kMarker), c.marker) << c.name;
    EXPECT_FALSE(board.super_io().config_mode()) << c.name;
    EXPECT_EQ(boot.setup_after, boot.setup_before) << c.name;
  }
}

// The lost marker: set again (bits 1-7 kept), PM register 0xBB gains bit 6,
// then the soft-off, with the window still open.
TEST(SioPowerPolicyEntry, LostMarkerIsSetAgainAndThePlatformPowersOff) {
  Board board(EntryOnly());
  board.super_io().SetRegister(7, kMarker, 0x80);
  board.acpi_mmio().SetPmRegister(0xBB, 0x12);
  board.pm1().SetControl(0x0001);
  StoreSetup(board, SetupWith({{kChoice, 1}, {kPolicy, 1}, {kMirror, 1}}));

  const BootRecord& boot = board.Boot();
  EXPECT_EQ(boot.ended, "power_off");
  EXPECT_THAT(AccessesOf(board.trace(), kDriver),
              ElementsAreArray(
                  Concat({LostMarkerPrefix(0x80, 0x12), QuietStatus(), Sleep(0x0001, 0x3401)})));
  EXPECT_EQ(board.trace().events().back().kind, trace::Kind::kPowerOff);
  EXPECT_EQ(board.super_io().Register(7, kMarker), 0x81);
  EXPECT_TRUE(board.super_io().config_mode());
  EXPECT_EQ(board.acpi_mmio().PmRegister(0xBB), 0x52);
  EXPECT_EQ(boot.setup_after, boot.setup_before);
}

// A record of exactly 351 bytes reaches byte 350.
TEST(SioPowerPolicyEntry, RecordOf351BytesIsEnoughForTheSoftOff) {
  Board board(EntryOnly());
  StoreSetup(board, SetupWith({{kChoice, 1}, {kPolicy, 1}, {kMirror, 1}}, kMirror + 1));
  EXPECT_EQ(board.Boot().ended, "power_off");
  EXPECT_EQ(board.super_io().Register(7, kMarker), 0x01);
}

// ---- The forced soft-off ----------------------------------------------------

struct SoftOffCase {
  const char* name;
  uint8_t status_byte;
  int held_clears;
  uint16_t pm1_status;
  int held_button_reads;
  uint16_t pm1_control;
  std::vector<Access> expected;  // from the first access of the soft-off
};

class SioPowerPolicySoftOff : public ::testing::TestWithParam<SoftOffCase> {};

// Clears the status, then sleeps into soft-off without calling any service.
TEST_P(SioPowerPolicySoftOff, ClearsStatusThenSleeps) {
  const SoftOffCase& c = GetParam();
  Board board(EntryOnly());
  board.acpi_mmio().SetByte(0x286, c.status_byte);
  board.acpi_mmio().HoldStatusBit3(c.held_clears);
  board.pm1().SetStatus(c.pm1_status);
  board.pm1().HoldPowerButtonStatus(c.held_button_reads);
  board.pm1().SetControl(c.pm1_control);
  StoreSetup(board, SetupWith({{kChoice, 1}, {kPolicy, 1}, {kMirror, 1}}));

  EXPECT_EQ(board.Boot().ended, "power_off");
  EXPECT_THAT(AccessesOf(board.trace(), kDriver),
              ElementsAreArray(Concat({LostMarkerPrefix(0x00, 0x00), c.expected})));

  bool begun = false;
  for (const trace::Event& event : board.trace().events()) {
    if (event.image != kDriver) continue;
    begun = begun || (event.is_access() && event.address == kStatusByte);
    if (begun) {
      EXPECT_NE(event.kind, trace::Kind::kCall) << event.name;
    }
  }
  EXPECT_TRUE(begun);
}

// Nothing set, every bit, and two patterns between, as bytes and in their
// 16-bit forms: a plain store where bits must be kept, a toggle for a set,
// or a status write that drops a pending bit shows.
constexpr uint8_t kBackgrounds[] = {0x00, 0xA5, 0x5A, 0xFF};

// The status byte's loop for a byte that reads `status`: with bit 3 set it
// is written back with bit 3 and read again, clear.
std::vector<Access> StatusByteCleared(uint8_t status) {
  if ((status & 0x08) == 0) return {Read(kStatusByte, status)};
  const auto cleared = static_cast<uint8_t>(status & 0xF7);
  return {Read(kStatusByte, status), Read(kStatusByte, status), Write(kStatusByte, status),
          Read(kStatusByte, cleared)};
}

// PM1 status is written back as read with the button's bit added: every
// pending bit is cleared at once.
std::vector<Access> Pm1StatusCleared(uint16_t status) {
  return Concat({{In16(kPm1Status, status), Out16(kPm1Status, status | 0x0100)},
                 Delay(),
                 {In16(kPm1Status, 0)}});
}

// The whole lost-marker path with every register it reads and writes back
// at one background (the marker's bit 0 clear, as lost): each written value
// computed from the read by the bits it must keep, set or clear.
TEST(SioPowerPolicyBackgrounds, LostMarkerAndSoftOffKeepWhatTheyMust) {
  for (uint8_t background : kBackgrounds) {
    const auto marker = static_cast<uint8_t>(background & 0xFE);
    const auto wide = static_cast<uint16_t>(background * 0x0101);
    Board board(EntryOnly());
    board.super_io().SetRegister(7, kMarker, marker);
    board.acpi_mmio().SetPmRegister(0xBB, background);
    board.acpi_mmio().SetByte(0x286, background);
    board.pm1().SetStatus(wide);
    board.pm1().SetControl(wide);
    StoreSetup(board, SetupWith({{kChoice, 1}, {kPolicy, 1}, {kMirror, 1}}));

    EXPECT_EQ(board.Boot().ended, "power_off") << int{background};
    EXPECT_THAT(AccessesOf(board.trace(), kDriver),
                ElementsAreArray(
                    Concat({LostMarkerPrefix(marker, background), StatusByteCleared(background),
                            Pm1StatusCleared(wide), Sleep(wide, (wide & 0xC3FF) | 0x3400)})))
        << "registers at " << int{background};
    EXPECT_EQ(board.super_io().Register(7, kMarker), marker | 0x01);
    EXPECT_EQ(board.acpi_mmio().PmRegister(0xBB), background | 0x40);
  }
}

INSTANTIATE_TEST_SUITE_P(
    , SioPowerPolicySoftOff,
    ::testing::Values(
        SoftOffCase{"control 0x0001", 0, 0, 0, 0, 0x0001,
                    Concat({QuietStatus(), Sleep(0x0001, 0x3401)})},
        SoftOffCase{"control 0x1C01", 0, 0, 0, 0, 0x1C01,
                    Concat({QuietStatus(), Sleep(0x1C01, 0x3401)})},
        SoftOffCase{"control 0xFFFF", 0, 0, 0, 0, 0xFFFF,
                    Concat({QuietStatus(), Sleep(0xFFFF, 0xF7FF)})},
        SoftOffCase{
            "status byte bit 3 cleared at once", 0x08, 0, 0, 0, 0x0001,
            Concat({{Read(kStatusByte, 0x08), Read(kStatusByte, 0x08), Write(kStatusByte, 0x08),
                     Read(kStatusByte, 0x00), In16(kPm1Status, 0), Out16(kPm1Status, 0x0100)},
                    Delay(),
                    {In16(kPm1Status, 0)},
                    Sleep(0x0001, 0x3401)})},
        SoftOffCase{
            "status byte bit 3 held for two writes", 0x0C, 2, 0, 0, 0x0001,
            Concat({{Read(kStatusByte, 0x0C), Read(kStatusByte, 0x0C), Write(kStatusByte, 0x0C),
                     Read(kStatusByte, 0x0C), Read(kStatusByte, 0x0C), Write(kStatusByte, 0x0C),
                     Read(kStatusByte, 0x0C), Read(kStatusByte, 0x0C), Write(kStatusByte, 0x0C),
                     Read(kStatusByte, 0x04), In16(kPm1Status, 0), Out16(kPm1Status, 0x0100)},
                    Delay(),
                    {In16(kPm1Status, 0)},
                    Sleep(0x0001, 0x3401)})},
        SoftOffCase{
            "PM1 status 0x8101 cleared by one write", 0, 0, 0x8101, 0, 0x0001,
            Concat({{Read(kStatusByte, 0x00), In16(kPm1Status, 0x8101), Out16(kPm1Status, 0x8101)},
                    Delay(),
                    {In16(kPm1Status, 0)},
                    Sleep(0x0001, 0x3401)})},
        SoftOffCase{
            "power button held into a second round", 0, 0, 0x8101, 2, 0x0001,
            Concat({{Read(kStatusByte, 0x00), In16(kPm1Status, 0x8101), Out16(kPm1Status, 0x8101)},
                    Delay(),
                    {In16(kPm1Status, 0x0100), Out16(kPm1Status, 0x0100)},
                    Delay(),
                    {In16(kPm1Status, 0)},
                    Sleep(0x0001, 0x3401)})}),
    [](const ::testing::TestParamInfo<SoftOffCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p != '\0'; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      }
      return name;
    });

// ---- The notification at each PCI I/O installation ------------------------

// Option off: the chip is not touched (a set marker stays set), byte 350
// becomes 0 and the record is written back in its own size and attributes.
TEST(SioPowerPolicyMirror, OptionOffRecordsZeroAndLeavesTheChipAlone) {
  Board board(WithInstalls(1));
  board.super_io().SetRegister(7, kMarker, 0x81);
  std::vector<uint8_t> record = SetupWith({{kMirror, 1}, {7, 0x5A}, {360, 0xA5}});
  StoreWithAttributes(board, record, kOddAttributes);

  board.Boot();
  EXPECT_THAT(AccessesOf(board.trace(), kDriver), IsEmpty());
  record[kMirror] = 0;
  EXPECT_EQ(Stored(board), record);
  EXPECT_EQ(board.variables().Find(u"Setup", core::guids::kSetupVariable)->attributes,
            kOddAttributes);
  EXPECT_THAT(WriteSizes(board.trace()), ElementsAreArray({kSetupSize}));
  EXPECT_EQ(board.super_io().Register(7, kMarker), 0x81);
}

// Option on: the marker is set (every other bit kept, whatever the register
// held), the window stays open, byte 350 becomes 1 whatever it held.
TEST(SioPowerPolicyMirror, OptionOnSetsTheMarkerAndLeavesConfigurationModeOn) {
  for (uint8_t before : {0x80, 0x00, 0xA5, 0x5A, 0xFF}) {
    Board board(WithInstalls(1));
    board.super_io().SetRegister(7, kMarker, before);
    std::vector<uint8_t> record = SetupWith({{kPolicy, 1}, {7, 0x5A}, {kMirror, before}});
    StoreWithAttributes(board, record, kOddAttributes);

    board.Boot();
    EXPECT_THAT(AccessesOf(board.trace(), kDriver),
                ElementsAreArray(Concat({OpenDevice7(), SetMarker(before)})))
        << int{before};
    EXPECT_EQ(board.super_io().Register(7, kMarker), before | 0x01);
    EXPECT_TRUE(board.super_io().config_mode());
    record[kMirror] = 1;
    EXPECT_EQ(Stored(board), record);
    EXPECT_EQ(board.variables().Find(u"Setup", core::guids::kSetupVariable)->attributes,
              kOddAttributes);
  }
}

// Each installation is one run, and each run writes the same contents again.
TEST(SioPowerPolicyMirror, EveryInstallationRepeatsTheSameWork) {
  Board board(EntryOnly());
  StoreSetup(board, SetupWith({{kPolicy, 1}}));
  DxeWorld& world = board.StartDxe();
  LoadedImage& driver = world.Load(*ImageFiles::Find(ImageDir(), kDriver));
  ASSERT_EQ(world.RunEntry(driver), 0u);

  const std::vector<uint8_t> expected = SetupWith({{kPolicy, 1}, {kMirror, 1}});
  for (int run = 1; run <= 3; ++run) {
    world.InstallOnNewHandle(guids::kPciIoProtocol);
    EXPECT_EQ(Stored(board), expected) << "run " << run;
    EXPECT_EQ(WriteSizes(board.trace()).size(), static_cast<size_t>(run));
  }
  EXPECT_THAT(AccessesOf(board.trace(), kDriver),
              ElementsAreArray(Concat({OpenDevice7(), SetMarker(0x00), OpenDevice7(),
                                       SetMarker(0x01), OpenDevice7(), SetMarker(0x01)})));
}

// A signal that finds no new handle does nothing; the event stays open for a
// real installation.
TEST(SioPowerPolicyMirror, SignalWithoutANewHandleDoesNothing) {
  Board board(EntryOnly());
  StoreSetup(board, SetupWith({{kPolicy, 1}}));
  DxeWorld& world = board.StartDxe();
  LoadedImage& driver = world.Load(*ImageFiles::Find(ImageDir(), kDriver));
  ASSERT_EQ(world.RunEntry(driver), 0u);
  ASSERT_EQ(world.core().open_event_handles().size(), 1u);
  uint64_t event = world.core().open_event_handles().front();
  size_t calls_before = CallsOf(board.trace(), kDriver).size();

  world.core().SignalFromBoard(event);
  world.core().RunPendingNotifications();
  std::vector<std::pair<std::string, uint64_t>> calls = CallsOf(board.trace(), kDriver);
  ASSERT_EQ(calls.size(), calls_before + 1);
  EXPECT_EQ(calls.back().first, "LocateHandle");
  EXPECT_NE(calls.back().second & kEfiError, 0u);
  EXPECT_THAT(AccessesOf(board.trace(), kDriver), IsEmpty());
  EXPECT_EQ(Stored(board), SetupWith({{kPolicy, 1}}));
  EXPECT_TRUE(world.core().IsEventOpen(event));

  world.InstallOnNewHandle(guids::kPciIoProtocol);
  EXPECT_EQ(Stored(board), SetupWith({{kPolicy, 1}, {kMirror, 1}}));
}

struct NoRunCase {
  const char* name;
  std::optional<size_t> size;  // none: no "Setup" at all
  std::vector<core::Fault> faults;
};

// A run that cannot read the whole record, or finds no new handle, touches
// neither the chip nor "Setup".
TEST(SioPowerPolicyMirror, RunWithoutHandleOrRecordHasNoEffect) {
  for (const NoRunCase& c : std::initializer_list<NoRunCase>{
           {"no Setup", std::nullopt, {}},
           {"Setup of 350 bytes", kMirror, {}},
           // The entry's read is call 1, the run's probe call 2.
           {"read after the probe fails", kSetupSize, {{"GetVariable", 3, kNotFound}}},
           {"LocateHandle fails", kSetupSize, {{"LocateHandle", 1, kNotFound}}},
           {"no pool for the record", kSetupSize, {{"AllocatePool", 1, kOutOfResources}}},
       }) {
    Board board(WithInstalls(1, c.faults));
    std::vector<uint8_t> record = SetupWith({{kPolicy, 1}});
    if (c.size) {
      record.resize(*c.size);
      StoreSetup(board, record);
    }
    board.Boot();
    EXPECT_THAT(AccessesOf(board.trace(), kDriver), IsEmpty()) << c.name;
    EXPECT_THAT(WriteSizes(board.trace()), IsEmpty()) << c.name;
    if (c.size) {
      EXPECT_EQ(Stored(board), record) << c.name;
    }
  }
}

// A failed write changes nothing else; the next installation writes again.
TEST(SioPowerPolicyMirror, FailedWriteIsRetriedAtTheNextInstallation) {
  constexpr uint64_t kDeviceError = kEfiError | 7;
  Board board(WithInstalls(2, {{"SetVariable", 1, kDeviceError}}));
  StoreSetup(board, SetupWith({{kPolicy, 1}}));
  board.Boot();
  std::vector<uint64_t> set_statuses;
  for (const auto& [name, status] : CallsOf(board.trace(), kDriver)) {
    if (name == "SetVariable") set_statuses.push_back(status);
  }
  EXPECT_THAT(set_statuses, ElementsAreArray({kDeviceError, uint64_t{0}}));
  EXPECT_EQ(Stored(board), SetupWith({{kPolicy, 1}, {kMirror, 1}}));
}

// The run reads the record at its stored size and writes it back whole.
TEST(SioPowerPolicyMirror, RecordOf400BytesIsWrittenBackAt400Bytes) {
  Board board(WithInstalls(1));
  std::vector<uint8_t> record = SetupWith({{kPolicy, 1}, {399, 0xAB}}, 400);
  StoreSetup(board, record);
  board.Boot();
  EXPECT_THAT(WriteSizes(board.trace()), ElementsAreArray({uint64_t{400}}));
  record[kMirror] = 1;
  EXPECT_EQ(Stored(board), record);
  EXPECT_EQ(board.super_io().Register(7, kMarker), 0x01);
}

// A failed watch is ignored: the entry succeeds and no run ever happens.
TEST(SioPowerPolicyMirror, FailedWatchStillSucceedsAndNeverRuns) {
  for (const char* service : {"CreateEvent", "RegisterProtocolNotify"}) {
    Board board(WithInstalls(2, {{service, 1, kOutOfResources}}));
    StoreSetup(board, SetupWith({{kPolicy, 1}}));
    EXPECT_EQ(board.Boot().entry_status.at(kDriver), 0u) << service;
    EXPECT_THAT(AccessesOf(board.trace(), kDriver), IsEmpty()) << service;
    EXPECT_THAT(WriteSizes(board.trace()), IsEmpty()) << service;
  }
}

// ---- Across boots ------------------------------------------------------------

// Boot 1 sets the marker and records it. A full loss of power clears the chip,
// so boot 2 finds the marker lost and powers off; with standby power the
// marker survives and boot 2 goes on.
TEST(SioPowerPolicyAcrossBoots, LostMarkerPowersOffTheNextBoot) {
  for (bool ac_loss : {true, false}) {
    Board board(
        {.image_dir = ImageDir(), .modules = {kDriver}, .pci_io_installs = 1, .ac_loss = ac_loss});
    StoreSetup(board, SetupWith({{kChoice, 1}, {kPolicy, 1}}));

    const BootRecord& first = board.Boot();
    EXPECT_EQ(first.ended, "completed");
    EXPECT_THAT(AccessesInBoot(board.trace(), 1),
                ElementsAreArray(Concat(
                    {OpenDevice7(), ReadMarker(0x00), Exit(), OpenDevice7(), SetMarker(0x00)})));
    EXPECT_EQ(board.super_io().Register(7, kMarker), 0x01);
    EXPECT_EQ(Stored(board), SetupWith({{kChoice, 1}, {kPolicy, 1}, {kMirror, 1}}));

    const BootRecord& second = board.Boot();
    if (ac_loss) {
      EXPECT_EQ(second.ended, "power_off");
      EXPECT_THAT(AccessesInBoot(board.trace(), 2),
                  ElementsAreArray(Concat(
                      {LostMarkerPrefix(0x00, 0x00), QuietStatus(), Sleep(0x0000, 0x3400)})));
    } else {
      EXPECT_EQ(second.ended, "completed");
      EXPECT_THAT(AccessesInBoot(board.trace(), 2),
                  ElementsAreArray(Concat(
                      {OpenDevice7(), ReadMarker(0x01), Exit(), OpenDevice7(), SetMarker(0x01)})));
    }
    EXPECT_EQ(board.super_io().Register(7, kMarker), 0x01);
    EXPECT_EQ(Stored(board), SetupWith({{kChoice, 1}, {kPolicy, 1}, {kMirror, 1}}));
  }
}

}  // namespace
}  // namespace board::testing
