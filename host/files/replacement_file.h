// A file that a run rewrites at its end, written whole or not at all: the
// new contents go to a temporary file beside it, which takes its place only
// on Commit. Making one early proves that the file can be written before the
// work that produces its contents, and a run that stops half-way leaves the
// old file as it was.
#pragma once

#include <filesystem>
#include <string_view>

#include "host/files/file_error.h"

namespace board::files {

class ReplacementFile {
 public:
  // Creates the temporary file; throws FileError when the folder does not
  // take it.
  explicit ReplacementFile(const std::filesystem::path& path);
  // Removes the temporary file unless it was committed.
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Writes the contents and puts them in the file's place; throws FileError.
  void Commit(std::string_view contents);

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
};

}  // namespace board::files
