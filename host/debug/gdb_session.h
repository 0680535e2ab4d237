// A gdb session on one phase of a run: waits for gdb before the phase's first
// instruction, then answers its requests (registers, memory, breakpoints,
// watchpoints, steps) while the phase runs, stops at hardware accesses the
// user asked for, and tells gdb the program exited when the phase is over.
// The run goes on to its end without gdb.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/board/board_watcher.h"
#include "host/debug/break_on.h"
#include "host/debug/gdb_connection.h"

namespace board::debug {

class GdbSession : public BoardWatcher, private cpu::Debugger {
 public:
  // note tells the user what the session does (on standard error, say).
  GdbSession(GdbListener& listener, trace::Phase phase, std::vector<BreakOn> break_on,
             std::function<void(std::string_view)> note);
  GdbSession(const GdbSession&) = delete;
  GdbSession& operator=(const GdbSession&) = delete;

  // Whether gdb has been served (the phase ran).
  bool served() const { return state_ != State::kWaiting; }

  void PhaseChanged(trace::Phase phase, cpu::Engine* engine, const ImageSpace* images) override;
  void Recorded(const trace::Event& event) override;
  void BootEnded() override;

 private:
  enum class State { kWaiting, kRunning, kDone };
  enum class View { kLive, kBeforeAccess };
  struct Watchpoint {
    char type;  // '2' write, '3' read, '4' either
    uint64_t address;
    uint64_t length;
  };

  void BeforeInstruction(uint64_t address) override;
  void MemoryAccessed(cpu::Access access, uint64_t address, int size) override;

  bool Active() const { return state_ == State::kRunning && phase_now_ == phase_; }
  bool EndsSession(trace::Phase next) const;
  void Attach(cpu::Engine& engine);
  void Detach();
  // Ends the session: the last reply gdb gets (none when empty), and why.
  void Finish(std::string_view reply, std::string_view why);
  std::string PhaseOver() const;
  void Connect();
  // Serves gdb while the guest is stopped; returns when it resumes it.
  void Stopped(std::string reply, bool tell_gdb, View view = View::kLive);
  enum class Next { kStay, kResume };
  Next Handle(std::string_view packet);
  std::string ReadRegisters() const;
  std::string ReadRegister(size_t index) const;
  bool WriteRegister(size_t index, std::string_view hex);
  std::string ReadMemory(std::string_view arguments) const;
  std::string WriteMemory(std::string_view arguments);
  std::string ChangePoint(std::string_view packet, bool insert);
  std::string Features(std::string_view annex) const;
  Next Resume(char action, std::string_view address);
  void TakeSnapshot();
  std::optional<uint64_t> SnapshotProgramCounter() const;

  GdbListener& listener_;
  trace::Phase phase_;
  std::function<void(std::string_view)> note_;
  BreakOnMatcher matcher_;
  State state_ = State::kWaiting;
  trace::Phase phase_now_ = trace::Phase::kPei;
  cpu::Engine* engine_ = nullptr;
  std::optional<GdbConnection> connection_;
  std::string last_reply_;
  View view_ = View::kLive;
  bool stepping_ = false;
  std::set<uint64_t> breakpoints_;
  std::vector<Watchpoint> watchpoints_;
  std::optional<std::string> pending_stop_;
  std::optional<std::string> exit_reply_;
  uint64_t instructions_ = 0;
  // The general registers before the instruction now running: an access
  // stop shows the instruction that made the access as not yet run.
  std::vector<std::array<uint8_t, 16>> snapshot_;
  bool snapshot_valid_ = false;
};

}  // namespace board::debug
