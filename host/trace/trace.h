// The access trace: every hardware access and lifecycle step of a run, in
// order, with the boot, phase and image that made it.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace board::trace {

enum class Phase { kPei, kDxe, kSmm, kOs };

enum class Kind {
  kIoIn,
  kIoOut,
  kMmioRead,
  kMmioWrite,
  kPciRead,
  kPciWrite,
  kBoot,
  kPhase,
  kCall,
  kVarWrite,
  kReset,
  kPowerOff,
  kViolation,  // SMM code reaching outside SMRAM at run time
  kEnter,      // the board calls into image code (entry, notification, handler)
  kLeave,      // that call returns; status holds its result
  kFault,      // image code did something the board cannot continue from
  kMemory,     // image code misused memory: a pool block, its code, its stack
  kArgument,   // image code passed a service an argument its interface does not allow
};

std::string_view PhaseName(Phase phase);
std::string_view KindName(Kind kind);

// A decoded detail of an event: a service call's argument, its status by
// name, the parts of a configuration address. Text or a number.
struct Detail {
  std::string key;
  std::string text;
  std::optional<uint64_t> number;
};

struct Event {
  uint64_t seq = 0;
  int boot = 0;
  Phase phase = Phase::kDxe;
  std::string image;
  Kind kind = Kind::kCall;
  int width = 0;
  std::optional<uint64_t> port;
  std::optional<uint64_t> address;
  std::optional<uint64_t> value;
  // For a write, what the register held just before it; none where the write
  // lands in no register (an undecoded port, a key or index byte).
  std::optional<uint64_t> old;
  std::string name;                // service, entry or variable name
  std::optional<uint64_t> status;  // result of a service call
  // The image instruction that made the access or the call, and where it
  // lies: "Image+0xOFFSET Function".
  std::optional<uint64_t> pc;
  std::string_view at;  // text kept for the whole process
  std::vector<Detail> decoded;

  bool is_access() const { return width != 0; }
};

// Who is acting right now; the trace stamps every event with it.
struct Actor {
  int boot = 1;
  Phase phase = Phase::kDxe;
  std::string image = "board";
};

class Trace {
 public:
  // Sees every event as it is added: a trace file written as the run goes.
  using Listener = std::function<void(const Event& event)>;
  void SetListener(Listener listener) { listener_ = std::move(listener); }
  const Event& Add(Event&& event);
  // Adds an event made in place by fill, which finds it numbered; the
  // listener sees it once filled.
  template <typename Fill>
  const Event& AddMade(Fill fill) {
    // Copied from a blank one: a new event zeroed whole takes the compiler's
    // string instruction, whose start costs more than the event's own fields.
    static const Event kBlank;
    Event& added = events_.emplace_back(kBlank);
    added.seq = next_seq_++;
    try {
      fill(added);
    } catch (...) {
      events_.pop_back();
      --next_seq_;
      throw;
    }
    if (listener_) listener_(added);
    return added;
  }
  const Event& Add(const Event& event) { return Add(Event(event)); }
  // An event that is not kept (nor told to the listener) takes its seq all
  // the same, so that the events kept are numbered as in a whole trace.
  void Skip() { ++next_seq_; }
  const std::vector<Event>& events() const { return events_; }
  // Room for this many more events without moving those kept, the room
  // growing as the vector's own would.
  void ReserveMore(size_t more);
  void Clear() { events_.clear(); }
  // The seq of the last event added, cleared or not; 0 before the first.
  uint64_t last_seq() const { return next_seq_ == 0 ? 0 : next_seq_ - 1; }
  // Hands over the events so far; later ones go on from the next seq.
  std::vector<Event> TakeEvents();

  // The hardware accesses only, without lifecycle events.
  std::vector<Event> Accesses() const;

  void WriteJsonLines(std::ostream& out) const;

 private:
  std::vector<Event> events_;
  uint64_t next_seq_ = 0;
  Listener listener_;
};

std::string ToJson(const Event& event);

}  // namespace board::trace
