/*
 * Writes a postfix dependency expression for a list of interfaces and reads one back. The reader
 * gathers the GUID of each push it finds, then runs the writer on the result and compares the
 * bytes, so the writer alone defines the accepted form.
 */
#include "tools/fwpack/depex.h"

#include <algorithm>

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

}  // namespace fwpack
