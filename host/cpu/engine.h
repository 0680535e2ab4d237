// One emulated processor with its address space: RAM, memory-mapped ranges
// routed to handlers, trapped port instructions, service stubs that call into
// C++ models, and calls into image code that end at a return trap.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/cpu/host_buffer.h"
#include "host/cpu/written_pages.h"

struct uc_struct;

namespace board::cpu {
class AccessSites;
}
struct uc_context;

namespace board::cpu {

enum class Arch { kIa32, kX64 };

// Emulated code did something the board cannot continue from.
class CpuFault : public std::runtime_error {
 public:
  explicit CpuFault(const std::string& what, std::optional<uint64_t> code_address = std::nullopt)
      : std::runtime_error(what), code_address_(code_address) {}
  // The instruction that faulted, when the processor was running one.
  std::optional<uint64_t> code_address() const { return code_address_; }

 private:
  std::optional<uint64_t> code_address_;
};

// Code that ran past its instruction budget without returning: hung.
class BudgetExhausted : public CpuFault {
 public:
  using CpuFault::CpuFault;
};

// A rewound run reached code whose bytes the rewind took away while the
// emulator kept what it had translated of them (Engine::Rewind): what ran
// may differ from what the world's memory holds, so the run tells nothing
// and must be run again by an engine that never kept them.
class StaleCodeRan : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RegisterValue {
  std::string name;  // as the architecture's manuals spell it: "rax", "eflags"
  uint64_t value = 0;
};

class PortHandler {
 public:
  virtual ~PortHandler() = default;
  virtual uint32_t PortIn(uint16_t port, int width) = 0;
  virtual void PortOut(uint16_t port, int width, uint32_t value) = 0;
};

class MmioHandler {
 public:
  virtual ~MmioHandler() = default;
  virtual uint64_t MmioRead(uint64_t address, int width) = 0;
  virtual void MmioWrite(uint64_t address, int width, uint64_t value) = 0;
};

class Engine;

// A trapped call of a service stub: its arguments, read by the calling
// convention of the engine's architecture.
class ServiceCall {
 public:
  ServiceCall(Engine& engine, std::string_view name) : engine_(engine), name_(name) {}
  std::string_view name() const { return name_; }
  Engine& engine() { return engine_; }
  uint64_t Arg(int index) const;

 private:
  Engine& engine_;
  std::string_view name_;
};

using ServiceFunction = std::function<uint64_t(ServiceCall&)>;

// Sees every service call: may answer it in place of the model (fault
// injection) and learns each result.
class ServiceGate {
 public:
  virtual ~ServiceGate() = default;
  virtual std::optional<uint64_t> Enter(ServiceCall& call) = 0;
  virtual void Leave(ServiceCall& call, uint64_t result) = 0;
};

class Engine {
 public:
  explicit Engine(Arch arch);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  Arch arch() const { return arch_; }
  int pointer_size() const { return arch_ == Arch::kX64 ? 8 : 4; }

  // Brings the engine back to the state it was made in (its own stack, stub
  // page and descriptor table; nothing else mapped, no services, no
  // handlers), keeping the code it has translated. Ranges mapped since stay
  // with the emulator, so that mapping them again costs nothing; image code
  // finds those the next world has not mapped again inaccessible.
  void Reset();
  // How many worlds have used the engine: one, and one more for each Reset
  // or Rewind.
  uint64_t worlds() const { return worlds_; }

  // What a world has set up in the engine so far: guest memory, services
  // and their stubs, the handlers of memory-mapped ranges, the code loaded
  // and the registers (engine_snapshot.h). From the first snapshot on, the
  // engine notes every page written, by guest or host.
  struct Snapshot;
  std::shared_ptr<const Snapshot> TakeSnapshot();
  // Brings the engine back to a snapshot it took, for a world built the same
  // way: memory as it was (only the pages written since the engine was last
  // as this snapshot has it are put back; from any other state, those that
  // differ),
  // services, stubs and handlers as they were, and the state of calls
  // cleared as Reset clears it. The port handler, service gate and memory
  // listener stay; code translated stays wherever its bytes are the same.
  // Code of the run's own loads keeps its translations too, for the next
  // load of the same bytes at the same place; until then a block that
  // reaches it ends the run in StaleCodeRan.
  void Rewind(const Snapshot& snapshot);

