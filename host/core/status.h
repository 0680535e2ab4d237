// EFI_STATUS values in the width of the calling image: the error bit is the
// top bit of the native word.
#pragma once

#include <cstdint>

#include "host/cpu/arch.h"

namespace board::core {

enum class StatusCode : uint64_t {
  kSuccess = 0,
  kLoadError = 1,
  kInvalidParameter = 2,
  kUnsupported = 3,
  kBufferTooSmall = 5,
  kNotReady = 6,
  kDeviceError = 7,
  kOutOfResources = 9,
  kNotFound = 14,
};

constexpr uint64_t ErrorBit(cpu::Arch arch) {
  return arch == cpu::Arch::kX64 ? uint64_t{1} << 63 : uint64_t{1} << 31;
}

constexpr uint64_t Status(cpu::Arch arch, StatusCode code) {
  return code == StatusCode::kSuccess ? 0 : ErrorBit(arch) | static_cast<uint64_t>(code);
}

constexpr bool IsError(cpu::Arch arch, uint64_t status) {
  return (status & ErrorBit(arch)) != 0;
}

}  // namespace board::core
