/*
 * Translates EFI status values to names and back through two tables indexed by code, one for
 * values with an error bit and one for values without. StatusText asks Named and falls back to hex
 * when there is no name. StatusNamed searches the same tables and answers errors in the 64-bit
 * form, so a 32-bit error turned into a name comes back with bit 63 set instead of bit 31.
 */
#include "host/core/status_names.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace board::core {
namespace {

constexpr uint64_t kErrorBit64 = uint64_t{1} << 63;
constexpr uint64_t kErrorBit32 = uint64_t{1} << 31;

// Indexed by code; an empty name is a code with no name.
constexpr std::array<std::string_view, 36> kErrors = {
    "",
    "EFI_LOAD_ERROR",
    "EFI_INVALID_PARAMETER",
    "EFI_UNSUPPORTED",
    "EFI_BAD_BUFFER_SIZE",
    "EFI_BUFFER_TOO_SMALL",
    "EFI_NOT_READY",
    "EFI_DEVICE_ERROR",
    "EFI_WRITE_PROTECTED",
    "EFI_OUT_OF_RESOURCES",
    "EFI_VOLUME_CORRUPTED",
    "EFI_VOLUME_FULL",
    "EFI_NO_MEDIA",
    "EFI_MEDIA_CHANGED",
    "EFI_NOT_FOUND",
    "EFI_ACCESS_DENIED",
    "EFI_NO_RESPONSE",
    "EFI_NO_MAPPING",
    "EFI_TIMEOUT",
    "EFI_NOT_STARTED",
    "EFI_ALREADY_STARTED",
    "EFI_ABORTED",
    "EFI_ICMP_ERROR",
    "EFI_TFTP_ERROR",
    "EFI_PROTOCOL_ERROR",
    "EFI_INCOMPATIBLE_VERSION",
    "EFI_SECURITY_VIOLATION",
    "EFI_CRC_ERROR",
    "EFI_END_OF_MEDIA",
    "",
    "",
    "EFI_END_OF_FILE",
    "EFI_INVALID_LANGUAGE",
    "EFI_COMPROMISED_DATA",
    "EFI_IP_ADDRESS_CONFLICT",
    "EFI_HTTP_ERROR",
};

constexpr std::array<std::string_view, 8> kWarnings = {
    "EFI_SUCCESS",
    "EFI_WARN_UNKNOWN_GLYPH",
    "EFI_WARN_DELETE_FAILURE",
    "EFI_WARN_WRITE_FAILURE",
    "EFI_WARN_BUFFER_TOO_SMALL",
    "EFI_WARN_STALE_DATA",
    "EFI_WARN_FILE_SYSTEM",
    "EFI_WARN_RESET_REQUIRED",
};

std::string_view Named(uint64_t status) {
  if (status < kWarnings.size()) return kWarnings[status];
  // Bit 63 is tried first, and bit 31 only when that changed nothing and the value fits 32 bits:
  // 0x8000000E and 0x800000000000000E both give code 14.
  uint64_t code = status & ~kErrorBit64;
  if (code == status && status <= 0xFFFFFFFF) code = status & ~kErrorBit32;
  // An unchanged value had no error bit, so a plain 14 goes unnamed instead of passing for
  // EFI_NOT_FOUND.
  return code != status && code < kErrors.size() ? kErrors[code] : "";
}

}  // namespace

std::string StatusText(uint64_t status) {
  std::string_view name = Named(status);
  return name.empty() ? fmt::format("{:#x}", status) : std::string(name);
}

}  // namespace board::core

namespace board::core {

std::optional<uint64_t> StatusNamed(std::string_view name) {
  // The error table has empty entries, so an empty name would otherwise match its entry 0 and
  // return the bare error bit.
  if (name.empty()) return std::nullopt;
  for (size_t code = 0; code < kWarnings.size(); ++code) {
    if (kWarnings[code] == name) return code;
  }
  for (size_t code = 0; code < kErrors.size(); ++code) {
    if (kErrors[code] == name) return kErrorBit64 | code;
  }
  return std::nullopt;
}

}  // namespace board::core
