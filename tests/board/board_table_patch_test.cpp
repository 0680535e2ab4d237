// BoardTablePei's patch step on the board: what each board option makes of
// the platform-table service's working copies, what stays untouched, and
// how the entry and the notification behave when services fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "board_bench.h"

namespace board::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

constexpr char kModule[] = "BoardTablePei";
constexpr size_t kOptionBase = 226;
constexpr uint64_t kIa32OutOfResources = 0x80000009;
constexpr uint64_t kIa32DeviceError = 0x80000007;
constexpr uint64_t kIa32NotFound = 0x8000000E;

// Option b[n] as a "Setup" byte.
std::pair<size_t, uint8_t> Option(size_t n, uint8_t value) {
  return {kOptionBase + n, value};
}

// The main table's OptionBits before the notification: bits 10-31 set but
// 12 and 14, so that kept bits and set bits both show.
constexpr uint32_t kSeededOptionBits = 0xFFFFAFFF;
constexpr uint32_t kKeptOptionBits = 0xFFFFAC00;
constexpr uint64_t kOptionBitsOffset = 99;

struct Scenario {
  std::optional<std::vector<uint8_t>> setup;  // none: the variable is absent
  std::vector<std::string> withheld;          // signatures FindTable does not serve
  // Changes to working copies before the notification that is examined.
  std::function<void(cpu::Engine&, const PlatformTableService&)> seed;
  // Serves "Setup" through a variable PPI whose GetVariable returns this.
  std::optional<uint64_t> read_status;
  // Whether OptionBits gets kSeededOptionBits before that notification.
  bool seed_option_bits = true;
  // Whether the board's variable PPIs are installed at all.
  bool variable_ppis = true;
  // Bytes the working copies hold in place of the published ones.
  std::vector<TableByte> table_bytes;
};

struct Outcome {
  TableBytes published;
  TableBytes taken;  // the working copies before any notification
  TableBytes first;  // after the notification at the service's installation
  TableBytes after;  // after the seed and a second notification
  uint64_t status = 0;
};

// A variable PPI of the board's own whose GetVariable hands out `setup` with
// the chosen status.
void InstallVariablePpi(PeiWorld& world, std::vector<uint8_t> setup, uint64_t status) {
  cpu::Engine& engine = world.engine();
  uint64_t ppi = world.core().AllocateCoreData(8);
  engine.WriteU32(ppi,
                  static_cast<uint32_t>(
                      engine.AddService("GetVariable", [setup, status](cpu::ServiceCall& call) {
                        call.engine().WriteU32(call.Arg(4), static_cast<uint32_t>(setup.size()));
                        call.engine().Write(call.Arg(5), setup);
                        return status;
                      })));
  world.core().InstallPpi(core::guids::kPeiReadOnlyVariable2Ppi, ppi);
}

Outcome RunScenario(const Scenario& scenario) {
  Board board({.image_dir = ImageDir(),
               .modules = {kModule},
               .pei_variable_ppis = scenario.variable_ppis && !scenario.read_status,
               .table_service = BoardOptions::TableService::kNone});
  if (scenario.setup && !scenario.read_status) StoreSetup(board, *scenario.setup);
  PeiWorld& world = board.StartPei();
  if (scenario.read_status) InstallVariablePpi(world, *scenario.setup, *scenario.read_status);
  LoadedImage& image = world.Load(ImageFiles::Find(ImageDir(), kModule).value());
  EXPECT_EQ(world.RunEntry(image), 0u);
  PlatformTableService service =
      PlatformTableService::Install(world, scenario.withheld, scenario.table_bytes);
  Outcome outcome{service.PublishedCopies(),
                  service.TakenCopies(),
                  service.WorkingCopies(world.engine()),
                  {},
                  0};
  if (scenario.seed_option_bits) {
    world.engine().WriteU32(*service.WorkingCopyAddress("$CPM") + kOptionBitsOffset,
                            kSeededOptionBits);
  }
  if (scenario.seed) scenario.seed(world.engine(), service);
  const uint64_t arguments[] = {world.core().services_pointer(), 0, 0};
  outcome.status = world.CallSymbol(image, "OnTableServiceReady", arguments);
  outcome.after = service.WorkingCopies(world.engine());
  return outcome;
}

