// The access trace: every hardware access and lifecycle step of a run, in
// order, with the boot, phase and image that made it.
#pragma once

#include <cstdint>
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
};

std::string_view PhaseName(Phase phase);
std::string_view KindName(Kind kind);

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
  Event& Add(Event event);
  const std::vector<Event>& events() const { return events_; }
  void Clear() { events_.clear(); }
  // Hands over the events so far; later ones go on from the next seq.
  std::vector<Event> TakeEvents();
  uint64_t next_seq() const { return taken_ + events_.size(); }

  // The hardware accesses only, without lifecycle events.
  std::vector<Event> Accesses() const;

  void WriteJsonLines(std::ostream& out) const;

 private:
  std::vector<Event> events_;
  uint64_t taken_ = 0;  // events handed over before these
};

std::string ToJson(const Event& event);

}  // namespace board::trace
