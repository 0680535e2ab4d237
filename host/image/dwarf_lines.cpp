/*
 * Decodes .debug_line unit by unit into one table of files and rows. For each unit ReadHeader
 * reads the sizes, opcode parameters and file names, then LineProgram runs the opcodes as a small
 * state machine that emits rows. One Cursor passes through all of this and is set explicitly at
 * the start of each program and at the end of each unit, so neither step depends on where the last
 * one stopped. Units number their files separately; the table appends them, and rows carry the
 * shifted index.
 */
#include "host/image/dwarf_lines.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <span>
#include <string_view>

#include "host/image/byte_reader.h"

namespace board::image {
namespace {

// DWARF form codes: how a field is encoded. ReadField must know a form to find where the next
// field starts, so it throws on any other.
constexpr uint16_t kFormString = 0x08;
constexpr uint16_t kFormStrp = 0x0e;
constexpr uint16_t kFormLineStrp = 0x1f;
constexpr uint16_t kFormUdata = 0x0f;
constexpr uint16_t kFormData1 = 0x0b;
constexpr uint16_t kFormData2 = 0x05;
constexpr uint16_t kFormData4 = 0x06;
constexpr uint16_t kFormData8 = 0x07;
constexpr uint16_t kFormData16 = 0x1e;
constexpr uint16_t kFormBlock = 0x09;
// DWARF content codes: what a field means. Fields with other codes are read and dropped.
constexpr uint64_t kContentPath = 1;
constexpr uint64_t kContentDirectory = 2;

// A forward reader over one section, every read checked.
class Cursor {
 public:
  Cursor(std::span<const uint8_t> bytes, std::string_view what, uint64_t at = 0)
      : reader_(bytes, what), at_(at) {}
  uint64_t at() const { return at_; }
  // Not checked here; a position past the end makes the next read throw.
  void Seek(uint64_t at) { at_ = at; }
  uint8_t U8() { return reader_.U8(at_++); }
  uint16_t U16() { return Fixed<uint16_t>(); }
  uint32_t U32() { return Fixed<uint32_t>(); }
  uint64_t U64() { return Fixed<uint64_t>(); }
  uint64_t Sized(int bytes) { return bytes == 8 ? U64() : bytes == 4 ? U32() : U16(); }
  void Skip(uint64_t bytes) {
    // Called only for its bounds check, which also keeps the addition below from wrapping.
    reader_.Bytes(at_, bytes);
    at_ += bytes;
  }
  // Seven bits a byte, lowest first, until a byte with its top bit clear: 0x90 0x03 gives 16 + 3 *
  // 128 = 400. Bits past the 64th are dropped, since shifting that far is undefined, but their
  // bytes are still consumed.
  uint64_t Uleb() {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const uint8_t byte = U8();
      if (shift < 64) value |= uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) return value;
    }
  }
  // Built unsigned: the sign of a nine-byte value extends from bit 63,
  // where a signed negation would overflow.
  int64_t Sleb() {
    uint64_t value = 0;
    int shift = 0;
    uint8_t byte = 0;
    do {
      byte = U8();
      if (shift < 64) value |= uint64_t{byte & 0x7fu} << shift;
      shift += 7;
    } while ((byte & 0x80) != 0);
    // Bit 6 of the last byte is the sign. The single byte 0x7d has it set, so the bits from 7 up
    // are filled with ones and the result is -3.
    if (shift < 64 && (byte & 0x40) != 0) value |= ~uint64_t{0} << shift;
    return static_cast<int64_t>(value);
  }
  std::string String() {
    std::string text;
    for (uint8_t c = U8(); c != 0; c = U8()) text.push_back(static_cast<char>(c));
    return text;
  }

 private:
  template <typename T>
  T Fixed() {
    const T value = static_cast<T>(sizeof(T) == 8   ? reader_.U64(at_)
                                   : sizeof(T) == 4 ? reader_.U32(at_)
                                                    : reader_.U16(at_));
    at_ += sizeof(T);
    return value;
  }

  detail::ByteReader reader_;
  uint64_t at_;
};

