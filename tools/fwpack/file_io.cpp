#include "tools/fwpack/file_io.h"

#include <string_view>

#include "host/files/regular_file.h"
#include "host/files/same_file.h"

namespace fwpack {

namespace fs = std::filesystem;

Bytes ReadWholeFile(const fs::path& path) {
  try {
    return board::files::ReadRegularFile(path, kLargestInput);
  } catch (const board::files::FileError& error) {
    throw FileError("cannot read " + path.string() + ": " + error.what());
  }
}

OutputFile::OutputFile(const fs::path& path, std::span<const fs::path> inputs) : path_(path) {
  const std::string cannot = "cannot write " + path.string() + ": ";
  std::error_code error;
  if (fs::is_directory(path, error)) throw FileError(cannot + "it is a directory");
  for (const fs::path& input : inputs) {
    if (board::files::SameFile(path, input)) {
      throw FileError(cannot + "it is the input " + input.string());
    }
  }
  try {
    file_ = std::make_unique<board::files::ReplacementFile>(path);
  } catch (const board::files::FileError& failure) {
    throw FileError(cannot + failure.what());
  }
}

void OutputFile::Commit(std::span<const uint8_t> bytes) {
  try {
    file_->Commit(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const board::files::FileError& failure) {
    throw FileError("cannot write " + path_.string() + ": " + failure.what());
  }
}

}  // namespace fwpack
