#include "host/cpu/engine.h"

#include <unicorn/unicorn.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "host/cpu/access_sites.h"
#include "host/cpu/fault_snapshot.h"
#include "host/cpu/guest_paths.h"
#include "host/cpu/memory_map.h"

namespace board::cpu {
namespace {

constexpr uint8_t kBreakpoint = 0xCC;
constexpr uint8_t kHlt = 0xF4;
constexpr uint8_t kIntImmediate = 0xCD;
// Slot 0 of the stub page is where every call into an image returns to.
constexpr uint64_t kReturnTrap = kStubBase;

void Check(uc_err error, std::string_view what) {
  if (error != UC_ERR_OK) throw CpuFault(fmt::format("{}: {}", what, uc_strerror(error)));
}

// The message is made only on failure: host reads and writes of guest
// memory are many per boot.
void CheckAt(uc_err error, std::string_view what, uint64_t address) {
  if (error != UC_ERR_OK) Check(error, fmt::format("{} at {:#x}", what, address));
}

void CheckTransfer(uc_err error, std::string_view what, size_t size, uint64_t address) {
  if (error != UC_ERR_OK) Check(error, fmt::format("{} {} bytes at {:#x}", what, size, address));
}

uint32_t AllOnes(int bytes) {
  return bytes >= 4 ? 0xFFFFFFFFu : (1u << (bytes * 8)) - 1;
}

}  // namespace

// C entry points that Unicorn calls; C++ exceptions must not cross them, so
// every failure is parked in the engine and the emulation stopped.
struct HookTrampolines {
  static uint32_t PortIn(uc_engine*, uint32_t port, int size, void* user) {
    auto* engine = static_cast<Engine*>(user);
    try {
      if (engine->ports_ == nullptr) return AllOnes(size);
      return engine->ports_->PortIn(static_cast<uint16_t>(port), size * 8);
    } catch (...) {
      engine->Fail(std::current_exception());
      return AllOnes(size);
    }
  }

  static void PortOut(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
    auto* engine = static_cast<Engine*>(user);
    try {
      if (engine->ports_ != nullptr) {
        engine->ports_->PortOut(static_cast<uint16_t>(port), size * 8, value);
      }
    } catch (...) {
      engine->Fail(std::current_exception());
    }
  }

  static uint64_t MmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto* range = static_cast<Engine::MmioRange*>(user);
    try {
      if (range->handler == nullptr)
        range->engine->FailUnmapped("read", range->base + offset, size);
      return range->handler->MmioRead(range->base + offset, static_cast<int>(size) * 8);
    } catch (...) {
      range->engine->Fail(std::current_exception());
      return 0;
    }
  }

  static void MmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto* range = static_cast<Engine::MmioRange*>(user);
    try {
      if (range->handler == nullptr)
        range->engine->FailUnmapped("write", range->base + offset, size);
      range->handler->MmioWrite(range->base + offset, static_cast<int>(size) * 8, value);
    } catch (...) {
      range->engine->Fail(std::current_exception());
    }
  }

  static void Code(uc_engine*, uint64_t address, uint32_t, void* user) {
    auto* engine = static_cast<Engine*>(user);
    try {
      engine->OnStub(address);
    } catch (...) {
      engine->Fail(std::current_exception());
    }
  }

  static void Block(uc_engine*, uint64_t address, uint32_t size, void* user) {
    auto* engine = static_cast<Engine*>(user);
    engine->block_start_ = address;
    ++engine->blocks_entered_;
    CountGuestPath(engine->previous_path_block_, address);
    engine->CountBlock(address, size);
    for (auto [begin, end] : engine->absent_code_) {
      if (address < end && begin < address + size) engine->RanAbsentCode(address);
    }
    if (engine->watcher_) engine->WatchFetch(address, size);
    if (engine->counting_block_runs_) engine->CountBlockRun(address, size);
  }

  static void Memory(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* user) {
    auto* engine = static_cast<Engine*>(user);
    try {
      if (engine->watcher_) {
        engine->watcher_(type == UC_MEM_WRITE ? Engine::Access::kWrite : Engine::Access::kRead,
                         address);
      }
    } catch (...) {
      engine->Fail(std::current_exception());
    }
  }

  static void Written(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
    static_cast<Engine*>(user)->NoteWritten(address, static_cast<uint64_t>(size));
  }

  static void Watched(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                      void* user) {
    auto* engine = static_cast<Engine*>(user);
    if (engine->memory_listener_ == nullptr) return;
    try {
      engine->memory_listener_->GuestAccess(
          type == UC_MEM_WRITE ? Engine::Access::kWrite : Engine::Access::kRead, address, size);
    } catch (...) {
      engine->Fail(std::current_exception());
    }
  }

  static void DebugInstruction(uc_engine*, uint64_t address, uint32_t, void* user) {
    auto* engine = static_cast<Engine*>(user);
    if (engine->debugger_ == nullptr || engine->InStubPage(address)) return;
    try {
      engine->debugger_->BeforeInstruction(address);
    } catch (...) {
      engine->Fail(std::current_exception());
    }
  }

  static void DebugMemory(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                          void* user) {
    auto* engine = static_cast<Engine*>(user);
    if (engine->debugger_ == nullptr) return;
    try {
      engine->debugger_->MemoryAccessed(
          type == UC_MEM_WRITE ? Engine::Access::kWrite : Engine::Access::kRead, address, size);
    } catch (...) {
      engine->Fail(std::current_exception());
    }
  }

  // Software interrupts and processor exceptions: nothing on the board
  // serves them, so the run stops at the instruction that raised one.
  static void Interrupt(uc_engine*, uint32_t number, void* user) {
    auto* engine = static_cast<Engine*>(user);
    uint64_t after = engine->ProgramCounter();
    // A trap leaves the counter after its instruction; a fault leaves it on it.
    uint64_t at =
        engine->IsMapped(after - 2) && engine->ReadU8(after - 2) == kIntImmediate ? after - 2
        : engine->IsMapped(after - 1) && engine->ReadU8(after - 1) == kBreakpoint ? after - 1
                                                                                  : after;
    engine->Fail(std::make_exception_ptr(CpuFault(
        fmt::format("interrupt {:#x} at {:#x}, which the board does not serve", number, at), at)));
  }

  static bool InvalidMemory(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                            void* user) {
    auto* engine = static_cast<Engine*>(user);
    bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
    // Here the emulator reports the start of the translated block; the
    // instruction is the one of the block that reaches this address.
    uint64_t at =
        fetch ? engine->ProgramCounter() : engine->access_sites().MemoryInstruction(address, write);
    CpuFault fault = engine->AccessFault(fetch   ? "instruction fetch"
                                         : write ? "write"
                                                 : "read",
                                         address, size);
    engine->Fail(std::make_exception_ptr(CpuFault(fault.what(), at)));
    return false;
  }
};

