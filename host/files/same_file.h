// Whether two paths name one file, by device and inode: a link, a second
// name or another spelling of the path is still the same file.
#pragma once

#include <filesystem>

namespace board::files {

// False when either path names nothing yet.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace board::files
