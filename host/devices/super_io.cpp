/*
 * Models the chip as a small state machine. Until configuration mode opens, bytes written to the
 * index port feed the key matcher; afterwards the index port picks a register and the data port
 * reads or writes it in the selected logical device. Data written to the watchdog's device is
 * stored first and then drives the watchdog state, which is reported to the observer.
 */
#include "host/devices/super_io.h"

namespace board::devices {
namespace {

constexpr uint8_t kWatchdogDevice = 7;
constexpr uint8_t kWatchdogMode = 0x72;
constexpr uint8_t kWatchdogCount = 0x73;
constexpr uint8_t kStop = 0x20;
constexpr uint8_t kStartMode0 = 0xC0;
constexpr uint8_t kStartMode1 = 0x40;

}  // namespace

// The chip decodes single bytes; a wider access acts on its low byte.
uint32_t SuperIo::In(uint16_t port, int /*width*/) {
  if (!config_mode_) return 0xFF;
  if (port == kIndexPort) return index_;
  if (index_ == kDeviceSelect) return device_;
  return Register(device_, index_);
}

std::optional<uint32_t> SuperIo::Peek(uint16_t port, int /*width*/) const {
  if (!config_mode_ || port == kIndexPort) return std::nullopt;
  return index_ == kDeviceSelect ? device_ : Register(device_, index_);
}

void SuperIo::Out(uint16_t port, int /*width*/, uint32_t value) {
  auto byte = static_cast<uint8_t>(value);
  if (!config_mode_) {
    if (port == kIndexPort) AdvanceKey(byte);
    return;
  }
  if (port == kIndexPort) {
    // The index and the selected device survive leaving configuration mode, so they still apply
    // when it is reopened.
    index_ = byte;
  } else {
    WriteData(byte);
  }
}

void SuperIo::AdvanceKey(uint8_t value) {
  if (key_ignored_) return;
  // After 0x87, 0x01, 0x87 the match count is 1, so 0x01, 0x55, 0x55 still completes the key.
  // Completion resets the count, which keeps this subscript in range.
  if (value == kKey[key_matched_]) {
    ++key_matched_;
  } else {
    // A wrong byte may itself begin a new key.
    key_matched_ = value == kKey[0] ? 1 : 0;
  }
  if (key_matched_ == kKey.size()) {
    config_mode_ = true;
    key_matched_ = 0;
  }
}

void SuperIo::WriteData(uint8_t value) {
  // The selection lives in device_ and does not enter the register file.
  if (index_ == kDeviceSelect) {
    device_ = value;
    return;
  }
  // Any other value at this index is stored like an ordinary register.
  if (index_ == kConfigExit && value == kExitValue) {
    config_mode_ = false;
    return;
  }
  registers_[device_][index_] = value;
  if (device_ == kWatchdogDevice) DriveWatchdog(index_, value);
}

void SuperIo::DriveWatchdog(uint8_t index, uint8_t value) {
  bool command = false;
  Watchdog before = watchdog_;
  if (index == kWatchdogMode) {
    if (value == kStop) {
      watchdog_.running = false;
      command = true;
    } else if (value == kStartMode0 || value == kStartMode1) {
      // A start loads the count from the register file, so the count must be written beforehand.
      // While the watchdog runs, a count write takes effect at once; while it is stopped, it
      // changes the register alone.
      watchdog_ = {.running = true,
                   .count = Register(kWatchdogDevice, kWatchdogCount),
                   .mode = static_cast<uint8_t>(value == kStartMode0 ? 0 : 1)};
      command = true;
    }
  } else if (index == kWatchdogCount && watchdog_.running) {
    watchdog_.count = value;
  }
  // A start or stop is reported even if the state stays the same, as when a running watchdog is
  // restarted with an equal count.
  if (observer_ && (command || watchdog_ != before)) observer_(watchdog_);
}

void SuperIo::SetRegister(uint8_t device, uint8_t index, uint8_t value) {
  registers_[device][index] = value;
}

uint8_t SuperIo::Register(uint8_t device, uint8_t index) const {
  // Looks up with find, since indexing the maps would add entries for registers never written.
  auto found_device = registers_.find(device);
  if (found_device == registers_.end()) return 0;
  auto found = found_device->second.find(index);
  return found == found_device->second.end() ? 0 : found->second;
}

}  // namespace board::devices