CpuFault Engine::AccessFault(std::string_view what, uint64_t address, int size) const {
  return CpuFault(
      fmt::format("{} of {} byte{} at {} address {:#x}", what, size, size == 1 ? "" : "s",
                  IsMapped(address) ? "read-only" : "unmapped", address),
      ProgramCounter());
}

// A range that an earlier world mapped and this one has not.
[[noreturn]] void Engine::FailUnmapped(std::string_view what, uint64_t address, int size) {
  throw AccessFault(what, address, size);
}

Engine::Engine(Arch arch) : arch_(arch) {
  Check(uc_open(UC_ARCH_X86, arch == Arch::kX64 ? UC_MODE_64 : UC_MODE_32, &uc_), "uc_open");
  AddStubPage(kStubBase, kStubSize);
  // Slot 0 of the first page is the return trap, never a service.
  stub_pages_.front().next += kStubSlotSize;
  MapRam(kStackBase, kStackSize);
  MapRam(kStackGuardBase, kStackGuardSize);
  InstallHooks();
  if (arch == Arch::kIa32) InstallFlatSegments();
  own_ranges_ = ram_.size();
  Check(uc_context_alloc(uc_, &initial_context_), "allocating a context");
  Check(uc_context_save(uc_, initial_context_), "saving the initial context");
}

void Engine::Reset() {
  ++worlds_;
  StopWatchingAccesses();
  memory_listener_ = nullptr;
  if (debugger_ != nullptr) AttachDebugger(nullptr);
  ports_ = nullptr;
  gate_ = nullptr;
  services_.clear();
  ++services_cleared_;
  pending_error_ = nullptr;
  call_depth_ = 0;
  call_targets_.clear();
  call_observer_ = {};
  instruction_budget_ = 0;
  instructions_run_ = 0;
  previous_path_block_ = 0;
  CountBlockRuns(false);
  if (access_sites_) access_sites_->ForgetRun();
  ForgetChangedCode();
  // Left-over ranges stay as they are until code runs (HideUnusedRanges):
  // the next world mostly maps the same ones again, and each change of
  // protection makes the emulator rebuild its whole memory map.
  for (size_t i = 0; i < ram_.size(); ++i) {
    ram_[i].buffer->Wipe();
    if (i >= own_ranges_) ram_[i].in_use = false;
  }
  // The code is gone with the memory, its translations kept for the next
  // load of the same bytes at the same place; until then a block that
  // reaches it ends the run in StaleCodeRan, as after a rewind. A range the
  // next world maps before its image is loaded (ImageSpace::ReserveSlots)
  // is visible, so hiding it would not keep such a jump from the old code.
  for (CodeRange& code : code_) code.absent = true;
  ListAbsentCode();
  memory_as_snapshot_ = 0;
  for (auto& range : mmio_ranges_) range->handler = nullptr;
  for (StubPage& page : stub_pages_) page.in_use = false;
  StubPage& first = stub_pages_.front();
  // Made once: every reset of every engine loads the same page.
  static const std::vector<uint8_t> breakpoints(kStubSize, kBreakpoint);
  LoadCode(first.base, std::span(breakpoints).first(first.size));
  first = {first.base, first.size, first.base + kStubSlotSize, true};
  if (arch_ == Arch::kIa32) WriteDescriptorTable();
  Check(uc_context_restore(uc_, initial_context_), "restoring the initial context");
}

