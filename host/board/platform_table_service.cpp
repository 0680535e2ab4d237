#include "host/board/platform_table_service.h"

#include <fmt/format.h>

#include <algorithm>

#include "host/image/printable_name.h"

namespace board {
namespace {

constexpr size_t kLongestList = 64;
constexpr uint64_t kTableListMember = 8;
constexpr size_t kSizeField = 4;
constexpr size_t kVariantField = 8;
constexpr size_t kAttributesField = 12;

// Signatures come from the module's memory: shown, never trusted.
std::string SignatureText(uint32_t value) {
  uint8_t bytes[4];
  // The lowest byte comes first, which is the order in memory: 0x44434241 reads as "ABCD".
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return image::PrintableName(bytes);
}

}  // namespace

std::string BoardTable::Key() const {
  // The variant tells apart tables that share a signature: ABCD with variant 0x1A has the key
  // "ABCD/1a", with variant 0 just "ABCD".
  return variant == 0 ? signature : fmt::format("{}/{:x}", signature, variant);
}

std::vector<BoardTable> ReadBoardTableSet(const cpu::Processor& processor,
                                          uint64_t set_descriptor) {
  uint64_t list = processor.ReadU32(set_descriptor + kTableListMember);
  std::vector<BoardTable> tables;
  for (size_t slot = 0; slot < kLongestList; ++slot) {
    uint64_t address = processor.ReadU32(list + 4 * slot);
    if (address == 0) return tables;
    uint32_t size = processor.ReadU32(address + kSizeField);
    if (size < kBoardTableHeaderSize || size > kLargestBoardTable) {
      throw cpu::CpuFault(fmt::format("board table {} has size {}", slot, size));
    }
    tables.push_back(
        {SignatureText(processor.ReadU32(address)), processor.ReadU32(address + kVariantField),
         processor.ReadU32(address + kAttributesField), address, processor.Read(address, size)});
  }
  throw cpu::CpuFault("the board table list has no null pointer");
}

PlatformTableService PlatformTableService::Install(PeiWorld& world,
                                                   const std::vector<std::string>& withheld,
                                                   const std::vector<TableByte>& seeds) {
  cpu::Engine& engine = world.engine();
  core::PeiCore& core = world.core();
  PlatformTableService service;
  if (auto ppi = core.FindPpi(guids::kBoardTablePpi)) {
    service.published_ = ReadBoardTableSet(engine, *ppi);
  }
  service.seeds_ = seeds;
  for (const BoardTable& table : service.published_) {
    uint64_t copy = core.AllocateCoreData(table.bytes.size());
    engine.Write(copy, service.Seeded(table.Key(), table.bytes));
    service.copies_.push_back({table.Key(), table.signature, copy, table.bytes.size()});
  }
  // The first of a shared signature, in list order, is the one served.
  std::map<uint32_t, uint64_t> served;
  for (const Copy& copy : service.copies_) {
    bool held = std::find(withheld.begin(), withheld.end(), copy.signature) != withheld.end();
    uint32_t signature = engine.ReadU32(copy.address);
    if (!held && !served.contains(signature)) served[signature] = copy.address;
  }
  service.interface_ = core.AllocateCoreData(kTableServiceInterfaceSize);
  if (!service.copies_.empty()) {
    engine.WriteU32(service.interface_ + kWorkingMainTableMember,
                    static_cast<uint32_t>(service.copies_.front().address));
  }
  // FindTable(This, Signature)
  // A service that is handed another interface finds nothing in it.
  uint64_t find_table = engine.AddService(
      "FindTable",
      [served, interface = service.interface_, &checks = core.checks()](cpu::ServiceCall& call) {
        if (!checks.Same(call, 0, interface, "This")) return uint64_t{0};
        auto table = served.find(static_cast<uint32_t>(call.Arg(1)));
        return table == served.end() ? uint64_t{0} : table->second;
      });
  engine.WriteU32(service.interface_ + kFindTableMember, static_cast<uint32_t>(find_table));
  core.InstallPpi(guids::kPlatformTableServicePpi, service.interface_);
  return service;
}

std::vector<uint8_t> PlatformTableService::Seeded(const std::string& key,
                                                  std::vector<uint8_t> bytes) const {
  for (const TableByte& seed : seeds_) {
    if (seed.key == key && seed.offset < bytes.size()) bytes[seed.offset] = seed.value;
  }
  return bytes;
}

TableBytes PlatformTableService::WorkingCopies(const cpu::Processor& processor) const {
  TableBytes copies;
  for (const Copy& copy : copies_) copies[copy.key] = processor.Read(copy.address, copy.size);
  return copies;
}

std::optional<uint64_t> PlatformTableService::WorkingCopyAddress(const std::string& key) const {
  for (const Copy& copy : copies_) {
    if (copy.key == key) return copy.address;
  }
  return std::nullopt;
}

TableBytes PlatformTableService::PublishedCopies() const {
  TableBytes tables;
  // These are the bytes as they stood when Install read them.
  for (const BoardTable& table : published_) tables[table.Key()] = table.bytes;
  return tables;
}

TableBytes PlatformTableService::TakenCopies() const {
  TableBytes tables;
  for (const BoardTable& table : published_) tables[table.Key()] = Seeded(table.Key(), table.bytes);
  return tables;
}

}  // namespace board