  // Read-only RAM holds code that executes in place: a store into it faults.
  void MapRam(uint64_t address, uint64_t size, bool writable = true);
  void MapMmio(uint64_t address, uint64_t size, MmioHandler& handler);
  // Writes code (an image, a stub page): the emulator forgets what it
  // translated there when the bytes differ from what it last ran. Where only
  // parts of the bytes are code (an image's executable sections), the rest
  // is written as data: module state the guest changes is no code change.
  struct CodePart {
    uint64_t offset;
    uint64_t size;
  };
  void LoadCode(uint64_t address, std::span<const uint8_t> bytes);
  void LoadCode(uint64_t address, std::span<const uint8_t> bytes, std::span<const CodePart> code);
  void SetPortHandler(PortHandler& handler) { ports_ = &handler; }
  void SetServiceGate(ServiceGate* gate) { gate_ = gate; }
  // Bounds every call into image code, the calls nested in it included: one
  // that runs past the budget without returning ends in a CpuFault at the
  // block it was in. Instructions are counted by the bytes of the code blocks
  // run (every instruction takes at least one), so the fault comes at or
  // before that many instructions. 0, the default, sets no bound.
  void SetInstructionBudget(uint64_t instructions);

  void Write(uint64_t address, std::span<const uint8_t> bytes);
  std::vector<uint8_t> Read(uint64_t address, size_t size) const;
  void ReadInto(uint64_t address, std::span<uint8_t> bytes) const;
  void WriteU8(uint64_t address, uint8_t value);
  void WriteU16(uint64_t address, uint16_t value);
  void WriteU32(uint64_t address, uint32_t value);
  void WriteU64(uint64_t address, uint64_t value);
  uint8_t ReadU8(uint64_t address) const;
  uint16_t ReadU16(uint64_t address) const;
  uint32_t ReadU32(uint64_t address) const;
  uint64_t ReadU64(uint64_t address) const;
  // A pointer-sized value of the engine's architecture.
  void WritePointer(uint64_t address, uint64_t value);
  uint64_t ReadPointer(uint64_t address) const;

  // Registers a service; returns the stub address that tables point at.
  uint64_t AddService(std::string name, ServiceFunction function);
  // A further page of stubs at an address of the caller's choice (inside
  // SMRAM, say), and services whose stubs lie there.
  void AddStubPage(uint64_t base, uint64_t size);
  uint64_t AddServiceAt(uint64_t page, std::string name, ServiceFunction function);
  std::string_view ServiceName(uint64_t stub) const;

  // Reports every instruction fetched and every memory read or write while
  // set; for guarding code that must stay inside its own memory.
  enum class Access { kFetch, kRead, kWrite };
  using AccessWatcher = std::function<void(Access access, uint64_t address)>;
  void WatchAccesses(AccessWatcher watcher);
  void StopWatchingAccesses();

  // Learns of guest loads and stores inside the watched ranges, and of every
  // write the host makes into guest memory.
  class MemoryListener {
   public:
    virtual ~MemoryListener() = default;
    virtual void GuestAccess(Access access, uint64_t address, int size) = 0;
    virtual void HostWrote(uint64_t address, size_t size) = 0;
  };
  // A range stays watched for the engine's life, resets included: a memory
  // hook limited to a range costs nothing outside it, and hooks added or
  // removed later would not reach code already translated. Only writes are
  // reported unless reads is set.
  void WatchRange(uint64_t address, uint64_t size, bool reads);
  void SetMemoryListener(MemoryListener* listener) { memory_listener_ = listener; }

  // Runs image code from function until it returns; the result is RAX/EAX.
  // The frame goes below stack_top when given, else on the board's stack.
  uint64_t Call(uint64_t function, std::span<const uint64_t> arguments,
                std::optional<uint64_t> stack_top = std::nullopt);
  // The same for a function that returns nothing (an event notification,
  // say), whose RAX holds no result.
  void CallProcedure(uint64_t function, std::span<const uint64_t> arguments,
                     std::optional<uint64_t> stack_top = std::nullopt);

  // Learns of every call into image code as it starts and as it returns
  // (with its result, when it has one); a call that faults does not return.
  struct CallObserver {
    std::function<void(uint64_t function)> entered;
    std::function<void(uint64_t function, std::optional<uint64_t> result)> returned;
  };
  void SetCallObserver(CallObserver observer) { call_observer_ = std::move(observer); }