// Code the guest (or a test) changed since it was loaded must be translated
// anew; the emulator does not notice writes from outside.
void Engine::ForgetChangedCode() {
  const size_t forgotten = std::erase_if(code_, [this](const CodeRange& code) {
    if (!code.absent && Holds(code.address, code.bytes)) return false;
    ForgetTranslations(code.address, code.bytes.size());
    return true;
  });
  if (forgotten > 0) ListAbsentCode();
}

// The board's own reads and writes go straight to the RAM behind them: the
// emulator's way makes a read-only range writable and back for each write,
// each time rebuilding its memory map, and drops what it translated there.
// Code the board rewrites is forgotten by NoteCode and NoteHostWrite.
uint8_t* Engine::RamAt(uint64_t address, uint64_t size) const {
  for (const RamRange& range : ram_) {
    if (range.in_use && address >= range.address && size <= range.size &&
        address - range.address <= range.size - size) {
      return range.buffer->data() + (address - range.address);
    }
  }
  return nullptr;
}

void Engine::Store(uint64_t address, std::span<const uint8_t> bytes, std::string_view what) {
  if (bytes.empty()) return;
  NoteWritten(address, bytes.size());
  if (uint8_t* ram = RamAt(address, bytes.size())) {
    std::memcpy(ram, bytes.data(), bytes.size());
    return;
  }
  CheckTransfer(uc_mem_write(uc_, address, bytes.data(), bytes.size()), what, bytes.size(),
                address);
}

// Read straight from the RAM behind the bytes where one range holds them
// all: this runs for every piece of code at every reset.
bool Engine::Holds(uint64_t address, std::span<const uint8_t> bytes) const {
  if (bytes.empty()) return true;
  for (const RamRange& range : ram_) {
    if (address >= range.address && address - range.address + bytes.size() <= range.size) {
      return std::memcmp(range.buffer->data() + (address - range.address), bytes.data(),
                         bytes.size()) == 0;
    }
  }
  std::vector<uint8_t> now(bytes.size());
  return uc_mem_read(uc_, address, now.data(), now.size()) == UC_ERR_OK &&
         std::ranges::equal(now, bytes);
}

AccessSites& Engine::access_sites() const {
  if (!access_sites_) access_sites_ = std::make_unique<AccessSites>(*this);
  return *access_sites_;
}

void Engine::ForgetTranslations(uint64_t address, uint64_t size) {
  if (access_sites_) access_sites_->ForgetCode();
  Check(uc_ctl_remove_cache(uc_, address, address + size), "dropping translated code");
}

void Engine::LoadCode(uint64_t address, std::span<const uint8_t> bytes) {
  const CodePart whole[] = {{0, bytes.size()}};
  LoadCode(address, bytes, whole);
}

void Engine::LoadCode(uint64_t address, std::span<const uint8_t> bytes,
                      std::span<const CodePart> code) {
  for (const CodePart& part : code) {
    if (part.offset + part.size > bytes.size()) throw CpuFault("code part outside the bytes");
    NoteCode(address + part.offset, bytes.subspan(part.offset, part.size));
    // Code translated before the debugger came calls none of its hooks.
    if (debugger_ != nullptr) ForgetTranslations(address + part.offset, part.size);
  }
  Store(address, bytes, "writing code of");
}

// Keeps what the emulator may have translated at address when the same bytes
// were loaded there last; forgets it otherwise.
void Engine::NoteCode(uint64_t address, std::span<const uint8_t> bytes) {
  bool same = false;
  const size_t forgotten = std::erase_if(code_, [&](const CodeRange& code) {
    bool overlaps =
        code.address < address + bytes.size() && address < code.address + code.bytes.size();
    if (!overlaps) return false;
    if (code.address == address && std::ranges::equal(code.bytes, bytes)) {
      same = true;
      return false;
    }
    ForgetTranslations(code.address, code.bytes.size());
    return true;
  });
  if (same) {
    for (CodeRange& code : code_) {
      if (code.address == address) code.absent = false;
    }
  }
  if (same || forgotten > 0) ListAbsentCode();
  if (!same) {
    ForgetTranslations(address, bytes.size());
    code_.push_back({address, std::vector<uint8_t>(bytes.begin(), bytes.end()), ++code_loads_});
  }
}

