// The run as a timeline: Chrome trace-event JSON ("traceEvents") that opens
// in Perfetto's UI and in Chromium's trace viewer (DevTools' Performance panel).
//
// One process per boot, one thread per image (and one for the board), in
// dispatch order; a span for every call into image code, named by its
// symbol; a slice one event long for every hardware access, and an instant
// for every service call, on the track of the image that made it; a counter
// for the watchdog; and global markers for the boot, each phase, a reset, a
// power-off, a fault and an SMM violation.
//
// The trace has no clock: a timestamp is the event's seq, read as
// milliseconds (the JSON's "otherData" says so too), and every span carries
// its length as a count of trace events, which is what its "duration" is.
// Milliseconds rather than microseconds because Chromium's viewer never
// shows less than a millisecond across: a boot of a few hundred events
// then still zooms in far enough to read each access's name.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "host/board/board.h"
#include "host/trace/trace.h"

namespace board {

// The timeline's length of one trace event, in its microseconds.
constexpr uint64_t kTimelineMicrosecondsPerEvent = 1000;

// Names an access's slice, called for every access in the trace's order (so
// it may follow a protocol such as the Super I/O chip's); without one, a
// slice is named by the access's kind and place ("io_out 0x2e").
using AccessNamer = std::function<std::string(const trace::Event& access)>;

void WriteTimeline(std::ostream& out, const trace::Trace& trace,
                   const std::vector<WatchdogStep>& watchdog, const AccessNamer& namer = {});
void WriteTimeline(std::ostream& out, const Board& board, const AccessNamer& namer = {});

}  // namespace board
