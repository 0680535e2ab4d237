// DisplayDetectDxe on the virtual board: the exact configuration cycles of
// the bus walk for each place a display controller can sit, what the driver
// keeps in "Setup" byte 262 and when it resets, and how the flag settles over
// consecutive boots.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "board_bench.h"

namespace board::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using FirstBridge = PciLayout::FirstBridge;
using devices::PciSlot;

constexpr char kDriver[] = "DisplayDetectDxe";
constexpr size_t kFlag = 262;
// Attributes no keeper would normally choose, so a write-back that invents
// its own shows.
constexpr uint32_t kOddAttributes = 0x3;

// Registers in the root-bridge protocol's encoding, bus<<24 | dev<<16 | fn<<8 | reg.
constexpr uint64_t kBridge2_1 = 0x00020118;
constexpr uint64_t kBridge4_0 = 0x00040018;
constexpr uint64_t kBus1Numbers = 0x01000018;
constexpr uint64_t kBus2Numbers = 0x02000018;
constexpr uint64_t kBus1Class = 0x01000008;
constexpr uint64_t kBus2Class = 0x02000008;
constexpr uint64_t kBus3Class = 0x03000008;

// Register 0x08 as read: class code above a zero revision.
constexpr uint32_t kVga = 0x03000000;
constexpr uint32_t kBridgeClass = 0x06040000;
constexpr uint32_t kNobody = 0xFFFFFFFF;

// Where the board's functions physically sit: the first-level bridge's
// segment is 1, the chain below it 2 and 3.
constexpr PciSlot kSlot2_1 = {0, 2, 1};
constexpr PciSlot kSlot4_0 = {0, 4, 0};
constexpr PciSlot kSlotBus1 = {1, 0, 0};
constexpr PciSlot kSlotBus2 = {2, 0, 0};

Access ResetWrite() {
  return Out(0xCF9, 0x06);
}

BoardOptions OnlyTheDriver(PciLayout layout) {
  return {.image_dir = ImageDir(), .modules = {kDriver}, .pci_layout = layout};
}

PciLayout DisplayOn(int bus) {
  return {.endpoint_bus = bus};
}

uint32_t Peek32(Board& board, PciSlot slot, uint16_t offset) {
  uint32_t value = 0;
  for (int b = 3; b >= 0; --b) value = (value << 8) | board.pci().Peek(slot, offset + b);
  return value;
}

// A record whose every byte differs from its neighbours, so that a write-back
// that moves, drops or zeroes any byte shows.
std::vector<uint8_t> Pattern(size_t size, uint8_t flag) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  if (size > kFlag) bytes[kFlag] = flag;
  return bytes;
}

void StoreOddSetup(Board& board, std::vector<uint8_t> bytes) {
  board.variables().Set(u"Setup", core::guids::kSetupVariable,
                        core::Variable{kOddAttributes, std::move(bytes)});
}

const core::Variable* StoredSetup(Board& board) {
  return board.variables().Find(u"Setup", core::guids::kSetupVariable);
}

// The driver's accesses in one boot.
std::vector<Access> AccessesInBoot(const trace::Trace& trace, int boot) {
  std::vector<Access> accesses;
  for (const trace::Event& event : trace.events()) {
    if (!event.is_access() || event.image != kDriver || event.boot != boot) continue;
    accesses.push_back(AccessOf(event));
  }
  return accesses;
}

int SetVariableCalls(const trace::Trace& trace, int boot) {
  int calls = 0;
  for (const trace::Event& event : trace.events()) {
    if (event.kind == trace::Kind::kCall && event.image == kDriver && event.boot == boot &&
        event.name == "SetVariable") {
      ++calls;
    }
  }
  return calls;
}

std::vector<Access> WithoutPci(std::vector<Access> accesses) {
  std::erase_if(accesses, [](const Access& access) {
    return access.kind == trace::Kind::kPciRead || access.kind == trace::Kind::kPciWrite;
  });
  return accesses;
}

