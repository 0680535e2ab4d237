// A run with gdb: the listener opened before the run starts, the symbol
// script written from a rehearsal of the run, and the session the board
// reports to.
#pragma once

#include <memory>

#include "host/board/board_watcher.h"
#include "host/core/variable_store.h"
#include "tools/boardsim/run/gdb_options.h"
#include "tools/boardsim/scenario/scenario.h"

namespace boardsim {

class GdbRun {
 public:
  // Null without --gdb. Bad options, a port that cannot be listened on or a
  // script that cannot be written throw UsageError.
  static std::unique_ptr<GdbRun> Prepare(const GdbOptions& options,
                                         const ResolvedScenario& resolved,
                                         const board::core::VariableStore& stored);
  virtual ~GdbRun() = default;
  virtual board::BoardWatcher& watcher() = 0;
  // Tells the user when the run ended without the phase gdb waited for.
  virtual void Close() = 0;
};

}  // namespace boardsim