// What the rules should leave: the stored fields as given, the others as the
// copy started but for the bits given.
struct Expect {
  uint32_t gained = 0;  // OptionBits set on top of the kept bits
  uint8_t byte103 = 0x04;
  uint8_t byte104 = 1;
  uint8_t byte105 = 0;
  uint8_t byte106 = 0;
  uint8_t byte107 = 0;
  uint8_t byte108 = 1;
  uint8_t a80_byte16 = 0x00;  // bits set in $A80 byte 16
  // The two low bits of the keyed values; none: the value is not touched.
  std::optional<uint8_t> key12_value = 0x01;
  std::optional<uint8_t> key0c_value = 0x01;
  bool a17_rewritten = false;
};

// (entry, byte) of the first "$A17" that the rewrite turns into 0xFF: every
// nonzero byte 1 and byte 3 that is not 0xFF already, up to the entry 86.
constexpr std::pair<size_t, size_t> kA17Rewritten[] = {{0, 1}, {0, 3}, {2, 1}, {2, 3}, {3, 1},
                                                       {3, 3}, {4, 1}, {4, 3}, {5, 3}, {8, 1},
                                                       {8, 3}, {9, 1}, {9, 3}};
// The entries before the terminator of either "$A17".
constexpr size_t kA17InUse = 11;

constexpr size_t kA12Key12Value = 16 + 8 * 2 + 1;
constexpr size_t kA12Key0CValue = 16 + 5 * 2 + 1;
constexpr size_t kA80Flags = 16;

size_t A17Byte(size_t entry, size_t byte) {
  return 16 + 12 * entry + byte;
}

uint32_t OptionBitsOf(const TableBytes& tables) {
  const std::vector<uint8_t>& main = tables.at("$CPM");
  uint32_t bits = 0;
  for (size_t i = 0; i < 4; ++i) bits |= uint32_t{main[kOptionBitsOffset + i]} << (8 * i);
  return bits;
}

// The rewrite: every nonzero byte 1 and byte 3 before the terminator.
void RewriteA17(std::vector<uint8_t>& a17) {
  for (size_t entry = 0; entry < kA17InUse; ++entry) {
    for (size_t byte : {1, 3}) {
      if (a17[A17Byte(entry, byte)] != 0) a17[A17Byte(entry, byte)] = 0xFF;
    }
  }
}

uint8_t KeyedValue(uint8_t before, std::optional<uint8_t> low_bits) {
  return low_bits ? static_cast<uint8_t>((before & 0xFC) | *low_bits) : before;
}

// The tables the rules make of `tables`, the copies as a notification finds
// them, OptionBits holding `bits_before` (the value seeded before the second
// notification unless said otherwise).
TableBytes Expected(TableBytes tables, const Expect& e, uint32_t bits_before = kSeededOptionBits) {
  std::vector<uint8_t>& main = tables.at("$CPM");
  uint32_t bits = (bits_before & 0xFFFFFC00) | e.gained;
  for (size_t i = 0; i < 4; ++i)
    main[kOptionBitsOffset + i] = static_cast<uint8_t>(bits >> (8 * i));
  main[103] = e.byte103;
  main[104] = e.byte104;
  main[105] = e.byte105;
  main[106] = e.byte106;
  main[107] = e.byte107;
  main[108] = e.byte108;
  main[109] |= 0x04;
  tables.at("$A80")[kA80Flags] |= e.a80_byte16;
  std::vector<uint8_t>& a12 = tables.at("$A12");
  a12[kA12Key12Value] = KeyedValue(a12[kA12Key12Value], e.key12_value);
  a12[kA12Key0CValue] = KeyedValue(a12[kA12Key0CValue], e.key0c_value);
  if (e.a17_rewritten) RewriteA17(tables.at("$A17/1"));
  return tables;
}

// The copies as published, then with every byte the patch changes (and the
// twin "$A17"'s) at one background: none set, every bit, and two patterns
// between, so that a store where bits must be kept, a set where a store is
// due, or a toggle for a set shows.
std::vector<std::optional<uint8_t>> Backgrounds() {
  return {std::nullopt, 0x00, 0xA5, 0x5A, 0xFF};
}

