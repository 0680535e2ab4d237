// Engines kept for the next world of the process. Making an engine, mapping
// its memory and translating the same guest code again cost far more than a
// boot itself; a reset engine behaves as a new one and keeps what it
// translated.
#pragma once

#include <memory>

#include "host/cpu/engine.h"

namespace board::cpu {

// An engine for one world: an idle one of the pool, reset, or a new one.
// Given back (and reset) when the lease ends.
class EngineLease {
 public:
  explicit EngineLease(Arch arch);
  ~EngineLease();
  EngineLease(const EngineLease&) = delete;
  EngineLease& operator=(const EngineLease&) = delete;

  Engine& operator*() const { return *engine_; }
  Engine* operator->() const { return engine_.get(); }

 private:
  std::unique_ptr<Engine> engine_;
};

// Whether leases reuse engines (the default) or make each one new and close
// it afterwards; the equivalence tests compare the two.
void SetEngineReuse(bool reuse);

// Whether the engine has served as many worlds as one may: the emulator
// keeps the room of code it translates again until the engine is closed,
// so a spent engine is closed rather than kept or rewound.
bool Spent(const Engine& engine);

}  // namespace board::cpu
