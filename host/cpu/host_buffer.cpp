#include "host/cpu/host_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

namespace board::cpu {

HostBuffer::HostBuffer(uint64_t size) : size_(size) {
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<uint8_t*>(memory);
  // A huge page would make one touched byte cost 2 MiB of zeroing, at the
  // first touch and at every wipe.
  madvise(memory, size, MADV_NOHUGEPAGE);
}

HostBuffer::~HostBuffer() {
  if (data_ != nullptr) munmap(data_, size_);
}

// The kernel knows which pages were ever touched (mincore): only those can
// hold anything but zeros.
void HostBuffer::Wipe() {
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t pages = (size_ + page - 1) / page;
  std::vector<unsigned char> resident(pages);
  if (mincore(data_, size_, resident.data()) != 0) {
    std::memset(data_, 0, size_);
    return;
  }
  for (uint64_t first = 0; first < pages;) {
    if ((resident[first] & 1) == 0) {
      ++first;
      continue;
    }
    uint64_t last = first;
    while (last + 1 < pages && (resident[last + 1] & 1) != 0) ++last;
    std::memset(data_ + first * page, 0, (last - first + 1) * page);
    first = last + 1;
  }
}

}  // namespace board::cpu
