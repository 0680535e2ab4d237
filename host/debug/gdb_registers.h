// The register sets gdb sees for each processor, in the order of its
// target descriptions (the "g" packet's order), and those descriptions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/cpu/arch.h"

namespace board::debug {

struct GdbRegister {
  std::string name;
  int bytes;
  // Unicorn's register, or none where the emulator keeps no such state
  // (the x87 selectors): those read as zero and ignore writes.
  std::optional<int> uc_register;
  std::string_view type;
  std::string_view group;  // "general", "float", "vector"
  std::string_view feature;
};

const std::vector<GdbRegister>& RegisterMap(cpu::Arch arch);
// The target description XML gdb reads through qXfer:features:read.
const std::string& TargetDescription(cpu::Arch arch);

}  // namespace board::debug
