// Reading the firmware's records out of emulated memory, and the variable
// read that the DXE runtime services and the PEI variable PPIs share.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/core/guid.h"
#include "host/core/status.h"
#include "host/core/variable_store.h"
#include "host/cpu/engine.h"

namespace board::core {

Guid ReadGuid(const cpu::Engine& engine, uint64_t address);
// A null-terminated UTF-16 name.
std::u16string ReadName(const cpu::Engine& engine, uint64_t address);

// GetVariable's contract: the size in and out, the attributes when asked,
// EFI_BUFFER_TOO_SMALL with the size needed.
StatusCode ReadVariable(cpu::Engine& engine, const VariableStore& variables, uint64_t name,
                        uint64_t guid, uint64_t attributes_out, uint64_t size_io, uint64_t data);

// The revision that the board's firmware tables report (2.70).
constexpr uint32_t kTableRevision = (2u << 16) | 70u;

// A service table in emulated memory: header, then one stub per member in
// order. Members without a model answer `unsupported`.
using ServiceModels = std::map<std::string_view, cpu::ServiceFunction>;
uint64_t ServiceTableSize(const cpu::Engine& engine, size_t members);
// The stubs go to the given stub page, or to the engine's first one.
void BuildServiceTable(cpu::Engine& engine, uint64_t table, uint64_t signature,
                       std::span<const std::string_view> members, const ServiceModels& models,
                       uint64_t unsupported, std::optional<uint64_t> stub_page = std::nullopt);

}  // namespace board::core
