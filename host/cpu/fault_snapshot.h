// What the processor held when image code stopped where the board cannot go
// on: the registers, and the faulting instruction as text, for a fault report
// that a reader can follow without a debugger.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/cpu/processor.h"

namespace board::cpu {

struct RegisterValue {
  std::string name;  // as the architecture's manuals spell it: "rax", "eflags"
  uint64_t value = 0;
};

// The general registers, the stack pointer, the instruction pointer and the
// flags, in the order the manuals list them.
std::vector<RegisterValue> ReadRegisters(const Processor& processor);

// The instruction at an address in Intel syntax ("mov byte ptr [rax], cl"),
// or none where no instruction can be read there.
std::optional<std::string> DisassembleAt(const Processor& processor, uint64_t address);

}  // namespace board::cpu
