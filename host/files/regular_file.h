// Reading an input file whole, when it is an ordinary file of a size that
// fits its purpose. A directory, a device or a FIFO named by mistake would
// otherwise abort the reader, grow without bound or block for ever.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/files/file_error.h"

namespace board::files {

// The file's bytes. Throws FileError for anything but a regular file of at
// most max_size bytes; opening never blocks.
std::vector<uint8_t> ReadRegularFile(const std::filesystem::path& path, uint64_t max_size);
std::string ReadRegularText(const std::filesystem::path& path, uint64_t max_size);

}  // namespace board::files
