/*
 * Creates a uniquely named file in the target's own folder, fills it on Commit and renames it over
 * the target. Sharing the folder keeps the rename within one file system. While fd_ is not
 * negative the object still owes a close and an unlink, which the destructor performs.
 */
#include "host/files/replacement_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace board::files {
namespace {

namespace fs = std::filesystem;

// A link is followed, so that the file it names is replaced, not the link.
fs::path Target(const fs::path& path) {
  std::error_code error;
  fs::path target = fs::canonical(path, error);
  // A path that does not exist yet cannot be resolved and is used as given.
  return error ? path : target;
}

int CreateBeside(const fs::path& target, fs::path& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = target.parent_path() /
                fmt::format(".{}.{}-{}", target.filename().string(), ::getpid(), attempt);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL refuses a name already taken, and only that failure tries the next number; errno is
    // left for the constructor.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

ReplacementFile::ReplacementFile(const fs::path& path) : target_(Target(path)) {
  fd_ = CreateBeside(target_, temporary_);
  if (fd_ < 0) throw FileError(std::strerror(errno));
  // The replacement keeps the permissions the file had.
  struct stat status {};
  if (::stat(target_.c_str(), &status) == 0) ::fchmod(fd_, status.st_mode & 07777);
}

ReplacementFile::~ReplacementFile() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temporary_.c_str());
}

void ReplacementFile::Commit(std::string_view contents) {
  if (fd_ < 0) throw FileError("already written");
  while (!contents.empty()) {
    ssize_t n = ::write(fd_, contents.data(), contents.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError(std::strerror(errno));
    contents.remove_prefix(static_cast<size_t>(n));
  }
  // Synced before the rename, so the new name does not reach the disk ahead of its contents. fd_
  // is cleared as close is called, so the destructor cannot close it twice.
  if (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0) {
    int error = errno;
    ::unlink(temporary_.c_str());
    throw FileError(std::strerror(error));
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    // Saved first, because unlink may overwrite errno.
    int error = errno;
    ::unlink(temporary_.c_str());
    throw FileError(std::strerror(error));
  }
}

}  // namespace board::files
