// Turns the emulator's error codes into CpuFault, for the engine's own files.
#pragma once

#include <unicorn/unicorn.h>

#include <fmt/format.h>

#include <string_view>

#include "host/cpu/cpu_fault.h"

namespace board::cpu {

inline void Check(uc_err error, std::string_view what) {
  if (error != UC_ERR_OK) throw CpuFault(fmt::format("{}: {}", what, uc_strerror(error)));
}

// The message is made only on failure: host reads and writes of guest
// memory are many per boot.
inline void CheckAt(uc_err error, std::string_view what, uint64_t address) {
  if (error != UC_ERR_OK) Check(error, fmt::format("{} at {:#x}", what, address));
}

}  // namespace board::cpu