// A plain write over loaded code (a test patching an image) changes code too;
// without its record, the next load of that range translates anew. Zeros
// written where zeros already lie (fresh memory handed out) change nothing.
void Engine::NoteHostWrite(uint64_t address, std::span<const uint8_t> bytes) {
  bool unchanged_known = false, unchanged = false;
  const size_t forgotten = std::erase_if(code_, [&](const CodeRange& code) {
    if (code.address >= address + bytes.size() || address >= code.address + code.bytes.size()) {
      return false;
    }
    if (!unchanged_known) {
      unchanged = Holds(address, bytes);
      unchanged_known = true;
    }
    if (unchanged) return false;
    ForgetTranslations(code.address, code.bytes.size());
    return true;
  });
  if (forgotten > 0) ListAbsentCode();
}

void Engine::ListAbsentCode() {
  absent_code_.clear();
  for (const CodeRange& code : code_) {
    if (code.absent) absent_code_.emplace_back(code.address, code.address + code.bytes.size());
  }
}

void Engine::RanAbsentCode(uint64_t address) {
  // It wins over any other error of the run: the whole run is in doubt.
  pending_error_ = std::make_exception_ptr(StaleCodeRan(fmt::format(
      "the block at {:#x} reaches code a rewind took away, whose translation is kept", address)));
  uc_emu_stop(uc_);
}

// IA-32 code starts in protected mode with flat segments, but any segment
// register load needs a descriptor table behind it.
void Engine::WriteDescriptorTable() {
  constexpr uint64_t kNull = 0;
  constexpr uint64_t kCode = 0x00CF9A000000FFFF;  // base 0, 4 GiB, 32-bit, execute/read
  constexpr uint64_t kData = 0x00CF92000000FFFF;  // base 0, 4 GiB, read/write
  WriteU64(kGdtBase, kNull);
  WriteU64(kGdtBase + 8, kCode);
  WriteU64(kGdtBase + 16, kData);
}

void Engine::InstallFlatSegments() {
  MapRam(kGdtBase, kPageSize);
  WriteDescriptorTable();
  uc_x86_mmr gdtr{0, kGdtBase, 3 * 8 - 1, 0};
  Check(uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr), "loading the descriptor table");
  for (int segment : {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS, UC_X86_REG_FS, UC_X86_REG_GS}) {
    uint32_t selector = 0x10;
    Check(uc_reg_write(uc_, segment, &selector), "loading a data segment");
  }
}

Engine::~Engine() {
  if (initial_context_ != nullptr) uc_context_free(initial_context_);
  if (uc_ != nullptr) uc_close(uc_);
}

void Engine::InstallHooks() {
  uc_hook hook;
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&HookTrampolines::PortIn),
                    this, 1, 0, UC_X86_INS_IN),
        "port-in hook");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&HookTrampolines::PortOut),
                    this, 1, 0, UC_X86_INS_OUT),
        "port-out hook");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&HookTrampolines::Code), this,
                    kStubBase, kStubBase + kStubSize - 1),
        "stub hook");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&HookTrampolines::Block),
                    this, 1, 0),
        "block hook");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID,
                    reinterpret_cast<void*>(&HookTrampolines::InvalidMemory), this, 1, 0),
        "invalid-memory hook");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&HookTrampolines::Interrupt),
                    this, 1, 0),
        "interrupt hook");
}

// Counted by the block hook that every engine has.
void Engine::SetInstructionBudget(uint64_t instructions) {
  instruction_budget_ = instructions;
}

void Engine::CountBlock(uint64_t address, uint32_t size) {
  if (instruction_budget_ == 0 || pending_error_) return;
  instructions_run_ += size;
  if (instructions_run_ <= instruction_budget_) return;
  Fail(std::make_exception_ptr(BudgetExhausted(
      fmt::format("ran past its budget of {} instructions without returning", instruction_budget_),
      address)));
}

void Engine::CountBlockRun(uint64_t address, uint32_t size) {
  CountedBlock& slot =
      recently_counted_[(address ^ (address >> 8)) & (recently_counted_.size() - 1)];
  if (slot.runs == nullptr || slot.start != address) slot = {address, &block_runs_[address]};
  slot.runs->size = std::max(slot.runs->size, size);
  ++slot.runs->count;
}

void Engine::CountBlockRuns(bool on) {
  counting_block_runs_ = on;
  if (!on) TakeBlockRuns();
}

// Every remembered block points into the map: with none counted, none is
// remembered, and a run that counts nothing (a fuzz run's) clears nothing.
Engine::BlockRunMap Engine::TakeBlockRuns() {
  if (block_runs_.empty()) return {};
  recently_counted_.fill({});
  return std::exchange(block_runs_, {});
}

