#include "host/debug/gdb_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "host/debug/gdb_packet.h"
#include "host/debug/gdb_registers.h"
#include "host/debug/return_trap_file.h"

namespace board::debug {
namespace {

// The two digits are a signal number in hex: 5 is SIGTRAP and 2 is SIGINT. The "T" form lets
// details such as "swbreak:;" follow.
constexpr std::string_view kTrap = "T05";
constexpr std::string_view kInterrupted = "T02";
// How often a running guest looks for gdb's interrupt, in instructions.
constexpr uint64_t kInterruptPoll = 1024;
// The largest packet gdb may send or ask for.
constexpr size_t kPacketSize = 0x4000;

// An "O" packet makes gdb print text while it takes the program to be running. The text travels as
// hex, so "hi" becomes "O6869".
std::string ConsoleOutput(std::string_view text) {
  std::string bytes(text);
  return "O" + ToHex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// "addr,length" as m, M, Z and qXfer give them.
std::optional<std::pair<uint64_t, uint64_t>> AddressAndLength(std::string_view text) {
  // Both numbers are hex: "1000,20" gives address 0x1000 and length 32. A missing comma or a bad
  // number on either side fails the whole pair.
  size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto address = ParseHexNumber(text.substr(0, comma));
  auto length = ParseHexNumber(text.substr(comma + 1));
  if (!address || !length) return std::nullopt;
  return std::pair(*address, *length);
}

// Gives 16 for IA-32 and 24 for x86-64. As the general registers lead the map, the result also
// bounds the indexes that the snapshot covers.
size_t GeneralCount(cpu::Arch arch) {
  const auto& map = RegisterMap(arch);
  return static_cast<size_t>(std::count_if(
      map.begin(), map.end(), [](const GdbRegister& r) { return r.group == "general"; }));
}

// Both maps hold one of the two names, so the search does not run off the end.
size_t ProgramCounterIndex(cpu::Arch arch) {
  const auto& map = RegisterMap(arch);
  return static_cast<size_t>(
      std::find_if(map.begin(), map.end(),
                   [](const GdbRegister& r) { return r.name == "rip" || r.name == "eip"; }) -
      map.begin());
}

}  // namespace

// Only stores its arguments; gdb is awaited later, in Connect. The listener is kept by reference
// and must outlive the session.
GdbSession::GdbSession(GdbListener& listener, trace::Phase phase, std::vector<BreakOn> break_on,
                       std::function<void(std::string_view)> note)
    : listener_(listener), phase_(phase), note_(std::move(note)), matcher_(std::move(break_on)) {}

// PEI and DXE end when the board moves on; SMM runs again at every SMI of
// the operating system's phase, so it ends with the boot.
bool GdbSession::EndsSession(trace::Phase next) const {
  switch (phase_) {
    case trace::Phase::kPei:
      return next != trace::Phase::kPei;
    // Changes to a phase other than the operating system's leave a DXE session open; Active()
    // keeps it quiet while the phase differs.
    case trace::Phase::kDxe:
      return next == trace::Phase::kOs;
    default:
      return false;
  }
}

void GdbSession::PhaseChanged(trace::Phase phase, cpu::Engine* engine, const ImageSpace*) {
  phase_now_ = phase;
  if (state_ == State::kRunning && EndsSession(phase)) {
    // "W00" tells gdb that the program exited with status 0. Finish leaves the engine's hooks
    // alone, so Detach has to follow.
    Finish("W00", PhaseOver());
    Detach();
    return;
  }
  // An engine that is already attached stays as it is, and a session that has started or ended
  // does not attach again.
  if (state_ != State::kWaiting || engine == nullptr || engine_ != nullptr) return;
  // SMM runs in the boot-time processor: its hooks go in as DXE starts, the
  // only time outside a run.
  bool runs_phase = phase == trace::Phase::kPei
                        ? phase_ == trace::Phase::kPei
                        : phase == trace::Phase::kDxe && phase_ != trace::Phase::kPei;
  if (runs_phase) Attach(*engine);
}

// A recorded fault replaces the normal exit with its own reply. If the phase never ran, gdb is
// told nothing and served() stays false.
void GdbSession::BootEnded() {
  if (state_ == State::kRunning) Finish(exit_reply_.value_or("W00"), PhaseOver());
  Detach();
}

void GdbSession::Attach(cpu::Engine& engine) {
  engine_ = &engine;
  engine.AttachDebugger(this);
  // Makes one zeroed slot per general register, with the same index as in the register map.
  snapshot_.assign(GeneralCount(engine.arch()), {});
}

// The hooks go between runs: removing them inside one would leave the
// running code without them halfway. A session that ends inside a run (gdb
// detached or went away) leaves them idle until then.
void GdbSession::Detach() {
  if (engine_ != nullptr) engine_->AttachDebugger(nullptr);
  engine_ = nullptr;
}

// The caller passes an empty reply when gdb has gone or has had its answer already. The connection
// is closed here, so nothing may be sent after this call; the new state also ends the loop in
// Stopped.
void GdbSession::Finish(std::string_view reply, std::string_view why) {
  if (connection_ && connection_->open() && !reply.empty()) connection_->Send(reply);
  connection_.reset();
  state_ = State::kDone;
  note_(fmt::format("gdb: {}; the run goes on without gdb", why));
}

std::string GdbSession::PhaseOver() const {
  return fmt::format("the {} phase is over", trace::PhaseName(phase_));
}

void GdbSession::Connect() {
  note_(fmt::format("gdb: waiting for gdb on {}:{} before the first instruction of the {} phase",
                    listener_.host(), listener_.port(), trace::PhaseName(phase_)));
  try {
    // Blocks the guest until gdb connects. A failure ends the session but not the run.
    connection_.emplace(listener_.Accept());
  } catch (const ConnectionError& error) {
    note_(fmt::format("gdb: {}; the run goes on without gdb", error.what()));
    state_ = State::kDone;
    return;
  }
  // Has to come before Stopped, whose loop runs only in this state.
  state_ = State::kRunning;
  note_("gdb: connected");
  // gdb has not resumed anything yet, so no stop is announced; it asks with "?" and gets the
  // stored reply.
  Stopped(std::string(kTrap), false);
}

// Makes at most one stop per instruction. A data access by the previous instruction goes first,
// then a finished step, then a breakpoint, and the interrupt poll comes last.
void GdbSession::BeforeInstruction(uint64_t address) {
  if (state_ == State::kWaiting && phase_now_ == phase_) {
    Connect();
  } else if (!Active()) {
    return;
  } else if (pending_stop_) {
    // Clears the pending stop before serving it, so that it is reported once and MemoryAccessed
    // can record another.
    Stopped(*std::exchange(pending_stop_, std::nullopt), true);
  } else if (stepping_) {
    Stopped(std::string(kTrap), true);
  } else if (breakpoints_.contains(address)) {
    Stopped(std::string(kTrap) + "swbreak:;", true);
  } else if (++instructions_ % kInterruptPoll == 0 && connection_->InterruptPending()) {
    Stopped(std::string(kInterrupted), true);
  }
  // Tests Active() again because the stop may have ended the session. The snapshot comes after the
  // stop so that it includes registers gdb has just changed.
  if (Active() && !matcher_.empty()) TakeSnapshot();
}

std::optional<uint64_t> GdbSession::SnapshotProgramCounter() const {
  size_t index = ProgramCounterIndex(engine_->arch());
  if (!snapshot_valid_ || index >= snapshot_.size()) return std::nullopt;
  uint64_t pc = 0;
  // The bytes are little-endian, so the loop starts at the highest: 34 12 00 00 gives 0x1234.
  for (int i = RegisterMap(engine_->arch())[index].bytes - 1; i >= 0; --i) {
    pc = pc << 8 | snapshot_[index][static_cast<size_t>(i)];
  }
  return pc;
}

void GdbSession::TakeSnapshot() {
  const auto& map = RegisterMap(engine_->arch());
  for (size_t i = 0; i < snapshot_.size(); ++i) {
    engine_->ReadRegisterBytes(*map[i].uc_register, snapshot_[i]);
  }
  snapshot_valid_ = true;
}

// x86 reports a data breakpoint once the instruction that hit it is done:
// the stop comes before the next one.
void GdbSession::MemoryAccessed(cpu::Access access, uint64_t address, int size) {
  if (!Active() || watchpoints_.empty() || pending_stop_) return;
  for (const Watchpoint& watch : watchpoints_) {
    bool fits = watch.type == '4' || (watch.type == '2') == (access == cpu::Access::kWrite);
    bool overlaps = address < watch.address + watch.length &&
                    watch.address < address + static_cast<uint64_t>(size);
    if (!fits || !overlaps) continue;
    std::string_view kind = watch.type == '2' ? "watch" : watch.type == '3' ? "rwatch" : "awatch";
    pending_stop_ = fmt::format("{}{}:{:x};", kTrap, kind, std::max(address, watch.address));
    return;
  }
}

void GdbSession::Recorded(const trace::Event& event) {
  if (state_ == State::kDone) return;
  if (event.kind == trace::Kind::kFault && Active()) {
    connection_->Send(ConsoleOutput(fmt::format("boardsim: the guest faulted: {}\n", event.name)));
    // Only noted here, without a stop; BootEnded sends it.
    exit_reply_ = "X0b";  // as a segmentation fault ends a program
    return;
  }
  if (matcher_.empty()) return;
  // The matcher also sees events from outside the session's phase; a match there is dropped on the
  // next line.
  std::optional<std::string> message = matcher_.Match(event);
  if (!message || !Active()) return;
  // A service reached by a jump (a tail call) is named by its caller's call
  // instruction; gdb stands at the jump.
  std::optional<uint64_t> at = SnapshotProgramCounter();
  if (at && event.pc && *at != *event.pc)
    *message += fmt::format(", reached by a jump at {:#x}", *at);
  note_(fmt::format("gdb: {}", *message));
  // The text goes out before the stop reply, because gdb takes console output only while it waits
  // for a stop.
  if (!connection_->Send(ConsoleOutput(*message + "\n"))) return;
  // This stop falls inside an instruction, so gdb is shown the registers from before it when a
  // snapshot exists.
  Stopped(std::string(kTrap), true, snapshot_valid_ ? View::kBeforeAccess : View::kLive);
}

void GdbSession::Stopped(std::string reply, bool tell_gdb, View view) {
  // A step lasts for one stop; Resume sets the flag anew.
  stepping_ = false;
  view_ = view;
  last_reply_ = std::move(reply);
  if (tell_gdb && !connection_->Send(last_reply_)) {
    Finish("", "gdb has gone");
    return;
  }
  // Ends when a packet resumes the guest or when Finish has changed the state. Anything received
  // that is not a packet is passed over, as the guest already stands still.
  while (state_ == State::kRunning) {
    GdbConnection::Received received = connection_->Receive();
    if (received.kind == GdbConnection::Received::Kind::kClosed) {
      Finish("", "gdb has gone");
      return;
    }
    if (received.kind != GdbConnection::Received::Kind::kPacket) continue;
    if (Handle(received.payload) == Next::kResume) break;
  }
  // The before-access view holds for this stop alone.
  view_ = View::kLive;
}

GdbSession::Next GdbSession::Handle(std::string_view packet) {
  auto reply = [this](std::string_view text) {
    connection_->Send(text);
    return Next::kStay;
  };
  // Also protects front() below, which needs at least one character.
  if (packet.empty()) return reply("");
  char command = packet.front();
  std::string_view rest = packet.substr(1);
  switch (command) {
    case '?':
      return reply(last_reply_);
    case 'g':
      return reply(ReadRegisters());
    case 'G': {
      // The registers shown belong to a moment already past, so writing them into the half-done
      // instruction is refused.
      if (view_ != View::kLive) return reply("E01");
      size_t offset = 0, index = 0;
      // Cuts the digits up in map order: on IA-32 eax takes digits 0 to 7 and ecx 8 to 15. A short
      // packet leaves the remaining registers unchanged; a failure keeps those already written.
      for (const GdbRegister& r : RegisterMap(engine_->arch())) {
        size_t digits = static_cast<size_t>(r.bytes) * 2;
        if (offset + digits > rest.size()) break;
        if (!WriteRegister(index++, rest.substr(offset, digits))) return reply("E01");
        offset += digits;
      }
      return reply("OK");
    }
    // The number is hex: "p10" asks for register 16, which is st0 on IA-32.
    case 'p': {
      auto index = ParseHexNumber(rest);
      return reply(index ? ReadRegister(*index) : "E01");
    }
    case 'P': {
      size_t equals = rest.find('=');
      auto index = ParseHexNumber(rest.substr(0, equals));
      // The value is in the target's byte order: "P0=78563412" sets eax to 0x12345678. Without an
      // "=", the test stops before the value is cut out.
      bool done = equals != std::string_view::npos && index && view_ == View::kLive &&
                  WriteRegister(*index, rest.substr(equals + 1));
      return reply(done ? "OK" : "E01");
    }
    case 'm':
      return reply(ReadMemory(rest));
    case 'M':
      return reply(WriteMemory(rest));
    case 'Z':
    case 'z':
      return reply(ChangePoint(rest, command == 'Z'));
    case 'c':
    case 's':
      return Resume(command, rest);
    case 'C':
    case 'S': {
      // The signal gdb passes on means nothing to the board.
      size_t semicolon = rest.find(';');
      // Turns "C" into "c" and "S" into "s"; what follows the semicolon is an optional address to
      // resume at.
      return Resume(static_cast<char>(command - 'A' + 'a'),
                    semicolon == std::string_view::npos ? "" : rest.substr(semicolon + 1));
    }
    case 'D':
      // The answer must go out before Finish closes the connection. Returning kResume then lets
      // the guest run on.
      reply("OK");
      Finish("", "gdb has detached");
      return Next::kResume;
    case 'k':
      Finish("", "gdb has ended the session");
      return Next::kResume;
    // The board shows gdb a single thread, so selecting one or asking whether it lives succeeds.
    case 'H':
    case 'T':
      return reply("OK");
    default:
      break;
  }
  if (packet.starts_with("qSupported")) {
    return reply(
        fmt::format("PacketSize={:x};qXfer:features:read+;swbreak+;hwbreak+", kPacketSize));
  }
  // The prefix is 20 characters long; the rest is the annex and the range.
  if (packet.starts_with("qXfer:features:read:")) return reply(Features(packet.substr(20)));
  // "1" means gdb attached to something already running, so it detaches on quitting instead of
  // killing it.
  if (packet == "qAttached") return reply("1");
  if (packet == "qC") return reply("QC1");
  if (packet == "qfThreadInfo") return reply("m1");
  if (packet == "qsThreadInfo") return reply("l");
  if (packet == "qSymbol::") return reply("OK");
  if (packet == "vCont?") return reply("vCont;c;C;s;S");
  if (packet.starts_with("vCont;")) {
    // One thread: its action is the first one named.
    char action = packet.size() > 6 ? packet[6] : 'c';
    if (action == 'C' || action == 'S') action = static_cast<char>(action - 'A' + 'a');
    if (action == 'c' || action == 's') return Resume(action, "");
    return reply("E01");
  }
  if (packet.starts_with("vKill")) {
    reply("OK");
    Finish("", "gdb has ended the session");
    return Next::kResume;
  }
  // An empty reply is the protocol's way to say that a request is not supported.
  return reply("");
}

GdbSession::Next GdbSession::Resume(char action, std::string_view address) {
  if (!address.empty()) {
    auto pc = ParseHexNumber(address);
    // Moving the program counter is a register write, so it is refused in the before-access view
    // too, and the guest stays stopped.
    if (!pc || view_ != View::kLive) {
      connection_->Send("E01");
      return Next::kStay;
    }
    size_t index = ProgramCounterIndex(engine_->arch());
    WriteRegister(index, HexLittleEndian(*pc, RegisterMap(engine_->arch())[index].bytes));
  }
  // Also clears the flag for "c"; BeforeInstruction reads it at the next instruction.
  stepping_ = action == 's';
  return Next::kResume;
}

std::string GdbSession::ReadRegister(size_t index) const {
  const auto& map = RegisterMap(engine_->arch());
  if (index >= map.size()) return "E01";
  const GdbRegister& r = map[index];
  // Sixteen bytes fit the widest register, an XMM one. They start as zero, which is the answer for
  // a register without a Unicorn id.
  std::array<uint8_t, 16> bytes{};
  // The snapshot covers the general registers only; float and vector ones are read live even in
  // this view.
  if (view_ == View::kBeforeAccess && index < snapshot_.size()) {
    bytes = snapshot_[index];
  } else if (r.uc_register) {
    try {
      engine_->ReadRegisterBytes(*r.uc_register, std::span(bytes).first(r.bytes));
    } catch (const cpu::CpuFault&) {
      bytes = {};  // state the emulator does not keep reads as zero
    }
  }
  return ToHex(std::span(bytes).first(static_cast<size_t>(r.bytes)));
}

// Gives 308 bytes as 616 digits for IA-32, and 536 bytes as 1072 digits for x86-64.
std::string GdbSession::ReadRegisters() const {
  std::string all;
  for (size_t i = 0; i < RegisterMap(engine_->arch()).size(); ++i) all += ReadRegister(i);
  return all;
}

bool GdbSession::WriteRegister(size_t index, std::string_view hex) {
  const auto& map = RegisterMap(engine_->arch());
  if (index >= map.size()) return false;
  const GdbRegister& r = map[index];
  auto bytes = FromHex(hex);
  // The value must have exactly the register's size; it is neither padded nor cut.
  if (!bytes || bytes->size() != static_cast<size_t>(r.bytes)) return false;
  // Reports success without storing anything, so that a "G" packet gets past these entries.
  if (!r.uc_register) return true;
  try {
    engine_->WriteRegisterBytes(*r.uc_register, *bytes);
  } catch (const cpu::CpuFault&) {
    return false;
  }
  return true;
}

// Memory-mapped registers are not read or written for gdb: that would be an
// access of the board's hardware that the guest never made.
std::string GdbSession::ReadMemory(std::string_view arguments) const {
  auto range = AddressAndLength(arguments);
  if (!range || range->second > kPacketSize / 2) return "E01";
  auto [address, length] = *range;
  if (engine_->InMmio(address, length)) return "E14";
  std::vector<uint8_t> bytes;
  // A range that runs into unmapped memory gives what lies before; the
  // slot before the return trap reads as the return-trap file shows it.
  for (uint64_t at = address; at < address + length; ++at) {
    if (engine_->IsMapped(at)) {
      bytes.push_back(engine_->ReadU8(at));
    } else if (at >= kReturnTrapStart && at < cpu::kStubBase) {
      bytes.push_back(kReturnTrapByte);
    } else {
      break;
    }
  }
  return bytes.empty() && length != 0 ? "E14" : ToHex(bytes);
}

std::string GdbSession::WriteMemory(std::string_view arguments) {
  size_t colon = arguments.find(':');
  auto range = AddressAndLength(arguments.substr(0, colon));
  if (colon == std::string_view::npos || !range) return "E01";
  auto bytes = FromHex(arguments.substr(colon + 1));
  if (!bytes || bytes->size() != range->second) return "E01";
  if (engine_->InMmio(range->first, range->second)) return "E14";
  // Checks the whole range first, so a range that runs into unmapped memory is refused before any
  // byte changes.
  for (uint64_t i = 0; i < range->second; ++i) {
    if (!engine_->IsMapped(range->first + i)) return "E14";
  }
  try {
    engine_->Write(range->first, *bytes);
  } catch (const cpu::CpuFault&) {
    return "E14";
  }
  return "OK";
}

// Breakpoints live in the session, not in guest memory: the code the board
// runs (and the trace it makes) stays the same.
std::string GdbSession::ChangePoint(std::string_view packet, bool insert) {
  // The type is one character: "0,1000,1" is a breakpoint at 0x1000.
  if (packet.size() < 2 || packet[1] != ',') return "E01";
  char type = packet[0];
  std::string_view arguments = packet.substr(2);
  arguments = arguments.substr(0, arguments.find(';'));  // conditions are gdb's own business
  auto range = AddressAndLength(arguments);
  if (!range) return "E01";
  auto [address, length] = *range;
  // Software and hardware breakpoints share one set of addresses. Inserting one twice has no
  // further effect, a single removal clears it, and the length is not used.
  if (type == '0' || type == '1') {
    if (insert) {
      breakpoints_.insert(address);
    } else {
      breakpoints_.erase(address);
    }
    return "OK";
  }
  if (type < '2' || type > '4' || length == 0) return "";
  if (insert) {
    watchpoints_.push_back({type, address, length});
  } else {
    // Removes each entry that equals the request, including repeated ones.
    std::erase_if(watchpoints_, [&, address = address, length = length](const Watchpoint& w) {
      return w.type == type && w.address == address && w.length == length;
    });
  }
  return "OK";
}

std::string GdbSession::Features(std::string_view annex) const {
  size_t colon = annex.find(':');
  if (colon == std::string_view::npos || annex.substr(0, colon) != "target.xml") return "E00";
  auto range = AddressAndLength(annex.substr(colon + 1));
  if (!range) return "E01";
  const std::string& xml = TargetDescription(engine_->arch());
  // An offset at or past the end gets the final, empty piece; the test also keeps substr from
  // throwing.
  if (range->first >= xml.size()) return "l";
  std::string part = xml.substr(range->first, range->second);
  // "m" promises more and "l" marks the last piece. With 5000 bytes of XML, "0,fff" returns 4095
  // of them after an "m", and "fff,fff" the other 905 after an "l".
  return (range->first + part.size() >= xml.size() ? "l" : "m") + part;
}

}  // namespace board::debug
