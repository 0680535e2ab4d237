#include "host/core/variable_read.h"

#include <vector>

#include "host/core/guest_data.h"

namespace board::core {
namespace {

using Outputs = HostProfile::FailedOutputs;

struct Arguments {
  uint64_t name, guid, attributes, size, data;
};

bool Sound(cpu::ServiceCall& call, int first, ArgumentChecks& checks) {
  int width = call.processor().pointer_size();
  return checks.Name(call, first, "VariableName") &&
         checks.Input(call, first + 1, 16, "VendorGuid") &&
         checks.Output(call, first + 2, 4, "Attributes", true) &&
         checks.Output(call, first + 3, width, "DataSize");
}

void PoisonData(cpu::Processor& processor, const Arguments& args, uint64_t offered) {
  if (args.data != 0 && offered != 0) {
    processor.Write(args.data, std::vector<uint8_t>(offered, kPoison));
  }
}

void PoisonAttributes(cpu::Processor& processor, const Arguments& args) {
  if (args.attributes != 0) processor.WriteU32(args.attributes, 0x01010101u * kPoison);
}

}  // namespace

StatusCode GetVariableCall(cpu::ServiceCall& call, int first, const VariableStore& variables,
                           const HostProfile& profile, ArgumentChecks& checks) {
  if (!Sound(call, first, checks)) return StatusCode::kInvalidParameter;
  cpu::Processor& processor = call.processor();
  Arguments args{call.Arg(first), call.Arg(first + 1), call.Arg(first + 2), call.Arg(first + 3),
                 call.Arg(first + 4)};
  uint64_t offered = processor.ReadPointer(args.size);
  if (args.data != 0 && offered != 0 && !checks.Output(call, first + 4, offered, "Data")) {
    return StatusCode::kInvalidParameter;
  }
  bool poison = profile.failed_outputs == Outputs::kPoisoned;
  const Variable* variable =
      variables.Find(ReadName(processor, args.name), ReadGuid(processor, args.guid));
  if (variable == nullptr) {
    if (poison) {
      PoisonAttributes(processor, args);
      PoisonData(processor, args, offered);
      processor.WritePointer(args.size, 0x0101010101010101ull * kPoison);
    }
    return StatusCode::kNotFound;
  }
  processor.WritePointer(args.size, variable->data.size());
  if (offered < variable->data.size()) {
    if (poison) {
      PoisonAttributes(processor, args);
      PoisonData(processor, args, offered);
    } else if (profile.failed_outputs == Outputs::kFilled && args.attributes != 0) {
      processor.WriteU32(args.attributes, variable->attributes);
    }
    return StatusCode::kBufferTooSmall;
  }
  if (args.data == 0) {
    checks.Report(call, "Data", 0, "null with a DataSize that holds the variable");
    return StatusCode::kInvalidParameter;
  }
  processor.Write(args.data, variable->data);
  if (args.attributes != 0) processor.WriteU32(args.attributes, variable->attributes);
  return StatusCode::kSuccess;
}

}  // namespace board::core
