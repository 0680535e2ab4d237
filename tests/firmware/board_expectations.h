// What the virtual board does with the same images and the same "Setup":
// the bytes a run under OVMF must match, taken from the board's trace and
// state rather than written out by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bus_log.h"
#include "host/board/board.h"

namespace firmware::testing {

using Bytes = std::vector<uint8_t>;
using TableCopies = std::map<std::string, std::string>;  // key -> lower-case hex

struct BoardRun {
  Bytes index_port;    // the modules' writes to 0x2E, in order, byte by byte
  Bytes data_port;     // and to 0x2F
  TableCopies tables;  // the platform-table service's working copies
  Bytes oem_records;   // the OEM hook caller's memory target, then its switch target
};

// One boot of the board with only `modules` loaded and "Setup" as given
// (none when absent). The registers of the board's Super I/O start out as
// QEMU's debug port answers every read: 0xE9. A Super I/O port written
// wider than a byte fails the test that asked.
// `adjust` changes the board's options beyond that, where a scenario needs it.
BoardRun RunOnBoard(const std::vector<std::string>& modules, const std::optional<Bytes>& setup,
                    const std::function<void(board::BoardOptions&)>& adjust = {});

// One "Setup" record and the SMIs raised while it is stored.
struct SmiRound {
  Bytes setup;
  std::vector<board::Smi> smis;
};

struct BoardSmi {
  std::vector<BusAccess> accesses;      // memory without values, as under QEMU
  std::vector<std::string> violations;  // what the board's SMRAM guard saw
};

// SleepHandlerSmm (from `image_dir`) alone on the board: one boot, then
// each round's record stored in turn and its SMIs raised. The Super I/O's
// registers and GPE0's hold what QEMU answers for ports nothing claims: all
// ones, before every SMI. Every SMI's accesses to the ports and block that
// bus_log.h reads.
std::vector<BoardSmi> SmisOnBoard(const std::vector<SmiRound>& rounds,
                                  const board::SmmOptions& smm = {},
                                  const std::string& image_dir = IMAGE_DIR);

// Reads working copies as a test PEIM writes them, each table whole with
// its header (signature, size, variant mask), keyed as the board keys them.
TableCopies TablesFromDump(const Bytes& dump);

}  // namespace firmware::testing
