// One emulated processor with its address space, the core of an engine
// (engine.h): the emulator itself, RAM and memory-mapped ranges, trapped port
// instructions, the code loaded and what the emulator translated of it, and
// the registers. The engine's other pieces run on it.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "host/cpu/arch.h"
#include "host/cpu/cpu_fault.h"
#include "host/cpu/device_handlers.h"
#include "host/cpu/guest_paths.h"
#include "host/cpu/host_buffer.h"
#include "host/cpu/written_pages.h"

struct uc_struct;
struct uc_context;

namespace board::cpu {

class AccessSites;

// Learns of every write the host makes into guest memory.
class HostWriteListener {
 public:
  virtual ~HostWriteListener() = default;
  virtual void HostWrote(uint64_t address, size_t size) = 0;
};

class Processor {
 public:
  explicit Processor(Arch arch);
  ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  Arch arch() const { return arch_; }
  int pointer_size() const { return PointerSize(arch_); }
  // How many worlds have used the processor: one, and one more for each
  // reset or rewind of its engine.
  uint64_t worlds() const { return worlds_; }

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
  void SetHostWriteListener(HostWriteListener* listener) { host_write_listener_ = listener; }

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
  // A pointer-sized value of the processor's architecture.
  void WritePointer(uint64_t address, uint64_t value);
  uint64_t ReadPointer(uint64_t address) const;

  // Whether any byte of the range is a memory-mapped register: reading it
  // from outside would be an access of its own.
  bool InMmio(uint64_t address, uint64_t size) const;
  bool IsMapped(uint64_t address) const;

  // A register's raw bytes (little-endian, as wide as the register).
  void ReadRegisterBytes(int uc_register, std::span<uint8_t> bytes) const;
  void WriteRegisterBytes(int uc_register, std::span<const uint8_t> bytes);
  uint64_t ReadRegister(int uc_register) const;
  // Where the processor is: inside hooks, the start of the running block.
  uint64_t ProgramCounter() const;
  uint64_t StackPointer() const;
  // The translated block that is running, and how many blocks have started,
  // so that a block run again is told from the same run going on.
  uint64_t BlockStart() const { return block_start_; }
  uint64_t BlocksEntered() const { return blocks_entered_; }
  // Which instruction made an access, from the blocks this processor runs.
  AccessSites& access_sites() const;

 private:
  // The engine's pieces run on this processor's emulator, park the errors
  // of their hooks here, and (the rewind) save and put back its memory.
  friend class Engine;
  friend class ServiceStubs;
  friend class GuestCalls;
  friend class AccessWatchers;
  friend class DebuggerHooks;
  friend class EngineRewind;
  friend struct ProcessorTrampolines;

  struct MmioRange {
    Processor* processor;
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

  // The processor's own hooks: ports, memory-mapped ranges, faults.
  void InstallHooks();
  // What every world starts from: the flat segments of the IA-32 world, the
  // ranges mapped so far as the processor's own, and the registers.
  void SaveInitialState();
  // For the next world (Engine::Reset): memory back to zeros, the code
  // loaded absent, no handlers; the ranges mapped since and the code
  // translated stay with the emulator.
  void ForgetWorld();
  // The descriptor table and the registers as SaveInitialState found them.
  void RestoreInitialState();
  // Clears what one run leaves behind: a parked error, the path counted.
  void ForgetRun();

  // Called from inside a hook: parks the error and stops the emulation, as
  // C++ exceptions must not cross the emulator.
  void Fail(std::exception_ptr error);
  bool failing() const { return static_cast<bool>(pending_error_); }
  void RethrowPendingError() {
    if (pending_error_) std::rethrow_exception(std::exchange(pending_error_, nullptr));
  }
  // What the block hook does for the processor itself.
  void EnterBlock(uint64_t address, uint32_t size) {
    block_start_ = address;
    ++blocks_entered_;
    CountGuestPath(previous_path_block_, address);
    for (auto [begin, end] : absent_code_) {
      if (address < end && begin < address + size) RanAbsentCode(address);
    }
  }

  void HideUnusedRanges();
  void MapRange(RamRange& range, uint32_t protection);
  // The host memory behind size bytes at address, where one RAM range in
  // use holds them all; null otherwise.
  uint8_t* RamAt(uint64_t address, uint64_t size) const;
  // Writes the bytes there, the emulator's way where no such range does.
  void Store(uint64_t address, std::span<const uint8_t> bytes, std::string_view what);
  // Whether guest memory at address holds these bytes now.
  bool Holds(uint64_t address, std::span<const uint8_t> bytes) const;
  void ForgetTranslations(uint64_t address, uint64_t size);
  // Hooks added after code was translated reach only code translated anew.
  void ForgetTranslatedCode();
  void ForgetChangedCode();
  void NoteCode(uint64_t address, std::span<const uint8_t> bytes);
  void NoteHostWrite(uint64_t address, std::span<const uint8_t> bytes);
  void ListAbsentCode();
  void RanAbsentCode(uint64_t address);
  void TrackWrites();
  void NoteWritten(uint64_t address, uint64_t size);
  void StartWrittenPages(uint64_t snapshot);
  CpuFault AccessFault(std::string_view what, uint64_t address, int size) const;
  [[noreturn]] void FailUnmapped(std::string_view what, uint64_t address, int size);
  void InstallFlatSegments();
  void WriteDescriptorTable();

  Arch arch_;
  uc_struct* uc_ = nullptr;
  PortHandler* ports_ = nullptr;
  HostWriteListener* host_write_listener_ = nullptr;
  uint64_t worlds_ = 1;  // this one and those reset before it
  std::vector<std::unique_ptr<MmioRange>> mmio_ranges_;
  std::vector<RamRange> ram_;
  size_t own_ranges_ = 0;  // the ranges the engine maps for itself
  std::vector<CodeRange> code_;
  // [begin, end) of the absent records', which every block is checked against.
  std::vector<std::pair<uint64_t, uint64_t>> absent_code_;
  uint64_t code_loads_ = 0;
  // Set while a debugger is attached: code translated before it calls none
  // of its hooks, so every load is translated anew.
  bool translate_loads_anew_ = false;
  uc_context* initial_context_ = nullptr;
  std::exception_ptr pending_error_;
  mutable std::unique_ptr<AccessSites> access_sites_;
  uint64_t block_start_ = 0;
  uint64_t blocks_entered_ = 0;
  uint64_t previous_path_block_ = 0;  // for CountGuestPath
  std::optional<uint64_t> write_hook_;
  // The snapshot (its number) whose memory the processor held when the
  // ranges' written pages were last cleared; 0 for none.
  uint64_t memory_as_snapshot_ = 0;
  uint64_t last_written_page_ = ~0ull;  // most stores fall in the page the last one did
};

}  // namespace board::cpu
