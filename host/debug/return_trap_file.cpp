#include "host/debug/return_trap_file.h"

#include <cstdint>
#include <string_view>

#include "host/cpu/memory_map.h"

namespace board::debug {
namespace {

constexpr uint16_t kExecutable = 2;
constexpr uint16_t kMachineI386 = 3;
constexpr uint16_t kMachineX86_64 = 62;
constexpr uint32_t kProgramBits = 1, kSymbolTable = 2, kStringTable = 3;
constexpr char kTrapByte = static_cast<char>(kReturnTrapByte);
constexpr uint64_t kAllocExec = 0x2 | 0x4;
constexpr uint8_t kGlobalFunction = (1 << 4) | 2;
constexpr uint16_t kTextIndex = 1;
constexpr uint64_t kStart = kReturnTrapStart;
constexpr uint64_t kSize = kReturnTrapEnd - kReturnTrapStart;

// Little-endian fields of the width the file's class gives them.
class Writer {
 public:
  explicit Writer(bool wide) : wide_(wide) {}
  void U8(uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
  void U16(uint16_t value) { Little(value, 2); }
  void U32(uint32_t value) { Little(value, 4); }
  void Word(uint64_t value) { Little(value, wide_ ? 8 : 4); }  // address, offset, size
  void Text(std::string_view text) { bytes_.append(text); }
  size_t size() const { return bytes_.size(); }
  std::string Take() { return std::move(bytes_); }

 private:
  void Little(uint64_t value, int count) {
    for (int i = 0; i < count; ++i) U8(static_cast<uint8_t>(value >> (8 * i)));
  }
  bool wide_;
  std::string bytes_;
};

struct Section {
  uint32_t name;
  uint32_t type;
  uint64_t flags, address, offset, size;
  uint32_t link, info;
  uint64_t entry_size;
};

void SectionHeader(Writer& out, const Section& section) {
  out.U32(section.name);
  out.U32(section.type);
  out.Word(section.flags);
  out.Word(section.address);
  out.Word(section.offset);
  out.Word(section.size);
  out.U32(section.link);
  out.U32(section.info);
  out.Word(1);  // alignment
  out.Word(section.entry_size);
}

}  // namespace

std::string ReturnTrapFile(bool x86_64) {
  const uint64_t header_size = x86_64 ? 64 : 52;
  const uint64_t symbol_size = x86_64 ? 24 : 16;
  const std::string strings = std::string("\0", 1) + kReturnTrapName + '\0';
  const std::string names = std::string("\0.text\0.symtab\0.strtab\0.shstrtab\0", 33);
  // gdb places a function only in a section with contents.
  const uint64_t code_at = header_size;
  const uint64_t symbols_at = code_at + kSize;
  const uint64_t strings_at = symbols_at + 2 * symbol_size;
  const uint64_t names_at = strings_at + strings.size();
  const uint64_t sections_at = names_at + names.size();

  Writer out(x86_64);
  out.Text(
      "\x7f"
      "ELF");
  out.U8(x86_64 ? 2 : 1);  // class
  out.U8(1);               // little-endian
  out.U8(1);               // version
  out.Text(std::string(9, '\0'));
  out.U16(kExecutable);
  out.U16(x86_64 ? kMachineX86_64 : kMachineI386);
  out.U32(1);
  out.Word(kStart);  // the entry: where a backtrace ends
  out.Word(0);       // no program headers
  out.Word(sections_at);
  out.U32(0);
  out.U16(static_cast<uint16_t>(header_size));
  out.U16(0);
  out.U16(0);
  out.U16(x86_64 ? 64 : 40);
  out.U16(5);  // sections
  out.U16(4);  // .shstrtab
  out.Text(std::string(kSize, kTrapByte));

  for (int i = 0; i < 2; ++i) {  // the null symbol, then the trap's
    const bool trap = i == 1;
    out.U32(trap ? 1 : 0);
    if (x86_64) {
      out.U8(trap ? kGlobalFunction : 0);
      out.U8(0);
      out.U16(trap ? kTextIndex : 0);
      out.Word(trap ? kStart : 0);
      out.Word(trap ? kSize : 0);
    } else {
      out.Word(trap ? kStart : 0);
      out.Word(trap ? kSize : 0);
      out.U8(trap ? kGlobalFunction : 0);
      out.U8(0);
      out.U16(trap ? kTextIndex : 0);
    }
  }
  out.Text(strings);
  out.Text(names);
  SectionHeader(out, {});
  SectionHeader(out, {.name = 1,
                      .type = kProgramBits,
                      .flags = kAllocExec,
                      .address = kStart,
                      .offset = code_at,
                      .size = kSize});
  SectionHeader(out, {.name = 7,
                      .type = kSymbolTable,
                      .offset = symbols_at,
                      .size = 2 * symbol_size,
                      .link = 3,
                      .info = 1,
                      .entry_size = symbol_size});
  SectionHeader(out,
                {.name = 15, .type = kStringTable, .offset = strings_at, .size = strings.size()});
  SectionHeader(out, {.name = 23, .type = kStringTable, .offset = names_at, .size = names.size()});
  return out.Take();
}

}  // namespace board::debug
