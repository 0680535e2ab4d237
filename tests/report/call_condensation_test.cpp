// Made-up traces through the reporter: Super I/O port sequences as the chip
// decodes them, runs of one access, and calls that never return.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/boardsim/report/boot_report.h"

namespace boardsim {
namespace {

using board::trace::Event;
using board::trace::Kind;

// Builds traces by hand, feeds them to a BootReporter one event at a time and checks the calls it
// hands back. Small helpers make single events and the usual Super I/O sequences, Join strings
// them together, and Render turns the finished report into plain lines that can be compared whole.
// The order of events carries the meaning: a data write is reported against the register and
// device that earlier writes selected, and an access belongs to the innermost call still open.
constexpr uint16_t kIndex = 0x2E;
constexpr uint16_t kData = 0x2F;

// The old value is what the port's register held before the write. With it the report can show
// 0xc0 -> 0x20 or unchanged; the writes that open configuration mode or pick a register pass none.
Event Out(uint16_t port, uint64_t value, std::optional<uint64_t> old = std::nullopt) {
  Event event{.image = "Module", .kind = Kind::kIoOut, .width = 8, .port = port, .value = value};
  event.old = old;
  return event;
}
Event In(uint16_t port, uint64_t value) {
  return {.image = "Module", .kind = Kind::kIoIn, .width = 8, .port = port, .value = value};
}
Event Enter(std::string name) {
  return {.image = "Module", .kind = Kind::kEnter, .name = std::move(name)};
}
Event Leave(std::string name) {
  return {.image = "Module", .kind = Kind::kLeave, .name = std::move(name), .status = 0};
}

// The four bytes that open configuration mode, all written to the index port. They count as four
// accesses but make one line.
std::vector<Event> Key() {
  return {Out(kIndex, 0x87), Out(kIndex, 0x01), Out(kIndex, 0x55), Out(kIndex, 0x55)};
}
// Register 0x07 selects the logical device, and current is the one selected before. The two
// accesses get no line of their own; the device shows up as "dev 7" in later register lines.
std::vector<Event> Select(uint8_t device, uint8_t current = 0) {
  return {Out(kIndex, 0x07), Out(kData, device, current)};
}
std::vector<Event> Exit() {
  return {Out(kIndex, 0x02), Out(kData, 0x02, 0x00)};
}

std::vector<Event> Join(std::initializer_list<std::vector<Event>> parts) {
  std::vector<Event> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Each call as "Name, N accesses" followed by its lines, indented.
std::vector<std::string> Render(const BootReport& report) {
  std::vector<std::string> lines;
  for (const CallReport& call : report.calls) {
    lines.push_back(fmt::format("{}, {} accesses", call.name, call.accesses));
    for (const ChangeLine& line : call.changes) lines.push_back("  " + LineText(line));
  }
  return lines;
}

// Take comes after the last event, and calls that are still open then are part of the report too.
BootReport Report(const std::vector<Event>& events) {
  BootReporter reporter;
  for (const Event& event : events) reporter.Add(event);
  return reporter.Take();
}

TEST(CallCondensationTest, SuperIoSequencesBecomeRegisterChanges) {
  struct Case {
    std::string what;
    std::vector<Event> events;
    std::vector<std::string> lines;
  };
  // Accesses are counted without the enter and leave events: the watchdog stop is 4 key bytes, 2
  // to select, 2 to write and 2 to exit, so 10. Reads count but make no line, as in the
  // read-modify-write case. In the broken key, 0x87 and 0x01 are followed by another 0x87, which
  // starts the match afresh, so the two stray bytes get lines and the full key opens the mode. In
  // the last case Writer never selects a device; its "dev 7" comes from Opener.
  const std::vector<Case> cases = {
      {"watchdog stop",
       Join({{Enter("Stop")},
             Key(),
             Select(7),
             {Out(kIndex, 0x72), Out(kData, 0x20, 0xC0)},
             Exit(),
             {Leave("Stop")}}),
       {"Stop, 10 accesses", "  SIO entered configuration mode",
        "  SIO dev 7 reg 0x72 (watchdog mode): 0xc0 -> 0x20", "  SIO left configuration mode"}},
      {"read-modify-write on another device; reads change nothing",
       Join({{Enter("Update")},
             Key(),
             Select(4, 7),
             {Out(kIndex, 0xFA), In(kData, 0x01), Out(kData, 0x03, 0x01), In(kData, 0x03)},
             {Leave("Update")}}),
       {"Update, 10 accesses", "  SIO entered configuration mode",
        "  SIO dev 4 reg 0xfa (sleep-state control): 0x01 -> 0x03"}},
      {"the same value written again",
       Join({{Enter("Count")},
             Key(),
             Select(7),
             {Out(kIndex, 0x73), Out(kData, 0x3C, 0x3C)},
             {Leave("Count")}}),
       {"Count, 8 accesses", "  SIO entered configuration mode",
        "  SIO dev 7 reg 0x73 (watchdog count): 0x3c unchanged"}},
      {"another chip's key opens nothing, and the data port is ignored",
       {Enter("Foreign"), Out(kIndex, 0x87), Out(kIndex, 0x87), Out(kIndex, 0x07), Out(kData, 0x07),
        Out(kIndex, 0xAA), Leave("Foreign")},
       {"Foreign, 5 accesses", "  SIO index (0x2E) <- 0x87 outside configuration mode  x2",
        "  SIO index (0x2E) <- 0x07 outside configuration mode",
        "  SIO data (0x2F) <- 0x07, ignored outside configuration mode",
        "  SIO index (0x2E) <- 0xaa outside configuration mode"}},
      {"a broken key restarts at its first byte",
       Join({{Enter("Retry"), Out(kIndex, 0x87), Out(kIndex, 0x01)}, Key(), {Leave("Retry")}}),
       {"Retry, 6 accesses", "  SIO index (0x2E) <- 0x87 outside configuration mode",
        "  SIO index (0x2E) <- 0x01 outside configuration mode",
        "  SIO entered configuration mode"}},
      {"configuration mode left open carries into the next call",
       Join({{Enter("Opener")},
             Key(),
             Select(7),
             {Leave("Opener"), Enter("Writer")},
             {Out(kIndex, 0xC9), Out(kData, 0x01, 0x00)},
             Exit(),
             {Leave("Writer")}}),
       {"Opener, 6 accesses", "  SIO entered configuration mode", "Writer, 4 accesses",
        "  SIO dev 7 reg 0xc9 (power-policy marker): 0x00 -> 0x01",
        "  SIO left configuration mode"}},
  };
  // Each case gets a new reporter, so configuration mode left open in one cannot leak into the
  // next.
  for (const Case& c : cases) {
    EXPECT_EQ(Render(Report(c.events)), c.lines) << c.what;
  }
}

TEST(CallCondensationTest, RunsOfOneWriteFoldIntoOneLine) {
  std::vector<Event> events = {Enter("Pause")};
  // 999 equal writes fold into one line with a count, and 256 rising values into one with a range.
  // The last write goes to port 0x80 again, but with another value and after a different port, so
  // it starts a third line: 999 + 256 + 1 = 1256.
  for (int i = 0; i < 999; ++i) events.push_back(Out(0x80, 0x7C));
  for (int tick = 0; tick < 256; ++tick) events.push_back(Out(0xED, tick));
  events.push_back(Out(0x80, 0x05));
  events.push_back(Leave("Pause"));
  EXPECT_EQ(Render(Report(events)),
            (std::vector<std::string>{"Pause, 1256 accesses", "  POST code (0x80) <- 0x7c  x999",
                                      "  delay port (0xED) <- 0x00 .. 0xff  x256",
                                      "  POST code (0x80) <- 0x05"}));
}

// A reset, power-off or fault thrown through nested calls leaves them all
// open; the innermost one did it.
TEST(CallCondensationTest, CallsThatNeverReturnNameWhoEndedTheBoot) {
  struct Case {
    Event end;
    std::string ending;
  };
  // The reset and power-off events carry no image, so the names in the ending must come from the
  // innermost open call. The fault brings its own image, address and text, and takes only DoIt
  // from that call.
  const std::vector<Case> cases = {
      {{.kind = Kind::kReset}, "reset by Inner in DoIt"},
      {{.kind = Kind::kPowerOff}, "powered off by Inner in DoIt"},
      {{.image = "Inner", .kind = Kind::kFault, .address = 0x10001234, .name = "fetch from 0x0"},
       "fault in Inner at 0x10001234 (DoIt): fetch from 0x0"},
  };
  for (const Case& c : cases) {
    Event inner = Enter("DoIt");
    inner.image = "Inner";
    Event write = Out(0xCF9, 0x06, 0x00);
    write.image = "Inner";
    BootReport report = Report({Enter("Outer"), Out(0x80, 0x11), inner, write, c.end});
    // An assertion, because the checks below index both calls and must not run on a shorter list.
    ASSERT_EQ(report.calls.size(), 2u);
    EXPECT_EQ(report.calls[1].depth, 1);
    EXPECT_EQ(report.calls[0].accesses, 1u) << "the inner call's write is its own";
    // No status at all is different from status 0, which would mean the call returned
    // successfully.
    EXPECT_FALSE(report.calls[0].status.has_value());
    EXPECT_FALSE(report.calls[1].status.has_value());
    EXPECT_EQ(report.ending, c.ending);
  }
}

}  // namespace
}  // namespace boardsim