void Engine::MapRam(uint64_t address, uint64_t size, bool writable) {
  uint32_t protection = writable ? UC_PROT_ALL : UC_PROT_READ | UC_PROT_EXEC;
  size = AlignUp(size, kPageSize);
  // A range an earlier world left behind is taken up again as it is, or
  // given back to make room.
  for (auto range = ram_.begin(); range != ram_.end();) {
    bool overlaps = range->address < address + size && address < range->address + range->size;
    if (!overlaps || range->in_use) {
      ++range;
      continue;
    }
    if (range->address == address && range->size == size) {
      MapRange(*range, protection);
      range->in_use = true;
      return;
    }
    ForgetTranslations(range->address, range->size);
    Check(uc_mem_unmap(uc_, range->address, range->size), "unmapping RAM");
    range = ram_.erase(range);
    // A snapshot's pages may have gone with it.
    memory_as_snapshot_ = 0;
  }
  auto buffer = std::make_unique<HostBuffer>(size);
  CheckAt(uc_mem_map_ptr(uc_, address, size, protection, buffer->data()), "mapping RAM", address);
  ram_.push_back(
      {address, size, protection, std::move(buffer), true, WrittenPages(size / kPageSize)});
}

// Image code sees a range that an earlier world mapped and this one has not
// as it would see unmapped memory.
void Engine::HideUnusedRanges() {
  for (size_t i = own_ranges_; i < ram_.size(); ++i) {
    if (!ram_[i].in_use) MapRange(ram_[i], UC_PROT_NONE);
  }
}

void Engine::MapRange(RamRange& range, uint32_t protection) {
  if (range.protection == protection) return;
  Check(uc_mem_protect(uc_, range.address, range.size, protection), "protecting RAM");
  range.protection = protection;
}

void Engine::MapMmio(uint64_t address, uint64_t size, MmioHandler& handler) {
  size = AlignUp(size, kPageSize);
  for (auto& range : mmio_ranges_) {
    if (range->base == address && range->size == size && range->handler == nullptr) {
      range->handler = &handler;
      return;
    }
  }
  auto& range = mmio_ranges_.emplace_back(
      std::make_unique<MmioRange>(MmioRange{this, address, size, &handler}));
  CheckAt(uc_mmio_map(uc_, address, size, &HookTrampolines::MmioRead, range.get(),
                      &HookTrampolines::MmioWrite, range.get()),
          "mapping MMIO", address);
}

void Engine::Write(uint64_t address, std::span<const uint8_t> bytes) {
  if (!code_.empty()) NoteHostWrite(address, bytes);
  Store(address, bytes, "writing");
  if (memory_listener_ != nullptr) memory_listener_->HostWrote(address, bytes.size());
}

void Engine::ReadInto(uint64_t address, std::span<uint8_t> bytes) const {
  if (bytes.empty()) return;
  if (const uint8_t* ram = RamAt(address, bytes.size())) {
    std::memcpy(bytes.data(), ram, bytes.size());
    return;
  }
  CheckTransfer(uc_mem_read(uc_, address, bytes.data(), bytes.size()), "reading", bytes.size(),
                address);
}

std::vector<uint8_t> Engine::Read(uint64_t address, size_t size) const {
  std::vector<uint8_t> bytes(size);
  ReadInto(address, bytes);
  return bytes;
}

namespace {
template <typename T>
void WriteLittle(Engine& engine, uint64_t address, T value) {
  uint8_t bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  engine.Write(address, bytes);
}

template <typename T>
T ReadLittle(const Engine& engine, uint64_t address) {
  uint8_t bytes[sizeof(T)];
  engine.ReadInto(address, bytes);
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(bytes[i]) << (8 * i);
  return value;
}
}  // namespace

void Engine::WriteU8(uint64_t address, uint8_t value) {
  WriteLittle(*this, address, value);
}
void Engine::WriteU16(uint64_t address, uint16_t value) {
  WriteLittle(*this, address, value);
}
void Engine::WriteU32(uint64_t address, uint32_t value) {
  WriteLittle(*this, address, value);
}
void Engine::WriteU64(uint64_t address, uint64_t value) {
  WriteLittle(*this, address, value);
}
uint8_t Engine::ReadU8(uint64_t address) const {
  return ReadLittle<uint8_t>(*this, address);
}
uint16_t Engine::ReadU16(uint64_t address) const {
  return ReadLittle<uint16_t>(*this, address);
}
uint32_t Engine::ReadU32(uint64_t address) const {
  return ReadLittle<uint32_t>(*this, address);
}
uint64_t Engine::ReadU64(uint64_t address) const {
  return ReadLittle<uint64_t>(*this, address);
}

void Engine::WritePointer(uint64_t address, uint64_t value) {
  if (arch_ == Arch::kX64) {
    WriteU64(address, value);
  } else {
    WriteU32(address, static_cast<uint32_t>(value));
  }
}

uint64_t Engine::ReadPointer(uint64_t address) const {
  return arch_ == Arch::kX64 ? ReadU64(address) : ReadU32(address);
}