std::vector<TableByte> Background(std::optional<uint8_t> value) {
  if (!value) return {};
  std::vector<TableByte> bytes;
  for (uint32_t offset = kOptionBitsOffset; offset <= 109; ++offset) {
    bytes.push_back({"$CPM", offset, *value});
  }
  bytes.push_back({"$A80", kA80Flags, *value});
  bytes.push_back({"$A12", kA12Key12Value, *value});
  bytes.push_back({"$A12", kA12Key0CValue, *value});
  for (const char* a17 : {"$A17/1", "$A17/2"}) {
    for (size_t entry = 0; entry < kA17InUse; ++entry) {
      for (size_t byte : {1, 3}) {
        bytes.push_back({a17, static_cast<uint32_t>(A17Byte(entry, byte)), *value});
      }
    }
  }
  return bytes;
}

std::string BackgroundName(std::optional<uint8_t> value) {
  return value ? fmt::format("background {:#04x}", *value) : "as published";
}

// The rewrite rule, applied to the published copy, changes exactly the bytes
// that the table's own list says.
TEST(BoardTablePatch, A17RuleMeetsThePublishedList) {
  TableBytes published = RunScenario({.setup = SetupWith({})}).published;
  std::vector<uint8_t> expected = published.at("$A17/1");
  for (auto [entry, byte] : kA17Rewritten) expected[A17Byte(entry, byte)] = 0xFF;
  RewriteA17(published.at("$A17/1"));
  EXPECT_EQ(published.at("$A17/1"), expected);
}

TEST(BoardTablePatch, OptionsReachTheirFields) {
  struct Case {
    std::string label;
    std::optional<std::vector<uint8_t>> setup;
    Expect expect;
  };
  const Case cases[] = {
      {"Setup absent: the defaults", std::nullopt, {}},
      {"Setup of 400 bytes cannot be read: the defaults",
       SetupWith({Option(0, 1), Option(6, 1), Option(8, 1), Option(9, 0)}, 400),
       {}},
      {"a zero Setup", SetupWith({}), {}},
      {"b0 = 1", SetupWith({Option(0, 1)}), {.gained = 0x8}},
      {"b0 = 2", SetupWith({Option(0, 2)}), {.gained = 0x10}},
      {"b0 = 3, b1 = 0, b14 = 2",
       SetupWith({Option(0, 3), Option(1, 0), Option(14, 2)}),
       {.gained = 0x1 | 0x1000 | 0x4000}},
      {"b0 = 3, b1 = 5, b14 = 2",
       SetupWith({Option(0, 3), Option(1, 5), Option(14, 2)}),
       {.gained = 0xA | 0x1000 | 0x4000}},
      {"b0 = 3, b1 = 5, b14 = 1",
       SetupWith({Option(0, 3), Option(1, 5), Option(14, 1)}),
       {.gained = 0xA | 0x1000}},
      {"b0 = 3, b1 = 255", SetupWith({Option(0, 3), Option(1, 255)}), {.gained = 0x1FE}},
      {"b0 = 0 ignores b1 and b14", SetupWith({Option(0, 0), Option(1, 5), Option(14, 2)}), {}},
      {"b0 = 4 ignores b1 and b14", SetupWith({Option(0, 4), Option(1, 5), Option(14, 2)}), {}},
      {"b0 = 255 ignores b1 and b14", SetupWith({Option(0, 255), Option(1, 5), Option(14, 1)}), {}},
      {"b2 = 1 sets nothing", SetupWith({Option(2, 1)}), {}},
      {"b2 = 3 sets nothing", SetupWith({Option(2, 3)}), {}},
      {"b2 = 2 sets bit 8", SetupWith({Option(2, 2)}), {.gained = 0x100}},
      {"b4 = 2 sets nothing", SetupWith({Option(4, 2)}), {}},
      {"b4 = 1 sets bit 9", SetupWith({Option(4, 1)}), {.gained = 0x200}},
      {"b3 and b5 nonzero clear the keyed values",
       SetupWith({Option(3, 1), Option(5, 7)}),
       {.key12_value = 0x00, .key0c_value = 0x00}},
      {"b6 and b7 nonzero", SetupWith({Option(6, 1), Option(7, 1)}), {.byte103 = 0x0B}},
      {"b6 nonzero, b7 = 0", SetupWith({Option(6, 9)}), {.byte103 = 0x0F}},
      {"b6 = 0, b7 nonzero", SetupWith({Option(7, 5)}), {.byte103 = 0x00}},
      {"b8 = 1, b9 = 0 rewrites $A17",
       SetupWith({Option(8, 1), Option(9, 0)}),
       {.byte106 = 1, .a17_rewritten = true}},
      {"b8 = 1, b9 = 1 leaves $A17", SetupWith({Option(8, 1), Option(9, 1)}), {.byte106 = 1}},
      {"b10 nonzero", SetupWith({Option(10, 1)}), {.byte104 = 0}},
      {"b11 copied", SetupWith({Option(11, 9)}), {.byte107 = 9}},
      {"b12 copied", SetupWith({Option(12, 3)}), {.byte105 = 3}},
      {"b13 = 7", SetupWith({Option(13, 7)}), {.byte108 = 8}},
      {"b13 = 255 wraps to 0", SetupWith({Option(13, 255)}), {.byte108 = 0}},
      {"b15 nonzero sets $A80 bit 0", SetupWith({Option(15, 2)}), {.a80_byte16 = 0x01}},
      {"Setup of 235 bytes: b0..b8 read, b9 and the rest default",
       SetupWith({Option(6, 1), Option(8, 1)}, 235),
       {.byte103 = 0x0F, .byte106 = 1}},
      {"Setup of 242 bytes reaches b15", SetupWith({Option(15, 1)}, 242), {.a80_byte16 = 0x01}},
  };
  for (const Case& c : cases) {
    for (std::optional<uint8_t> background : Backgrounds()) {
      SCOPED_TRACE(c.label + ", " + BackgroundName(background));
      Outcome outcome = RunScenario({.setup = c.setup, .table_bytes = Background(background)});
      EXPECT_EQ(outcome.status, 0u);
      EXPECT_EQ(outcome.first, Expected(outcome.taken, c.expect, OptionBitsOf(outcome.taken)));
      EXPECT_EQ(outcome.after, Expected(outcome.taken, c.expect));
      if (background) {
        EXPECT_EQ(outcome.taken.at("$A80")[kA80Flags], *background);
      } else {
        EXPECT_EQ(outcome.taken, outcome.published);
      }
    }
  }
}

