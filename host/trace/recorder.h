// Where models report what happened; the board stamps each event with the
// boot, the phase and the image that was running.
#pragma once

#include <utility>

#include "host/trace/trace.h"

namespace board::trace {

// A hardware access as a device model reports it.
struct Access {
  Kind kind = Kind::kIoIn;
  int width = 0;
  std::optional<uint64_t> port;
  std::optional<uint64_t> address;
  uint64_t value = 0;
  std::optional<uint64_t> old;
};

// Puts an access's parts into an event, made here or in the trace's place.
inline void FillAccess(Event& event, const Access& access) {
  event.kind = access.kind;
  event.width = access.width;
  event.port = access.port;
  event.address = access.address;
  event.value = access.value;
  event.old = access.old;
}

class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual void Record(Event event) = 0;
  // The same for an access: a recorder that keeps it may make its event in
  // place rather than take one made here, an access being the commonest
  // event by far.
  virtual void RecordAccess(const Access& access) {
    Event event;
    FillAccess(event, access);
    Record(std::move(event));
  }
  // Whether hardware accesses are kept; where they are not, a model only
  // says that one happened, which is cheaper than making its event.
  virtual bool KeepsAccesses() const { return true; }
  // Whether the service calls images make (their arguments described) and
  // the calls into image code are kept; where they are not, nothing needs
  // describing or naming.
  virtual bool KeepsCalls() const { return true; }
  virtual void SkippedAccess() {}
};

}  // namespace board::trace
