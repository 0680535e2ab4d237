// The board's Super I/O chip on its index/data port pair: the key that opens
// configuration mode, the logical-device select, a byte register file per
// logical device, and the watchdog of device 7 as its registers drive it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>

#include "host/devices/bus.h"

namespace board::devices {

class SuperIo : public PortDevice {
 public:
  static constexpr uint16_t kIndexPort = 0x2E;
  static constexpr uint16_t kDataPort = 0x2F;
  // The bytes written to the index port that open configuration mode, the
  // register that selects the logical device, and the write that closes it.
  static constexpr std::array<uint8_t, 4> kKey = {0x87, 0x01, 0x55, 0x55};
  static constexpr uint8_t kDeviceSelect = 0x07;
  static constexpr uint8_t kConfigExit = 0x02;
  static constexpr uint8_t kExitValue = 0x02;

  struct Watchdog {
    bool running = false;
    uint8_t count = 0;
    uint8_t mode = 0;
    bool operator==(const Watchdog&) const = default;
  };

  // Logical device -> register -> value; registers never written read as 0.
  using RegisterFile = std::map<uint8_t, std::map<uint8_t, uint8_t>>;

  uint32_t In(uint16_t port, int width) override;
  void Out(uint16_t port, int width, uint32_t value) override;
  // The selected register for the data port in configuration mode; the index
  // port holds no register, and outside configuration mode nothing listens.
  std::optional<uint32_t> Peek(uint16_t port, int width) const override;

  // Sets a register directly, as the board comes out of reset; the watchdog
  // does not react to it.
  void SetRegister(uint8_t device, uint8_t index, uint8_t value);
  uint8_t Register(uint8_t device, uint8_t index) const;

  // A chip that never answers the key stays out of configuration mode: its
  // data port reads 0xFF and writes go nowhere.
  void IgnoreKey() { key_ignored_ = true; }

  bool config_mode() const { return config_mode_; }
  const RegisterFile& registers() const { return registers_; }
  const Watchdog& watchdog() const { return watchdog_; }
  // Told of every stop or start command and of every change of the count.
  void SetWatchdogObserver(std::function<void(const Watchdog&)> observer) {
    observer_ = std::move(observer);
  }

 private:
  void AdvanceKey(uint8_t value);
  void WriteData(uint8_t value);
  void DriveWatchdog(uint8_t index, uint8_t value);

  bool config_mode_ = false;
  bool key_ignored_ = false;
  size_t key_matched_ = 0;
  uint8_t index_ = 0;
  uint8_t device_ = 0;
  RegisterFile registers_;
  Watchdog watchdog_;
  std::function<void(const Watchdog&)> observer_;
};

}  // namespace board::devices
