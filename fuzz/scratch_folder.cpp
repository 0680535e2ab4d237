/*
 * Makes one temporary folder for the process and writes files into it. The folder is made on the
 * first call of ScratchFolder, and its static owner deletes it at normal exit.
 */
#include "fuzz/scratch_folder.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace boardsim::fuzz {
namespace {

class Folder {
 public:
  Folder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "boardsim-fuzz-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // buffer.
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a scratch folder");
    path_ = pattern;
  }
  ~Folder() {
    // With an error code, a failed removal is not thrown out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

const std::filesystem::path& ScratchFolder() {
  static const Folder folder;
  return folder.path();
}

std::filesystem::path WriteScratchFile(const char* name, std::span<const uint8_t> bytes) {
  std::filesystem::path path = ScratchFolder() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
  return path;
}

}  // namespace boardsim::fuzz
