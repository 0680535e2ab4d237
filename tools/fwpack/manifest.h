// The list of firmware files to build: for each module its fixed file name
// and the interfaces its dependency expression waits for, named once in
// the manifest's "interfaces" table.
#pragma once

#include <filesystem>
#include <vector>

#include "tools/fwpack/module_file.h"

namespace fwpack {

// Throws FormatError naming the JSON path of what is wrong, and FileError
// for a path that is not a regular file fwpack can read.
std::vector<ModuleFileEntry> ReadManifest(const std::filesystem::path& path);

}  // namespace fwpack
