// The reset-control register at port 0xCF9: a write with the reset bit (2)
// set resets the platform, which ends the boot at once.
#pragma once

#include <stdexcept>

#include "host/devices/bus.h"

namespace board::devices {

// Thrown through the running code when the platform resets or powers off;
// the board ends the boot there.
class PlatformReset : public std::runtime_error {
 public:
  PlatformReset() : std::runtime_error("platform reset") {}
};

class ResetControl : public PortDevice {
 public:
  static constexpr uint16_t kPort = 0xCF9;

  uint32_t In(uint16_t port, int width) override;
  void Out(uint16_t port, int width, uint32_t value) override;
  std::optional<uint32_t> Peek(uint16_t port, int width) const override;

 private:
  uint8_t value_ = 0;
};

}  // namespace board::devices
