// Host memory behind an emulated RAM range. Pages the emulator (or the board)
// has touched are the only ones the kernel backs, so wiping a buffer back to
// zeros costs what was touched, not what was mapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace board::cpu {

class HostBuffer {
 public:
  explicit HostBuffer(uint64_t size);
  ~HostBuffer();
  HostBuffer(const HostBuffer&) = delete;
  HostBuffer& operator=(const HostBuffer&) = delete;

  uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }
  // Zeros every page that has been touched since the buffer was made.
  void Wipe();
  // The pages touched since the buffer was made, by number, in order: only
  // these can hold anything but zeros. Where the kernel cannot tell, every
  // page counts as touched.
  std::vector<uint64_t> TouchedPages() const;
  // Whether the page (by number) holds only zeros.
  bool HoldsOnlyZeros(uint64_t page) const;
  // Zeros pages by handing them back to the kernel, which maps fresh zeros
  // at the next touch: its cost is the pages that were touched, without
  // asking which they were.
  void Discard(uint64_t first_page, uint64_t pages);
  // Zeros every page but the kept ones (by number, in order). Pages runs
  // write are zeroed in place and stay backed while runs keep writing them:
  // a page handed back costs a fault at its next touch. The rest go back to
  // the kernel. Which pages were written is asked of the kernel only now and
  // then: asking costs more than a few faults.
  void ZeroAllBut(const std::vector<uint64_t>& kept);

 private:
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  struct WrittenPage {
    uint64_t number;
    uint64_t unwritten = 0;  // how many zeroings in a row found it zero
  };
  void NoteWrittenPages(const std::vector<uint64_t>& kept);

  std::vector<WrittenPage> written_;  // the pages ZeroAllBut keeps backed, in order
  uint64_t zeroings_ = 0;
};

}  // namespace board::cpu
