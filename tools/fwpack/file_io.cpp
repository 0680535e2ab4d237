/*
 * Reads and writes whole files as byte buffers and reports failures as FileError.
 */
#include "tools/fwpack/file_io.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace fwpack {

namespace fs = std::filesystem;

Bytes ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileError("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteWholeFile(const fs::path& path, std::span<const uint8_t> bytes) {
  const fs::path partial = path.string() + ".partial";
  {
    // This scope closes the stream before the rename, since some platforms refuse to rename an
    // open file.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw FileError("cannot write " + partial.string());
  }
  std::error_code error;
  // The error_code form returns a failure instead of throwing; the partial file then stays on
  // disk.
  fs::rename(partial, path, error);
  if (error) throw FileError("cannot write " + path.string() + ": " + error.message());
}

}  // namespace fwpack
