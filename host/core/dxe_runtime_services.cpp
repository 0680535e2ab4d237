// The runtime variable services over the board's non-volatile store.
#include "host/core/dxe_core.h"

namespace board::core {

// GetVariable(VariableName, VendorGuid, Attributes, DataSize, Data)
uint64_t DxeCore::GetVariable(cpu::ServiceCall& call) {
  uint64_t name = call.Arg(0), guid = call.Arg(1), attributes_out = call.Arg(2);
  uint64_t size_io = call.Arg(3), data = call.Arg(4);
  if (name == 0 || guid == 0 || size_io == 0) return Result(StatusCode::kInvalidParameter);
  const Variable* variable = variables_.Find(ReadName(name), ReadGuid(guid));
  if (variable == nullptr) return Result(StatusCode::kNotFound);
  uint64_t offered = engine_.ReadPointer(size_io);
  engine_.WritePointer(size_io, variable->data.size());
  if (attributes_out != 0) engine_.WriteU32(attributes_out, variable->attributes);
  if (offered < variable->data.size()) return Result(StatusCode::kBufferTooSmall);
  if (data == 0) return Result(StatusCode::kInvalidParameter);
  engine_.Write(data, variable->data);
  return 0;
}

// SetVariable(VariableName, VendorGuid, Attributes, DataSize, Data)
uint64_t DxeCore::SetVariable(cpu::ServiceCall& call) {
  uint64_t name = call.Arg(0), guid = call.Arg(1), size = call.Arg(3), data = call.Arg(4);
  auto attributes = static_cast<uint32_t>(call.Arg(2));
  if (name == 0 || guid == 0 || (size != 0 && data == 0)) {
    return Result(StatusCode::kInvalidParameter);
  }
  std::u16string variable_name = ReadName(name);
  Guid vendor = ReadGuid(guid);
  trace::Event event{.kind = trace::Kind::kVarWrite, .name = ToUtf8(variable_name)};
  event.value = size;
  recorder_.Record(std::move(event));
  if (size == 0 || attributes == 0) {
    if (variables_.Find(variable_name, vendor) == nullptr) return Result(StatusCode::kNotFound);
    variables_.Erase(variable_name, vendor);
    return 0;
  }
  variables_.Set(variable_name, vendor, Variable{attributes, engine_.Read(data, size)});
  return 0;
}

}  // namespace board::core
