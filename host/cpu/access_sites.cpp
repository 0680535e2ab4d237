#include "host/cpu/access_sites.h"

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace board::cpu {

namespace {

constexpr size_t kPageBytes = 4096;
constexpr size_t kMaxCallBytes = 7;
constexpr int kNoRegister = -1;

// The general registers an address or a port can be held in.
int UnicornRegister(unsigned capstone_register) {
  struct Pair {
    unsigned capstone;
    int unicorn;
  };
  static constexpr std::array kPairs = {
      Pair{X86_REG_RAX, UC_X86_REG_RAX},   Pair{X86_REG_RBX, UC_X86_REG_RBX},
      Pair{X86_REG_RCX, UC_X86_REG_RCX},   Pair{X86_REG_RDX, UC_X86_REG_RDX},
      Pair{X86_REG_RSI, UC_X86_REG_RSI},   Pair{X86_REG_RDI, UC_X86_REG_RDI},
      Pair{X86_REG_RBP, UC_X86_REG_RBP},   Pair{X86_REG_RSP, UC_X86_REG_RSP},
      Pair{X86_REG_R8, UC_X86_REG_R8},     Pair{X86_REG_R9, UC_X86_REG_R9},
      Pair{X86_REG_R10, UC_X86_REG_R10},   Pair{X86_REG_R11, UC_X86_REG_R11},
      Pair{X86_REG_R12, UC_X86_REG_R12},   Pair{X86_REG_R13, UC_X86_REG_R13},
      Pair{X86_REG_R14, UC_X86_REG_R14},   Pair{X86_REG_R15, UC_X86_REG_R15},
      Pair{X86_REG_EAX, UC_X86_REG_EAX},   Pair{X86_REG_EBX, UC_X86_REG_EBX},
      Pair{X86_REG_ECX, UC_X86_REG_ECX},   Pair{X86_REG_EDX, UC_X86_REG_EDX},
      Pair{X86_REG_ESI, UC_X86_REG_ESI},   Pair{X86_REG_EDI, UC_X86_REG_EDI},
      Pair{X86_REG_EBP, UC_X86_REG_EBP},   Pair{X86_REG_ESP, UC_X86_REG_ESP},
      Pair{X86_REG_R8D, UC_X86_REG_R8D},   Pair{X86_REG_R9D, UC_X86_REG_R9D},
      Pair{X86_REG_R10D, UC_X86_REG_R10D}, Pair{X86_REG_R11D, UC_X86_REG_R11D},
      Pair{X86_REG_R12D, UC_X86_REG_R12D}, Pair{X86_REG_R13D, UC_X86_REG_R13D},
      Pair{X86_REG_R14D, UC_X86_REG_R14D}, Pair{X86_REG_R15D, UC_X86_REG_R15D},
  };
  for (Pair pair : kPairs) {
    if (pair.capstone == capstone_register) return pair.unicorn;
  }
  // Reached for an absent base or index as well, and for RIP, which EffectiveAddress adds from the
  // site's next address instead.
  return kNoRegister;
}

// The group lookup needs the instruction detail that the constructor switches on. HLT belongs to
// none of these groups, so it is tested by its id.
bool EndsBlock(csh decoder, const cs_insn& instruction) {
  for (int group : {CS_GRP_JUMP, CS_GRP_CALL, CS_GRP_RET, CS_GRP_INT, CS_GRP_IRET}) {
    if (cs_insn_group(decoder, &instruction, group)) return true;
  }
  return instruction.id == X86_INS_HLT;
}

bool IsPortInstruction(unsigned id) {
  switch (id) {
    case X86_INS_IN:
    case X86_INS_OUT:
    case X86_INS_INSB:
    case X86_INS_INSW:
    case X86_INS_INSD:
    case X86_INS_OUTSB:
    case X86_INS_OUTSW:
    case X86_INS_OUTSD:
      return true;
    default:
      return false;
  }
}

bool IsPortWrite(unsigned id) {
  return id == X86_INS_OUT || id == X86_INS_OUTSB || id == X86_INS_OUTSW || id == X86_INS_OUTSD;
}

}  // namespace

// One instruction of a block that can reach a port or memory.
struct AccessSites::Site {
  uint64_t address = 0;
  uint64_t next = 0;  // where RIP-relative operands count from
  bool port = false;
  bool port_write = false;
  std::optional<uint16_t> fixed_port;  // else the port is in DX
  bool memory = false;
  // Both stay true when Capstone reports no access kind for the operand, so the site can then
  // match either direction.
  bool reads = true;
  bool writes = true;
  int base = kNoRegister;
  int index = kNoRegister;
  bool rip_relative = false;
  int scale = 1;
  int64_t displacement = 0;
  int size = 0;
};

AccessSites::AccessSites(const Processor& processor) : processor_(processor) {
  csh decoder = 0;
  cs_open(CS_ARCH_X86, processor.arch() == Arch::kX64 ? CS_MODE_64 : CS_MODE_32, &decoder);
  cs_option(decoder, CS_OPT_DETAIL, CS_OPT_ON);
  decoder_ = decoder;
}

AccessSites::~AccessSites() {
  csh decoder = decoder_;
  if (decoder != 0) cs_close(&decoder);
}

void AccessSites::ForgetCode() {
  blocks_.clear();
  calls_.clear();
  recent_block_ = nullptr;
  ForgetRun();
}

void AccessSites::ForgetRun() {
  last_block_ = 0;
  last_site_ = 0;
  last_was_read_ = false;
}

const AccessSites::Block& AccessSites::BlockAt(uint64_t start) {
  if (recent_block_ != nullptr && recent_start_ == start) return *recent_block_;
  auto found = blocks_.find(start);
  if (found == blocks_.end()) found = blocks_.emplace(start, Decode(start)).first;
  recent_start_ = start;
  recent_block_ = &found->second;
  return found->second;
}

AccessSites::Block AccessSites::Decode(uint64_t start) const {
  Block block;
  if (decoder_ == 0 || !processor_.IsMapped(start)) return block;
  // A block ends within the page after the one it starts in.
  size_t length = kPageBytes - (start % kPageBytes);
  if (processor_.IsMapped(start + length)) length += kPageBytes;
  std::vector<uint8_t> bytes = processor_.Read(start, length);
  const uint8_t* code = bytes.data();
  size_t left = bytes.size();
  uint64_t address = start;
  cs_insn* instruction = cs_malloc(decoder_);
  while (cs_disasm_iter(decoder_, &code, &left, &address, instruction)) {
    const cs_x86& x86 = instruction->detail->x86;
    Site site{.address = instruction->address, .next = address};
    if (IsPortInstruction(instruction->id)) {
      site.port = true;
      site.port_write = IsPortWrite(instruction->id);
      for (int i = 0; i < x86.op_count; ++i) {
        if (x86.operands[i].type == X86_OP_IMM)
          site.fixed_port = static_cast<uint16_t>(x86.operands[i].imm);
      }
    }
    for (int i = 0; i < x86.op_count && !site.port; ++i) {
      const cs_x86_op& operand = x86.operands[i];
      if (operand.type != X86_OP_MEM || instruction->id == X86_INS_LEA) continue;
      site.memory = true;
      site.rip_relative = operand.mem.base == X86_REG_RIP || operand.mem.base == X86_REG_EIP;
      site.base = UnicornRegister(operand.mem.base);
      site.index = UnicornRegister(operand.mem.index);
      site.scale = operand.mem.scale;
      site.displacement = operand.mem.disp;
      site.size = operand.size;
      if (operand.access != 0) {
        site.reads = (operand.access & CS_AC_READ) != 0;
        site.writes = (operand.access & CS_AC_WRITE) != 0;
      }
      break;
    }
    if (site.port || site.memory) block.push_back(site);
    if (EndsBlock(decoder_, *instruction)) break;
  }
  cs_free(instruction, 1);
  return block;
}

std::optional<uint64_t> AccessSites::EffectiveAddress(const Site& site) const {
  uint64_t address = static_cast<uint64_t>(site.displacement);
  if (site.rip_relative) {
    address += site.next;
  } else if (site.base != kNoRegister) {
    address += processor_.ReadRegister(site.base);
  }
  if (site.index != kNoRegister) address += processor_.ReadRegister(site.index) * site.scale;
  return processor_.arch() == Arch::kX64 ? address : address & 0xFFFFFFFFu;
}

template <typename Matches>
uint64_t AccessSites::Find(bool write, Matches matches) {
  uint64_t start = processor_.BlockStart();
  const Block& block = BlockAt(start);
  size_t first = 0;
  if (processor_.BlocksEntered() == last_block_ && !block.empty()) {
    // A write after a read may come from the same read-modify-write site.
    first = last_site_ + ((write && last_was_read_) ? 0 : 1);
    if (first >= block.size()) first = 0;
  }
  // From the first candidate round to the one before it; counted without a
  // division, since this runs for every access.
  for (size_t step = 0, i = first; step < block.size();
       ++step, i = i + 1 < block.size() ? i + 1 : 0) {
    if (!matches(block[i])) continue;
    last_block_ = processor_.BlocksEntered();
    last_site_ = i;
    last_was_read_ = !write;
    return block[i].address;
  }
  return start;
}

uint64_t AccessSites::PortInstruction(uint16_t port, bool write) {
  return Find(write, [&](const Site& site) {
    if (!site.port || site.port_write != write) return false;
    if (site.fixed_port) return *site.fixed_port == port;
    return static_cast<uint16_t>(processor_.ReadRegister(UC_X86_REG_DX)) == port;
  });
}

uint64_t AccessSites::MemoryInstruction(uint64_t address, bool write) {
  return Find(write, [&](const Site& site) {
    if (!site.memory || !(write ? site.writes : site.reads)) return false;
    std::optional<uint64_t> from = EffectiveAddress(site);
    // Comparing first keeps the subtraction from wrapping. An 8-byte site at 0x2000 matches 0x2000
    // to 0x2007; a size of 0 counts as one byte.
    return from && address >= *from &&
           address - *from < static_cast<uint64_t>(std::max(site.size, 1));
  });
}

std::optional<uint64_t> AccessSites::CallBefore(uint64_t return_address) {
  auto found = calls_.find(return_address);
  if (found != calls_.end()) return found->second;
  std::optional<uint64_t>& call = calls_[return_address];
  if (decoder_ == 0 || return_address < kMaxCallBytes ||
      !processor_.IsMapped(return_address - kMaxCallBytes)) {
    return call;
  }
  std::vector<uint8_t> bytes = processor_.Read(return_address - kMaxCallBytes, kMaxCallBytes);
  cs_insn* instruction = cs_malloc(decoder_);
  // The shortest call that ends exactly at the return address.
  for (size_t length = 2; length <= kMaxCallBytes && !call; ++length) {
    const uint8_t* code = bytes.data() + kMaxCallBytes - length;
    size_t left = length;
    uint64_t address = return_address - length;
    if (cs_disasm_iter(decoder_, &code, &left, &address, instruction) && left == 0 &&
        instruction->id == X86_INS_CALL) {
      call = return_address - length;
    }
  }
  cs_free(instruction, 1);
  return call;
}

}  // namespace board::cpu