// The walk from power-on with nothing found anywhere below 0:2.1.
const std::vector<Access>& WalkFindingNothing() {
  static const std::vector<Access> walk = {PciRead32(kBridge2_1, 0),
                                           PciWrite32(kBridge2_1, 0x00010100),
                                           PciRead32(kBus1Class, kNobody),
                                           PciWrite32(kBridge2_1, 0x00020100),
                                           PciWrite32(kBus1Numbers, 0x00020201),
                                           PciRead32(kBus2Class, kNobody),
                                           PciWrite32(kBridge2_1, 0x00030100),
                                           PciWrite32(kBus1Numbers, 0x00030201),
                                           PciWrite32(kBus2Numbers, 0x00030302),
                                           PciRead32(kBus3Class, kNobody),
                                           PciWrite32(kBridge2_1, 0)};
  return walk;
}

// The walk from power-on with the display controller at 1:0.0 below 0:2.1.
const std::vector<Access>& WalkFindingBus1() {
  static const std::vector<Access> walk = {PciRead32(kBridge2_1, 0),
                                           PciWrite32(kBridge2_1, 0x00010100),
                                           PciRead32(kBus1Class, kVga), PciWrite32(kBridge2_1, 0)};
  return walk;
}

// ---------------------------------------------------------------------------
// The walk

struct WalkCase {
  std::string name;
  PciLayout layout;
  uint32_t first_bridge_numbers;  // register 0x18 of the first-level bridge at power-on
  std::vector<Access> accesses;
  bool found;
  // Register 0x18 of functions on the path once the walk is over.
  std::vector<std::pair<PciSlot, uint32_t>> numbers_after;
};

class Walk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Walk, ConfigurationCyclesAreExact) {
  const WalkCase& c = GetParam();
  Board board(OnlyTheDriver(c.layout));
  PciSlot first = c.layout.first_bridge == FirstBridge::kAt2_1 ? kSlot2_1 : kSlot4_0;
  board.pci().Write({0, first.device, first.function}, 0x18, 4, c.first_bridge_numbers);
  // The flag already agrees, so the walk is all the driver does.
  StoreSetup(board, SetupWith({{kFlag, c.found ? 1 : 0}}));

  const BootRecord& boot = board.Boot();

  EXPECT_THAT(AccessesOf(board.trace(), kDriver), ElementsAreArray(c.accesses));
  EXPECT_EQ(boot.ended, "completed");
  EXPECT_EQ(boot.entry_status.at(kDriver), 0u);
  for (const auto& [slot, numbers] : c.numbers_after) {
    EXPECT_EQ(Peek32(board, slot, 0x18), numbers) << "segment " << slot.segment << " device "
                                                  << int{slot.device} << "." << int{slot.function};
  }
}

