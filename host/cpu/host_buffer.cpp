#include "host/cpu/host_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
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

// The kernel knows which pages were ever touched (mincore). Every reset
// asks it of every range, thousands of pages of which few are touched: the
// answer is read eight pages at a time, into a buffer kept for the thread.
std::vector<uint64_t> HostBuffer::TouchedPages() const {
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t pages = (size_ + page - 1) / page;
  constexpr uint64_t kWord = sizeof(uint64_t);
  thread_local std::vector<unsigned char> resident;
  resident.assign((pages + kWord - 1) / kWord * kWord, 0);
  std::vector<uint64_t> touched;
  if (mincore(data_, size_, resident.data()) != 0) {
    for (uint64_t number = 0; number < pages; ++number) touched.push_back(number);
    return touched;
  }
  constexpr uint64_t kResidentBits = 0x0101010101010101ull;
  for (uint64_t first = 0; first < pages; first += kWord) {
    uint64_t word = 0;
    std::memcpy(&word, resident.data() + first, kWord);
    if ((word & kResidentBits) == 0) continue;
    for (uint64_t number = first; number < std::min(first + kWord, pages); ++number) {
      if ((resident[number] & 1) != 0) touched.push_back(number);
    }
  }
  return touched;
}

void HostBuffer::Discard(uint64_t first_page, uint64_t pages) {
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  if (pages == 0 || first_page * page >= size_) return;
  uint8_t* start = data_ + first_page * page;
  // The last page may be partial, so the length is cut at the buffer's end.
  const uint64_t size = std::min(pages * page, size_ - first_page * page);
  // A private anonymous mapping reads as zeros after MADV_DONTNEED; if the call fails, the memset
  // leaves the same contents.
  if (madvise(start, size, MADV_DONTNEED) != 0) std::memset(start, 0, size);
}

bool HostBuffer::HoldsOnlyZeros(uint64_t page) const {
  const uint64_t page_size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint8_t* bytes = data_ + page * page_size;
  const uint64_t size = std::min(page_size, size_ - page * page_size);
  // Comparing the page with itself shifted by one byte shows that each byte equals the next, so a
  // zero first byte makes them all zero.
  return size == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0);
}

// Pages that hold anything now, and are neither kept nor known, join the
// written ones.
void HostBuffer::NoteWrittenPages(const std::vector<uint64_t>& kept) {
  const auto by_number = [](const WrittenPage& one, const WrittenPage& other) {
    return one.number < other.number;
  };
  std::vector<WrittenPage> found;
  for (uint64_t number : TouchedPages()) {
    if (std::binary_search(kept.begin(), kept.end(), number) ||
        std::binary_search(written_.begin(), written_.end(), WrittenPage{number}, by_number)) {
      continue;
    }
    if (!HoldsOnlyZeros(number)) found.push_back({number});
  }
  std::vector<WrittenPage> all;
  all.reserve(written_.size() + found.size());
  // Both lists are ascending and share no number, so written_ stays sorted, as the binary search
  // above needs.
  std::merge(written_.begin(), written_.end(), found.begin(), found.end(), std::back_inserter(all),
             by_number);
  written_ = std::move(all);
}

void HostBuffer::ZeroAllBut(const std::vector<uint64_t>& kept) {
  constexpr uint64_t kAskEvery = 64;
  constexpr uint64_t kUnwrittenZeroings = 64;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  // Runs on zeroings 0, 64, 128 and so on, and before the loop below, since a page already zeroed
  // would not be noticed. A page first written in between is discarded with the rest unless it is
  // kept.
  if (zeroings_++ % kAskEvery == 0) NoteWrittenPages(kept);
  for (WrittenPage& written : written_) {
    if (std::ranges::binary_search(kept, written.number)) continue;
    if (HoldsOnlyZeros(written.number)) {
      ++written.unwritten;
    } else {
      std::memset(data_ + written.number * page, 0, std::min(page, size_ - written.number * page));
      written.unwritten = 0;
    }
  }
  // A page long unwritten goes back with the rest.
  std::erase_if(written_,
                [&](const WrittenPage& written) { return written.unwritten > kUnwrittenZeroings; });
  // The kept pages may differ from call to call, so a number can be both here and in written_.
  std::vector<uint64_t> staying = kept;
  for (const WrittenPage& written : written_) staying.push_back(written.number);
  std::ranges::inplace_merge(staying, staying.begin() + static_cast<std::ptrdiff_t>(kept.size()));
  const uint64_t pages = (size_ + page - 1) / page;
  uint64_t next = 0;
  // With 8 pages and staying {2, 5}, the loop discards 0-1 and 3-4, and the call after it 6-7.
  for (uint64_t number : staying) {
    if (number < next) continue;  // in both
    Discard(next, number - next);
    next = number + 1;
  }
  Discard(next, pages - next);
}

void HostBuffer::Wipe() {
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const std::vector<uint64_t> touched = TouchedPages();
  // Neighbouring pages share one memset: touched {3, 4, 7} makes two, for 3-4 and for 7.
  for (size_t first = 0; first < touched.size();) {
    size_t last = first;
    while (last + 1 < touched.size() && touched[last + 1] == touched[last] + 1) ++last;
    uint64_t end = std::min(size_, (touched[last] + 1) * page);
    std::memset(data_ + touched[first] * page, 0, end - touched[first] * page);
    first = last + 1;
  }
}

}  // namespace board::cpu
