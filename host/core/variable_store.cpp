#include "host/core/variable_store.h"

#include <fmt/format.h>

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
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

// Variable names of this board are ASCII; anything else is kept as '?'.
std::string ToUtf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

std::u16string FromUtf8(const std::string& text) {
  return std::u16string(text.begin(), text.end());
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

VariableStore VariableStore::Load(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(fmt::format("cannot read variable store {}", path.string()));
  VariableStore store;
  nlohmann::json json = nlohmann::json::parse(in);
  for (const auto& entry : json.at("variables")) {
    store.Set(FromUtf8(entry.at("name").get<std::string>()),
              Guid::Parse(entry.at("guid").get<std::string>()),
              Variable{entry.at("attributes").get<uint32_t>(),
                       FromHex(entry.at("hex").get<std::string>())});
  }
  return store;
}

void VariableStore::Save(const std::filesystem::path& path) const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& [key, variable] : variables_) {
    list.push_back({{"name", ToUtf8(key.first)},
                    {"guid", key.second.ToString()},
                    {"attributes", variable.attributes},
                    {"hex", ToHex(variable.data)}});
  }
  std::ofstream out(path);
  if (!out) throw std::runtime_error(fmt::format("cannot write variable store {}", path.string()));
  out << nlohmann::ordered_json{{"variables", list}}.dump(2) << '\n';
}

}  // namespace board::core
