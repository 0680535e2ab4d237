// An image's hardware accesses in a sweep's run, kept small: one entry per
// run of equal accesses (a pause loop that writes one port six thousand
// times keeps one), and compared with another run without expanding them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/trace/trace.h"

namespace boardsim {

// Two accesses are the same only at the same width: a byte written to a
// 16-bit register is not the word of the same value.
struct Access {
  board::trace::Kind kind = board::trace::Kind::kIoIn;
  uint64_t where = 0;  // port or address
  uint64_t value = 0;
  int width = 8;  // bits: 8, 16 or 32

  static Access Of(const board::trace::Event& event);
  bool operator==(const Access&) const = default;
};

// "0x2f<-0x3c", "0x804->0x0100", "[0xe00c3066]<-0x34", "pci 0x20118<-0x00010100":
// the value in as many hex digits as the access is wide.
std::string ShortAccess(const Access& access);

class AccessSequence {
 public:
  struct Run {
    Access access;
    size_t repeats = 0;
  };

  void Add(const Access& access);
  // Accesses, each repeat counted.
  size_t size() const { return size_; }
  const std::vector<Run>& runs() const { return runs_; }
  // The access at a place in the expanded sequence.
  const Access& At(size_t index) const;
  // Equal sequences have equal fingerprints; 0 for none at all.
  uint64_t Fingerprint() const;

 private:
  std::vector<Run> runs_;
  size_t size_ = 0;
};

// "=" when the run did the same as the baseline, else how many of its
// accesses stand in place of how many of the baseline's, and the first of
// them, named as the report names it: "44 in place of 2, from SIO dev 7 reg
// 0x71 (watchdog control)", "3 fewer, from POST code (0x80) <- 0x7c".
std::string DescribeDifference(const AccessSequence& baseline, const AccessSequence& run);

}  // namespace boardsim
