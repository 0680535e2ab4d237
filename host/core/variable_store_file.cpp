/*
 * Reads a variable store from JSON text and writes one back. StoreFromJson first checks that an
 * object has exactly the expected fields, then passes each entry through one reader per field, and
 * any fault leaves as a StoreFileError before a store is returned. The field readers rely on
 * CheckKeys having run, since they look their keys up without testing for them.
 */
#include "host/core/variable_store_file.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>

#include "host/core/utf16_text.h"

namespace board::core {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void Fail(const std::string& path, std::string_view what) {
  throw StoreFileError(fmt::format("{}: {}", path, what));
}

// The reference points into the entry, so it must not outlive the parsed document.
const std::string& StringAt(const Json& entry, const std::string& path, const char* key) {
  const Json& value = entry.at(key);
  if (!value.is_string()) Fail(path + "/" + key, "expected a string");
  return value.get_ref<const std::string&>();
}

// UEFI names end at their first zero unit, so a name with one in it, or an
// empty one, would come back as another name.
std::u16string Name(const Json& entry, const std::string& path) {
  const std::string& text = StringAt(entry, path, "name");
  std::optional<std::u16string> name = Utf16FromUtf8(text);
  // Converting back and comparing makes sure that saving the name will reproduce the file's own
  // text.
  if (!name || name->empty() || name->find(u'\0') != std::u16string::npos ||
      Utf8FromUtf16(*name) != text) {
    Fail(path + "/name", "expected a non-empty name without NUL characters");
  }
  return *name;
}

Guid VendorGuid(const Json& entry, const std::string& path) {
  try {
    // StringAt's own failure is a StoreFileError, a runtime_error, so it passes the handler below
    // and keeps its message about the type.
    return Guid::Parse(StringAt(entry, path, "guid"));
  } catch (const std::invalid_argument&) {
    Fail(path + "/guid", "expected a GUID as XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX");
  }
}

// A stored variable has attributes: with none, the next write that copies
// them back would delete it.
uint32_t Attributes(const Json& entry, const std::string& path) {
  const Json& value = entry.at("attributes");
  // The type test comes first, as it turns away negative numbers, fractions and strings before get
  // converts the value. Even 1.0 is refused, being a floating-point number to the parser.
  if (!value.is_number_unsigned() || value.get<uint64_t>() == 0 ||
      value.get<uint64_t>() > 0xFFFFFFFF) {
    Fail(path + "/attributes", "expected a whole number from 1 to 4294967295");
  }
  return static_cast<uint32_t>(value.get<uint64_t>());
}

std::vector<uint8_t> Data(const Json& entry, const std::string& path) {
  try {
    return FromHex(StringAt(entry, path, "hex"));
  } catch (const std::invalid_argument& error) {
    Fail(path + "/hex", error.what());
  }
}

// Demands exactly the given keys: the first loop refuses unknown ones, the second finds those left
// out. An empty path stands for the document's root.
void CheckKeys(const Json& object, const std::string& path,
               const std::set<std::string_view>& keys) {
  if (!object.is_object()) Fail(path.empty() ? "/" : path, "expected an object");
  for (const auto& [key, value] : object.items()) {
    if (!keys.contains(key)) Fail(path + "/" + key, "not a field of the store");
  }
  for (std::string_view key : keys) {
    if (!object.contains(key)) Fail(path + "/" + std::string(key), "missing");
  }
}

}  // namespace

VariableStore StoreFromJson(std::string_view text) {
  Json json;
  try {
    json = Json::parse(text);
  } catch (const Json::parse_error& error) {
    throw StoreFileError(fmt::format("not JSON: byte {}", error.byte));
  } catch (const Json::out_of_range&) {
    // The parser's one other refusal: a number no JSON number type holds.
    throw StoreFileError("not JSON: a number too large");
  }
  // Must come before the lookup below, because operator[] on a non-const object would add a null
  // entry for a missing key.
  CheckKeys(json, "", {"variables"});
  const Json& list = json["variables"];
  if (!list.is_array()) Fail("/variables", "expected an array");
  VariableStore store;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string path = fmt::format("/variables/{}", i);
    CheckKeys(list[i], path, {"name", "guid", "attributes", "hex"});
    std::u16string name = Name(list[i], path);
    Guid guid = VendorGuid(list[i], path);
    // Set would silently replace the earlier entry, so a duplicate has to be caught before it.
    if (store.Find(name, guid) != nullptr) Fail(path, "the same variable as an earlier entry");
    store.Set(name, guid, Variable{Attributes(list[i], path), Data(list[i], path)});
  }
  return store;
}

std::string StoreToJson(const VariableStore& store) {
  // Starts as an explicit array so that an empty store is written as [] and not null, which
  // StoreFromJson would refuse.
  Json list = Json::array();
  for (const auto& [key, variable] : store.all()) {
    std::optional<std::string> name = Utf8FromUtf16(key.first);
    if (!name) {
      throw StoreFileError(
          fmt::format("variable name '{}' is not well-formed UTF-16", ToUtf8(key.first)));
    }
    // A list of pairs that each begin with a string becomes a JSON object, and ordered_json keeps
    // the fields in this order. Entries follow the map's key order, so equal stores give equal
    // text.
    list.push_back({{"name", *name},
                    {"guid", key.second.ToString()},
                    {"attributes", variable.attributes},
                    {"hex", ToHex(variable.data)}});
  }
  return Json{{"variables", list}}.dump(2) + '\n';
}

}  // namespace board::core
