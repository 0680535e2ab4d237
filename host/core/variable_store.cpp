#include "host/core/variable_store.h"

#include <fmt/format.h>

#include <cctype>
#include <stdexcept>

namespace board::core {

const Variable* VariableStore::Find(const std::u16string& name, const Guid& guid) const {
  auto found = variables_.find({name, guid});
  return found == variables_.end() ? nullptr : &found->second;
}

void VariableStore::Set(const std::u16string& name, const Guid& guid, Variable variable) {
  variables_[{name, guid}] = std::move(variable);
}

void VariableStore::Erase(const std::u16string& name, const Guid& guid) {
  variables_.erase({name, guid});
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) hex += fmt::format("{:02x}", byte);
  return hex;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) throw std::invalid_argument("hex text has an odd number of digits");
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    size_t used = 0;
    std::string pair = hex.substr(i, 2);
    if (!isxdigit(static_cast<unsigned char>(pair[0])) ||
        !isxdigit(static_cast<unsigned char>(pair[1]))) {
      throw std::invalid_argument(fmt::format("'{}' is not a hex byte", pair));
    }
    bytes.push_back(static_cast<uint8_t>(std::stoul(pair, &used, 16)));
  }
  return bytes;
}

}  // namespace board::core