// Uses a cursor of its own, so the caller keeps its place in .debug_line. An offset outside the
// section, or a string without its closing zero, throws.
std::string StringAt(std::span<const uint8_t> section, std::string_view name, uint64_t offset) {
  Cursor strings(section, name, offset);
  return strings.String();
}

struct Header {
  int offset_size = 4;
  int address_size = 4;
  uint16_t version = 0;
  // This and unit_end are offsets from the start of .debug_line, not of the unit.
  uint64_t program_start = 0;
  uint64_t unit_end = 0;
  uint8_t min_instruction_length = 1;
  bool default_is_stmt = true;
  int8_t line_base = 0;
  uint8_t line_range = 1;
  uint8_t opcode_base = 1;
  // Number of operands of each standard opcode; opcode n is at index n - 1.
  std::vector<uint8_t> opcode_lengths;
  std::vector<std::string> directories;
  std::vector<std::string> files;  // joined to their directory
};

struct Sections {
  std::span<const uint8_t> line;
  std::span<const uint8_t> line_str;
  std::span<const uint8_t> str;
};

// "/src/a" and "../b.c" give "/src/b.c". A name that is absolute, or has no directory, comes back
// untouched and not normalized.
std::string Joined(const std::string& directory, const std::string& name) {
  if (directory.empty() || std::filesystem::path(name).is_absolute()) return name;
  return (std::filesystem::path(directory) / name).lexically_normal().string();
}

// One field of a version 5 directory or file entry: a string or a number.
struct Field {
  std::string text;
  uint64_t number = 0;
};

Field ReadField(Cursor& in, uint64_t form, const Header& header, const Sections& sections) {
  switch (form) {
    case kFormString:
      return {in.String()};
    case kFormLineStrp:
      return {StringAt(sections.line_str, ".debug_line_str", in.Sized(header.offset_size))};
    case kFormStrp:
      return {StringAt(sections.str, ".debug_str", in.Sized(header.offset_size))};
    case kFormUdata:
      return {{}, in.Uleb()};
    case kFormData1:
      return {{}, in.U8()};
    case kFormData2:
      return {{}, in.U16()};
    case kFormData4:
      return {{}, in.U32()};
    case kFormData8:
      return {{}, in.U64()};
    case kFormData16:
      // Too wide for Field::number, so the bytes are passed over and the field stays empty.
      in.Skip(16);
      return {};
    case kFormBlock:
      in.Skip(in.Uleb());
      return {};
    default:
      throw ImageError(fmt::format(".debug_line: unknown entry form {:#x}", form));
  }
}