// The rewrite walks the first "$A17" up to its terminator; a copy whose
// terminator is gone is walked to the end of its own room and no further.
TEST(BoardTablePatch, A17WalkEndsAtTerminatorOrRoom) {
  constexpr size_t kTerminator = 11;
  constexpr size_t kRoom = 16;
  auto entry_byte = [](size_t entry, size_t byte) { return 16 + 12 * entry + byte; };
  const std::vector<uint8_t> setup = SetupWith({Option(8, 1), Option(9, 0)});

  // Nonzero bytes behind the terminator stay.
  Outcome behind =
      RunScenario({.setup = setup, .seed = [&](cpu::Engine& engine, const PlatformTableService& s) {
                     uint64_t a17 = *s.WorkingCopyAddress("$A17/1");
                     engine.WriteU8(a17 + entry_byte(kTerminator + 1, 1), 0x05);
                     engine.WriteU8(a17 + entry_byte(kTerminator + 1, 3), 0x06);
                   }});
  TableBytes expected = Expected(behind.published, {.byte106 = 1, .a17_rewritten = true});
  expected.at("$A17/1")[entry_byte(kTerminator + 1, 1)] = 0x05;
  expected.at("$A17/1")[entry_byte(kTerminator + 1, 3)] = 0x06;
  EXPECT_EQ(behind.after, expected);

  // Without a terminator, every entry of the room; the twin behind it stays.
  Outcome unended =
      RunScenario({.setup = setup, .seed = [&](cpu::Engine& engine, const PlatformTableService& s) {
                     uint64_t a17 = *s.WorkingCopyAddress("$A17/1");
                     engine.WriteU8(a17 + entry_byte(kTerminator, 0), 0x0B);
                     for (size_t entry = kTerminator; entry < kRoom; ++entry) {
                       engine.WriteU8(a17 + entry_byte(entry, 1), 0x05);
                     }
                   }});
  expected = Expected(unended.published, {.byte106 = 1, .a17_rewritten = true});
  expected.at("$A17/1")[entry_byte(kTerminator, 0)] = 0x0B;
  for (size_t entry = kTerminator; entry < kRoom; ++entry) {
    expected.at("$A17/1")[entry_byte(entry, 1)] = 0xFF;
  }
  EXPECT_EQ(unended.after, expected);

  // A size field below the header's own size leaves no room at all. The
  // copy is put back as published first, undoing the first notification.
  Outcome roomless =
      RunScenario({.setup = setup, .seed = [&](cpu::Engine& engine, const PlatformTableService& s) {
                     uint64_t a17 = *s.WorkingCopyAddress("$A17/1");
                     engine.Write(a17, s.PublishedCopies().at("$A17/1"));
                     engine.WriteU32(a17 + 4, 12);
                   }});
  expected = Expected(roomless.published, {.byte106 = 1});
  expected.at("$A17/1")[4] = 12;
  expected.at("$A17/1")[5] = 0;
  EXPECT_EQ(roomless.after, expected);
}

