// This folder makes the report: calls and what they changed, registers and accesses named.
//
// The trace condensed, boot by boot, into the calls the board made into
// image code, each with what it did to the hardware, and how the boot ended.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/trace/trace.h"
#include "tools/boardsim/report/change_line.h"
#include "tools/boardsim/report/sio_decoder.h"

namespace boardsim {

struct CallReport {
  // Calls made while another was running sit one deeper, as do the handlers
  // of an SMI under it.
  int depth = 0;
  board::trace::Phase phase = board::trace::Phase::kDxe;
  std::string image;
  // The function called. Empty for accesses made outside any call; for a
  // step of the board itself (an SMI it raised), what it did.
  std::string name;
  bool board_step = false;
  bool returned = false;
  std::optional<uint64_t> status;  // none for a function that returns nothing
  size_t accesses = 0;             // hardware accesses of its own, not of calls inside it
  std::vector<ChangeLine> changes;
};

struct BootReport {
  std::vector<CallReport> calls;
  // "completed", "reset by IMAGE in CALL", "powered off by ...", or
  // "fault in IMAGE at ADDRESS (FUNCTION): CAUSE", as standard error says.
  std::string ending = "completed";
  // Misuses of memory by image code, one line each, in order.
  std::vector<std::string> memory_findings;
  // Arguments that image code passed a service and its interface does not
  // allow, one line each, in order.
  std::vector<std::string> argument_findings;
  // After a fault: the instruction, the registers, a missing twin.
  std::vector<std::string> fault_site;
};

// "out_of_bounds: read of 1 byte at 0x1000130 (block 0x1000110) by
// FaultyDxe at 0x10401234 (FaultyDxe+0x234 ReadPastEnd)"
std::string MemoryFindingText(const board::trace::Event& event);
// "GetVariable This: 0x4000 where 0x400120 was handed out, by WatchdogPei at
// 0x10000345 (WatchdogPei+0x345 ReadSetup)"
std::string ArgumentFindingText(const board::trace::Event& event);

// Takes a trace one event at a time. The Super I/O chip's protocol state
// carries over from boot to boot, as the chip's does.
class BootReporter {
 public:
  // sio_ignores_key: the run's Super I/O chip ignores its key.
  explicit BootReporter(bool sio_ignores_key = false) : sio_(sio_ignores_key) {}
  void Add(const board::trace::Event& event);
  // What the events since the last call made of their boot.
  BootReport Take();

 private:
  void Enter(const board::trace::Event& event);
  void Leave(const board::trace::Event& event);
  void Access(const board::trace::Event& event);
  void Lifecycle(const board::trace::Event& event);
  // The call an access or note of this image belongs to.
  CallReport& Current(const board::trace::Event& event);
  void Append(const board::trace::Event& event, std::vector<ChangeLine> lines);
  // Whether the write repeats the last one into the same call's last line,
  // counted there without formatting its line again (a POST-code pause
  // writes one port thousands of times).
  bool FoldedIntoLastWrite(const board::trace::Event& event, CallReport& call);
  void NoteLastWrite(const board::trace::Event& event, const CallReport& call);
  size_t IndexOf(const CallReport& call) const {
    return static_cast<size_t>(&call - report_.calls.data());
  }
  std::string Culprit() const;

  // The last write a line was made of, and where that line went.
  struct LastWrite {
    board::trace::Kind kind{};
    std::optional<uint64_t> port;
    std::optional<uint64_t> address;
    int width = 0;
    std::optional<uint64_t> old;
    uint64_t value = 0;
    size_t call = 0;   // in report_.calls
    size_t lines = 0;  // the call's lines just after it
  };

  SioDecoder sio_;
  BootReport report_;
  std::vector<size_t> open_;  // calls that have not returned, innermost last
  int step_depth_ = 0;        // 1 while the handlers of an SMI run
  std::optional<LastWrite> last_write_;
};

// Every boot of a trace, by its number.
std::map<int, BootReport> ReportBoots(const std::vector<board::trace::Event>& events,
                                      bool sio_ignores_key = false);

}  // namespace boardsim
