// The run as a timeline: Chrome trace-event JSON ("traceEvents") that opens
// in Perfetto's UI and in chrome://tracing.
//
// One process per boot, one thread per image (and one for the board), in
// dispatch order; a span for every call into image code, named by its
// symbol; an instant for every hardware access and every service call on the
// track of the image that made it; a counter for the watchdog; and global
// markers for the boot, each phase, a reset, a power-off, a fault and an SMM
// violation.
//
// The trace has no clock: a timestamp is the event's seq, read as
// microseconds (the JSON's "otherData" says so too).
#pragma once

#include <iosfwd>
#include <vector>

#include "host/board/board.h"
#include "host/trace/trace.h"

namespace board {

void WriteTimeline(std::ostream& out, const trace::Trace& trace,
                   const std::vector<WatchdogStep>& watchdog);
void WriteTimeline(std::ostream& out, const Board& board);

}  // namespace board
