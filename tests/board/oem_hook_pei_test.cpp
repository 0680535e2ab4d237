// OemHookPei on the board: what its three hooks write into the caller's
// records for each "Setup", what they leave when "Setup" cannot be read or
// falls short, and that calls in any order agree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board_bench.h"
#include "host/image/pe_image.h"

namespace board::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

constexpr char kModule[] = "OemHookPei";
constexpr uint8_t kFill = 0xA5;
constexpr uint64_t kIa32DeviceError = 0x80000007;
constexpr uint64_t kIa32OutOfResources = 0x80000009;

constexpr size_t kClockField = 48;
constexpr size_t kTimingField = 52;
constexpr size_t kSwitchField = 41;

// Marks a timing byte the hooks must not write.
constexpr int kKeep = -1;

// The caller's records before the hooks run: a fill that no hook writes, so
// that an untouched byte and a stray write both show.
OemRecords Filled() {
  return {std::vector<uint8_t>(kOemMemoryTargetSize, kFill),
          std::vector<uint8_t>(kOemSwitchTargetSize, kFill)};
}

// What the hooks should write; everything else keeps the fill.
struct Writes {
  std::optional<uint16_t> clock;
  std::vector<int> timing;  // from +52 on; kKeep or missing = not written
  std::optional<uint8_t> switch_byte;
};

OemRecords Expected(const Writes& writes) {
  OemRecords records = Filled();
  if (writes.clock) {
    records.memory_target[kClockField] = static_cast<uint8_t>(*writes.clock & 0xFF);
    records.memory_target[kClockField + 1] = static_cast<uint8_t>(*writes.clock >> 8);
  }
  for (size_t i = 0; i < writes.timing.size(); ++i) {
    if (writes.timing[i] != kKeep) {
      records.memory_target[kTimingField + i] = static_cast<uint8_t>(writes.timing[i]);
    }
  }
  if (writes.switch_byte) records.switch_target[kSwitchField] = *writes.switch_byte;
  return records;
}

void ExpectRecords(const OemRecords& actual, const OemRecords& expected) {
  EXPECT_EQ(actual.memory_target, expected.memory_target);
  EXPECT_EQ(actual.switch_target, expected.switch_target);
}

// A board with only this module, the caller's records filled.
BoardOptions Options() {
  return {.image_dir = ImageDir(), .modules = {kModule}, .oem_records = Filled()};
}

