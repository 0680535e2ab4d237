#include "tools/fwpack/manifest.h"

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "tools/fwpack/file_io.h"

namespace fwpack {
namespace {

using nlohmann::json;

Guid GuidAt(const json& value, const std::string& where) {
  if (!value.is_string()) throw FormatError(where + ": expected a GUID string");
  auto guid = Guid::Parse(value.get<std::string>());
  if (!guid) throw FormatError(where + ": not a GUID in registry form");
  return *guid;
}

std::string StringAt(const json& object, const char* key, const std::string& where) {
  // The key is tested first, because operator[] on a const object must not be given a key it
  // lacks.
  if (!object.contains(key) || !object[key].is_string()) {
    throw FormatError(fmt::format("{}/{}: expected a string", where, key));
  }
  return object[key].get<std::string>();
}

ModuleKind KindAt(const json& file, const std::string& where) {
  const std::string kind = StringAt(file, "type", where);
  if (kind == "peim") return ModuleKind::kPeim;
  if (kind == "driver") return ModuleKind::kDriver;
  if (kind == "smm") return ModuleKind::kSmm;
  throw FormatError(where + "/type: expected peim, driver or smm");
}

std::map<std::string, Guid> ReadInterfaces(const json& manifest) {
  std::map<std::string, Guid> interfaces;
  // The table is optional. Without it the map is empty, so a depex list that names anything fails
  // later.
  if (!manifest.contains("interfaces")) return interfaces;
  if (!manifest["interfaces"].is_object()) throw FormatError("/interfaces: expected an object");
  for (const auto& [name, value] : manifest["interfaces"].items()) {
    interfaces[name] = GuidAt(value, "/interfaces/" + name);
  }
  return interfaces;
}

ModuleFileEntry ReadFile(const json& file, const std::string& where,
                         const std::map<std::string, Guid>& interfaces) {
  if (!file.is_object()) throw FormatError(where + ": expected an object");
  ModuleFileEntry entry;
  entry.module = StringAt(file, "module", where);
  // The name becomes part of file names, so separators and dots are refused. That rules out "..",
  // and also a name given with its extension, such as "Foo.efi".
  if (entry.module.empty() || entry.module.find_first_of("/\\.") != std::string::npos) {
    throw FormatError(where + "/module: expected a plain module name");
  }
  // A missing name becomes a JSON null here, so GuidAt reports it under the same path as a value
  // of the wrong type.
  entry.name = GuidAt(file.value("name", json()), where + "/name");
  entry.kind = KindAt(file, where);
  // A missing list counts as an empty one, which AllOfDepex later writes as TRUE.
  const json depex = file.value("depex", json::array());
  if (!depex.is_array()) throw FormatError(where + "/depex: expected a list of interface names");
  for (size_t i = 0; i < depex.size(); ++i) {
    const std::string at = fmt::format("{}/depex/{}", where, i);
    if (!depex[i].is_string()) throw FormatError(at + ": expected an interface name");
    auto known = interfaces.find(depex[i].get<std::string>());
    if (known == interfaces.end()) throw FormatError(at + ": not in /interfaces");
    // Order and repeats are kept as the manifest gives them.
    entry.depex.push_back(known->second);
  }
  return entry;
}

}  // namespace

std::vector<ModuleFileEntry> ReadManifest(const std::filesystem::path& path) {
  const Bytes text = ReadWholeFile(path);
  const json manifest = json::parse(text.begin(), text.end(), nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) {
    throw FormatError(path.string() + ": not a JSON object");
  }
  const auto interfaces = ReadInterfaces(manifest);
  if (!manifest.contains("files") || !manifest["files"].is_array()) {
    throw FormatError("/files: expected a list");
  }
  std::vector<ModuleFileEntry> entries;
  std::set<std::string> names;
  for (size_t i = 0; i < manifest["files"].size(); ++i) {
    const std::string where = fmt::format("/files/{}", i);
    entries.push_back(ReadFile(manifest["files"][i], where, interfaces));
    // A volume whose files share a name hides all but one of them.
    if (!names.insert(entries.back().name.ToString()).second) {
      throw FormatError(where + "/name: used by an earlier file");
    }
  }
  return entries;
}

}  // namespace fwpack
