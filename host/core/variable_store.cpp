#include "host/core/variable_store.h"

#include <fmt/format.h>

#include <cctype>
#include <stdexcept>

namespace board::core {

// The pointer leads into the map itself: a Set on the same key changes what it shows, and an Erase
// of that key leaves it dangling.
const Variable* VariableStore::Find(const std::u16string& name, const Guid& guid) const {
  auto found = variables_.find({name, guid});
  return found == variables_.end() ? nullptr : &found->second;
}

// A variable holds at least one byte and has attributes: a write of no
// bytes or of no attributes deletes it, in the store as through SetVariable.
void VariableStore::Set(const std::u16string& name, const Guid& guid, Variable variable) {
  if (variable.data.empty() || variable.attributes == 0) {
    Erase(name, guid);
    return;
  }
  variables_[{name, guid}] = std::move(variable);
}

void VariableStore::Erase(const std::u16string& name, const Guid& guid) {
  variables_.erase({name, guid});
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) throw std::invalid_argument("hex text has an odd number of digits");
  // Holds for hex digits alone, so the loop checks both characters first. Setting bit 0x20 folds
  // case: 'F' becomes 'f', which gives 15.
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::vector<uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    if (!isxdigit(static_cast<unsigned char>(hex[i])) ||
        !isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
      throw std::invalid_argument(fmt::format("'{}' is not a hex byte", hex.substr(i, 2)));
    }
    bytes.push_back(static_cast<uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1])));
  }
  return bytes;
}

}  // namespace board::core
