// What a failed lookup (LocatePpi, LocateProtocol, HandleProtocol) leaves in
// its interface output, which no UEFI or PI interface promises: the host
// profile's choice.
#pragma once

#include <cstdint>

#include "host/core/host_profile.h"
#include "host/cpu/processor.h"

namespace board::core {

void LeaveFailedLookup(cpu::Processor& processor, const HostProfile& profile,
                       uint64_t interface_out);

}  // namespace board::core