// A whole boot, in which the board's caller calls the clock, timing and
// switch hooks once each: the records differ from the fill exactly where
// "Setup" makes a choice.
TEST(OemHookPeiTest, SetupChoicesReachTheCallersFields) {
  struct Case {
    std::string label;
    std::vector<uint8_t> setup;
    Writes writes;
  };
  const Case cases[] = {
      {"clock choice 0 leaves clock and timing", SetupWith({{263, 0}}), {}},
      {"clock choice 1", SetupWith({{263, 1}}), {.clock = 400}},
      {"clock choice 2", SetupWith({{263, 2}}), {.clock = 533}},
      {"clock choice 3", SetupWith({{263, 3}}), {.clock = 667}},
      {"clock choice 4", SetupWith({{263, 4}}), {.clock = 800, .timing = {11, 11, 11}}},
      {"clock choice 5", SetupWith({{263, 5}}), {.clock = 933, .timing = {12, 12, 12}}},
      {"clock choice 6", SetupWith({{263, 6}}), {.clock = 1066, .timing = {13, 13, 13}}},
      {"clock choice 7", SetupWith({{263, 7}}), {.clock = 1200, .timing = {14, 14, 14}}},
      {"clock choice 8 is beyond the table", SetupWith({{263, 8}}), {}},
      {"clock choice 255 is beyond the table", SetupWith({{263, 255}}), {}},
      {"a manual value replaces the clock's timing",
       SetupWith({{263, 4}, {264, 1}, {266, 9}}),
       {.clock = 800, .timing = {9, 11, 11}}},
      // Byte 275 follows the nine values; the byte after the timing must keep the fill.
      {"all nine manual values without a clock choice",
       SetupWith({{264, 1},
                  {266, 1},
                  {267, 2},
                  {268, 3},
                  {269, 4},
                  {270, 5},
                  {271, 6},
                  {272, 7},
                  {273, 8},
                  {274, 9},
                  {275, 10}}),
       {.timing = {1, 2, 3, 4, 5, 6, 7, 8, 9}}},
      {"a manual 0 leaves the byte",
       SetupWith({{263, 6}, {264, 1}, {267, 0x30}, {274, 0x40}}),
       {.clock = 1066, .timing = {13, 0x30, 13, kKeep, kKeep, kKeep, kKeep, kKeep, 0x40}}},
      {"manual switch 2 ignores the values",
       SetupWith({{263, 5}, {264, 2}, {266, 1}, {267, 2}, {270, 5}, {274, 9}}),
       {.clock = 933, .timing = {12, 12, 12}}},
      {"manual switch 0 ignores the values", SetupWith({{264, 0}, {266, 1}, {274, 9}}), {}},
      {"switch choice 0 leaves the switch", SetupWith({{265, 0}}), {}},
      {"switch choice 1 writes 0", SetupWith({{265, 1}}), {.switch_byte = 0}},
      {"switch choice 2 writes 1", SetupWith({{265, 2}}), {.switch_byte = 1}},
      {"switch choice 255 writes 1", SetupWith({{265, 255}}), {.switch_byte = 1}},
      {"all three together",
       SetupWith({{263, 7}, {264, 1}, {265, 1}, {268, 0x55}}),
       {.clock = 1200, .timing = {14, 14, 0x55}, .switch_byte = 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Board board(Options());
    StoreSetup(board, c.setup);
    const BootRecord& boot = board.Boot();

    ASSERT_TRUE(boot.oem_hooks.has_value());
    EXPECT_THAT(boot.oem_hooks->statuses, ElementsAre(0, 0, 0));
    ExpectRecords(boot.oem_hooks->before, Filled());
    ExpectRecords(boot.oem_hooks->after, Expected(c.writes));
  }
}

// Each hook looks up the older variable PPI and reads "Setup" itself; none
// relies on an earlier call's read.
TEST(OemHookPeiTest, EachHookReadsSetupAtItsCall) {
  Board board(Options());
  StoreSetup(board, SetupWith({{263, 1}}));
  board.Boot();

  EXPECT_THAT(
      CallsOf(board.trace(), kModule),
      ElementsAre(Pair("InstallPpi", 0), Pair("entry", 0), Pair("LocatePpi", 0),
                  Pair("PeiGetVariable", 0), Pair("LocatePpi", 0), Pair("PeiGetVariable", 0),
                  Pair("LocatePpi", 0), Pair("PeiGetVariable", 0)));
}

// The board's caller runs the hooks twice on fresh filled records: first
// under a full "Setup" of other values, then under `setup` (none: erased).
// Bytes that the second read does not deliver are then stale in the hooks'
// stack buffer rather than zero, which would pass for "leave". `failing_read`
// makes the n-th read of the second round fail.
OemHookCall SecondRound(const BoardOptions& options,
                        const std::optional<std::vector<uint8_t>>& setup,
                        std::optional<int> failing_read) {
  Board board(options);
  PeiWorld& world = board.StartPei();
  world.RunEntry(world.Load(ImageFiles::Find(ImageDir(), kModule).value()));
  StoreSetup(board, SetupWith({{263, 7},
                               {264, 1},
                               {265, 1},
                               {266, 0x70},
                               {267, 0x71},
                               {268, 0x72},
                               {269, 0x73},
                               {270, 0x74},
                               {271, 0x75},
                               {272, 0x76},
                               {273, 0x77},
                               {274, 0x78}}));
  CallOemHooks(world, Filled());
  if (setup) {
    StoreSetup(board, *setup);
  } else {
    board.variables().Erase(u"Setup", core::guids::kSetupVariable);
  }
  if (failing_read) {
    world.faults().Add({"PeiGetVariable", world.faults().calls("PeiGetVariable") + *failing_read,
                        kIa32DeviceError});
  }
  std::optional<OemHookCall> call = CallOemHooks(world, Filled());
  EXPECT_TRUE(call.has_value());
  return call.value_or(OemHookCall{});
}

// A hook acts on a byte only when its read succeeded and reached it: a
// record of N bytes reaches offsets below N. Every hook still succeeds.
TEST(OemHookPeiTest, HooksWriteOnlyWhatTheirReadReached) {
  // 263 = 6 brings clock 1066 and timing 13; manual value 267 is 0, so +53
  // keeps the clock's 13 once the manual values are read.
  const std::vector<uint8_t> full = SetupWith({{263, 6},
                                               {264, 1},
                                               {265, 2},
                                               {266, 0x20},
                                               {268, 0x22},
                                               {269, 0x23},
                                               {270, 0x24},
                                               {271, 0x25},
                                               {272, 0x26},
                                               {273, 0x27},
                                               {274, 0x28}});
  auto first = [&full](size_t size) {
    return std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(size));
  };
  const std::vector<int> all_timing = {0x20, 13, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28};

  struct Case {
    std::string label;
    bool variable_ppis;
    std::optional<int> failing_read;  // 1, 2, 3: the clock, timing, switch hook's
    std::optional<std::vector<uint8_t>> setup;
    Writes writes;
  };
  const Case cases[] = {
      {"no variable PPI", false, {}, full, {}},
      {"no Setup", true, {}, std::nullopt, {}},
      {"Setup larger than the buffer", true, {}, SetupWith({{263, 6}, {265, 2}}, 400), {}},
      {"GetVariable fails for the clock hook",
       true,
       1,
       full,
       {.timing = all_timing, .switch_byte = 1}},
      {"GetVariable fails for the timing hook", true, 2, full, {.clock = 1066, .switch_byte = 1}},
      {"GetVariable fails for the switch hook",
       true,
       3,
       full,
       {.clock = 1066, .timing = all_timing}},
      {"263 bytes: nothing reached", true, {}, first(263), {}},
      {"264 bytes: clock choice only",
       true,
       {},
       first(264),
       {.clock = 1066, .timing = {13, 13, 13}}},
      {"265 bytes: manual switch but no values",
       true,
       {},
       first(265),
       {.clock = 1066, .timing = {13, 13, 13}}},
      {"266 bytes: switch choice",
       true,
       {},
       first(266),
       {.clock = 1066, .timing = {13, 13, 13}, .switch_byte = 1}},
      {"267 bytes: first manual value",
       true,
       {},
       first(267),
       {.clock = 1066, .timing = {0x20, 13, 13}, .switch_byte = 1}},
      {"269 bytes: three manual values",
       true,
       {},
       first(269),
       {.clock = 1066, .timing = {0x20, 13, 0x22}, .switch_byte = 1}},
      {"274 bytes: all but the last manual value",
       true,
       {},
       first(274),
       {.clock = 1066,
        .timing = {0x20, 13, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, kKeep},
        .switch_byte = 1}},
      {"275 bytes: everything used",
       true,
       {},
       first(275),
       {.clock = 1066, .timing = all_timing, .switch_byte = 1}},
      {"361 bytes", true, {}, full, {.clock = 1066, .timing = all_timing, .switch_byte = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    BoardOptions options = Options();
    options.pei_variable_ppis = c.variable_ppis;
    const OemHookCall call = SecondRound(options, c.setup, c.failing_read);

    EXPECT_THAT(call.statuses, ElementsAre(0, 0, 0));
    ExpectRecords(call.after, Expected(c.writes));
  }
}

// The hooks called straight from the PPI, as a caller might: every order,
// and repeats, each on fresh records.
TEST(OemHookPeiTest, AnyOrderAndRepeatsGiveTheSameWrites) {
  Board board(Options());
  StoreSetup(board, SetupWith({{263, 5}, {264, 1}, {265, 1}, {266, 0x30}, {270, 0x31}}));
  PeiWorld& world = board.StartPei();
  ASSERT_EQ(world.RunEntry(world.Load(ImageFiles::Find(ImageDir(), kModule).value())), 0u);
  const std::optional<uint64_t> ppi = world.core().FindPpi(guids::kOemHookPpi);
  ASSERT_TRUE(ppi.has_value());
  const OemRecords expected =
      Expected({.clock = 933, .timing = {0x30, 12, 12, kKeep, 0x31}, .switch_byte = 0});

  // 0, 1, 2: ApplyClockChoice, ApplyTimingChoice, ApplyFlagChoice.
  std::vector<std::vector<uint32_t>> orders;
  std::vector<uint32_t> order = {0, 1, 2};
  do {
    orders.push_back(order);
  } while (std::next_permutation(order.begin(), order.end()));
  orders.push_back({2, 1, 0, 2, 1, 0});
  orders.push_back({1, 1, 0, 0, 2, 2, 1});

  for (const std::vector<uint32_t>& calls : orders) {
    SCOPED_TRACE(::testing::PrintToString(calls));
    const OemCallerRecords records = BuildOemCallerRecords(world, Filled());
    for (uint32_t which : calls) {
      const uint64_t hook = world.engine().ReadU32(*ppi + 4 * which);
      const uint64_t argument[] = {which == 2 ? records.switch_context : records.clock_argument};
      EXPECT_EQ(world.engine().Call(hook, argument), 0u) << "hook " << which;
    }
    ExpectRecords(ReadOemRecords(world, records), expected);
  }
}

TEST(OemHookPeiTest, InstallPpiFailureLeavesNoHooks) {
  BoardOptions options = Options();
  options.pei_faults = {{"InstallPpi", 1, kIa32OutOfResources}};
  Board board(std::move(options));
  StoreSetup(board, SetupWith({{263, 4}, {265, 2}}));
  const BootRecord& boot = board.Boot();

  EXPECT_EQ(boot.entry_status.at(kModule), kIa32OutOfResources);
  EXPECT_FALSE(boot.oem_hooks.has_value());
  EXPECT_FALSE(board.State().contains("oem"));
  EXPECT_THAT(CallsOf(board.trace(), kModule), ElementsAre(Pair("InstallPpi", kIa32OutOfResources),
                                                           Pair("entry", kIa32OutOfResources)));
}

}  // namespace
}  // namespace board::testing
