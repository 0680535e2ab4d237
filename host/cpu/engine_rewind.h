// The rewind: a snapshot of what a world has set up in an engine, and the
// engine brought back to it for the next world built the same way, at the
// cost of what the run changed rather than of building the world again.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/cpu/processor.h"

namespace board::cpu {

class AccessWatchers;
class DebuggerHooks;
class GuestCalls;
class ServiceStubs;

class EngineRewind {
 public:
  // The pieces whose state a snapshot holds (processor, stubs) and those
  // whose runs a rewind ends (calls, watchers, debugger).
  EngineRewind(Processor& processor, ServiceStubs& stubs, GuestCalls& calls,
               AccessWatchers& watchers, DebuggerHooks& debugger)
      : processor_(processor),
        stubs_(stubs),
        calls_(calls),
        watchers_(watchers),
        debugger_(debugger) {}
  EngineRewind(const EngineRewind&) = delete;
  EngineRewind& operator=(const EngineRewind&) = delete;

  // What a world has set up in the engine so far: guest memory, services
  // and their stubs, the handlers of memory-mapped ranges, the code loaded
  // and the registers (engine_snapshot.h). From the first snapshot on, the
  // processor notes every page written, by guest or host.
  struct Snapshot;
  std::shared_ptr<const Snapshot> TakeSnapshot();
  // Brings the engine back to a snapshot it took, for a world built the same
  // way: memory as it was (only the pages written since the engine was last
  // as this snapshot has it are put back; from any other state, those that
  // differ), services, stubs and handlers as they were, and the state of
  // calls cleared as Engine::Reset clears it. The port handler, service
  // gate and memory listener stay; code translated stays wherever its bytes
  // are the same. Code of the run's own loads keeps its translations too,
  // for the next load of the same bytes at the same place; until then a
  // block that reaches it ends the run in StaleCodeRan.
  void Rewind(const Snapshot& snapshot);

 private:
  using RamRange = Processor::RamRange;
  using CodeRange = Processor::CodeRange;
  struct RangeRewind;

  RangeRewind PlanRewind(RamRange& range, const Snapshot& snapshot, size_t index,
                         bool written_known);
  void RewindRange(RamRange& range, const RangeRewind& plan, size_t index);
  void ZeroUnsavedPages(RamRange& range, const RangeRewind& plan,
                        const std::vector<uint64_t>& saved);
  void ForgetCodeChangedSince(const Snapshot& snapshot, std::span<const RangeRewind> plans);
  void MarkCodeTakenAway(const Snapshot& snapshot);
  bool KeptSince(const CodeRange& code, const Snapshot& snapshot,
                 std::span<const RangeRewind> plans) const;
  void RewindStubs(const Snapshot& snapshot);

  Processor& processor_;
  ServiceStubs& stubs_;
  GuestCalls& calls_;
  AccessWatchers& watchers_;
  DebuggerHooks& debugger_;
};

}  // namespace board::cpu
