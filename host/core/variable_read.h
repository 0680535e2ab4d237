// GetVariable as the runtime services, their SMM copy and the two PEI
// variable PPIs serve it: the size in and out, the attributes and data on
// success, EFI_BUFFER_TOO_SMALL with the size needed, and nothing else a
// module could lean on. What a failed read leaves in the outputs it does not
// promise is the host profile's choice.
#pragma once

#include "host/core/argument_checks.h"
#include "host/core/host_profile.h"
#include "host/core/status.h"
#include "host/core/variable_store.h"
#include "host/cpu/service_stubs.h"

namespace board::core {

// GetVariable(VariableName, VendorGuid, Attributes, DataSize, Data), the
// arguments from index `first` of the call on (a PPI's first is its own).
StatusCode GetVariableCall(cpu::ServiceCall& call, int first, const VariableStore& variables,
                           const HostProfile& profile, ArgumentChecks& checks);

}  // namespace board::core
