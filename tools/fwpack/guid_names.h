// Names for the GUIDs fwpack shows: our modules' file names and the
// interfaces their dependency expressions name (both from the manifest the
// build packs them with), and the storage formats' own.
#pragma once

#include <optional>
#include <string>

#include "tools/fwpack/guid.h"

namespace fwpack {

// The manifest's text, built in (embedded_manifest.cpp).
extern const char* const kEmbeddedManifest;

// The module whose file bears this name, when it is one of ours.
std::optional<std::string> OurModuleNamed(const Guid& name);

// An interface or format GUID's name, when fwpack knows it.
std::optional<std::string> InterfaceName(const Guid& guid);

}  // namespace fwpack