// A table the service does not serve skips its rules; the others apply.
TEST(BoardTablePatch, TablesTheServiceDoesNotServeAreSkipped) {
  const std::vector<uint8_t> setup =
      SetupWith({Option(3, 1), Option(5, 1), Option(8, 1), Option(9, 0), Option(15, 1)});
  const Expect all = {.byte106 = 1,
                      .a80_byte16 = 0x01,
                      .key12_value = 0x00,
                      .key0c_value = 0x00,
                      .a17_rewritten = true};
  struct Case {
    std::string withheld;
    Expect expect;
  };
  Expect without_a17 = all, without_a80 = all, without_a12 = all;
  without_a17.a17_rewritten = false;
  without_a80.a80_byte16 = 0x00;
  without_a12.key12_value = without_a12.key0c_value = std::nullopt;
  for (const Case& c :
       {Case{"$A17", without_a17}, Case{"$A80", without_a80}, Case{"$A12", without_a12}}) {
    for (std::optional<uint8_t> background : Backgrounds()) {
      SCOPED_TRACE(c.withheld + ", " + BackgroundName(background));
      Outcome outcome = RunScenario(
          {.setup = setup, .withheld = {c.withheld}, .table_bytes = Background(background)});
      EXPECT_EQ(outcome.status, 0u);
      EXPECT_EQ(outcome.after, Expected(outcome.taken, c.expect));
    }
  }
}

// A warning from GetVariable is a successful read; an error means defaults.
TEST(BoardTablePatch, ReadStatusDecidesBetweenSetupAndDefaults) {
  const std::vector<uint8_t> setup = SetupWith({Option(11, 9)});
  Outcome warning = RunScenario({.setup = setup, .read_status = 4});
  EXPECT_EQ(warning.after, Expected(warning.published, {.byte107 = 9}));
  Outcome error = RunScenario({.setup = setup, .read_status = kIa32DeviceError});
  EXPECT_EQ(error.after, Expected(error.published, {}));
}

// Without any variable PPI the options are the defaults, whatever the store holds.
TEST(BoardTablePatch, NoVariablePpiGivesTheDefaults) {
  Outcome outcome =
      RunScenario({.setup = SetupWith({Option(0, 1), Option(8, 1), Option(9, 0), Option(11, 9)}),
                   .variable_ppis = false});
  EXPECT_EQ(outcome.status, 0u);
  EXPECT_EQ(outcome.after, Expected(outcome.published, {}));
}

// A notification that finds no table service returns the lookup's failure
// and neither reads "Setup" nor asks for a table.
TEST(BoardTablePatch, NotificationWithoutTheServiceReturnsItsLookup) {
  Board board({.image_dir = ImageDir(),
               .modules = {kModule},
               .table_service = BoardOptions::TableService::kNone});
  StoreSetup(board, SetupWith({Option(11, 9)}));
  PeiWorld& world = board.StartPei();
  LoadedImage& image = world.Load(ImageFiles::Find(ImageDir(), kModule).value());
  ASSERT_EQ(world.RunEntry(image), 0u);
  const size_t calls_at_entry = CallsOf(board.trace(), kModule).size();

  const uint64_t arguments[] = {world.core().services_pointer(), 0, 0};
  EXPECT_EQ(world.CallSymbol(image, "OnTableServiceReady", arguments), kIa32NotFound);
  std::vector<std::pair<std::string, uint64_t>> calls = CallsOf(board.trace(), kModule);
  calls.erase(calls.begin(), calls.begin() + static_cast<ptrdiff_t>(calls_at_entry));
  EXPECT_THAT(calls, ElementsAre(Pair("LocatePpi", kIa32NotFound)));
}

