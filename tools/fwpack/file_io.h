// Whole files in and out, with errors that name the file.
#pragma once

#include <filesystem>

#include "tools/fwpack/byte_buffer.h"

namespace fwpack {

// A path fwpack cannot read or write.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Bytes ReadWholeFile(const std::filesystem::path& path);
// Writes through a temporary file beside the target and renames it, so that
// a failed run never leaves half a file where a build expects a whole one.
void WriteWholeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace fwpack