void Engine::AddStubPage(uint64_t base, uint64_t size) {
  MapRam(base, size);
  LoadCode(base, std::vector<uint8_t>(size, kBreakpoint));
  for (StubPage& page : stub_pages_) {
    if (page.base == base && page.size == size && !page.in_use) {
      page = {base, size, base, true};
      return;
    }
  }
  uc_hook hook;
  Check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&HookTrampolines::Code), this,
                    base, base + size - 1),
        "stub hook");
  stub_pages_.push_back({base, size, base, true});
}

uint64_t Engine::AddServiceAt(uint64_t page, std::string name, ServiceFunction function) {
  for (StubPage& stubs : stub_pages_) {
    if (stubs.base != page || !stubs.in_use) continue;
    if (stubs.next + kStubSlotSize > stubs.base + stubs.size) throw CpuFault("stub page is full");
    uint64_t stub = stubs.next;
    stubs.next += kStubSlotSize;
    services_.emplace(stub, Service{std::move(name), std::move(function)});
    return stub;
  }
  throw CpuFault(fmt::format("no stub page at {:#x}", page));
}

uint64_t Engine::AddService(std::string name, ServiceFunction function) {
  return AddServiceAt(kStubBase, std::move(name), std::move(function));
}

// Asked of every access image code makes, mostly from outside the stubs.
std::string_view Engine::ServiceName(uint64_t stub) const {
  if (services_.empty() || stub < services_.begin()->first || stub > services_.rbegin()->first) {
    return {};
  }
  auto found = services_.find(stub);
  return found != services_.end() ? std::string_view(found->second.name) : std::string_view();
}

// Fetches are watched a block at a time through the block hook every engine
// has: a code hook would make the emulator check for a stop after every
// instruction, so an engine that ever watched would end a reset or a
// power-off at another instruction than a fresh one. The memory hook, once
// added, stays and does nothing while no one watches: every SMI added and
// deleted one, and the emulator never frees a deleted hook.
void Engine::WatchAccesses(AccessWatcher watcher) {
  StopWatchingAccesses();
  watcher_ = std::move(watcher);
  if (memory_hook_) return;
  uc_hook memory;
  Check(uc_hook_add(uc_, &memory, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                    reinterpret_cast<void*>(&HookTrampolines::Memory), this, 1, 0),
        "memory watch");
  memory_hook_ = memory;
}

// A block is fetched from its first byte to its last; watched ranges are
// whole pages, so a block that runs off the end of one shows by its last byte
// on the next page.
void Engine::WatchFetch(uint64_t address, uint32_t size) {
  try {
    watcher_(Access::kFetch, address);
    uint64_t last = address + size - 1;
    if (size > 1 && (address ^ last) >= kPageSize) watcher_(Access::kFetch, last);
  } catch (...) {
    Fail(std::current_exception());
  }
}

void Engine::WatchRange(uint64_t address, uint64_t size, bool reads) {
  for (const WatchedRange& range : watched_ranges_) {
    if (range.address == address && range.size == size && range.reads == reads) return;
  }
  uc_hook hook;
  int types = UC_HOOK_MEM_WRITE | (reads ? UC_HOOK_MEM_READ : 0);
  Check(uc_hook_add(uc_, &hook, types, reinterpret_cast<void*>(&HookTrampolines::Watched), this,
                    address, address + size - 1),
        "memory range watch");
  watched_ranges_.push_back({address, size, reads});
}

// Guest stores are seen by a write hook; the emulator builds its calls into
// the code as it translates it, so what it translated before is dropped.
void Engine::TrackWrites() {
  if (write_hook_) return;
  uc_hook hook;
  Check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE,
                    reinterpret_cast<void*>(&HookTrampolines::Written), this, 1, 0),
        "write hook");
  write_hook_ = hook;
  for (const CodeRange& code : code_) {
    if (IsMapped(code.address)) ForgetTranslations(code.address, code.bytes.size());
  }
}

void Engine::StopWatchingAccesses() {
  watcher_ = nullptr;
}

void Engine::AttachDebugger(Debugger* debugger) {
  for (uint64_t hook : debugger_hooks_) uc_hook_del(uc_, hook);
  debugger_hooks_.clear();
  debugger_ = debugger;
  if (debugger == nullptr) return;
  uc_hook code, memory;
  Check(uc_hook_add(uc_, &code, UC_HOOK_CODE,
                    reinterpret_cast<void*>(&HookTrampolines::DebugInstruction), this, 1, 0),
        "debugger's instruction hook");
  debugger_hooks_.push_back(code);
  Check(uc_hook_add(uc_, &memory, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                    reinterpret_cast<void*>(&HookTrampolines::DebugMemory), this, 1, 0),
        "debugger's memory hook");
  debugger_hooks_.push_back(memory);
  // The emulator builds hook calls into the code as it translates it: what
  // it translated before runs without them.
  for (const CodeRange& range : code_) {
    if (IsMapped(range.address)) ForgetTranslations(range.address, range.bytes.size());
  }
}

