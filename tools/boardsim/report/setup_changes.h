// The bytes of the stored "Setup" that a boot changed, named by field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/board/board.h"

namespace boardsim {

struct SetupChange {
  size_t offset = 0;
  std::string field;  // empty where no field is known at that offset
  // None where the record before or after is too short to hold the byte.
  std::optional<uint8_t> before;
  std::optional<uint8_t> after;
};

// Byte by byte, when the boot both found and left a record.
std::vector<SetupChange> SetupChanges(const board::BootRecord& boot);

// "262 DisplayDevicePresent: 0x00 -> 0x01"
std::string SetupChangeText(const SetupChange& change);

}  // namespace boardsim
