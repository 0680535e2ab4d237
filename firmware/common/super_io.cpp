#include "common/super_io.h"

#include "common/port_io.h"

namespace {

constexpr UINT16 kSioIndexPort = 0x2E;
constexpr UINT16 kSioDataPort = kSioIndexPort + 1;

constexpr UINT8 kSioDeviceSelect = 0x07;  // logical-device select register
constexpr UINT8 kSioConfigExit = 0x02;    // write 0x02 to leave configuration mode
constexpr UINT8 kSioExitValue = 0x02;

constexpr UINT8 kWatchdogDevice = 7;
constexpr UINT8 kWatchdogControl = 0x71;    // bit 4 cleared and bit 0 set on a start
constexpr UINT8 kWatchdogMode = 0x72;       // stop, mode-0 start or mode-1 start
constexpr UINT8 kWatchdogCount = 0x73;      // time-out count, in the chip's unit
constexpr UINT8 kWatchdogCountHigh = 0x74;  // upper count byte, zeroed after each count write

constexpr UINT8 kWatchdogStop = 0x20;        // bit 5
constexpr UINT8 kWatchdogStartMode0 = 0xC0;  // bits 7 and 6
constexpr UINT8 kWatchdogStartMode1 = 0x40;  // bit 6

VOID WriteCount(UINT8 Count) {
  SioWriteReg(kWatchdogCount, Count);
  SioWriteReg(kWatchdogCountHigh, 0x00);
}

}  // namespace

extern "C" {

VOID SioEnterConfig() {
  PortOut8(kSioIndexPort, 0x87);
  PortOut8(kSioIndexPort, 0x01);
  PortOut8(kSioIndexPort, 0x55);
  PortOut8(kSioIndexPort, 0x55);
}

VOID SioSelectDevice(UINT8 Ldn) {
  PortOut8(kSioIndexPort, kSioDeviceSelect);
  PortOut8(kSioDataPort, Ldn);
}

UINT8 SioReadReg(UINT8 Index) {
  PortOut8(kSioIndexPort, Index);
  return PortIn8(kSioDataPort);
}

VOID SioWriteReg(UINT8 Index, UINT8 Value) {
  PortOut8(kSioIndexPort, Index);
  PortOut8(kSioDataPort, Value);
}

VOID SioUpdateReg(UINT8 Index, UINT8 Keep, UINT8 Set) {
  PortOut8(kSioIndexPort, Index);
  UINT8 Value = PortIn8(kSioDataPort);
  PortOut8(kSioDataPort, static_cast<UINT8>((Value & Keep) | Set));
}

VOID SioExitConfig() {
  PortOut8(kSioIndexPort, kSioConfigExit);
  PortOut8(kSioDataPort, kSioExitValue);
}

EFI_STATUS WatchdogDisarm() {
  SioEnterConfig();
  SioSelectDevice(kWatchdogDevice);
  SioWriteReg(kWatchdogMode, kWatchdogStop);
  SioExitConfig();
  return EFI_SUCCESS;
}

EFI_STATUS WatchdogArm(UINT8 Count, UINT8 Mode) {
  SioEnterConfig();
  SioSelectDevice(kWatchdogDevice);
  SioUpdateReg(kWatchdogControl, 0xEF, 0x01);
  WriteCount(Count);
  if (Mode == 0) SioWriteReg(kWatchdogMode, kWatchdogStartMode0);
  if (Mode == 1) SioWriteReg(kWatchdogMode, kWatchdogStartMode1);
  // The count goes in a second time after the mode register, for every mode.
  WriteCount(Count);
  SioExitConfig();
  return EFI_SUCCESS;
}
}
