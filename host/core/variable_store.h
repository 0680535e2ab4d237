// The non-volatile variable store: kept across boots, in memory or in a file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/core/guid.h"

namespace board::core {

struct Variable {
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
};

class VariableStore {
 public:
  using Key = std::pair<std::u16string, Guid>;

  const Variable* Find(const std::u16string& name, const Guid& guid) const;
  void Set(const std::u16string& name, const Guid& guid, Variable variable);
  void Erase(const std::u16string& name, const Guid& guid);
  const std::map<Key, Variable>& all() const { return variables_; }

 private:
  std::map<Key, Variable> variables_;
};

std::string ToHex(const std::vector<uint8_t>& bytes);
// Throws std::invalid_argument on anything but pairs of hex digits.
std::vector<uint8_t> FromHex(const std::string& hex);

}  // namespace board::core
