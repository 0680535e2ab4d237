#include "host/board/timeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <utility>

namespace board {
namespace {

using Json = nlohmann::ordered_json;
using trace::Event;
using trace::Kind;

// Thread ids are unique across processes (Perfetto keys threads by tid):
// boot * kTracksPerBoot + the track's place in dispatch order.
constexpr int kTracksPerBoot = 1000;

// Where an event sits on the time axis, and how long a stretch of events lasts.
uint64_t Ts(uint64_t seq) {
  return seq * kTimelineMicrosecondsPerEvent;
}

uint64_t Dur(uint64_t events) {
  return events * kTimelineMicrosecondsPerEvent;
}

std::string Hex(uint64_t value) {
  return fmt::format("{:#x}", value);
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

class Timeline {
 public:
  explicit Timeline(const AccessNamer& namer) : namer_(namer) {
    Track("board");
    for (const auto* order : {&PeiDispatchOrder(), &DxeDispatchOrder()}) {
      for (const std::string& image : *order) Track(image);
    }
  }

  void AddEvents(const std::vector<Event>& events) {
    for (size_t i = 0; i < events.size(); ++i) {
      const Event& event = events[i];
      if (event.is_access()) {
        Access(event);
      } else {
        AddLifecycle(event);
      }
      if (i + 1 == events.size() || events[i + 1].boot != event.boot) EndBoot(event);
    }
  }

  // The counter holds 0 while the watchdog is stopped and the count while it
  // counts. Every numeric argument of a counter event is a series of its own
  // (chrome://tracing stacks them), so the mode goes into the arguments of an
  // instant at the same moment, on the track of the image that made the step.
  void AddWatchdog(const std::vector<WatchdogStep>& steps) {
    for (const WatchdogStep& step : steps) {
      Process(step.boot);
      Emit({{"name", "Watchdog"},
            {"cat", "watchdog"},
            {"ph", "C"},
            {"ts", Ts(step.seq)},
            {"pid", step.boot},
            {"args", {{"count", step.state.running ? step.state.count : 0}}}});
      std::string what = step.state.running ? fmt::format("counting {:#04x}", step.state.count)
                                            : std::string("stopped");
      Json args = {{"running", step.state.running}, {"phase", trace::PhaseName(step.phase)}};
      if (step.state.running) {
        args["count"] = Hex(step.state.count);
        args["mode"] = step.state.mode;
      }
      OnTrack(step.boot, step.image, step.seq, "watchdog", "watchdog " + what, std::move(args));
    }
  }

  void Write(std::ostream& out) const {
    out << "{\"traceEvents\":[\n";
    bool first = true;
    auto put = [&](const Json& event) {
      out << (first ? "" : ",\n") << event.dump();
      first = false;
    };
    for (const auto& [boot, mode] : boots_) {
      std::string name = fmt::format("Boot {}", boot);
      if (!mode.empty()) name += fmt::format(" ({})", mode);
      put(Metadata("process_name", boot, 0, {{"name", name}}));
      put(Metadata("process_sort_index", boot, 0, {{"sort_index", boot}}));
    }
    for (const auto& [boot, track] : used_) {
      int tid = boot * kTracksPerBoot + track;
      put(Metadata("thread_name", boot, tid, {{"name", images_[track]}}));
      put(Metadata("thread_sort_index", boot, tid, {{"sort_index", track}}));
    }
    // In time order: viewers that order a process's tracks by their first
    // event then show them in boot and phase order, as the ids sort.
    std::vector<const Json*> ordered;
    for (const Json& event : events_) ordered.push_back(&event);
    std::stable_sort(ordered.begin(), ordered.end(), [](const Json* a, const Json* b) {
      return a->at("ts").get<uint64_t>() < b->at("ts").get<uint64_t>();
    });
    for (const Json* event : ordered) put(*event);
    Json other = {
        {"source", "boardsim"},
        {"time",
         "The board has no clock: ts is the trace event's seq, one millisecond per event; "
         "a duration in milliseconds is a count of events (args.events)."}};
    out << "\n],\n\"otherData\":" << other.dump() << "}\n";
  }

 private:
  void AddLifecycle(const Event& event) {
    switch (event.kind) {
      case Kind::kEnter:
        open_.push_back(&event);
        break;
      case Kind::kLeave:
        Leave(event);
        break;
      case Kind::kCall:
      case Kind::kVarWrite: {
        Json args = {{"phase", trace::PhaseName(event.phase)}};
        if (event.status) args["status"] = Hex(*event.status);
        OnTrack(event.boot, event.image, event.seq, trace::KindName(event.kind), event.name,
                std::move(args));
        break;
      }
      case Kind::kBoot:
        Process(event.boot) = event.name;
        Marker(event, fmt::format("boot {} ({})", event.boot, event.name));
        break;
      case Kind::kPhase:
        ClosePhase(event.seq);
        phase_ = &event;
        Marker(event, "phase " + event.name);
        break;
      case Kind::kReset:
      case Kind::kPowerOff:
        Marker(event, event.name);
        break;
      case Kind::kFault:
      case Kind::kViolation:
      case Kind::kMemory:
      case Kind::kArgument:
        Marker(event, fmt::format("{} in {}", trace::KindName(event.kind), event.image));
        break;
      default:
        break;
    }
  }

  // A slice one event long: viewers draw slices on a track at every zoom,
  // where instants shrink to marks that are hard to find and to click.
  void Access(const Event& event) {
    std::string where = Hex(event.port.value_or(event.address.value_or(0)));
    Json args = {{"kind", trace::KindName(event.kind)}};
    args[event.port ? "port" : "address"] = where;
    args["width"] = event.width;
    args["value"] = fmt::format("{:#0{}x}", event.value.value_or(0), event.width / 4 + 2);
    if (event.old) args["old"] = fmt::format("{:#0{}x}", *event.old, event.width / 4 + 2);
    if (!event.at.empty()) args["at"] = std::string(event.at);
    std::string name =
        namer_ ? namer_(event) : fmt::format("{} {}", trace::KindName(event.kind), where);
    Emit({{"name", std::move(name)},
          {"cat", "access"},
          {"ph", "X"},
          {"ts", Ts(event.seq)},
          {"dur", Dur(1)},
          {"pid", event.boot},
          {"tid", Use(event.boot, event.image)},
          {"args", std::move(args)}});
  }

  // A leave closes the innermost call to the same function; calls inside it
  // that never returned (there should be none) close with it.
  void Leave(const Event& leave) {
    auto match = std::find_if(open_.rbegin(), open_.rend(), [&](const Event* enter) {
      return enter->address == leave.address && enter->name == leave.name;
    });
    if (match == open_.rend()) return;
    while (open_.back() != *match) {
      Span(*open_.back(), leave.seq, {{"ended", "without a leave"}});
      open_.pop_back();
    }
    Json args = Json::object();
    if (leave.status) args["status"] = Hex(*leave.status);
    Span(*open_.back(), leave.seq, std::move(args));
    open_.pop_back();
  }

  // The boot's last event (a fault, a reset, a power-off, or the last thing
  // it did) ends whatever is still open.
  void EndBoot(const Event& last) {
    // An access's slice is one event long: what ends with it ends after it.
    uint64_t end = last.seq + (last.is_access() ? 1 : 0);
    while (!open_.empty()) {
      Span(*open_.back(), end, {{"ended", trace::KindName(last.kind)}});
      open_.pop_back();
    }
    ClosePhase(end);
  }

  void ClosePhase(uint64_t end) {
    if (phase_ == nullptr) return;
    Emit({{"name", Upper(phase_->name)},
          {"cat", "phase"},
          {"ph", "X"},
          {"ts", Ts(phase_->seq)},
          {"dur", Dur(end - phase_->seq)},
          {"pid", phase_->boot},
          {"tid", Use(phase_->boot, "board")},
          {"args", {{"events", end - phase_->seq}}}});
    phase_ = nullptr;
  }

  void Span(const Event& enter, uint64_t end, Json args) {
    args["address"] = Hex(enter.address.value_or(0));
    args["phase"] = trace::PhaseName(enter.phase);
    args["events"] = end - enter.seq;
    Emit({{"name", enter.name},
          {"cat", "call"},
          {"ph", "X"},
          {"ts", Ts(enter.seq)},
          {"dur", Dur(end - enter.seq)},
          {"pid", enter.boot},
          {"tid", Use(enter.boot, enter.image)},
          {"args", std::move(args)}});
  }

  void OnTrack(int boot, const std::string& image, uint64_t seq, std::string_view cat,
               std::string name, Json args) {
    Emit({{"name", std::move(name)},
          {"cat", cat},
          {"ph", "i"},
          {"s", "t"},
          {"ts", Ts(seq)},
          {"pid", boot},
          {"tid", Use(boot, image)},
          {"args", std::move(args)}});
  }

  // Global-scope instants: viewers draw them across every track.
  void Marker(const Event& event, std::string name) {
    Json args = {{"image", event.image}, {"phase", trace::PhaseName(event.phase)}};
    if (!event.name.empty()) args["what"] = event.name;
    if (event.address) args["address"] = Hex(*event.address);
    Emit({{"name", std::move(name)},
          {"cat", "marker"},
          {"ph", "i"},
          {"s", "g"},
          {"ts", Ts(event.seq)},
          {"pid", event.boot},
          {"tid", Use(event.boot, "board")},
          {"args", std::move(args)}});
  }

  static Json Metadata(std::string_view name, int pid, int tid, Json args) {
    return {{"name", name}, {"ph", "M"}, {"pid", pid}, {"tid", tid}, {"args", std::move(args)}};
  }

  std::string& Process(int boot) {
    Use(boot, "board");
    return boots_[boot];
  }

  // Images outside the dispatch order follow it, as they first appear.
  int Track(const std::string& image) {
    auto [track, added] = tracks_.try_emplace(image, static_cast<int>(images_.size()));
    if (added) images_.push_back(image);
    return track->second;
  }

  int Use(int boot, const std::string& image) {
    int track = Track(image);
    boots_.try_emplace(boot);
    used_.insert({boot, track});
    return boot * kTracksPerBoot + track;
  }

  void Emit(Json event) { events_.push_back(std::move(event)); }

  std::map<std::string, int> tracks_;   // image, place in dispatch order
  std::vector<std::string> images_;     // by place
  std::map<int, std::string> boots_;    // boot number, mode
  std::set<std::pair<int, int>> used_;  // boot, place
  std::vector<const Event*> open_;
  const Event* phase_ = nullptr;
  std::vector<Json> events_;
  const AccessNamer& namer_;
};

}  // namespace

void WriteTimeline(std::ostream& out, const trace::Trace& trace,
                   const std::vector<WatchdogStep>& watchdog, const AccessNamer& namer) {
  Timeline timeline(namer);
  timeline.AddEvents(trace.events());
  timeline.AddWatchdog(watchdog);
  timeline.Write(out);
}

void WriteTimeline(std::ostream& out, const Board& board, const AccessNamer& namer) {
  WriteTimeline(out, board.trace(), board.watchdog_timeline(), namer);
}

}  // namespace board
