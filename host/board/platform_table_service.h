// The platform-table service as the board plays it: it takes the board
// table set from the BoardTablePpi, keeps working copies of the tables in
// PEI memory, and installs its own PPI, whose interface holds the working
// main table at byte 4 and FindTable at byte 0x13C.
//
// FindTable is asked by signature alone. For a signature that two tables
// share it returns the first in list order, the variant with mask 0x1; the
// twin with mask 0x2 is copied but never handed out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/board/pei_world.h"

namespace board {

namespace guids {
inline const core::Guid kBoardTablePpi = core::Guid::Parse("FD1FE103-40F1-459C-983E-110B695ED11A");
inline const core::Guid kPlatformTableServicePpi =
    core::Guid::Parse("D71CF893-A8B5-49D3-A21B-31E2F5C4A747");
}  // namespace guids

constexpr size_t kBoardTableHeaderSize = 16;
// A size field beyond this is not a table of this board.
constexpr uint32_t kLargestBoardTable = 0x10000;
constexpr uint64_t kWorkingMainTableMember = 4;
constexpr uint64_t kFindTableMember = 0x13C;
constexpr uint64_t kTableServiceInterfaceSize = kFindTableMember + 4;

// One table of the published set, as its header describes it.
struct BoardTable {
  std::string signature;  // "$A17"
  uint32_t variant = 0;   // VariantMask
  uint32_t attributes = 0;
  uint64_t address = 0;
  std::vector<uint8_t> bytes;  // as many as its size field counts

  // "$A17/1" and "$A17/2" for twins, the bare signature otherwise.
  std::string Key() const;
};

using TableBytes = std::map<std::string, std::vector<uint8_t>>;

// A byte that a working copy holds in place of the published one from the
// moment the service takes it, before any module sees the copy: so that a
// patch that must keep bits shows whether it does, against bits of the
// copy's own.
struct TableByte {
  std::string key;  // as WorkingCopies names the copy: "$CPM", "$A17/1"
  uint32_t offset = 0;
  uint8_t value = 0;
  bool operator==(const TableByte&) const = default;
};

// The set behind a BoardTablePpi interface: the list through the record's
// pointer, up to its null pointer. Throws CpuFault on a list without one.
std::vector<BoardTable> ReadBoardTableSet(const cpu::Processor& processor, uint64_t set_descriptor);

class PlatformTableService {
 public:
  // Copies the published set (none when the BoardTablePpi is not installed)
  // and installs the service PPI; notifications waiting for it run at once.
  // FindTable answers null for the signatures in `withheld`. Each of
  // `seeds` replaces its byte of the copies before the PPI is installed; one
  // beyond its copy's size, or of a copy the set lacks, is left out.
  static PlatformTableService Install(PeiWorld& world,
                                      const std::vector<std::string>& withheld = {},
                                      const std::vector<TableByte>& seeds = {});

  uint64_t interface() const { return interface_; }
  const std::vector<BoardTable>& published() const { return published_; }
  // The working copies as they are now, by key.
  TableBytes WorkingCopies(const cpu::Processor& processor) const;
  TableBytes PublishedCopies() const;
  // The working copies as the service took them: the published bytes with
  // the seeds in place, before any module changed them.
  TableBytes TakenCopies() const;
  // Where the working copy with that key lies; nullopt when there is none.
  std::optional<uint64_t> WorkingCopyAddress(const std::string& key) const;

 private:
  struct Copy {
    std::string key;
    std::string signature;
    uint64_t address = 0;
    size_t size = 0;
  };
  std::vector<uint8_t> Seeded(const std::string& key, std::vector<uint8_t> bytes) const;
  std::vector<BoardTable> published_;
  std::vector<Copy> copies_;
  std::vector<TableByte> seeds_;
  uint64_t interface_ = 0;
};

}  // namespace board
