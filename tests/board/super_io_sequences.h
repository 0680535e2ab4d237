// The Super I/O port accesses of the watchdog stop and start, as the trace
// must show them for any image that carries the shared sequences.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "board_bench.h"

namespace board::testing {

constexpr uint16_t kSioIndex = 0x2E;
constexpr uint16_t kSioData = 0x2F;

// The key, then logical device 7 selected.
inline std::vector<Access> OpenDevice7() {
  return {Out(kSioIndex, 0x87), Out(kSioIndex, 0x01), Out(kSioIndex, 0x55),
          Out(kSioIndex, 0x55), Out(kSioIndex, 0x07), Out(kSioData, 0x07)};
}

inline std::vector<Access> Stop() {
  std::vector<Access> accesses = OpenDevice7();
  accesses.insert(accesses.end(), {Out(kSioIndex, 0x72), Out(kSioData, 0x20), Out(kSioIndex, 0x02),
                                   Out(kSioData, 0x02)});
  return accesses;
}

// A start in any mode whose read of register 0x71 returns control_read. Only
// modes 0 and 1 write the mode register; the count goes in on both sides of
// where that write is or would be.
inline std::vector<Access> StartInMode(uint8_t count, uint8_t mode, uint8_t control_read,
                                       uint8_t control_written) {
  std::vector<Access> accesses = OpenDevice7();
  accesses.insert(
      accesses.end(),
      {Out(kSioIndex, 0x71), In(kSioData, control_read), Out(kSioData, control_written),
       Out(kSioIndex, 0x73), Out(kSioData, count), Out(kSioIndex, 0x74), Out(kSioData, 0x00)});
  if (mode == 0) accesses.insert(accesses.end(), {Out(kSioIndex, 0x72), Out(kSioData, 0xC0)});
  if (mode == 1) accesses.insert(accesses.end(), {Out(kSioIndex, 0x72), Out(kSioData, 0x40)});
  accesses.insert(accesses.end(), {Out(kSioIndex, 0x73), Out(kSioData, count), Out(kSioIndex, 0x74),
                                   Out(kSioData, 0x00), Out(kSioIndex, 0x02), Out(kSioData, 0x02)});
  return accesses;
}

// The mode-0 start that every module issues.
inline std::vector<Access> Start(uint8_t count, uint8_t control_read, uint8_t control_written) {
  return StartInMode(count, 0, control_read, control_written);
}

inline std::vector<Access> Concat(std::initializer_list<std::vector<Access>> parts) {
  std::vector<Access> all;
  for (const std::vector<Access>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace board::testing
