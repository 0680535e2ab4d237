#include "tools/boardsim/report/oem_fields.h"

#include <fmt/format.h>

namespace boardsim {

std::string OemFields(const board::OemRecords& records) {
  const auto& memory = records.memory_target;
  std::string timing;
  for (size_t i = 52; i <= 60; ++i) timing += fmt::format("{}{}", i == 52 ? "" : " ", memory[i]);
  return fmt::format("clock {} MHz, timing [{}], switch {}", memory[48] | (memory[49] << 8), timing,
                     records.switch_target[41]);
}

}  // namespace boardsim
