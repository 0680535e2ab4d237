// Everything a run did that could be seen from outside the modules, kept
// whole for as long as it takes to compare it with another run: per image
// its hardware accesses, its service calls with their statuses and its
// variable writes; per boot how it ended, the stored "Setup", the platform
// tables and the OEM hook caller's records.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/board/board.h"
#include "tools/boardsim/report/access_sequence.h"

namespace boardsim {

// Where a call's status would stand, for a call that an injected fault
// answered: "GetVariable Setup: failed by --fail".
constexpr std::string_view kInjectedStatus = "failed by ";

// Whether two call lines tell of the same call: the same service, request
// and status, or the same service and request where either was answered by
// an injected fault.
bool SameCall(const std::string& a, const std::string& b);

struct ImageEffects {
  AccessSequence accesses;
  std::vector<std::string> calls;      // "GetVariable Setup: EFI_SUCCESS"
  std::vector<std::string> variables;  // "variable Setup written, 361 bytes"
};

// What a boot left behind, as the report shows it and byte for byte.
struct BootEffects {
  std::string ended;
  std::vector<std::string> setup_lines;  // the bytes the boot changed
  std::optional<board::TableBytes> tables_published;
  std::optional<board::TableBytes> tables;
  std::vector<std::string> table_lines;
  std::optional<board::OemHookCall> oem;
  std::vector<std::string> oem_lines;
};

class RunEffects {
 public:
  // A module's access, service call or variable write; the board's own
  // events and everything else are left out.
  void See(const board::trace::Event& event);
  // A boot that has ended; a boot told of again is taken once.
  void AfterBoot(const board::BootRecord& boot);

  const std::map<std::string, ImageEffects>& images() const { return images_; }
  const std::vector<BootEffects>& boots() const { return boots_; }
  // The modules the board called into, and how many SMIs it raised.
  const std::vector<std::string>& entered() const { return entered_; }
  int smis() const { return smis_; }

 private:
  std::map<std::string, ImageEffects> images_;
  std::vector<BootEffects> boots_;
  std::vector<std::string> entered_;
  int smis_ = 0;
  int last_boot_ = 0;
};

}  // namespace boardsim