bool Engine::InStubPage(uint64_t address) const {
  for (const StubPage& page : stub_pages_) {
    if (page.in_use && address >= page.base && address - page.base < page.size) return true;
  }
  return false;
}

bool Engine::InMmio(uint64_t address, uint64_t size) const {
  for (const auto& range : mmio_ranges_) {
    if (range->handler != nullptr && address < range->base + range->size &&
        range->base < address + size) {
      return true;
    }
  }
  return false;
}

void Engine::ReadRegisterBytes(int uc_register, std::span<uint8_t> bytes) const {
  // Unicorn writes as many bytes as the register has; the rest stay zero.
  uint8_t value[64] = {};
  Check(uc_reg_read(uc_, uc_register, value), "reading a register");
  std::copy_n(value, std::min(bytes.size(), sizeof value), bytes.begin());
}

void Engine::WriteRegisterBytes(int uc_register, std::span<const uint8_t> bytes) {
  uint8_t value[64] = {};
  std::copy_n(bytes.begin(), std::min(bytes.size(), sizeof value), value);
  Check(uc_reg_write(uc_, uc_register, value), "writing a register");
}

bool Engine::IsMapped(uint64_t address) const {
  for (const RamRange& range : ram_) {
    if (range.in_use && address >= range.address && address - range.address < range.size) {
      return true;
    }
  }
  for (const auto& range : mmio_ranges_) {
    if (range->handler != nullptr && address >= range->base &&
        address - range->base < range->size) {
      return true;
    }
  }
  return false;
}

uint64_t Engine::ReadRegister(int uc_register) const {
  uint64_t value = 0;
  Check(uc_reg_read(uc_, uc_register, &value), "reading a register");
  return arch_ == Arch::kX64 ? value : value & 0xFFFFFFFFu;
}

uint64_t Engine::ProgramCounter() const {
  return ReadRegister(arch_ == Arch::kX64 ? UC_X86_REG_RIP : UC_X86_REG_EIP);
}

uint64_t Engine::StackPointer() const {
  return ReadRegister(arch_ == Arch::kX64 ? UC_X86_REG_RSP : UC_X86_REG_ESP);
}

uint64_t ServiceCall::Arg(int index) const {
  // At the stub the return address is on top of the stack.
  uint64_t sp = engine_.StackPointer();
  if (engine_.arch() == Arch::kIa32) return engine_.ReadU32(sp + 4 + 4 * index);
  static constexpr int kRegisters[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8,
                                       UC_X86_REG_R9};
  if (index < 4) return engine_.ReadRegister(kRegisters[index]);
  return engine_.ReadU64(sp + 8 + 32 + 8 * (index - 4));
}

void Engine::OnStub(uint64_t address) {
  if (address == kReturnTrap) return;
  auto found = services_.find(address);
  if (found == services_.end()) {
    throw CpuFault(fmt::format("jump into a stub page at {:#x}, which holds no service", address));
  }
  // A watcher learns of a call to a service like any other fetch.
  if (watcher_) watcher_(Access::kFetch, address);
  Service& service = found->second;
  services_running_.push_back({call_targets_.size(), service.name});
  struct Done {
    std::vector<RunningStub>& running;
    ~Done() { running.pop_back(); }
  } done{services_running_};
  ServiceCall call(*this, service.name);
  std::optional<uint64_t> answer = gate_ != nullptr ? gate_->Enter(call) : std::nullopt;
  uint64_t result = answer ? *answer : service.function(call);
  if (gate_ != nullptr) gate_->Leave(call, result);
  ReturnFromStub(result);
}

void Engine::ReturnFromStub(uint64_t result) {
  uint64_t sp = StackPointer();
  uint64_t return_address = ReadPointer(sp);
  sp += pointer_size();
  int pc_reg = arch_ == Arch::kX64 ? UC_X86_REG_RIP : UC_X86_REG_EIP;
  int sp_reg = arch_ == Arch::kX64 ? UC_X86_REG_RSP : UC_X86_REG_ESP;
  int result_reg = arch_ == Arch::kX64 ? UC_X86_REG_RAX : UC_X86_REG_EAX;
  if (arch_ == Arch::kIa32) result &= 0xFFFFFFFFu;
  Check(uc_reg_write(uc_, result_reg, &result), "setting the result");
  Check(uc_reg_write(uc_, sp_reg, &sp), "popping the return address");
  Check(uc_reg_write(uc_, pc_reg, &return_address), "returning from a service");
}

void Engine::Fail(std::exception_ptr error) {
  if (!pending_error_) pending_error_ = std::move(error);
  uc_emu_stop(uc_);
}

