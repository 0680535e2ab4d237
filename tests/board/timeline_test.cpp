// The run as a Chrome trace-event timeline: it parses as JSON, has a process
// per boot and a track per image in dispatch order, a well-nested span for
// every call into image code, a slice for every access, the watchdog's
// steps as a counter, and markers where a boot resets, powers off or faults.
#include "host/board/timeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "board_bench.h"

namespace board::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Json = nlohmann::json;

// Writes a board's trace as a timeline, parses the text back and compares it with the trace it
// came from. The helpers pick out events by their type and category, turn timestamps back into
// trace sequence numbers and collect track names, so the tests can compare plain lists. One group
// of tests shares a fixture that runs a default boot; the others set up a reset, a power-off, or a
// hand-made trace that ends in a fault. Sequence numbers are the common key, as a timestamp is a
// sequence number times a fixed number of microseconds.
Json Parse(const std::string& text) {
  return Json::parse(text);  // throws on anything that is not JSON
}

Json TimelineOf(const Board& board) {
  std::ostringstream out;
  WriteTimeline(out, board);
  return Parse(out.str());
}

// Keeps the order of the file, which the marker and phase checks depend on. An empty category
// accepts events of any category, including those that carry none, such as metadata.
std::vector<Json> Select(const Json& timeline, std::string_view ph, std::string_view cat = "") {
  std::vector<Json> selected;
  for (const Json& event : timeline.at("traceEvents")) {
    if (event.at("ph") == ph && (cat.empty() || event.value("cat", "") == cat)) {
      selected.push_back(event);
    }
  }
  return selected;
}

// The trace event an event of the timeline stands for.
uint64_t Seq(const Json& event) {
  uint64_t ts = event.at("ts");
  // A failed check does not stop the function; the division below then rounds down to the
  // preceding event.
  EXPECT_EQ(ts % kTimelineMicrosecondsPerEvent, 0u) << event.dump();
  return ts / kTimelineMicrosecondsPerEvent;
}

// Metadata "NAME" by pid (and tid), e.g. process_name or thread_name.
std::map<std::pair<int, int>, Json> Metadata(const Json& timeline, std::string_view name) {
  std::map<std::pair<int, int>, Json> found;
  for (const Json& event : Select(timeline, "M")) {
    // A repeated entry for the same pid and tid replaces the earlier one, so duplicates do not
    // show up in the result. Process entries need a tid as well, because at() throws without it.
    if (event.at("name") == name) found[{event.at("pid"), event.at("tid")}] = event.at("args");
  }
  return found;
}

// The pid is dropped, so this suits a timeline with a single boot; with several, equal tids would
// overwrite one another.
std::map<int, std::string> ThreadNames(const Json& timeline) {
  std::map<int, std::string> names;
  for (const auto& [ids, args] : Metadata(timeline, "thread_name"))
    names[ids.second] = args["name"];
  return names;
}

// One boot's tracks, by their sort index.
std::vector<std::string> TracksOf(const Json& timeline, int boot) {
  auto names = Metadata(timeline, "thread_name");
  std::vector<std::pair<int, std::string>> tracks;
  for (const auto& [ids, args] : Metadata(timeline, "thread_sort_index")) {
    // A track that has a sort index but no name makes at() throw, which fails the test.
    if (ids.first == boot) tracks.emplace_back(args["sort_index"], names.at(ids)["name"]);
  }
  std::sort(tracks.begin(), tracks.end());
  std::vector<std::string> ordered;
  for (const auto& track : tracks) ordered.push_back(track.second);
  return ordered;
}

// On each track, any two spans are disjoint or one lies within the other.
void ExpectWellNested(const Json& timeline) {
  std::map<std::pair<int, int>, std::vector<std::pair<uint64_t, uint64_t>>> tracks;
  // No category is given, so calls, accesses and phases are checked together on the track they
  // share.
  for (const Json& span : Select(timeline, "X")) {
    uint64_t ts = span.at("ts");
    tracks[{span.at("pid"), span.at("tid")}].emplace_back(ts, ts + span.at("dur").get<uint64_t>());
  }
  for (auto& [track, spans] : tracks) {
    // Sorts by begin, and for equal begins puts the longer span first, so that [0, 50) comes
    // before [0, 20) and is taken as its parent.
    std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
      return std::tie(a.first, b.second) < std::tie(b.first, a.second);
    });
    // A stack of the ends of spans still open, innermost last. Given [0, 50), [10, 20) and [20,
    // 60), the end 20 is popped when the third span begins, because spans are half-open; 60 is
    // then compared with 50 and fails.
    std::vector<uint64_t> ends;
    for (const auto& [begin, end] : spans) {
      while (!ends.empty() && ends.back() <= begin) ends.pop_back();
      if (!ends.empty()) {
        EXPECT_LE(end, ends.back()) << "span [" << begin << ", " << end << ") on track "
                                    << track.second << " overlaps its parent";
      }
      ends.push_back(end);
    }
  }
}

