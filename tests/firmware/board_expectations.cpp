#include "board_expectations.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/board/setup_record.h"

namespace firmware::testing {
namespace {

// The logical devices our modules use, and their registers (the ones below
// 0x30 are the chip's own). Under QEMU a debug port stands at 0x2F and
// answers every read with 0xE9.
constexpr uint8_t kLogicalDevices[] = {4, 7};
constexpr unsigned kFirstDeviceRegister = 0x30;
constexpr uint8_t kDebugPortReadBack = 0xE9;

constexpr uint16_t kIndexPort = 0x2E;
constexpr uint16_t kDataPort = 0x2F;

// Does no bounds check: the caller must ensure that four bytes remain at this offset.
uint32_t Le32(const Bytes& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// QEMU's debug ports take a wider write byte by byte, each byte at the port
// it reaches, and that is what a run under OVMF records. The chip's ports
// are byte registers: a wider write to them is already a fault of the image.
void RecordPortWrite(const board::trace::Event& event, BoardRun& run) {
  bool reaches_chip = false;
  for (int byte = 0; byte < event.width / 8; ++byte) {
    uint64_t port = *event.port + byte;
    auto value = static_cast<uint8_t>(*event.value >> (8 * byte));
    if (port == kIndexPort) run.index_port.push_back(value);
    if (port == kDataPort) run.data_port.push_back(value);
    reaches_chip = reaches_chip || port == kIndexPort || port == kDataPort;
  }
  if (reaches_chip) {
    EXPECT_EQ(event.width, 8) << "a Super I/O port written " << event.width
                              << " bits wide: " << board::trace::ToJson(event);
  }
}

// The board's access as QEMU logs it.
std::optional<BusAccess> AsBusAccess(const board::trace::Event& event) {
  using board::trace::Kind;
  const uint64_t where = event.port ? *event.port : event.address.value_or(0);
  switch (event.kind) {
    case Kind::kIoIn:
      return BusAccess{BusAccess::Kind::kIoIn, where, event.width, event.value};
    case Kind::kIoOut:
      return BusAccess{BusAccess::Kind::kIoOut, where, event.width, event.value};
    case Kind::kMmioRead:
      return BusAccess{BusAccess::Kind::kMmioRead, where, event.width, std::nullopt};
    case Kind::kMmioWrite:
      return BusAccess{BusAccess::Kind::kMmioWrite, where, event.width, std::nullopt};
    default:
      return std::nullopt;
  }
}

}  // namespace

std::vector<BoardSmi> SmisOnBoard(const std::vector<SmiRound>& rounds, const board::SmmOptions& smm,
                                  const std::string& image_dir) {
  board::BoardOptions options;
  options.image_dir = image_dir;
  options.smm = smm;
  options.modules = {"SleepHandlerSmm"};
  board::Board board(options);
  // Nothing claims these ports under QEMU: every read answers all ones,
  // whatever an earlier write stored.
  const auto as_unclaimed = [&board] {
    for (uint8_t device : kLogicalDevices) {
      for (unsigned index = kFirstDeviceRegister; index <= 0xFF; ++index) {
        board.super_io().SetRegister(device, static_cast<uint8_t>(index), 0xFF);
      }
    }
    board.gpe0().SetEnable(0xFFFF);
    board.gpe0().SetStatus(0xFFFF);
  };
  board.Boot();
  for (const SmiRound& round : rounds) {
    board.variables().Set(u"Setup", board::core::guids::kSetupVariable,
                          {board::kSetupAttributes, round.setup});
    for (board::Smi smi : round.smis) {
      as_unclaimed();
      board.RaiseSmi(smi);
    }
  }

  std::vector<BoardSmi> smis;
  for (const auto& event : board.trace().events()) {
    if (event.kind == board::trace::Kind::kCall && event.name.starts_with("SMI ")) {
      smis.emplace_back();
    }
    if (smis.empty()) continue;
    if (event.kind == board::trace::Kind::kViolation) smis.back().violations.push_back(event.name);
    if (auto access = AsBusAccess(event)) smis.back().accesses.push_back(*access);
  }
  return smis;
}

BoardRun RunOnBoard(const std::vector<std::string>& modules, const std::optional<Bytes>& setup,
                    const std::function<void(board::BoardOptions&)>& adjust) {
  board::BoardOptions options;
  options.image_dir = IMAGE_DIR;
  options.modules = modules;
  if (adjust) adjust(options);
  board::Board board(options);
  for (uint8_t device : kLogicalDevices) {
    for (unsigned index = kFirstDeviceRegister; index <= 0xFF; ++index) {
      board.super_io().SetRegister(device, static_cast<uint8_t>(index), kDebugPortReadBack);
    }
  }
  if (setup) {
    board.variables().Set(u"Setup", board::core::guids::kSetupVariable,
                          {board::kSetupAttributes, *setup});
  }
  board.Boot();

  BoardRun run;
  for (const auto& event : board.trace().events()) {
    if (event.kind != board::trace::Kind::kIoOut || !event.port || !event.value) continue;
    RecordPortWrite(event, run);
  }
  const nlohmann::ordered_json state = board.State();
  if (state.contains("tables") && state["tables"].is_object()) {
    for (const auto& [key, hex] : state["tables"].items()) run.tables[key] = hex;
  }
  if (state.contains("oem")) {
    for (const char* record : {"memory_target", "switch_target"}) {
      const Bytes bytes = board::core::FromHex(state["oem"][record].get<std::string>());
      run.oem_records.insert(run.oem_records.end(), bytes.begin(), bytes.end());
    }
  }
  return run;
}

TableCopies TablesFromDump(const Bytes& dump) {
  constexpr size_t kHeaderSize = 16;
  TableCopies tables;
  size_t at = 0;
  while (at + kHeaderSize <= dump.size()) {
    const uint32_t size = Le32(dump, at + 4);
    const uint32_t variant = Le32(dump, at + 8);
    // A size below the header's, such as 0, would keep the loop from moving on properly; one past
    // the end would read outside the dump.
    if (size < kHeaderSize || at + size > dump.size()) break;
    const std::string signature(dump.begin() + at, dump.begin() + at + 4);
    // Variant 0 gives the bare signature, while variant 0x10 of "SSDT" gives "SSDT/10". A repeated
    // key keeps the last table.
    const std::string key = variant == 0 ? signature : fmt::format("{}/{:x}", signature, variant);
    tables[key] = board::core::ToHex(Bytes(dump.begin() + at, dump.begin() + at + size));
    at += size;
  }
  // Leftover bytes get an entry of their own, so a comparison shows them: one 32-byte table in a
  // 40-byte dump leaves "8 bytes".
  if (at != dump.size()) tables["(unread)"] = fmt::format("{} bytes", dump.size() - at);
  return tables;
}

}  // namespace firmware::testing