// A second notification with the same "Setup" leaves what the first did.
TEST(BoardTablePatch, SecondNotificationAgrees) {
  Outcome outcome = RunScenario(
      {.setup = SetupWith({Option(0, 3), Option(1, 2), Option(8, 1), Option(13, 4), Option(15, 1)}),
       .seed_option_bits = false});
  EXPECT_EQ(outcome.after, outcome.first);
  EXPECT_NE(outcome.first, outcome.published);
}

// SetKeyedEntryBits, called in the image on a keyed list of 101 entries.
TEST(BoardTablePatch, KeyedEntryBits) {
  using Entries = std::vector<std::pair<size_t, std::pair<uint8_t, uint8_t>>>;  // index: key, value
  struct Case {
    std::string label;
    Entries entries;
    uint8_t key;
    uint8_t value;
    Entries expected;  // entries that change
  };
  const Case cases[] = {
      {"value FE given 1", {{0, {0x12, 0xFE}}}, 0x12, 1, {{0, {0x12, 0xFD}}}},
      {"only the two low bits are taken", {{0, {0x12, 0x01}}}, 0x12, 0xFE, {{0, {0x12, 0x02}}}},
      {"the first match only",
       {{0, {0x0C, 0x00}}, {1, {0x0C, 0x00}}},
       0x0C,
       3,
       {{0, {0x0C, 0x03}}}},
      {"a key not in the list", {{0, {0x01, 0x00}}, {1, {0xFF, 0x00}}}, 0x12, 1, {}},
      {"a key after a 00 entry", {{0, {0x00, 0x00}}, {1, {0x12, 0x00}}}, 0x12, 1, {}},
      {"a key after an FF entry", {{0, {0xFF, 0x00}}, {1, {0x12, 0x00}}}, 0x12, 1, {}},
      {"the hundredth entry", {{99, {0x12, 0x00}}}, 0x12, 1, {{99, {0x12, 0x01}}}},
      {"beyond the hundredth entry", {{100, {0x12, 0x00}}}, 0x12, 1, {}},
  };
  constexpr size_t kEntries = 101;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Board board({.image_dir = ImageDir(),
                 .modules = {kModule},
                 .table_service = BoardOptions::TableService::kNone});
    PeiWorld& world = board.StartPei();
    LoadedImage& image = world.Load(ImageFiles::Find(ImageDir(), kModule).value());
    // Filler keys 0x20 + i match no case's key.
    std::vector<uint8_t> table(16 + 2 * kEntries, 0);
    table[4] = static_cast<uint8_t>(table.size());
    for (size_t i = 0; i < kEntries; ++i) table[16 + 2 * i] = static_cast<uint8_t>(0x20 + i);
    for (auto [index, entry] : c.entries) {
      table[16 + 2 * index] = entry.first;
      table[17 + 2 * index] = entry.second;
    }
    std::vector<uint8_t> expected = table;
    for (auto [index, entry] : c.expected) expected[17 + 2 * index] = entry.second;
    uint64_t address = world.core().AllocateCoreData(table.size());
    world.engine().Write(address, table);
    const uint64_t arguments[] = {address, c.key, c.value};
    world.CallSymbol(image, "SetKeyedEntryBits", arguments);
    EXPECT_EQ(world.engine().Read(address, table.size()), expected);
  }
}

