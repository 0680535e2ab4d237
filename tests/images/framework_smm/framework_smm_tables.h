// The Framework SMM system table that the loaded copy finds through the SMM
// base protocol, with its configuration table and the runtime services for
// use inside SMM, whose variable services are OVMF's SMM variable protocol.
#pragma once

#include "common/uefi/smm.h"
#include "pi_smm.h"

// Fills the tables (all in this image's SMRAM data) and returns the system
// table. Variables: the SMM variable protocol the runtime services forward to.
EFI_SMM_SYSTEM_TABLE* BuildFrameworkSmst(EFI_SMM_VARIABLE_PROTOCOL* Variables);
