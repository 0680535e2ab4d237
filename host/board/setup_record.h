// The "Setup" record as the board and its users see it: the named fields the
// modules read, and the built-in default record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace board {

constexpr size_t kSetupSize = 361;
constexpr uint32_t kSetupAttributes = 0x7;  // non-volatile, boot-service and runtime access

struct SetupField {
  std::string name;  // array fields carry their index: "BoardOptionBlock[3]"
  size_t offset;
  std::string_view readers;
};

const std::vector<SetupField>& SetupFields();
std::optional<size_t> SetupFieldOffset(std::string_view name);

// A 361-byte record with sensible choices that agree with the default board.
std::vector<uint8_t> DefaultSetup();

// Reads "NAME=VALUE" or "OFFSET=VALUE" (decimal or 0x-hex, one byte) as the
// offset and the byte. Throws std::invalid_argument naming the problem.
std::pair<size_t, uint8_t> ParseSetupAssignment(std::string_view assignment);
// Applies one to a record, which must reach the offset.
void ApplySetupAssignment(std::vector<uint8_t>& record, std::string_view assignment);

// Parses a decimal or 0x-hex number no larger than max.
uint64_t ParseNumber(std::string_view text, uint64_t max);

}  // namespace board