// Global markers as "pid ts name".
std::vector<std::string> Markers(const Json& timeline) {
  std::vector<std::string> markers;
  for (const Json& marker : Select(timeline, "i", "marker")) {
    EXPECT_EQ(marker.at("s"), "g");
    // A marker "reset" with pid 1 becomes "reset in boot 1"; the timestamp is not part of the
    // text.
    markers.push_back(marker.at("name").get<std::string>() + " in boot " +
                      std::to_string(marker.at("pid").get<int>()));
  }
  return markers;
}

// The board's own track comes first, then the PEI images, then the DXE images.
std::vector<std::string> AllTracks() {
  std::vector<std::string> tracks = {"board"};
  for (const auto* order : {&PeiDispatchOrder(), &DxeDispatchOrder()}) {
    tracks.insert(tracks.end(), order->begin(), order->end());
  }
  return tracks;
}

// The timeline is written after the boot has ended, so it covers the whole trace. Each test gets
// its own fixture and therefore its own boot.
class TimelineOfDefaultBoot : public ::testing::Test {
 protected:
  TimelineOfDefaultBoot() : board_({.image_dir = ImageDir()}) {
    StoreSetup(board_, DefaultSetup());
    board_.Boot();
    timeline_ = TimelineOf(board_);
  }
  Board board_;
  Json timeline_;
};

TEST_F(TimelineOfDefaultBoot, OneProcessWithATrackPerImageInDispatchOrder) {
  EXPECT_THAT(timeline_.at("otherData").at("time").get<std::string>(), HasSubstr("seq"));
  auto processes = Metadata(timeline_, "process_name");
  ASSERT_EQ(processes.size(), 1u);
  EXPECT_EQ(processes.begin()->second["name"], "Boot 1 (normal)");
  EXPECT_THAT(TracksOf(timeline_, 1), ElementsAreArray(AllTracks()));
}

TEST_F(TimelineOfDefaultBoot, ASpanForEveryCallIntoImageCodeWellNested) {
  std::vector<std::tuple<uint64_t, std::string, std::string>> enters;
  // Functions that return nothing (notifications) leave no status.
  std::map<std::string, bool> has_status;
  for (const trace::Event& event : board_.trace().events()) {
    if (event.kind == trace::Kind::kEnter) enters.emplace_back(event.seq, event.image, event.name);
    // Keyed by function name alone, so the last leave of a function decides whether its spans must
    // carry a status.
    if (event.kind == trace::Kind::kLeave) has_status[event.name] = event.status.has_value();
  }
  // One function of each kind must occur, or the status check below would test only one side.
  EXPECT_FALSE(has_status.at("MirrorSioPowerPolicy"));
  EXPECT_TRUE(has_status.at("EndOfPeiWatchdogNotify"));
  auto names = ThreadNames(timeline_);
  std::vector<std::tuple<uint64_t, std::string, std::string>> spans;
  for (const Json& span : Select(timeline_, "X", "call")) {
    spans.emplace_back(Seq(span), names.at(span.at("tid")), span.at("name"));
    EXPECT_EQ(span.at("args").contains("status"), has_status.at(span.at("name"))) << span.dump();
  }
  // Both lists are compared by sequence number, so the order in which the writer emits spans does
  // not matter.
  std::sort(spans.begin(), spans.end());
  EXPECT_THAT(spans, ElementsAreArray(enters));
  // Guards against two empty lists that would match each other.
  EXPECT_THAT(enters, ::testing::Contains(
                          ::testing::FieldsAre(::testing::_, "WatchdogDxe", "WatchdogDxeEntry")));
  ExpectWellNested(timeline_);
}