uint64_t Engine::PrepareFrame(std::span<const uint64_t> arguments,
                              std::optional<uint64_t> stack_top) {
  // A nested call builds its frame below the interrupted code's stack.
  uint64_t top = stack_top         ? *stack_top
                 : call_depth_ > 1 ? (StackPointer() - 0x400) & ~uint64_t{0xF}
                                   : kStackBase + kStackSize;
  if (arch_ == Arch::kIa32) {
    uint64_t sp = ((top - 4 * arguments.size()) & ~uint64_t{0xF}) - 4;
    WriteU32(sp, static_cast<uint32_t>(kReturnTrap));
    for (size_t i = 0; i < arguments.size(); ++i) {
      WriteU32(sp + 4 + 4 * i, static_cast<uint32_t>(arguments[i]));
    }
    return sp;
  }
  size_t on_stack = arguments.size() > 4 ? arguments.size() - 4 : 0;
  // At entry RSP+8 is 16-byte aligned; the 32-byte shadow space lies above
  // the return address, the fifth and later arguments above that.
  uint64_t sp = ((top - 40 - 8 * on_stack) & ~uint64_t{0xF}) - 8;
  WriteU64(sp, kReturnTrap);
  for (size_t i = 0; i < on_stack; ++i) WriteU64(sp + 40 + 8 * i, arguments[4 + i]);
  static constexpr int kRegisters[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8,
                                       UC_X86_REG_R9};
  for (size_t i = 0; i < 4; ++i) {
    uint64_t value = i < arguments.size() ? arguments[i] : 0;
    Check(uc_reg_write(uc_, kRegisters[i], &value), "setting an argument");
  }
  return sp;
}

uint64_t Engine::Call(uint64_t function, std::span<const uint64_t> arguments,
                      std::optional<uint64_t> stack_top) {
  return Run(function, arguments, stack_top, true);
}

void Engine::CallProcedure(uint64_t function, std::span<const uint64_t> arguments,
                           std::optional<uint64_t> stack_top) {
  Run(function, arguments, stack_top, false);
}

uint64_t Engine::Run(uint64_t function, std::span<const uint64_t> arguments,
                     std::optional<uint64_t> stack_top, bool has_result) {
  // Unicorn 2.0.1 corrupts itself past 64 nested runs; image code that calls
  // back into itself through a service without end stops well before.
  constexpr int kDeepestCall = 32;
  if (call_depth_ == kDeepestCall) {
    throw CpuFault(fmt::format("calls into image code nested {} deep", kDeepestCall + 1), function);
  }
  if (call_depth_ == 0) HideUnusedRanges();
  ++call_depth_;
  if (call_depth_ == 1) fault_registers_.clear();
  call_targets_.push_back(function);
  uint64_t outer_instructions = std::exchange(instructions_run_, 0);
  uc_context* saved = nullptr;
  if (call_depth_ > 1) {
    Check(uc_context_alloc(uc_, &saved), "allocating a context");
    Check(uc_context_save(uc_, saved), "saving the context");
  }
  uint64_t sp = PrepareFrame(arguments, stack_top);
  int sp_reg = arch_ == Arch::kX64 ? UC_X86_REG_RSP : UC_X86_REG_ESP;
  Check(uc_reg_write(uc_, sp_reg, &sp), "setting the stack");
  if (call_observer_.entered) call_observer_.entered(function);
  uc_err error = uc_emu_start(uc_, function, kReturnTrap, 0, 0);
  uint64_t end = ProgramCounter();
  uint64_t result = ReadRegister(arch_ == Arch::kX64 ? UC_X86_REG_RAX : UC_X86_REG_EAX);
  bool returned = !pending_error_ && error == UC_ERR_OK && end == kReturnTrap;
  // The innermost run that stopped saw the fault; the runs around it only
  // pass it on, after restoring their own registers.
  if (!returned && fault_registers_.empty()) fault_registers_ = ReadRegisters(*this);
  if (returned && call_observer_.returned) {
    call_observer_.returned(function, has_result ? std::optional(result) : std::nullopt);
  }
  if (saved != nullptr) {
    uc_context_restore(uc_, saved);
    uc_context_free(saved);
  }
  --call_depth_;
  call_targets_.pop_back();
  uint64_t ran = std::exchange(instructions_run_, outer_instructions);
  // What a nested call ran counts for the call it interrupted.
  if (call_depth_ > 0) instructions_run_ += ran;
  if (pending_error_) std::rethrow_exception(std::exchange(pending_error_, nullptr));
  if (error != UC_ERR_OK) {
    throw CpuFault(fmt::format("{} at {:#x}", uc_strerror(error), end), end);
  }
  if (end != kReturnTrap && IsMapped(end - 1) && ReadU8(end - 1) == kHlt) {
    throw CpuFault(fmt::format("hlt at {:#x}: the processor would wait for ever", end - 1),
                   end - 1);
  }
  if (end != kReturnTrap) {
    throw CpuFault(fmt::format("code called at {:#x} stopped at {:#x}", function, end), end);
  }
  return result;
}

}  // namespace board::cpu