INSTANTIATE_TEST_SUITE_P(
    , Walk,
    ::testing::Values(
        WalkCase{"DisplayOnBus1",
                 DisplayOn(1),
                 0,
                 WalkFindingBus1(),
                 true,
                 {{kSlot2_1, 0}, {kSlotBus1, 0}}},
        WalkCase{"DisplayOnBus2BelowABridge",
                 DisplayOn(2),
                 0,
                 {PciRead32(kBridge2_1, 0), PciWrite32(kBridge2_1, 0x00010100),
                  PciRead32(kBus1Class, kBridgeClass), PciWrite32(kBridge2_1, 0x00020100),
                  PciWrite32(kBus1Numbers, 0x00020201), PciRead32(kBus2Class, kVga),
                  PciWrite32(kBridge2_1, 0)},
                 true,
                 {{kSlot2_1, 0}, {kSlotBus1, 0x00020201}, {kSlotBus2, 0}}},
        WalkCase{"DisplayOnBus3",
                 DisplayOn(3),
                 0,
                 {PciRead32(kBridge2_1, 0), PciWrite32(kBridge2_1, 0x00010100),
                  PciRead32(kBus1Class, kBridgeClass), PciWrite32(kBridge2_1, 0x00020100),
                  PciWrite32(kBus1Numbers, 0x00020201), PciRead32(kBus2Class, kBridgeClass),
                  PciWrite32(kBridge2_1, 0x00030100), PciWrite32(kBus1Numbers, 0x00030201),
                  PciWrite32(kBus2Numbers, 0x00030302), PciRead32(kBus3Class, kVga),
                  PciWrite32(kBridge2_1, 0)},
                 true,
                 {{kSlot2_1, 0}, {kSlotBus1, 0x00030201}, {kSlotBus2, 0x00030302}}},
        WalkCase{"NothingBehindTheBridge",
                 DisplayOn(0),
                 0,
                 WalkFindingNothing(),
                 false,
                 {{kSlot2_1, 0}}},
        // Bus numbers an earlier enumeration left behind are put back as found.
        WalkCase{"OnlyTheBridgeAt4_0",
                 {.first_bridge = FirstBridge::kAt4_0, .endpoint_bus = 3},
                 0x40050500,
                 {PciRead32(kBridge2_1, kNobody), PciRead32(kBridge4_0, 0x40050500),
                  PciWrite32(kBridge4_0, 0x00010100), PciRead32(kBus1Class, kBridgeClass),
                  PciWrite32(kBridge4_0, 0x00020100), PciWrite32(kBus1Numbers, 0x00020201),
                  PciRead32(kBus2Class, kBridgeClass), PciWrite32(kBridge4_0, 0x00030100),
                  PciWrite32(kBus1Numbers, 0x00030201), PciWrite32(kBus2Numbers, 0x00030302),
                  PciRead32(kBus3Class, kVga), PciWrite32(kBridge4_0, 0x40050500)},
                 true,
                 {{kSlot4_0, 0x40050500}, {kSlotBus1, 0x00030201}, {kSlotBus2, 0x00030302}}},
        // The walk looks at no header type: the endpoint at 1:0.0 gets bus
        // numbers written at its offset 0x18 as if it were a bridge, and
        // nothing answers below it.
        WalkCase{"AnotherClassOnBus1",
                 {.endpoint_bus = 1, .endpoint_class = 0x040000},
                 0x00010100,
                 {PciRead32(kBridge2_1, 0x00010100), PciWrite32(kBridge2_1, 0x00010100),
                  PciRead32(kBus1Class, 0x04000000), PciWrite32(kBridge2_1, 0x00020100),
                  PciWrite32(kBus1Numbers, 0x00020201), PciRead32(kBus2Class, kNobody),
                  PciWrite32(kBridge2_1, 0x00030100), PciWrite32(kBus1Numbers, 0x00030201),
                  PciWrite32(kBus2Numbers, 0x00030302), PciRead32(kBus3Class, kNobody),
                  PciWrite32(kBridge2_1, 0x00010100)},
                 false,
                 {{kSlot2_1, 0x00010100}, {kSlotBus1, 0x00030201}}}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

// The first-level bridge's register 0x18 at four backgrounds: none set, two
// patterns, and every bit but the top byte's lowest (a top byte of 0xFF
// reads as no bridge there). The walk saves it with its first read and puts
// it back with its last write; a walk that restored a constant, or only
// some bytes of it, shows.
TEST(DisplayBridgeNumbers, PutBackWhateverTheyWere) {
  struct Case {
    std::string name;
    PciLayout layout;
    std::vector<Access> walk;  // from power-on, where the register holds 0
    bool found;
  };
  const Case cases[] = {
      {"nothing behind 2.1", DisplayOn(0), WalkFindingNothing(), false},
      {"display on bus 1", DisplayOn(1), WalkFindingBus1(), true},
      {"display on bus 3 behind 4.0",
       {.first_bridge = FirstBridge::kAt4_0, .endpoint_bus = 3},
       {PciRead32(kBridge2_1, kNobody), PciRead32(kBridge4_0, 0),
        PciWrite32(kBridge4_0, 0x00010100), PciRead32(kBus1Class, kBridgeClass),
        PciWrite32(kBridge4_0, 0x00020100), PciWrite32(kBus1Numbers, 0x00020201),
        PciRead32(kBus2Class, kBridgeClass), PciWrite32(kBridge4_0, 0x00030100),
        PciWrite32(kBus1Numbers, 0x00030201), PciWrite32(kBus2Numbers, 0x00030302),
        PciRead32(kBus3Class, kVga), PciWrite32(kBridge4_0, 0)},
       true},
  };
  for (const Case& c : cases) {
    for (uint32_t numbers : {0x00000000u, 0xA5A5A5A5u, 0x5A5A5A5Au, 0xFEFFFFFFu}) {
      SCOPED_TRACE(fmt::format("{}, register 0x18 at {:#010x}", c.name, numbers));
      Board board(OnlyTheDriver(c.layout));
      PciSlot first = c.layout.first_bridge == FirstBridge::kAt2_1 ? kSlot2_1 : kSlot4_0;
      board.pci().Write({0, first.device, first.function}, 0x18, 4, numbers);
      StoreSetup(board, SetupWith({{kFlag, c.found ? 1 : 0}}));
      EXPECT_EQ(board.Boot().ended, "completed");

      std::vector<Access> expected = c.walk;
      auto saved = std::find_if(expected.begin(), expected.end(), [](const Access& access) {
        return access.kind == trace::Kind::kPciRead && access.value != kNobody;
      });
      saved->value = numbers;
      expected.back().value = numbers;
      EXPECT_THAT(AccessesOf(board.trace(), kDriver), ElementsAreArray(expected));
      EXPECT_EQ(Peek32(board, first, 0x18), numbers);
    }
  }
}

// Only the base class decides: every sub-class and programming interface of
// base class 3 is a display controller, nothing else is, whatever its other
// bytes hold.
TEST(DisplayClass, OnlyBaseClassThreeIsFound) {
  struct Case {
    uint32_t class_code;
    bool found;
  };
  for (Case c :
       {Case{0x030000, true}, Case{0x030001, true}, Case{0x030200, true}, Case{0x038000, true},
        Case{0x0380FF, true}, Case{0x040000, false}, Case{0x000300, false}, Case{0x000003, false},
        Case{0x300000, false}, Case{0xFF0000, false}}) {
    Board board(OnlyTheDriver({.endpoint_bus = 1, .endpoint_class = c.class_code}));
    StoreSetup(board, SetupWith({{kFlag, c.found ? 1 : 0}}));
    const BootRecord& boot = board.Boot();
    std::vector<Access> accesses = AccessesOf(board.trace(), kDriver);
    ASSERT_GE(accesses.size(), 3u);
    EXPECT_EQ(accesses[2], PciRead32(kBus1Class, c.class_code << 8));
    // Found at the first level ends the walk there; otherwise it goes on to bus 3.
    EXPECT_EQ(accesses.size(), c.found ? 4u : 11u) << std::hex << c.class_code;
    EXPECT_EQ(boot.ended, "completed") << std::hex << c.class_code;
  }
}

// ---------------------------------------------------------------------------
// Recording and reset

struct RecordCase {
  std::string name;
  int display_bus;  // 0: none
  uint8_t flag_before;
  uint8_t flag_after;
  bool resets;
};

class Recording : public ::testing::TestWithParam<RecordCase> {};

// A change is written back whole, at the size and with the attributes read,
// and the reset is the driver's last act.
TEST_P(Recording, FlagFollowsTheHardware) {
  const RecordCase& c = GetParam();
  Board board(OnlyTheDriver(DisplayOn(c.display_bus)));
  StoreOddSetup(board, Pattern(kSetupSize, c.flag_before));

  const BootRecord& boot = board.Boot();

  const core::Variable* setup = StoredSetup(board);
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->data, Pattern(kSetupSize, c.flag_after));
  EXPECT_EQ(setup->attributes, kOddAttributes);
  EXPECT_EQ(SetVariableCalls(board.trace(), 1), c.resets ? 1 : 0);
  std::vector<Access> accesses = AccessesOf(board.trace(), kDriver);
  if (c.resets) {
    EXPECT_EQ(boot.ended, "reset");
    EXPECT_THAT(WithoutPci(accesses), ElementsAre(ResetWrite()));
    EXPECT_EQ(accesses.back(), ResetWrite());
    EXPECT_FALSE(boot.entry_status.contains(kDriver)) << "the entry returned";
  } else {
    EXPECT_EQ(boot.ended, "completed");
    EXPECT_THAT(WithoutPci(accesses), IsEmpty());
    EXPECT_EQ(boot.entry_status.at(kDriver), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    , Recording,
    ::testing::Values(RecordCase{"AnyNonzeroMeansPresent", 1, 2, 2, false},
                      RecordCase{"PresentAndFound", 1, 1, 1, false},
                      RecordCase{"AbsentAndNotFound", 0, 0, 0, false},
                      RecordCase{"NonzeroButNotFoundBecomesZero", 0, 5, 0, true},
                      RecordCase{"PresentButGoneBecomesZero", 0, 1, 0, true},
                      RecordCase{"ZeroButFoundBecomesOne", 1, 0, 1, true},
                      RecordCase{"ZeroButFoundDeepBecomesOne", 3, 0, 1, true}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// The driver acts on the flag only when the record reaches byte 262, and then
// writes it back at whatever size it has.
TEST(DisplayRecordSize, WrittenBackAtTheSizeRead) {
  struct Case {
    size_t size;
    bool written;
  };
  for (Case c :
       {Case{kFlag, false}, Case{kFlag + 1, true}, Case{kSetupSize, true}, Case{400, true}}) {
    Board board(OnlyTheDriver(DisplayOn(1)));
    StoreOddSetup(board, Pattern(c.size, 0));
    const BootRecord& boot = board.Boot();

    const core::Variable* setup = StoredSetup(board);
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->data, Pattern(c.size, c.written ? 1 : 0)) << c.size << " bytes";
    EXPECT_EQ(setup->attributes, kOddAttributes) << c.size << " bytes";
    EXPECT_EQ(SetVariableCalls(board.trace(), 1), c.written ? 1 : 0) << c.size << " bytes";
    std::vector<Access> expected = WalkFindingBus1();
    if (c.written) expected.push_back(ResetWrite());
    EXPECT_THAT(AccessesOf(board.trace(), kDriver), ElementsAreArray(expected))
        << c.size << " bytes";
    EXPECT_EQ(boot.ended, c.written ? "reset" : "completed") << c.size << " bytes";
    if (!c.written) {
      EXPECT_EQ(boot.entry_status.at(kDriver), 0u);
    }
  }
}

TEST(DisplayRecordMissing, WalksButRecordsNothing) {
  Board board(OnlyTheDriver(DisplayOn(1)));
  const BootRecord& boot = board.Boot();
  EXPECT_THAT(AccessesOf(board.trace(), kDriver), ElementsAreArray(WalkFindingBus1()));
  EXPECT_EQ(boot.entry_status.at(kDriver), kNotFound);
  EXPECT_EQ(boot.ended, "completed");
  EXPECT_EQ(SetVariableCalls(board.trace(), 1), 0);
  EXPECT_EQ(StoredSetup(board), nullptr);
}

TEST(DisplayRootBridgeMissing, EntryFailsBeforeAnyAccess) {
  BoardOptions options = OnlyTheDriver(DisplayOn(1));
  options.root_bridge = false;
  Board board(options);
  StoreOddSetup(board, Pattern(kSetupSize, 0));
  const BootRecord& boot = board.Boot();
  EXPECT_EQ(boot.entry_status.at(kDriver), kNotFound);
  EXPECT_EQ(boot.ended, "completed");
  EXPECT_THAT(AccessesOf(board.trace(), kDriver), IsEmpty());
  EXPECT_THAT(CallsOf(board.trace(), kDriver),
              ElementsAre(std::pair<std::string, uint64_t>("LocateProtocol", kNotFound),
                          std::pair<std::string, uint64_t>("entry", kNotFound)));
  EXPECT_EQ(StoredSetup(board)->data, Pattern(kSetupSize, 0));
}

// A write that fails is not followed by a reset: the mismatch would come back
// at every boot. Each boot completes and returns the write's status.
TEST(DisplaySetVariableFails, NoResetAndItsStatusReturnedAtEveryBoot) {
  for (uint64_t status : {kOutOfResources, kEfiError | 8 /* write protected */}) {
    BoardOptions options = OnlyTheDriver(DisplayOn(1));
    options.faults = {{"SetVariable", 1, status}};
    Board board(options);
    StoreOddSetup(board, Pattern(kSetupSize, 0));
    for (int n = 1; n <= 2; ++n) {
      const BootRecord& boot = board.Boot();
      EXPECT_EQ(boot.ended, "completed") << "boot " << n;
      EXPECT_EQ(boot.entry_status.at(kDriver), status) << "boot " << n;
      EXPECT_THAT(AccessesInBoot(board.trace(), n), ElementsAreArray(WalkFindingBus1()))
          << "boot " << n;
      EXPECT_EQ(SetVariableCalls(board.trace(), n), 1) << "boot " << n;
    }
    EXPECT_EQ(StoredSetup(board)->data, Pattern(kSetupSize, 0));
  }
}

// A configuration read that fails leaves the driver's zero: at 0:2.1 that
// reads as a bridge being there, and zero is what the walk puts back.
TEST(DisplayConfigReadFails, CountsAsZero) {
  BoardOptions options = OnlyTheDriver(DisplayOn(1));
  options.faults = {{"Pci.Read", 1, kEfiError | 7 /* device error */}};
  Board board(options);
  board.pci().Write({0, 2, 1}, 0x18, 4, 0x00040302);
  StoreSetup(board, SetupWith({{kFlag, 1}}));

  EXPECT_EQ(board.Boot().entry_status.at(kDriver), 0u);
  EXPECT_THAT(AccessesOf(board.trace(), kDriver),
              ElementsAre(PciWrite32(kBridge2_1, 0x00010100), PciRead32(kBus1Class, kVga),
                          PciWrite32(kBridge2_1, 0)));
}

// ---------------------------------------------------------------------------
// Across boots

struct ChangeCase {
  std::string name;
  int display_bus;
  uint8_t flag_before;
  uint8_t flag_after;
  std::vector<Access> walk;
};

class AcrossBoots : public ::testing::TestWithParam<ChangeCase> {};

// A change costs exactly one reset: the next boot walks the same buses from
// power-on, agrees with what was stored and goes on. Only byte 262 changes.
TEST_P(AcrossBoots, ChangeCostsOneReset) {
  const ChangeCase& c = GetParam();
  Board board(OnlyTheDriver(DisplayOn(c.display_bus)));
  StoreOddSetup(board, Pattern(kSetupSize, c.flag_before));

  EXPECT_EQ(board.Boot().ended, "reset");
  const BootRecord& second = board.Boot();
  EXPECT_EQ(second.ended, "completed");
  EXPECT_EQ(second.entry_status.at(kDriver), 0u);

  std::vector<Access> first_boot = c.walk;
  first_boot.push_back(ResetWrite());
  EXPECT_THAT(AccessesInBoot(board.trace(), 1), ElementsAreArray(first_boot));
  EXPECT_THAT(AccessesInBoot(board.trace(), 2), ElementsAreArray(c.walk));
  EXPECT_EQ(SetVariableCalls(board.trace(), 2), 0);

  const core::Variable* setup = StoredSetup(board);
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->data, Pattern(kSetupSize, c.flag_after));
  EXPECT_EQ(setup->attributes, kOddAttributes);
}

INSTANTIATE_TEST_SUITE_P(
    , AcrossBoots,
    ::testing::Values(ChangeCase{"DisplayAdded", 1, 0, 1, WalkFindingBus1()},
                      ChangeCase{"DisplayRemoved", 0, 1, 0, WalkFindingNothing()}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace board::testing