TEST_F(TimelineOfDefaultBoot, ASliceForEveryAccessOnItsImagesTrack) {
  std::vector<std::pair<uint64_t, std::string>> accesses;
  for (const trace::Event& event : board_.trace().Accesses()) {
    accesses.emplace_back(event.seq, event.image);
  }
  auto names = ThreadNames(timeline_);
  std::vector<std::pair<uint64_t, std::string>> instants;
  for (const Json& slice : Select(timeline_, "X", "access")) {
    instants.emplace_back(Seq(slice), names.at(slice.at("tid")));
    // An access takes no time in the trace, so its slice is given the length of one event.
    EXPECT_EQ(slice.at("dur"), kTimelineMicrosecondsPerEvent) << "one event long: " << slice.dump();
    for (const char* arg : {"kind", "width", "value", "at"}) {
      EXPECT_TRUE(slice.at("args").contains(arg)) << slice.dump();
    }
  }
  std::sort(instants.begin(), instants.end());
  EXPECT_FALSE(accesses.empty());
  EXPECT_THAT(instants, ElementsAreArray(accesses));
}

// Each step sits at the Super I/O write that made it; the counter reads 0
// while stopped and the count while counting.
TEST_F(TimelineOfDefaultBoot, WatchdogCounterFollowsTheTimeline) {
  std::vector<std::pair<uint64_t, int>> expected;
  for (const WatchdogStep& step : board_.watchdog_timeline()) {
    // Uses the sequence number as an index, which requires that an event's number equals its
    // position in the trace.
    const trace::Event& at = board_.trace().events().at(step.seq);
    EXPECT_EQ(at.kind, trace::Kind::kIoOut);
    EXPECT_EQ(at.image, step.image);
    // The count is used only while the watchdog runs; a stopped watchdog must read 0 whatever
    // count its state still holds.
    expected.emplace_back(step.seq, step.state.running ? step.state.count : 0);
  }
  std::vector<std::pair<uint64_t, int>> counter;
  for (const Json& sample : Select(timeline_, "C")) {
    EXPECT_EQ(sample.at("name"), "Watchdog");
    counter.emplace_back(Seq(sample), sample.at("args").at("count"));
  }
  EXPECT_THAT(counter, ElementsAreArray(expected));
  // Stopped and restarted with each count of the default "Setup", then stopped.
  std::vector<int> values;
  for (const auto& sample : counter) values.push_back(sample.second);
  EXPECT_THAT(values, ElementsAre(0, 60, 0, 120, 0, 180, 0));
}

TEST_F(TimelineOfDefaultBoot, MarkersForTheBootAndItsPhases) {
  EXPECT_THAT(Markers(timeline_), ElementsAre("boot 1 (normal) in boot 1", "phase pei in boot 1",
                                              "phase dxe in boot 1", "phase os in boot 1"));
  // The phase spans use upper-case names, while the phase markers above keep the lower-case names.
  std::vector<std::string> phases;
  for (const Json& span : Select(timeline_, "X", "phase")) phases.push_back(span.at("name"));
  EXPECT_THAT(phases, ElementsAre("PEI", "DXE", "OS"));
}

// DisplayDetectDxe finds a display the flag does not record, writes the flag
// and resets; the next boot agrees and completes.
TEST(TimelineTest, ResetEndsTheBootAndClosesTheOpenSpans) {
  Board board({.image_dir = ImageDir(),
               .modules = {"DisplayDetectDxe"},
               .pci_layout = {.endpoint_bus = 1}});
  StoreSetup(board, DefaultSetup());
  // Both boots run on the same board and land in one trace, which is why the timeline below has
  // two processes. The flag written in the first boot has to persist for the second to complete.
  ASSERT_EQ(board.Boot().ended, "reset");
  ASSERT_EQ(board.Boot().ended, "completed");
  Json timeline = TimelineOf(board);

  auto processes = Metadata(timeline, "process_name");
  // Process metadata is filed under tid 0, with the boot number as pid.
  EXPECT_EQ(processes.at({1, 0})["name"], "Boot 1 (normal)");
  EXPECT_EQ(processes.at({2, 0})["name"], "Boot 2 (normal)");
  EXPECT_THAT(TracksOf(timeline, 1), ElementsAre("board", "DisplayDetectDxe"));
  EXPECT_THAT(Markers(timeline),
              ElementsAre("boot 1 (normal) in boot 1", "phase pei in boot 1", "phase dxe in boot 1",
                          "reset in boot 1", "boot 2 (normal) in boot 2", "phase pei in boot 2",
                          "phase dxe in boot 2", "phase os in boot 2"));
  // Index 3 is the reset marker in the list checked just above; a new marker before it would shift
  // this index.
  uint64_t reset = Select(timeline, "i", "marker")[3].at("ts");
  int cut = 0;
  for (const Json& span : Select(timeline, "X", "call")) {
    // Calls that returned normally carry no "ended" argument and are skipped.
    if (!span.at("args").contains("ended")) continue;
    ++cut;
    EXPECT_EQ(span.at("args").at("ended"), "reset");
    // A span cut off by the reset must end exactly at the marker, neither before it nor in the
    // next boot.
    EXPECT_EQ(span.at("ts").get<uint64_t>() + span.at("dur").get<uint64_t>(), reset);
    EXPECT_EQ(span.at("pid"), 1);
  }
  // Without this the loop could pass having checked nothing.
  EXPECT_GE(cut, 1) << "the driver's entry never returned";
  ExpectWellNested(timeline);
}

