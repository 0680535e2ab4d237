#include "tools/fwpack/guid_names.h"

#include <map>
#include <nlohmann/json.hpp>

namespace fwpack {
namespace {

using Names = std::map<std::string, std::string>;  // by the GUID's registry form

// Interfaces a dependency expression may name besides those of the
// manifest: the ones our modules publish and watch, and a few of PI's.
const Names& PublishedNames() {
  static const Names names = {
      {"605EA650-C65C-42E1-BA80-91A52AB618C6", "EfiPeiEndOfPeiPhasePpi"},
      {"4CF5B200-68B8-4CA5-9EEC-B23E3F50029A", "EfiPciIoProtocol"},
      {"FD1FE103-40F1-459C-983E-110B695ED11A", "BoardTablePpi"},
      {"D71CF893-A8B5-49D3-A21B-31E2F5C4A747", "PlatformTableServicePpi"},
      {"39C00142-4BC5-41D7-8B62-A2F5592D8A91", "OemHookPpi"},
      {"F2A128FF-257B-456E-9DE8-63E7C7DCDFAC", "DxeSignalProtocol"},
      {"F894643D-C449-42D1-8EA8-85BDD8C65BDE", "EfiPeiMemoryDiscoveredPpi"},
      {"EE4E5898-3914-4259-9D6E-DC7BD79403CF", "LzmaCustomDecompress"},
      {"8C8CE578-8A3D-4F1C-9935-896185C32DD3", "EfiFirmwareFileSystem2"},
      {"5473C07A-3DCB-4DCA-BD6F-1E9689E7349A", "EfiFirmwareFileSystem3"},
  };
  return names;
}

// The registry form as Guid::ToString writes it, whatever the manifest's case.
std::string Normalised(const std::string& text) {
  auto guid = Guid::Parse(text);
  return guid ? guid->ToString() : text;
}

struct ManifestNames {
  Names modules;
  Names interfaces;
};

const ManifestNames& FromManifest() {
  static const ManifestNames names = [] {
    ManifestNames read;
    const auto manifest = nlohmann::json::parse(kEmbeddedManifest, nullptr, false);
    if (!manifest.is_object()) return read;
    const auto interfaces = manifest.find("interfaces");
    if (interfaces != manifest.end() && interfaces->is_object()) {
      for (auto it = interfaces->begin(); it != interfaces->end(); ++it) {
        if (it->is_string()) read.interfaces[Normalised(it->get<std::string>())] = it.key();
      }
    }
    const auto files = manifest.find("files");
    if (files == manifest.end() || !files->is_array()) return read;
    for (const auto& file : *files) {
      if (file.is_object() && file.contains("name") && file.contains("module")) {
        read.modules[Normalised(file["name"].get<std::string>())] =
            file["module"].get<std::string>();
      }
    }
    return read;
  }();
  return names;
}

std::optional<std::string> Find(const Names& names, const Guid& guid) {
  auto found = names.find(guid.ToString());
  if (found == names.end()) return std::nullopt;
  return found->second;
}

}  // namespace

std::optional<std::string> OurModuleNamed(const Guid& name) {
  return Find(FromManifest().modules, name);
}

std::optional<std::string> InterfaceName(const Guid& guid) {
  if (auto name = Find(FromManifest().interfaces, guid)) return name;
  return Find(PublishedNames(), guid);
}

}  // namespace fwpack
