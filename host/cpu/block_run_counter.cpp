#include "host/cpu/block_run_counter.h"

#include <utility>

namespace board::cpu {

void BlockRunCounter::CountBlockRuns(bool on) {
  counting_block_runs_ = on;
  if (!on) TakeBlockRuns();
}

// Every remembered block points into the map: with none counted, none is
// remembered, and a run that counts nothing (a fuzz run's) clears nothing.
BlockRunCounter::BlockRunMap BlockRunCounter::TakeBlockRuns() {
  if (block_runs_.empty()) return {};
  recently_counted_.fill({});
  return std::exchange(block_runs_, {});
}

}  // namespace board::cpu