  // Counts the runs of every translated block while on, for coverage: its
  // start, its size in bytes and how often it began. A block that faults
  // part-way still counts whole. Reset turns counting off.
  struct BlockRuns {
    uint32_t size = 0;
    uint64_t count = 0;
  };
  using BlockRunMap = std::unordered_map<uint64_t, BlockRuns>;
  void CountBlockRuns(bool on);
  // The runs counted so far, which start again from none.
  BlockRunMap TakeBlockRuns();
  // A debugger's hold on the processor: told of every instruction before it
  // runs (service stubs and the return trap aside) and of every data access
  // to memory. It may stop the run in place (wait for its user) inside
  // either call.
  class Debugger {
   public:
    virtual ~Debugger() = default;
    virtual void BeforeInstruction(uint64_t address) = 0;
    virtual void MemoryAccessed(Access access, uint64_t address, int size) = 0;
  };
  // Attach and detach between runs, not inside one. Null detaches. Code
  // loaded while a debugger is attached is translated anew.
  void AttachDebugger(Debugger* debugger);
  bool InStubPage(uint64_t address) const;
  // Whether any byte of the range is a memory-mapped register: reading it
  // from outside would be an access of its own.
  bool InMmio(uint64_t address, uint64_t size) const;
  // A register's raw bytes (little-endian, as wide as the register).
  void ReadRegisterBytes(int uc_register, std::span<uint8_t> bytes) const;
  void WriteRegisterBytes(int uc_register, std::span<const uint8_t> bytes);

  // Where the processor is: inside hooks, the start of the running block.
  uint64_t ProgramCounter() const;
  // The translated block that is running, and how many blocks have started,
  // so that a block run again is told from the same run going on.
  uint64_t BlockStart() const { return block_start_; }
  uint64_t BlocksEntered() const { return blocks_entered_; }
  // Which instruction made an access, from the blocks this engine runs.
  AccessSites& access_sites() const;
  uint64_t StackPointer() const;
  uint64_t ReadRegister(int uc_register) const;
  bool IsMapped(uint64_t address) const;
  // The registers where the innermost call of the last run that did not
  // return stopped: at the faulting instruction, for a fault report.
  const std::vector<RegisterValue>& fault_registers() const { return fault_registers_; }
  // The function of the innermost call into image code that is running, or 0.
  uint64_t CurrentCallTarget() const { return call_targets_.empty() ? 0 : call_targets_.back(); }
  // The service whose stub the innermost call is in, or empty: inside hooks,
  // ServiceName(ProgramCounter()) without reading the processor's registers.
  std::string_view RunningService() const {
    const bool running =
        !services_running_.empty() && services_running_.back().call_depth == call_targets_.size();
    return running ? services_running_.back().name : std::string_view();
  }

 private:
  struct Service {
    std::string name;
    ServiceFunction function;
  };
  struct MmioRange {
    Engine* engine;
    uint64_t base;
    uint64_t size;
    MmioHandler* handler;  // null while no world has the range mapped
  };
  struct RamRange {
    uint64_t address;
    uint64_t size;
    uint32_t protection;
    std::unique_ptr<HostBuffer> buffer;
    bool in_use;
    WrittenPages written;
  };
  struct CodeRange {
    uint64_t address;
    std::vector<uint8_t> bytes;  // as last loaded
    uint64_t load;               // which load made it: copies of one record share it
    // A rewind took its bytes away; what was translated of them is kept.
    bool absent = false;
  };
  struct RangeRewind;

  void HideUnusedRanges();
  RangeRewind PlanRewind(RamRange& range, const Snapshot& snapshot, size_t index,
                         bool written_known);
  void RewindRange(RamRange& range, const RangeRewind& plan, size_t index);
  void ZeroUnsavedPages(RamRange& range, const RangeRewind& plan,
                        const std::vector<uint64_t>& saved);
  void ForgetCodeChangedSince(const Snapshot& snapshot, std::span<const RangeRewind> plans);
  void MarkCodeTakenAway(const Snapshot& snapshot);
  void ListAbsentCode();
  void RanAbsentCode(uint64_t address);
  bool KeptSince(const CodeRange& code, const Snapshot& snapshot,
                 std::span<const RangeRewind> plans) const;
  void MapRange(RamRange& range, uint32_t protection);
  // The host memory behind size bytes at address, where one RAM range in
  // use holds them all; null otherwise.
  uint8_t* RamAt(uint64_t address, uint64_t size) const;
  // Writes the bytes there, the emulator's way where no such range does.
  void Store(uint64_t address, std::span<const uint8_t> bytes, std::string_view what);
  // Whether guest memory at address holds these bytes now.
  bool Holds(uint64_t address, std::span<const uint8_t> bytes) const;
  void ForgetTranslations(uint64_t address, uint64_t size);
  void ForgetChangedCode();
  void NoteCode(uint64_t address, std::span<const uint8_t> bytes);
  void NoteHostWrite(uint64_t address, std::span<const uint8_t> bytes);
  void TrackWrites();
  void NoteWritten(uint64_t address, uint64_t size);
  void StartWrittenPages(uint64_t snapshot);
  CpuFault AccessFault(std::string_view what, uint64_t address, int size) const;
  [[noreturn]] void FailUnmapped(std::string_view what, uint64_t address, int size);

