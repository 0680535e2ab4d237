// Where models report what happened; the board stamps each event with the
// boot, the phase and the image that was running.
#pragma once

#include "host/trace/trace.h"

namespace board::trace {

class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual void Record(Event event) = 0;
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
