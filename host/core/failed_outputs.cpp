#include "host/core/failed_outputs.h"

namespace board::core {

void LeaveFailedLookup(cpu::Processor& processor, const HostProfile& profile,
                       uint64_t interface_out) {
  switch (profile.failed_outputs) {
    case HostProfile::FailedOutputs::kPoisoned:
      processor.WritePointer(interface_out, 0x0101010101010101ull * kPoison);
      break;
    case HostProfile::FailedOutputs::kFilled:
      processor.WritePointer(interface_out, 0);
      break;
    case HostProfile::FailedOutputs::kUntouched:
      break;
  }
}

}  // namespace board::core
