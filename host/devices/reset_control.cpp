#include "host/devices/reset_control.h"

namespace board::devices {
namespace {
constexpr uint8_t kResetCpu = 0x04;  // starts the reset; bits 1 and 3 choose its kind
}  // namespace

uint32_t ResetControl::In(uint16_t, int) {
  return value_;
}

std::optional<uint32_t> ResetControl::Peek(uint16_t, int) const {
  return value_;
}

void ResetControl::Out(uint16_t, int, uint32_t value) {
  value_ = static_cast<uint8_t>(value) & static_cast<uint8_t>(~kResetCpu);
  if ((value & kResetCpu) != 0) throw PlatformReset();
}

}  // namespace board::devices
