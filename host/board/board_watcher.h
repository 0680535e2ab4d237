// What a tool outside the board (a debugger) needs to follow a run: which
// processor runs which phase, every event as it is recorded, and the end of
// each boot.
#pragma once

#include "host/board/image_space.h"
#include "host/cpu/engine.h"
#include "host/trace/trace.h"

namespace board {

struct BootRecord;

class BoardWatcher {
 public:
  virtual ~BoardWatcher() = default;
  // The trace's phase changes. engine and images are those of the world that
  // runs the phase (the boot-time one for SMM), null in the operating
  // system's phase. Called outside any run of image code for PEI, DXE and
  // the operating system's phase; SMM comes and goes inside DXE's runs.
  virtual void PhaseChanged(trace::Phase phase, cpu::Engine* engine, const ImageSpace* images) = 0;
  // Called as an event is recorded, inside the access or call that made it.
  virtual void Recorded(const trace::Event& event) = 0;
  // The boot has ended, however it ended (a fault included).
  virtual void BootEnded() = 0;
};

}  // namespace board
