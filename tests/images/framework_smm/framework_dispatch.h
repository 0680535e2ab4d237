// The Framework sleep-state and power-button dispatch protocols of the SMM
// side: Register records a handler and its context in SMRAM; an event runs
// every record that matches it.
#pragma once

#include "common/uefi/smm.h"
#include "framework_smm_messages.h"

extern EFI_SMM_SX_DISPATCH_PROTOCOL gFrameworkSxDispatch;
extern EFI_SMM_POWER_BUTTON_DISPATCH_PROTOCOL gFrameworkPowerButtonDispatch;

// Calls the handlers recorded for Event, in the order they were registered;
// returns how many ran.
UINT32 RunRecordedHandlers(FrameworkSmmEvent Event);