// The board's own boot: the service comes up after the entry, before it, or
// not at all; the entry's own service failures end it with their status.
TEST(BoardTablePatch, BootsWithAndWithoutTheService) {
  using TableService = BoardOptions::TableService;
  struct Case {
    std::string label;
    TableService service;
    std::vector<core::Fault> faults;
    uint64_t entry_status;
    bool published;
    bool patched;
  };
  const Case cases[] = {
      {"service after the entry", TableService::kAfterBoardTablePei, {}, 0, true, true},
      {"service never installed", TableService::kNone, {}, 0, true, false},
      {"first AllocatePool fails",
       TableService::kAfterBoardTablePei,
       {{"AllocatePool", 1, kIa32OutOfResources}},
       kIa32OutOfResources,
       false,
       false},
      {"second AllocatePool fails",
       TableService::kAfterBoardTablePei,
       {{"AllocatePool", 2, kIa32OutOfResources}},
       kIa32OutOfResources,
       false,
       false},
      {"InstallPpi fails",
       TableService::kAfterBoardTablePei,
       {{"InstallPpi", 1, kIa32DeviceError}},
       kIa32DeviceError,
       false,
       false},
      {"NotifyPpi fails: published, never patched",
       TableService::kAfterBoardTablePei,
       {{"NotifyPpi", 1, kIa32DeviceError}},
       kIa32DeviceError,
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Board board({.image_dir = ImageDir(),
                 .modules = {kModule},
                 .pei_faults = c.faults,
                 .table_service = c.service});
    StoreSetup(board, SetupWith({Option(11, 9)}));
    const BootRecord& boot = board.Boot();
    EXPECT_EQ(boot.entry_status.at(kModule), c.entry_status);
    EXPECT_EQ(boot.tables.has_value(), c.published && c.service != TableService::kNone);
    if (boot.tables) {
      EXPECT_EQ(boot.tables->size(), 31u);
      EXPECT_EQ(boot.tables->at("$CPM")[107], c.patched ? 9 : 0);
    }
  }
}

// The board's own boots take the seeded bytes too, every boot afresh: the
// copies as taken hold them, and the patch keeps their bits.
TEST(BoardTablePatch, BoardSeedsTheCopiesOfEveryBoot) {
  Board board({.image_dir = ImageDir(),
               .modules = {kModule},
               .table_bytes = {{"$CPM", 109, 0xA1}, {"$A80", kA80Flags, 0x5A}}});
  StoreSetup(board, SetupWith({Option(15, 1)}));
  for (int boot_number = 1; boot_number <= 2; ++boot_number) {
    SCOPED_TRACE(boot_number);
    const BootRecord& boot = board.Boot();
    ASSERT_TRUE(boot.tables_published && boot.tables);
    EXPECT_EQ(boot.tables_published->at("$CPM")[109], 0xA1);
    EXPECT_EQ(boot.tables->at("$CPM")[109], 0xA5);
    EXPECT_EQ(boot.tables->at("$A80")[kA80Flags], 0x5B);
  }
}

// A byte beyond its table, or of a table the set lacks, lands nowhere.
TEST(BoardTablePatch, SeedsOutsideEveryCopyAreLeftOut) {
  Outcome outcome =
      RunScenario({.setup = SetupWith({}), .table_bytes = {{"$CPM", 114, 1}, {"$A99", 16, 1}}});
  EXPECT_EQ(outcome.taken, outcome.published);
  EXPECT_EQ(outcome.first, Expected(outcome.published, {}, 0));
}

// A service that is up before the entry is served at once, from within
// NotifyPpi; a service without tables leaves nothing to patch.
TEST(BoardTablePatch, ServiceUpBeforeTheEntry) {
  Board board({.image_dir = ImageDir(),
               .modules = {kModule},
               .table_service = BoardOptions::TableService::kBeforeBoardTablePei});
  const BootRecord& boot = board.Boot();
  EXPECT_EQ(boot.entry_status.at(kModule), 0u);
  ASSERT_TRUE(boot.tables.has_value());
  EXPECT_TRUE(boot.tables->empty());
  EXPECT_THAT(CallsOf(board.trace(), kModule),
              ElementsAre(Pair("AllocatePool", 0), Pair("AllocatePool", 0), Pair("InstallPpi", 0),
                          Pair("LocatePpi", 0), Pair("FindTable", 0), Pair("FindTable", 0),
                          Pair("FindTable", 0), Pair("FindTable", 0), Pair("FindTable", 0),
                          Pair("LocatePpi", 0), Pair("GetVariable", kIa32NotFound),
                          Pair("NotifyPpi", 0), Pair("entry", 0)));
}

}  // namespace
}  // namespace board::testing