  void InstallHooks();
  void InstallFlatSegments();
  void WriteDescriptorTable();
  void OnStub(uint64_t address);
  void ReturnFromStub(uint64_t result);
  void Fail(std::exception_ptr error);
  void CountBlock(uint64_t address, uint32_t size);
  void WatchFetch(uint64_t address, uint32_t size);
  void CountBlockRun(uint64_t address, uint32_t size);
  uint64_t PrepareFrame(std::span<const uint64_t> arguments, std::optional<uint64_t> stack_top);
  uint64_t Run(uint64_t function, std::span<const uint64_t> arguments,
               std::optional<uint64_t> stack_top, bool has_result);
  struct StubPage {
    uint64_t base;
    uint64_t size;
    uint64_t next;
    bool in_use;
  };
  friend struct HookTrampolines;

  Arch arch_;
  uc_struct* uc_ = nullptr;
  PortHandler* ports_ = nullptr;
  ServiceGate* gate_ = nullptr;
  std::map<uint64_t, Service> services_;  // by stub address
  std::vector<StubPage> stub_pages_;
  AccessWatcher watcher_;
  std::vector<RegisterValue> fault_registers_;
  std::optional<uint64_t> memory_hook_;
  struct WatchedRange {
    uint64_t address;
    uint64_t size;
    bool reads;
  };
  std::vector<WatchedRange> watched_ranges_;
  MemoryListener* memory_listener_ = nullptr;
  Debugger* debugger_ = nullptr;
  std::vector<uint64_t> debugger_hooks_;
  std::vector<std::unique_ptr<MmioRange>> mmio_ranges_;
  std::vector<RamRange> ram_;
  uint64_t worlds_ = 1;    // this one and those reset before it
  size_t own_ranges_ = 0;  // the ranges the engine maps for itself
  std::vector<CodeRange> code_;
  // [begin, end) of the absent records', which every block is checked against.
  std::vector<std::pair<uint64_t, uint64_t>> absent_code_;
  uint64_t code_loads_ = 0;
  uint64_t services_cleared_ = 0;  // how often Reset has emptied services_
  uc_context* initial_context_ = nullptr;
  std::exception_ptr pending_error_;
  int call_depth_ = 0;
  uint64_t instruction_budget_ = 0;
  uint64_t instructions_run_ = 0;  // by the running call, nested calls included
  std::vector<uint64_t> call_targets_;
  struct RunningStub {
    size_t call_depth;  // how many calls into image code were running
    std::string_view name;
  };
  std::vector<RunningStub> services_running_;
  CallObserver call_observer_;
  mutable std::unique_ptr<AccessSites> access_sites_;
  uint64_t block_start_ = 0;
  uint64_t blocks_entered_ = 0;
  uint64_t previous_path_block_ = 0;  // for CountGuestPath
  bool counting_block_runs_ = false;
  BlockRunMap block_runs_;
  // Blocks counted lately, by a hash of their start: most blocks run
  // again soon (loops, the same helper called over and over), and finding
  // them here spares the map's lookup.
  struct CountedBlock {
    uint64_t start = 0;
    BlockRuns* runs = nullptr;
  };
  std::array<CountedBlock, 256> recently_counted_{};
  std::optional<uint64_t> write_hook_;
  // The snapshot (its number) whose memory the engine held when the ranges'
  // written pages were last cleared; 0 for none.
  uint64_t memory_as_snapshot_ = 0;
  uint64_t last_written_page_ = ~0ull;  // most stores fall in the page the last one did
};

}  // namespace board::cpu
