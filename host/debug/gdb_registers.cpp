/*
 * Builds the two tables that give each gdb register its name, size, Unicorn id and XML type, and
 * writes the target descriptions from the same tables, so that both share one order. A register's
 * index in its table is its gdb number and its place in the "g" packet. General registers come
 * first, then float, then vector, and the entries of one feature stand together; the session's
 * snapshot and the description's feature blocks rely on this. Tables and descriptions are built
 * once, on first use, and do not change afterwards.
 */
#include "host/debug/gdb_registers.h"

#include <unicorn/unicorn.h>

#include <fmt/format.h>

namespace board::debug {
namespace {

// gdb knows the standard registers by these feature names, and the same two serve both processors.
constexpr std::string_view kCore = "org.gnu.gdb.i386.core";
constexpr std::string_view kSse = "org.gnu.gdb.i386.sse";

// Adds 16 entries for IA-32 and 24 for x86-64. Each one has a Unicorn id, which
// GdbSession::TakeSnapshot dereferences without a check, so an entry without one must not join the
// "general" group.
void AddGeneral(std::vector<GdbRegister>& map, cpu::Arch arch) {
  bool x64 = arch == cpu::Arch::kX64;
  int width = x64 ? 8 : 4;
  std::string_view integer = x64 ? "int64" : "int32";
  // A row fills in just the columns of its own processor; a row without a type gets the integer
  // type of that processor's width.
  struct Named {
    const char* ia32;
    const char* x64;
    int ia32_id;
    int x64_id;
    std::string_view type;
  };
  // gdb numbers the IA-32 set in the processor's encoding order and the
  // x86-64 set in its own; the descriptions follow each.
  static const Named kIa32Order[] = {
      {"eax", "", UC_X86_REG_EAX, 0, ""},         {"ecx", "", UC_X86_REG_ECX, 0, ""},
      {"edx", "", UC_X86_REG_EDX, 0, ""},         {"ebx", "", UC_X86_REG_EBX, 0, ""},
      {"esp", "", UC_X86_REG_ESP, 0, "data_ptr"}, {"ebp", "", UC_X86_REG_EBP, 0, "data_ptr"},
      {"esi", "", UC_X86_REG_ESI, 0, ""},         {"edi", "", UC_X86_REG_EDI, 0, ""},
  };
  static const Named kX64Order[] = {
      {"", "rax", 0, UC_X86_REG_RAX, ""},         {"", "rbx", 0, UC_X86_REG_RBX, ""},
      {"", "rcx", 0, UC_X86_REG_RCX, ""},         {"", "rdx", 0, UC_X86_REG_RDX, ""},
      {"", "rsi", 0, UC_X86_REG_RSI, ""},         {"", "rdi", 0, UC_X86_REG_RDI, ""},
      {"", "rbp", 0, UC_X86_REG_RBP, "data_ptr"}, {"", "rsp", 0, UC_X86_REG_RSP, "data_ptr"},
      {"", "r8", 0, UC_X86_REG_R8, ""},           {"", "r9", 0, UC_X86_REG_R9, ""},
      {"", "r10", 0, UC_X86_REG_R10, ""},         {"", "r11", 0, UC_X86_REG_R11, ""},
      {"", "r12", 0, UC_X86_REG_R12, ""},         {"", "r13", 0, UC_X86_REG_R13, ""},
      {"", "r14", 0, UC_X86_REG_R14, ""},         {"", "r15", 0, UC_X86_REG_R15, ""},
  };
  if (x64) {
    for (const Named& r : kX64Order) {
      map.push_back({r.x64, width, r.x64_id, r.type.empty() ? integer : r.type, "general", kCore});
    }
  } else {
    for (const Named& r : kIa32Order) {
      map.push_back(
          {r.ia32, width, r.ia32_id, r.type.empty() ? integer : r.type, "general", kCore});
    }
  }
  // Follows the integer registers directly, so the program counter is number 8 on IA-32 and 16 on
  // x86-64.
  map.push_back({x64 ? "rip" : "eip", width, x64 ? UC_X86_REG_RIP : UC_X86_REG_EIP, "code_ptr",
                 "general", kCore});
  // The flags and the six segment registers take 4 bytes on both processors, so the x86-64 general
  // block is 17 * 8 + 7 * 4 = 164 bytes long.
  map.push_back({"eflags", 4, UC_X86_REG_EFLAGS, "i386_eflags", "general", kCore});
  const std::pair<const char*, int> segments[] = {{"cs", UC_X86_REG_CS}, {"ss", UC_X86_REG_SS},
                                                  {"ds", UC_X86_REG_DS}, {"es", UC_X86_REG_ES},
                                                  {"fs", UC_X86_REG_FS}, {"gs", UC_X86_REG_GS}};
  for (auto [name, id] : segments) map.push_back({name, 4, id, "int32", "general", kCore});
}

// Adds the same 16 entries for both processors, numbered from 16 on IA-32 and from 24 on x86-64.
void AddFloat(std::vector<GdbRegister>& map) {
  for (int i = 0; i < 8; ++i) {
    // The ids of the stack registers are consecutive in Unicorn, so adding i gives the right one.
    // Ten bytes hold the x87's 80-bit format.
    map.push_back({fmt::format("st{}", i), 10, UC_X86_REG_ST0 + i, "i387_ext", "float", kCore});
  }
  map.push_back({"fctrl", 4, UC_X86_REG_FPCW, "int", "float", kCore});
  map.push_back({"fstat", 4, UC_X86_REG_FPSW, "int", "float", kCore});
  map.push_back({"ftag", 4, UC_X86_REG_FPTAG, "int", "float", kCore});
  // The entry has to stay although nothing backs it: without it, each later register would move
  // down by one number and four bytes.
  map.push_back({"fiseg", 4, std::nullopt, "int", "float", kCore});
  map.push_back({"fioff", 4, UC_X86_REG_FIP, "int", "float", kCore});
  map.push_back({"foseg", 4, std::nullopt, "int", "float", kCore});
  map.push_back({"fooff", 4, UC_X86_REG_FDP, "int", "float", kCore});
  map.push_back({"fop", 4, UC_X86_REG_FOP, "int", "float", kCore});
}

// IA-32 has eight XMM registers and x86-64 sixteen, so mxcsr ends the tables as number 40 or 56.
void AddVector(std::vector<GdbRegister>& map, cpu::Arch arch) {
  int count = arch == cpu::Arch::kX64 ? 16 : 8;
  for (int i = 0; i < count; ++i) {
    map.push_back({fmt::format("xmm{}", i), 16, UC_X86_REG_XMM0 + i, "vec128", "vector", kSse});
  }
  map.push_back({"mxcsr", 4, UC_X86_REG_MXCSR, "i386_mxcsr", "vector", kSse});
}

// The order of these calls fixes the register numbers; moving one of them changes the "g" packet
// and breaks the snapshot's indexing.
std::vector<GdbRegister> MakeMap(cpu::Arch arch) {
  std::vector<GdbRegister> map;
  AddGeneral(map, arch);
  AddFloat(map);
  AddVector(map, arch);
  return map;
}

// Goes into the core feature ahead of its registers, because eflags refers to this type by its id.
constexpr std::string_view kEflagsType = R"(
    <flags id="i386_eflags" size="4">
      <field name="CF" start="0" end="0"/><field name="" start="1" end="1"/>
      <field name="PF" start="2" end="2"/><field name="AF" start="4" end="4"/>
      <field name="ZF" start="6" end="6"/><field name="SF" start="7" end="7"/>
      <field name="TF" start="8" end="8"/><field name="IF" start="9" end="9"/>
      <field name="DF" start="10" end="10"/><field name="OF" start="11" end="11"/>
      <field name="NT" start="14" end="14"/><field name="RF" start="16" end="16"/>
      <field name="VM" start="17" end="17"/><field name="AC" start="18" end="18"/>
      <field name="VIF" start="19" end="19"/><field name="VIP" start="20" end="20"/>
      <field name="ID" start="21" end="21"/>
    </flags>)";

// The element types come before the union that uses them. Each member of the union is a view of
// the same 16 bytes, such as 4 * 4 for v4_float or 2 * 8 for v2_double.
constexpr std::string_view kSseTypes = R"(
    <vector id="v4f" type="ieee_single" count="4"/>
    <vector id="v2d" type="ieee_double" count="2"/>
    <vector id="v16i8" type="int8" count="16"/>
    <vector id="v8i16" type="int16" count="8"/>
    <vector id="v4i32" type="int32" count="4"/>
    <vector id="v2i64" type="int64" count="2"/>
    <union id="vec128">
      <field name="v4_float" type="v4f"/><field name="v2_double" type="v2d"/>
      <field name="v16_int8" type="v16i8"/><field name="v8_int16" type="v8i16"/>
      <field name="v4_int32" type="v4i32"/><field name="v2_int64" type="v2i64"/>
      <field name="uint128" type="uint128"/>
    </union>
    <flags id="i386_mxcsr" size="4">
      <field name="IE" start="0" end="0"/><field name="DE" start="1" end="1"/>
      <field name="ZE" start="2" end="2"/><field name="OE" start="3" end="3"/>
      <field name="UE" start="4" end="4"/><field name="PE" start="5" end="5"/>
      <field name="DAZ" start="6" end="6"/><field name="IM" start="7" end="7"/>
      <field name="DM" start="8" end="8"/><field name="ZM" start="9" end="9"/>
      <field name="OM" start="10" end="10"/><field name="UM" start="11" end="11"/>
      <field name="PM" start="12" end="12"/><field name="FZ" start="15" end="15"/>
    </flags>)";

