// The hook PPI's interface and the caller's records, laid out as the 32-bit
// caller builds them. Only the fields the hooks touch are named.
#pragma once

#include "common/uefi/base_types.h"
#include "common/uefi/pei_services.h"

struct OEM_MEMORY_TARGET {
  UINT8 Reserved0[48];
  UINT16 ClockMhz;  // +48
  UINT8 Reserved1[2];
  UINT8 Timing[9];  // +52 .. +60
};

struct OEM_CLOCK_CONTEXT {
  const EFI_PEI_SERVICES*** PeiServicesCell;  // +0
  UINT8 Reserved[8];
  OEM_MEMORY_TARGET* Target;  // +12
};

struct OEM_SWITCH_TARGET {
  UINT8 Reserved[41];
  UINT8 Switch;  // +41
};

struct OEM_SWITCH_CONTEXT {
  const EFI_PEI_SERVICES*** PeiServicesCell;  // +0
  UINT8 Reserved[16];
  OEM_SWITCH_TARGET* Target;  // +20
};

// ApplyClockChoice and ApplyTimingChoice take the address of a cell holding
// the clock context's address; ApplyFlagChoice takes the switch context.
using OEM_HOOK_FUNCTION = EFI_STATUS (*)(VOID* Argument);

struct OEM_HOOK_PPI {
  OEM_HOOK_FUNCTION ApplyClockChoice;
  OEM_HOOK_FUNCTION ApplyTimingChoice;
  OEM_HOOK_FUNCTION ApplyFlagChoice;
};

static_assert(sizeof(VOID*) == 4, "the caller's records are laid out for 32-bit code");
static_assert(offsetof(OEM_MEMORY_TARGET, ClockMhz) == 48);
static_assert(offsetof(OEM_MEMORY_TARGET, Timing) == 52);
static_assert(offsetof(OEM_CLOCK_CONTEXT, PeiServicesCell) == 0);
static_assert(offsetof(OEM_CLOCK_CONTEXT, Target) == 12);
static_assert(offsetof(OEM_SWITCH_CONTEXT, PeiServicesCell) == 0);
static_assert(offsetof(OEM_SWITCH_CONTEXT, Target) == 20);
static_assert(offsetof(OEM_SWITCH_TARGET, Switch) == 41);
static_assert(sizeof(OEM_HOOK_PPI) == 12);
