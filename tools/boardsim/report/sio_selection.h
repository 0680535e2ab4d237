// The Super I/O chip's configuration protocol as far as naming one access to
// its index or data port needs it: whether the key has opened configuration
// mode, the register the index port selected and the logical device selected
// through register 0x07. Fed the accesses before the one to name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/boardsim/report/access_sequence.h"

namespace boardsim {

class SioSelection {
 public:
  static bool Reaches(const Access& access);

  // Takes an access to the chip's ports (others are ignored).
  void Follow(const Access& access);

  // "SIO dev 7 reg 0x73 (watchdog count)", "SIO reg 0x07 (logical device)",
  // "SIO key byte": the register the access reaches, before Follow takes it.
  std::string Name(const Access& access) const;
  // An index write in configuration mode: it selects the register its name
  // gives and moves no data.
  bool OnlySelects(const Access& access) const;

 private:
  void AdvanceKey(uint8_t value);

  bool config_mode_ = false;
  size_t key_matched_ = 0;
  uint8_t index_ = 0;
  uint8_t device_ = 0;
};

}  // namespace boardsim
