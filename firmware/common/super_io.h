// The Super I/O chip's configuration protocol over its index/data port pair,
// and the two watchdog sequences built on it. Both builds issue the same
// port accesses in the same order.
#pragma once

#include "uefi/base_types.h"

extern "C" {

// Configuration windows: enter, select a logical device, access registers,
// exit. Nothing is assumed to survive from one window to the next.
VOID SioEnterConfig();
VOID SioSelectDevice(UINT8 Ldn);
UINT8 SioReadReg(UINT8 Index);
VOID SioWriteReg(UINT8 Index, UINT8 Value);
// One index write, one read, one write of (read & Keep) | Set.
VOID SioUpdateReg(UINT8 Index, UINT8 Keep, UINT8 Set);
VOID SioExitConfig();

// Stops the watchdog in a window of its own; always EFI_SUCCESS.
EFI_STATUS WatchdogDisarm();
// Starts the watchdog with Count in a window of its own, without stopping it
// first; mode 0 or 1 chooses bit 7 of the mode register, any other mode
// leaves that register alone. Always EFI_SUCCESS.
EFI_STATUS WatchdogArm(UINT8 Count, UINT8 Mode);
}
