#include "host/cpu/fault_snapshot.h"

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <array>
#include <utility>

namespace board::cpu {
namespace {

using Named = std::pair<const char*, int>;

constexpr std::array kX64Registers = {
    Named{"rax", UC_X86_REG_RAX}, Named{"rbx", UC_X86_REG_RBX}, Named{"rcx", UC_X86_REG_RCX},
    Named{"rdx", UC_X86_REG_RDX}, Named{"rsi", UC_X86_REG_RSI}, Named{"rdi", UC_X86_REG_RDI},
    Named{"rbp", UC_X86_REG_RBP}, Named{"rsp", UC_X86_REG_RSP}, Named{"r8", UC_X86_REG_R8},
    Named{"r9", UC_X86_REG_R9},   Named{"r10", UC_X86_REG_R10}, Named{"r11", UC_X86_REG_R11},
    Named{"r12", UC_X86_REG_R12}, Named{"r13", UC_X86_REG_R13}, Named{"r14", UC_X86_REG_R14},
    Named{"r15", UC_X86_REG_R15}, Named{"rip", UC_X86_REG_RIP}, Named{"rflags", UC_X86_REG_RFLAGS},
};

constexpr std::array kIa32Registers = {
    Named{"eax", UC_X86_REG_EAX},       Named{"ebx", UC_X86_REG_EBX}, Named{"ecx", UC_X86_REG_ECX},
    Named{"edx", UC_X86_REG_EDX},       Named{"esi", UC_X86_REG_ESI}, Named{"edi", UC_X86_REG_EDI},
    Named{"ebp", UC_X86_REG_EBP},       Named{"esp", UC_X86_REG_ESP}, Named{"eip", UC_X86_REG_EIP},
    Named{"eflags", UC_X86_REG_EFLAGS},
};

// The longest x86 instruction.
constexpr size_t kMaxInstructionBytes = 15;

}  // namespace

std::vector<RegisterValue> ReadRegisters(const Processor& processor) {
  std::vector<RegisterValue> registers;
  auto read = [&](const auto& list) {
    for (const auto& [name, id] : list) registers.push_back({name, processor.ReadRegister(id)});
  };
  if (processor.arch() == Arch::kX64) {
    read(kX64Registers);
  } else {
    read(kIa32Registers);
  }
  return registers;
}

std::optional<std::string> DisassembleAt(const Processor& processor, uint64_t address) {
  // The instruction may end at the last mapped byte before a hole.
  std::vector<uint8_t> bytes;
  while (bytes.size() < kMaxInstructionBytes && processor.IsMapped(address + bytes.size())) {
    bytes.push_back(processor.ReadU8(address + bytes.size()));
  }
  if (bytes.empty()) return std::nullopt;
  csh decoder = 0;
  if (cs_open(CS_ARCH_X86, processor.arch() == Arch::kX64 ? CS_MODE_64 : CS_MODE_32, &decoder) !=
      CS_ERR_OK) {
    return std::nullopt;
  }
  cs_insn* instruction = nullptr;
  std::optional<std::string> text;
  if (cs_disasm(decoder, bytes.data(), bytes.size(), address, 1, &instruction) == 1) {
    text = std::string(instruction->mnemonic);
    if (instruction->op_str[0] != '\0') *text += std::string(" ") + instruction->op_str;
    cs_free(instruction, 1);
  }
  cs_close(&decoder);
  return text;
}

}  // namespace board::cpu
