// Follows the Super I/O chip's configuration protocol through the accesses
// of its index/data port pair, the way the chip decodes them, and says what
// each write did: the register changes and the entry into and exit from
// configuration mode, without the key, index and device-select plumbing.
#pragma once

#include <cstdint>
#include <vector>

#include "host/trace/trace.h"
#include "tools/boardsim/report/change_line.h"

namespace boardsim {

class SioDecoder {
 public:
  // A chip that ignores its key (the sio-ignores-key device fault) never
  // enters configuration mode, and the lines say so.
  explicit SioDecoder(bool chip_ignores_key = false) : chip_ignores_key_(chip_ignores_key) {}

  // Whether the access goes to the chip's ports.
  static bool Reaches(const board::trace::Event& access);

  // The report lines of one access to the chip's ports; reads have none.
  std::vector<ChangeLine> Decode(const board::trace::Event& access);
  // Index-port bytes of a key not (yet) complete, as plain writes.
  std::vector<ChangeLine> TakeUnfinishedKey();

 private:
  std::vector<ChangeLine> IndexWrite(uint8_t value);
  std::vector<ChangeLine> DataWrite(const board::trace::Event& access, uint8_t value);
  std::vector<ChangeLine> AdvanceKey(uint8_t value);

  bool chip_ignores_key_ = false;
  bool config_mode_ = false;
  size_t key_matched_ = 0;
  std::vector<uint8_t> key_bytes_;  // the bytes matched so far
  uint8_t index_ = 0;
  uint8_t device_ = 0;
};

}  // namespace boardsim
