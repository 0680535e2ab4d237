// What sweeps and fault sweeps compare: every kind of effect a run has, each
// named in the difference, and the first difference as the report names it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/boardsim/sweep/effect_summary.h"

namespace boardsim {
namespace {

using board::trace::Detail;
using board::trace::Event;
using board::trace::Kind;

Event PostCode(uint64_t value) {
  return {.image = "Module", .kind = Kind::kIoOut, .width = 8, .port = 0x80, .value = value};
}
Event Call(std::string name, std::string status, std::vector<Detail> details = {}) {
  Event event{.image = "Module", .kind = Kind::kCall, .name = std::move(name)};
  event.decoded = std::move(details);
  event.decoded.push_back({.key = "status_name", .text = std::move(status)});
  return event;
}
Event Injected(std::string name) {
  Event event = Call(std::move(name), "EFI_NOT_FOUND");
  event.decoded.push_back({.key = "failed_by", .text = "--fail"});
  return event;
}
Event SetupWrite(uint64_t size, std::string data) {
  Event event{.image = "Module", .kind = Kind::kVarWrite, .value = size, .name = "Setup"};
  event.decoded.push_back({.key = "data", .text = std::move(data)});
  return event;
}

RunEffects Effects(const std::vector<Event>& events, const std::vector<board::BootRecord>& boots) {
  RunEffects run;
  for (const Event& event : events) run.See(event);
  for (const board::BootRecord& boot : boots) run.AfterBoot(boot);
  return run;
}

board::BootRecord Boot(int number) {
  return {.number = number};
}

TEST(EffectSummary, EachKindOfAModulesEffectIsNamedWithItsFirstDifference) {
  const Event get = Call("GetVariable", "EFI_SUCCESS", {{.key = "variable", .text = "Setup"}});
  struct Case {
    const char* what;
    std::vector<Event> baseline;
    std::vector<Event> run;
    std::string difference;
  };
  for (const Case& c : {
           Case{"the same", {PostCode(1), get}, {PostCode(1), get}, "="},
           Case{"an access",
                {PostCode(1)},
                {PostCode(2)},
                "accesses: 1 in place of 1, from POST code (0x80) <- 0x02"},
           Case{"a status",
                {get},
                {Call("GetVariable", "EFI_NOT_FOUND", {{.key = "variable", .text = "Setup"}})},
                "calls: 1 in place of 1, from GetVariable Setup: EFI_NOT_FOUND"},
           Case{"a call fewer",
                {get, Call("FreePool", "EFI_SUCCESS")},
                {get},
                "calls: 1 fewer, from FreePool: EFI_SUCCESS"},
           Case{"a write",
                {SetupWrite(361, "unchanged")},
                {SetupWrite(361, "changed")},
                "variables: 1 in place of 1, from variable Setup written, 361 bytes"},
           Case{"a deletion",
                {SetupWrite(361, "changed")},
                {SetupWrite(0, "")},
                "variables: 1 in place of 1, from variable Setup deleted"},
           Case{"several kinds",
                {PostCode(1), get},
                {PostCode(2)},
                "accesses+calls: 1 in place of 1, from POST code (0x80) <- 0x02"},
       }) {
    RunSummary summary = Summarise(Effects(c.baseline, {}), Effects(c.run, {}));
    EXPECT_EQ(summary.Image("Module").difference, c.difference) << c.what;
    EXPECT_EQ(summary.SameEffects(Summarise(Effects(c.baseline, {}), Effects(c.baseline, {}))),
              c.difference == "=")
        << c.what;
  }
}

// The injected call matches whatever status the clean run's call had, so
// that the statuses of one fault fold into one row.
TEST(EffectSummary, AnInjectedCallMatchesTheCleanRunsCallOnly) {
  EXPECT_TRUE(SameCall("LocatePpi Guid: EFI_SUCCESS", "LocatePpi Guid: failed by --fail"));
  EXPECT_TRUE(SameCall("FindTable: 0x401750", "FindTable: failed by --fail"));
  EXPECT_FALSE(SameCall("LocatePpi Other: EFI_SUCCESS", "LocatePpi Guid: failed by --fail"));
  EXPECT_FALSE(SameCall("LocatePpi Guid: EFI_SUCCESS", "LocatePpi Guid: EFI_NOT_FOUND"));
  EXPECT_EQ(Summarise(Effects({Injected("A")}, {}), Effects({Call("A", "EFI_SUCCESS")}, {}))
                .Image("Module")
                .difference,
            "=");
}

// What the boots left: the lines the report shows first, the bytes behind
// them where those lines agree.
TEST(EffectSummary, WhatTheBootsLeftIsComparedByKind) {
  using Change = std::function<void(board::BootRecord&)>;
  auto tables = [](board::BootRecord& boot, size_t offset, uint8_t value) {
    boot.tables = board::TableBytes{{"$CPM", std::vector<uint8_t>(120, 0)}};
    boot.tables_published = boot.tables;
    (*boot.tables)["$CPM"][offset] = value;
  };
  auto oem = [](board::BootRecord& boot, size_t offset, uint8_t value) {
    boot.oem_hooks = board::OemHookCall{};
    boot.oem_hooks->after.memory_target[offset] = value;
  };
  struct Case {
    const char* kind;
    Change baseline;
    Change run;
    std::string difference;
  };
  for (const Case& c : {
           Case{"tables", [&](auto& boot) { tables(boot, 99, 0); },
                [&](auto& boot) { tables(boot, 99, 8); },
                "$CPM bytes 99-109: 08 00 00 00 00 00 00 00 00 00 00"},
           Case{"tables", [&](auto& boot) { tables(boot, 12, 0); },
                [&](auto& boot) { tables(boot, 12, 5); }, "$CPM byte 12: 0x05 in place of 0x00"},
           Case{"OEM records", [&](auto& boot) { oem(boot, 48, 0); },
                [&](auto& boot) { oem(boot, 48, 0x90); },
                "after: clock 144 MHz, timing [0 0 0 0 0 0 0 0 0], switch 0"},
           Case{"OEM records", [&](auto& boot) { oem(boot, 3, 0); },
                [&](auto& boot) { oem(boot, 3, 1); },
                "after: memory record byte 3: 0x01 in place of 0x00"},
           Case{
               "Setup",
               [](auto& boot) { boot.setup_before = boot.setup_after = std::vector<uint8_t>(361); },
               [](auto& boot) {
                 boot.setup_before = boot.setup_after = std::vector<uint8_t>(361);
                 (*boot.setup_after)[350] = 1;
               },
               "350 SioMarkerMirror: 0x00 -> 0x01"},
       }) {
    board::BootRecord baseline = Boot(1), run = Boot(1);
    c.baseline(baseline);
    c.run(run);
    RunSummary summary = Summarise(Effects({}, {baseline}), Effects({}, {run}));
    EXPECT_EQ(summary.board, (std::map<std::string, std::string>{{c.kind, c.difference}}));
    EXPECT_FALSE(summary.SameEffects(Summarise(Effects({}, {baseline}), Effects({}, {baseline}))))
        << c.difference;
  }
}

// A run of several boots names the boot; a boot told of twice counts once.
TEST(EffectSummary, SeveralBootsNameTheBootThatDiffers) {
  board::BootRecord first = Boot(1), second = Boot(2), changed = Boot(2);
  changed.setup_before = changed.setup_after = std::vector<uint8_t>(361);
  (*changed.setup_after)[262] = 1;
  second.setup_before = second.setup_after = std::vector<uint8_t>(361);
  RunSummary summary =
      Summarise(Effects({}, {first, second}), Effects({}, {first, first, changed, changed}));
  EXPECT_EQ(summary.board.at("Setup"), "boot 2: 262 DisplayDevicePresent: 0x00 -> 0x01");
  EXPECT_EQ(summary.board.size(), 1u);
}

TEST(EffectSummary, LinesDifferAsAccessesDo) {
  struct Case {
    std::vector<std::string> baseline, run;
    std::string shown;
  };
  for (const Case& c : {
           Case{{"a", "b"}, {"a", "b"}, "="},
           Case{{"a", "b", "c"}, {"a", "c"}, "1 fewer, from b"},
           Case{{"a"}, {"a", "x", "y"}, "2 in place of 0, from x"},
           Case{{"a", "b", "c"}, {"a", "x", "c"}, "1 in place of 1, from x"},
           Case{{}, {"x"}, "1 in place of 0, from x"},
       }) {
    EXPECT_EQ(DescribeLineDifference(c.baseline, c.run), c.shown) << c.shown;
  }
}

}  // namespace
}  // namespace boardsim
