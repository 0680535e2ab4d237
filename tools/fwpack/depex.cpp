#include "tools/fwpack/depex.h"

#include <fmt/format.h>

#include <algorithm>

#include "tools/fwpack/guid_names.h"
#include "tools/fwpack/pi_formats.h"

namespace fwpack {

namespace op = pi::depex;

Bytes AllOfDepex(std::span<const Guid> interfaces) {
  Bytes expression;
  if (interfaces.empty()) expression.push_back(op::kTrue);
  for (size_t i = 0; i < interfaces.size(); ++i) {
    expression.push_back(op::kPush);
    expression.insert(expression.end(), interfaces[i].bytes.begin(), interfaces[i].bytes.end());
    // Joins at once, so three GUIDs give PUSH a, PUSH b, AND, PUSH c, AND, END.
    if (i > 0) expression.push_back(op::kAnd);
  }
  expression.push_back(op::kEnd);
  return expression;
}

std::vector<Guid> ReadAllOfDepex(std::span<const uint8_t> expression) {
  std::vector<Guid> interfaces;
  for (size_t at = 0; at < expression.size(); ++at) {
    if (expression[at] != op::kPush || at + 16 >= expression.size()) continue;
    Guid guid;
    std::copy_n(expression.begin() + static_cast<std::ptrdiff_t>(at + 1), 16, guid.bytes.begin());
    interfaces.push_back(guid);
    at += 16;
  }
  // Only the expression this reading stands for is one.
  const Bytes rebuilt = AllOfDepex(interfaces);
  if (!std::equal(rebuilt.begin(), rebuilt.end(), expression.begin(), expression.end())) {
    throw FormatError("dependency expression is not an all-of expression");
  }
  return interfaces;
}

namespace {

// The opcodes of dependency expressions; BEFORE, AFTER and PUSH take a GUID.
constexpr const char* kOpcodeNames[] = {"BEFORE", "AFTER", "PUSH",  "AND", "OR",
                                        "NOT",    "TRUE",  "FALSE", "END", "SOR"};
constexpr uint8_t kLastOpcode = 0x09;

bool TakesGuid(uint8_t opcode) {
  return opcode <= op::kPush;
}

std::string GuidWithName(const Guid& guid) {
  auto name = InterfaceName(guid);
  return name ? fmt::format("{} ({})", *name, guid.ToString()) : guid.ToString();
}

}  // namespace

std::string DescribeDepex(std::span<const uint8_t> expression) {
  std::string text;
  bool ended = false;
  for (size_t at = 0; at < expression.size() && !ended; ++at) {
    const uint8_t opcode = expression[at];
    if (opcode > kLastOpcode) {
      throw FormatError(fmt::format("dependency expression has opcode {:#04x} at {}", opcode, at));
    }
    if (!text.empty()) text += ", ";
    text += kOpcodeNames[opcode];
    if (TakesGuid(opcode)) {
      if (expression.size() - at - 1 < 16) {
        throw FormatError(fmt::format("dependency expression ends inside the GUID at {}", at + 1));
      }
      Guid guid;
      std::copy_n(expression.begin() + static_cast<std::ptrdiff_t>(at + 1), 16, guid.bytes.begin());
      text += " " + GuidWithName(guid);
      at += 16;
    }
    ended = opcode == op::kEnd;
    if (ended && at + 1 != expression.size()) {
      throw FormatError("dependency expression has bytes after END");
    }
  }
  if (!ended) {
    throw FormatError("dependency expression does not end with END");
  }
  return text;
}

}  // namespace fwpack
