// The COFF symbol table an unstripped image carries, and the string table
// after it that holds the long names.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/image/pe_layout.h"
#include "host/image/pe_reading.h"
#include "host/image/printable_name.h"

namespace board::image::detail {
namespace {

namespace sym = layout::symbol;

constexpr uint32_t kStringTableSizeField = 4;

uint64_t SymbolTableEnd(const CoffHeader& coff) {
  return uint64_t{coff.symbol_table_offset} + uint64_t{coff.symbol_count} * sym::kSize;
}

std::string SymbolName(const ByteReader& file, uint64_t record, const StringTable& strings) {
  // A name of up to eight characters sits in the record itself; longer ones
  // are a zero word followed by an offset into the string table.
  if (file.U32(record) == 0) return strings.NameAt(file.U32(record + 4));
  const auto raw = file.Bytes(record, sym::kNameSize);
  return PrintableName(
      raw.first(static_cast<size_t>(std::find(raw.begin(), raw.end(), uint8_t{0}) - raw.begin())));
}

const Section& SectionOfSymbol(std::span<const Section> sections, int16_t number, uint64_t index) {
  if (static_cast<size_t>(number) > sections.size()) {
    throw ImageError("symbol " + std::to_string(index) + " refers to section " +
                     std::to_string(number) + " of " + std::to_string(sections.size()));
  }
  return sections[static_cast<size_t>(number) - 1];
}

}  // namespace

StringTable StringTable::Locate(const ByteReader& file, const CoffHeader& coff) {
  StringTable table;
  if (coff.symbol_table_offset == 0) return table;
  const uint64_t at = SymbolTableEnd(coff);
  // A symbol table with only short names may end the file without one.
  if (!file.Contains(at, kStringTableSizeField)) return table;
  table.strings_ = file.Bytes(at, file.U32(at));
  return table;
}

std::string StringTable::NameAt(uint32_t offset) const {
  const auto end = std::find(strings_.begin() + std::min<size_t>(offset, strings_.size()),
                             strings_.end(), uint8_t{0});
  if (offset < kStringTableSizeField || end == strings_.end()) {
    throw ImageError("name at offset " + Hex(offset) + " lies outside the string table");
  }
  return PrintableName(std::span(strings_.begin() + offset, end));
}

std::vector<Symbol> ReadSymbols(const ByteReader& file, const CoffHeader& coff,
                                std::span<const Section> sections, const StringTable& strings) {
  if (coff.symbol_table_offset == 0) return {};
  if (!file.Contains(coff.symbol_table_offset, SymbolTableEnd(coff) - coff.symbol_table_offset)) {
    throw ImageError("symbol table at " + Hex(coff.symbol_table_offset) +
                     " runs past the end of the file");
  }
  std::vector<Symbol> symbols;
  uint64_t index = 0;
  while (index < coff.symbol_count) {
    const uint64_t record = coff.symbol_table_offset + index * sym::kSize;
    // Zero and below mark undefined, absolute and debugging symbols, none of
    // which has an address in the image.
    const auto number = static_cast<int16_t>(file.U16(record + sym::kSectionNumber));
    if (number > 0) {
      const Section& section = SectionOfSymbol(sections, number, index);
      symbols.push_back({SymbolName(file, record, strings),
                         section.virtual_address + file.U32(record + sym::kValue)});
    }
    // Auxiliary records describe the symbol before them; they are not symbols.
    index += 1 + file.U8(record + sym::kAuxCount);
  }
  return symbols;
}

}  // namespace board::image::detail