// Walks the register map once and starts a feature element wherever the feature name changes, so a
// feature whose entries were scattered would be opened more than once.
std::string MakeDescription(cpu::Arch arch) {
  std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n";
  xml += "<target version=\"1.0\">\n";
  xml += fmt::format("  <architecture>{}</architecture>\n",
                     arch == cpu::Arch::kX64 ? "i386:x86-64" : "i386");
  std::string_view open_feature;
  for (const GdbRegister& r : RegisterMap(arch)) {
    // The first register finds no open feature and closes none; the last feature is closed after
    // the loop. On IA-32 the change comes after 32 registers, at xmm0.
    if (r.feature != open_feature) {
      if (!open_feature.empty()) xml += "  </feature>\n";
      open_feature = r.feature;
      xml += fmt::format("  <feature name=\"{}\">", r.feature);
      // Any feature other than the core gets the SSE types, so a third feature would need a choice
      // of its own here.
      xml += r.feature == kCore ? kEflagsType : kSseTypes;
      xml += "\n";
    }
    // The size goes out in bits: the 10 bytes of st0 become 80.
    xml += fmt::format("    <reg name=\"{}\" bitsize=\"{}\" type=\"{}\" group=\"{}\"/>\n", r.name,
                       r.bytes * 8, r.type, r.group);
  }
  xml += "  </feature>\n</target>\n";
  return xml;
}

}  // namespace

// The first call builds both tables, whichever processor it asks for. The references stay valid
// until the program ends.
const std::vector<GdbRegister>& RegisterMap(cpu::Arch arch) {
  static const std::vector<GdbRegister> ia32 = MakeMap(cpu::Arch::kIa32);
  static const std::vector<GdbRegister> x64 = MakeMap(cpu::Arch::kX64);
  return arch == cpu::Arch::kX64 ? x64 : ia32;
}

// Building a description calls RegisterMap, never the reverse, so the two sets of statics cannot
// wait on each other.
const std::string& TargetDescription(cpu::Arch arch) {
  static const std::string ia32 = MakeDescription(cpu::Arch::kIa32);
  static const std::string x64 = MakeDescription(cpu::Arch::kX64);
  return arch == cpu::Arch::kX64 ? x64 : ia32;
}

}  // namespace board::debug
