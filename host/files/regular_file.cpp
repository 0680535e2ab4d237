/*
 * Opens the path first and then judges it by its descriptor, so the kind and size checked belong
 * to the very file that is read. ReadRegularFile refuses anything that CheckKind or max_size rules
 * out, then reads until end of file rather than trusting the reported size. ReadRegularText copies
 * those bytes into a string unchanged.
 */
#include "host/files/regular_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace board::files {
namespace {

// Closes the descriptor however the read ends.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The largest unit that divides the size exactly, so no limit is rounded: 2097152 gives "2 MiB",
// 1536 gives "1536 bytes".
std::string SizeText(uint64_t bytes) {
  if (bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes % (1u << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

void CheckKind(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) throw FileError("it is a directory");
  if (!S_ISREG(status.st_mode)) throw FileError("it is not a regular file");
}

}  // namespace

std::vector<uint8_t> ReadRegularFile(const std::filesystem::path& path, uint64_t max_size) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) throw FileError(std::strerror(errno));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throw FileError(std::strerror(errno));
  CheckKind(status);
  auto too_large = [max_size] { return FileError("it is larger than " + SizeText(max_size)); };
  if (static_cast<uint64_t>(status.st_size) > max_size) throw too_large();
  std::vector<uint8_t> bytes;
  // One byte more than allowed tells a file that grew since fstat.
  bytes.resize(static_cast<size_t>(status.st_size) + 1);
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError(std::strerror(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got > max_size) throw too_large();
    // A full buffer grows so that only a read of 0 ends the loop. With max_size 100 and a buffer
    // of 88, the next size is 101: enough for byte 101 to arrive and be refused above.
    if (got == bytes.size()) bytes.resize(std::min<uint64_t>(bytes.size() * 2, max_size + 1));
  }
  // Drops the spare byte, and more if the file shrank after fstat.
  bytes.resize(got);
  return bytes;
}

std::string ReadRegularText(const std::filesystem::path& path, uint64_t max_size) {
  std::vector<uint8_t> bytes = ReadRegularFile(path, max_size);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace board::files
