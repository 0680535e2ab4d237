// Whole files in and out, with errors that name the file.
#pragma once

#include <filesystem>
#include <memory>
#include <span>

#include "host/files/replacement_file.h"
#include "tools/fwpack/byte_buffer.h"

namespace fwpack {

// A path fwpack cannot read or write.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest input fwpack reads: flash images are a few MiB, an image or a
// firmware file less.
inline constexpr uint64_t kLargestInput = 64u << 20;

// The bytes of a regular file of at most kLargestInput bytes; a folder, a
// device or a FIFO is refused without blocking.
Bytes ReadWholeFile(const std::filesystem::path& path);

// A file a command writes, checked before the work that makes its contents:
// it must not be a folder nor one of the command's inputs (by device and
// inode, whatever the names). The contents go to a temporary file beside it,
// which takes its place on Commit and is removed on any failure, so that a
// run never leaves half a file where a build expects a whole one.
class OutputFile {
 public:
  OutputFile(const std::filesystem::path& path, std::span<const std::filesystem::path> inputs);
  void Commit(std::span<const uint8_t> bytes);

 private:
  std::filesystem::path path_;
  std::unique_ptr<board::files::ReplacementFile> file_;
};

}  // namespace fwpack