// Version 5 lists its directories and files as entries of declared formats.
std::vector<std::pair<std::string, uint64_t>> ReadEntries(Cursor& in, const Header& header,
                                                          const Sections& sections) {
  std::vector<std::pair<uint64_t, uint64_t>> formats(in.U8());
  for (auto& [content, form] : formats) {
    content = in.Uleb();
    form = in.Uleb();
  }
  const uint64_t count = in.Uleb();
  // Every form reads at least one byte, so only an entry without fields
  // could be counted past the section's end.
  if (formats.empty() && count != 0) {
    throw ImageError(".debug_line: a unit lists entries that have no fields");
  }
  std::vector<std::pair<std::string, uint64_t>> entries;
  for (uint64_t i = 0; i < count; ++i) {
    std::pair<std::string, uint64_t> entry;
    for (const auto& [content, form] : formats) {
      // Read whatever the content code, because the next field begins where this one ends.
      Field field = ReadField(in, form, header, sections);
      if (content == kContentPath) entry.first = std::move(field.text);
      if (content == kContentDirectory) entry.second = field.number;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

void ReadFileNames(Cursor& in, Header& header, const Sections& sections) {
  if (header.version >= 5) {
    for (auto& [path, unused] : ReadEntries(in, header, sections)) {
      header.directories.push_back(path);
    }
    // Directory 0 is the unit's own; a unit that lists none leaves its
    // files as the compiler named them.
    const std::string unit_directory = header.directories.empty() ? "" : header.directories.front();
    // With unit directory "/w", directory "src" and file "a.c" this gives "/w/src/a.c". A
    // directory index outside the list falls back to the unit's directory.
    for (auto& [path, directory] : ReadEntries(in, header, sections)) {
      const std::string base =
          directory < header.directories.size() ? header.directories[directory] : "";
      header.files.push_back(Joined(Joined(unit_directory, base), path));
    }
    return;
  }
  // Version 4: directory 0 and file 0 are the unit's own, left unnamed.
  header.directories.push_back("");
  // An empty string ends the list. The placeholder above makes the first listed directory number
  // 1, as the file entries expect; the file list below works the same way.
  for (std::string directory = in.String(); !directory.empty(); directory = in.String()) {
    header.directories.push_back(directory);
  }
  header.files.push_back("");
  for (std::string name = in.String(); !name.empty(); name = in.String()) {
    const uint64_t directory = in.Uleb();
    in.Uleb();  // modification time
    in.Uleb();  // length
    header.files.push_back(
        Joined(directory < header.directories.size() ? header.directories[directory] : "", name));
  }
}

// The reads follow the order of the fields in the section and cannot be rearranged.
Header ReadHeader(Cursor& in, const Sections& sections, int address_size) {
  Header header;
  uint64_t length = in.U32();
  // This value is no length but the mark of the 64-bit format: the real length follows in eight
  // bytes, and offsets in the unit are eight bytes wide too.
  if (length == 0xffffffff) {
    header.offset_size = 8;
    length = in.U64();
  }
  header.unit_end = in.at() + length;
  // The first test catches a 64-bit length that wraps the sum.
  if (header.unit_end < in.at() || header.unit_end > sections.line.size()) {
    throw ImageError(".debug_line: a unit runs past the section's end");
  }
  header.version = in.U16();
  if (header.version < 2 || header.version > 5) {
    throw ImageError(fmt::format(".debug_line: version {} is not read", header.version));
  }
  // Headers before version 5 do not state an address size, so the image's own is taken.
  header.address_size = address_size;
  if (header.version >= 5) {
    header.address_size = in.U8();
    in.U8();  // segment selector size
  }
  const uint64_t header_length = in.Sized(header.offset_size);
  // The minimum keeps the subtraction from wrapping when the cursor has already passed the unit's
  // end.
  if (header_length > header.unit_end - std::min(in.at(), header.unit_end)) {
    throw ImageError(".debug_line: a unit's header runs past the unit's end");
  }
  // Counted from just after the length field, so it must be taken before the next read moves the
  // cursor.
  header.program_start = in.at() + header_length;
  header.min_instruction_length = in.U8();
  if (header.version >= 4) in.U8();  // operations per instruction: 1 on x86
  header.default_is_stmt = in.U8() != 0;
  header.line_base = static_cast<int8_t>(in.U8());
  header.line_range = in.U8();
  header.opcode_base = in.U8();
  // Step divides by the line range, and an opcode base of 0 would turn every opcode into a special
  // one.
  if (header.line_range == 0 || header.opcode_base == 0) {
    throw ImageError(".debug_line: a unit has a line range or opcode base of 0");
  }
  // An opcode base of 13 means twelve standard opcodes and so twelve lengths.
  for (int i = 1; i < header.opcode_base; ++i) header.opcode_lengths.push_back(in.U8());
  ReadFileNames(in, header, sections);
  return header;
}

// Runs one unit's line program, adding its rows to the table.
class LineProgram {
 public:
  // Keeps references to the header and the table, so both must outlive the run.
  LineProgram(const Header& header, uint32_t first_file, uint64_t image_base, LineTable& table)
      : header_(header), first_file_(first_file), image_base_(image_base), table_(table) {
    Restart();
  }

  void Run(Cursor& in) {
    in.Seek(header_.program_start);
    while (in.at() < header_.unit_end) Step(in, in.U8());
  }

 private:
  // The register values with which DWARF begins each sequence; nothing carries over from the one
  // before.
  void Restart() {
    address_ = 0;
    file_ = 1;
    line_ = 1;
  }

  void Emit(bool end) {
    // Rows below the image base belong to code the link dropped.
    if (address_ < image_base_ || address_ - image_base_ > UINT32_MAX) return;
    // With first_file 10, the unit's file 3 becomes 13. A number the unit does not list becomes
    // UINT32_MAX, which readers of the table must not use as an index.
    const uint32_t file =
        file_ < header_.files.size() ? first_file_ + static_cast<uint32_t>(file_) : UINT32_MAX;
    table_.rows.push_back(
        {static_cast<uint32_t>(address_ - image_base_), static_cast<uint32_t>(line_), file, end});
  }

  void Step(Cursor& in, uint8_t opcode) {
    // A special opcode moves address and line together and emits a row. With opcode base 13, line
    // base -5, line range 14 and instruction length 1, opcode 75 adjusts to 62: the address grows
    // by 62 / 14 = 4 and the line by -5 + 62 % 14 = 1.
    if (opcode >= header_.opcode_base) {
      const int adjusted = opcode - header_.opcode_base;
      address_ +=
          static_cast<uint64_t>(adjusted / header_.line_range) * header_.min_instruction_length;
      // A negative step becomes a huge unsigned number, and the wrapping addition then subtracts.
      line_ += static_cast<uint64_t>(header_.line_base + adjusted % header_.line_range);
      Emit(false);
      return;
    }
    switch (opcode) {
      case 0:
        return Extended(in);
      case 1:
        return Emit(false);
      case 2:
        address_ += in.Uleb() * header_.min_instruction_length;
        return;
      case 3:
        line_ += static_cast<uint64_t>(in.Sleb());
        return;
      case 4:
        file_ = in.Uleb();
        return;
      case 8:
        // The address step of special opcode 255, without its line step or row: 17 for opcode base
        // 13 and line range 14.
        address_ += static_cast<uint64_t>((255 - header_.opcode_base) / header_.line_range) *
                    header_.min_instruction_length;
        return;
      case 9:
        // A plain 16-bit distance, not scaled by the instruction length.
        address_ += in.U16();
        return;
      // The header's operand counts allow opcodes without a case here to be passed over. The index
      // is in range, since opcode is at least 1 and below the opcode base.
      default:
        // Column, statement and block flags, ISA: nothing a line needs.
        for (int i = 0; i < header_.opcode_lengths[opcode - 1]; ++i) in.Uleb();
    }
  }

  void Extended(Cursor& in) {
    const uint64_t length = in.Uleb();
    // Past the unit's end, or so long that it wraps round, the length would
    // send the program back over itself without end.
    if (length > header_.unit_end - std::min(in.at(), header_.unit_end)) {
      throw ImageError(".debug_line: an extended opcode runs past its unit's end");
    }
    // The length covers the sub-opcode byte and its operands.
    const uint64_t end = in.at() + length;
    // Without a sub-opcode byte, reading one would swallow the next opcode.
    if (length == 0) return;
    switch (in.U8()) {
      case 1:
        // Emitted before the restart, while address_ still holds the end of the sequence.
        Emit(true);
        Restart();
        break;
      case 2:
        address_ = in.Sized(header_.address_size);
        break;
      default:
        break;
    }
    // Goes to the stated end however much was read, which also passes over sub-opcodes not handled
    // above.
    in.Seek(end);
  }

  const Header& header_;
  uint32_t first_file_;
  uint64_t image_base_;
  LineTable& table_;
  uint64_t address_ = 0;
  uint64_t file_ = 1;
  // Unsigned, as the line register is: a program that runs it past either
  // end wraps round rather than overflow.
  uint64_t line_ = 1;
};

}  // namespace

LineTable ReadLineTable(const PeImage& twin) {
  const Sections sections{twin.SectionBytes(".debug_line"), twin.SectionBytes(".debug_line_str"),
                          twin.SectionBytes(".debug_str")};
  LineTable table;
  const int address_size = twin.pe32_plus() ? 8 : 4;
  Cursor in(sections.line, ".debug_line");
  while (in.at() < sections.line.size()) {
    const Header header = ReadHeader(in, sections, address_size);
    // Taken before the insert: if the first unit listed 3 files, the second starts at 3 and its
    // file 1 is entry 4 of the table.
    const auto first_file = static_cast<uint32_t>(table.files.size());
    table.files.insert(table.files.end(), header.files.begin(), header.files.end());
    LineProgram(header, first_file, twin.image_base(), table).Run(in);
    // The unit's end lies beyond its length field, so each round moves forward and the loop ends.
    in.Seek(header.unit_end);
  }
  return table;
}

}  // namespace board::image