TEST(TimelineTest, PowerOffGetsAMarker) {
  Board board({.image_dir = ImageDir(), .modules = {"SioPowerPolicyDxe"}, .pci_io_installs = 0});
  StoreSetup(board, SetupWith({{289, 1}, {349, 1}, {350, 1}}));
  ASSERT_EQ(board.Boot().ended, "power_off");
  Json timeline = TimelineOf(board);
  // The list ends at power_off with no "phase os" marker, since the boot stops during DXE.
  EXPECT_THAT(Markers(timeline), ElementsAre("boot 1 (normal) in boot 1", "phase pei in boot 1",
                                             "phase dxe in boot 1", "power_off in boot 1"));
  ExpectWellNested(timeline);
}

// A call that faults has no leave: its span, and the one it ran inside,
// close at the fault.
TEST(TimelineTest, SpansOpenAtAFaultCloseThere) {
  trace::Trace trace;
  // Adds an event of boot 1 in PEI and returns the sequence number the trace gave it, so the
  // expected values below need no fixed numbers.
  auto add = [&](const char* image, trace::Kind kind, std::string name,
                 std::optional<uint64_t> address = std::nullopt) {
    trace::Event event{.boot = 1, .phase = trace::Phase::kPei, .image = image, .kind = kind};
    event.address = address;
    event.name = std::move(name);
    return trace.Add(std::move(event)).seq;
  };
  add("board", trace::Kind::kBoot, "normal");
  add("board", trace::Kind::kPhase, "pei");
  uint64_t outer = add("WatchdogPei", trace::Kind::kEnter, "Outer", 0x1000);
  add("OemHookPei", trace::Kind::kEnter, "Inner", 0x2000);
  // This port write lies between the inner call and the fault, which makes the two spans differ
  // from a bare pair of enters and tests that an access gets its own slice.
  trace.Add({.boot = 1,
             .phase = trace::Phase::kPei,
             .image = "OemHookPei",
             .kind = trace::Kind::kIoOut,
             .width = 8,
             .port = 0x80,
             .value = 0x12});
  uint64_t fault = add("OemHookPei", trace::Kind::kFault, "bad fetch", 0x2010);
  std::ostringstream out;
  WriteTimeline(out, trace, {});
  Json timeline = Parse(out.str());

  std::vector<std::tuple<std::string, uint64_t, uint64_t, std::string>> spans;
  for (const Json& span : Select(timeline, "X", "call")) {
    spans.emplace_back(span.at("name"), Seq(span), span.at("args").at("events"),
                       span.at("args").at("ended"));
    EXPECT_EQ(span.at("dur"),
              span.at("args").at("events").get<uint64_t>() * kTimelineMicrosecondsPerEvent);
  }
  // The events run Outer, Inner, port write, fault. If Outer is number 2, Inner is 3 and the fault
  // is 5, so Outer spans 3 events and Inner 2.
  EXPECT_THAT(spans, ::testing::UnorderedElementsAre(
                         std::make_tuple("Outer", outer, fault - outer, "fault"),
                         std::make_tuple("Inner", outer + 1, fault - outer - 1, "fault")));
  // A fault marker also names the image that faulted, here the inner one.
  EXPECT_THAT(Markers(timeline), ElementsAre("boot 1 (normal) in boot 1", "phase pei in boot 1",
                                             "fault in OemHookPei in boot 1"));
  EXPECT_EQ(Select(timeline, "X", "access").size(), 1u);
  // The tracks follow the order in which the images first appear in this trace.
  EXPECT_THAT(TracksOf(timeline, 1), ElementsAre("board", "WatchdogPei", "OemHookPei"));
}

}  // namespace
}  // namespace board::testing
