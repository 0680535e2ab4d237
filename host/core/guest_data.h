// Reading the firmware's records out of emulated memory, and the service
// tables that the core models build there.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/core/guid.h"
#include "host/core/status.h"
#include "host/cpu/processor.h"
#include "host/cpu/service_stubs.h"

namespace board::core {

Guid ReadGuid(const cpu::Processor& processor, uint64_t address);
// A null-terminated UTF-16 name.
std::u16string ReadName(const cpu::Processor& processor, uint64_t address);

// The revision that the board's firmware tables report (2.70).
constexpr uint32_t kTableRevision = (2u << 16) | 70u;

// A service table in emulated memory: header, then one stub per member in
// order. Members without a model answer `unsupported`.
using ServiceModels = std::map<std::string_view, cpu::ServiceFunction>;
uint64_t ServiceTableSize(const cpu::Processor& processor, size_t members);
// The table goes into the processor's memory; the stubs go to the given
// stub page, or to the first one.
void BuildServiceTable(cpu::Processor& processor, cpu::ServiceStubs& stubs, uint64_t table,
                       uint64_t signature, std::span<const std::string_view> members,
                       const ServiceModels& models, uint64_t unsupported,
                       std::optional<uint64_t> stub_page = std::nullopt);

}  // namespace board::core
