// The runtime variable services over the board's non-volatile store.
#include "host/core/dxe_core.h"
#include "host/core/guest_data.h"
#include "host/core/utf16_text.h"
#include "host/core/variable_read.h"

namespace board::core {

// GetVariable(VariableName, VendorGuid, Attributes, DataSize, Data)
uint64_t DxeCore::GetVariable(cpu::ServiceCall& call) {
  return Result(GetVariableCall(call, 0, variables_, profile_, checks_));
}

// SetVariable(VariableName, VendorGuid, Attributes, DataSize, Data)
uint64_t DxeCore::SetVariable(cpu::ServiceCall& call) {
  uint64_t name = call.Arg(0), guid = call.Arg(1), size = call.Arg(3), data = call.Arg(4);
  auto attributes = static_cast<uint32_t>(call.Arg(2));
  if (!checks_.Name(call, 0, "VariableName") || !checks_.Input(call, 1, 16, "VendorGuid") ||
      (size != 0 && !checks_.Input(call, 4, size, "Data"))) {
    return Result(StatusCode::kInvalidParameter);
  }
  std::u16string variable_name = ReadName(name);
  Guid vendor = ReadGuid(guid);
  bool deletes = size == 0 || attributes == 0;
  Variable written{attributes, deletes ? std::vector<uint8_t>() : engine_.Read(data, size)};
  const Variable* stored = variables_.Find(variable_name, vendor);
  trace::Event event{.kind = trace::Kind::kVarWrite, .name = ToUtf8(variable_name)};
  event.value = size;
  // A write of what the store already holds costs flash wear on a real board
  // for nothing: the trace says so.
  if (!deletes) {
    bool same =
        stored != nullptr && stored->attributes == attributes && stored->data == written.data;
    event.decoded.push_back({"data",
                             stored == nullptr ? "new"
                             : same            ? "unchanged"
                                               : "changed",
                             {}});
  }
  recorder_.Record(std::move(event));
  if (deletes) {
    if (stored == nullptr) return Result(StatusCode::kNotFound);
    variables_.Erase(variable_name, vendor);
    return 0;
  }
  variables_.Set(variable_name, vendor, std::move(written));
  return 0;
}

}  // namespace board::core
