// A scratch folder for fwpack's command-line tests: the small compressed
// flash and one of our PEIMs in it, fwpack run there, and every entry of
// the folder for telling that a run changed nothing.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "boardsim_runner.h"
#include "tests/cli/flash_fixtures.h"

namespace fwpack::testing {

class FwpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = boardsim::testing::ScratchDir("fwpack");
    Write("flash.fd", CompressedFlash());
    std::filesystem::copy_file(std::filesystem::path(FFS_DIR) / "WatchdogPei.ffs",
                               dir_ / "peim.ffs");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  boardsim::testing::Outcome Fwpack(const std::string& arguments) const {
    return boardsim::testing::RunProgram(FWPACK, arguments,
                                         dir_.parent_path() / (dir_.filename().string() + ".err"));
  }
  // Every entry of the folder with its contents (a size for large files),
  // to tell that a run changed nothing and left nothing.
  std::map<std::string, std::string> Entries() const {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      std::string& seen = entries[entry.path().lexically_relative(dir_).string()];
      if (!entry.is_regular_file() || entry.is_symlink()) continue;
      seen = entry.file_size() > (1 << 20) ? std::to_string(entry.file_size())
                                           : boardsim::testing::Slurp(entry.path());
    }
    return entries;
  }

  std::filesystem::path dir_;
};

}  // namespace fwpack::testing
