#include "host/cpu/processor.h"

#include <unicorn/unicorn.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "host/cpu/access_sites.h"
#include "host/cpu/memory_map.h"
#include "host/cpu/unicorn_check.h"

namespace board::cpu {
namespace {

constexpr uint8_t kBreakpoint = 0xCC;
constexpr uint8_t kIntImmediate = 0xCD;

void CheckTransfer(uc_err error, std::string_view what, size_t size, uint64_t address) {
  if (error != UC_ERR_OK) Check(error, fmt::format("{} {} bytes at {:#x}", what, size, address));
}

uint32_t AllOnes(int bytes) {
  return bytes >= 4 ? 0xFFFFFFFFu : (1u << (bytes * 8)) - 1;
}

}  // namespace

// C entry points that Unicorn calls; C++ exceptions must not cross them, so
// every failure is parked in the processor and the emulation stopped.
struct ProcessorTrampolines {
  static uint32_t PortIn(uc_engine*, uint32_t port, int size, void* user) {
    auto* processor = static_cast<Processor*>(user);
    try {
      if (processor->ports_ == nullptr) return AllOnes(size);
      return processor->ports_->PortIn(static_cast<uint16_t>(port), size * 8);
    } catch (...) {
      processor->Fail(std::current_exception());
      return AllOnes(size);
    }
  }

  static void PortOut(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
    auto* processor = static_cast<Processor*>(user);
    try {
      if (processor->ports_ != nullptr) {
        processor->ports_->PortOut(static_cast<uint16_t>(port), size * 8, value);
      }
    } catch (...) {
      processor->Fail(std::current_exception());
    }
  }

  static uint64_t MmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto* range = static_cast<Processor::MmioRange*>(user);
    try {
      if (range->handler == nullptr)
        range->processor->FailUnmapped("read", range->base + offset, size);
      return range->handler->MmioRead(range->base + offset, static_cast<int>(size) * 8);
    } catch (...) {
      range->processor->Fail(std::current_exception());
      return 0;
    }
  }

  static void MmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto* range = static_cast<Processor::MmioRange*>(user);
    try {
      if (range->handler == nullptr)
        range->processor->FailUnmapped("write", range->base + offset, size);
      range->handler->MmioWrite(range->base + offset, static_cast<int>(size) * 8, value);
    } catch (...) {
      range->processor->Fail(std::current_exception());
    }
  }

  static void Written(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
    static_cast<Processor*>(user)->NoteWritten(address, static_cast<uint64_t>(size));
  }

  // Software interrupts and processor exceptions: nothing on the board
  // serves them, so the run stops at the instruction that raised one.
  static void Interrupt(uc_engine*, uint32_t number, void* user) {
    auto* processor = static_cast<Processor*>(user);
    uint64_t after = processor->ProgramCounter();
    // A trap leaves the counter after its instruction; a fault leaves it on it.
    uint64_t at =
        processor->IsMapped(after - 2) && processor->ReadU8(after - 2) == kIntImmediate ? after - 2
        : processor->IsMapped(after - 1) && processor->ReadU8(after - 1) == kBreakpoint ? after - 1
                                                                                        : after;
    processor->Fail(std::make_exception_ptr(CpuFault(
        fmt::format("interrupt {:#x} at {:#x}, which the board does not serve", number, at), at)));
  }

  static bool InvalidMemory(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                            void* user) {
    auto* processor = static_cast<Processor*>(user);
    bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
    // Here the emulator reports the start of the translated block; the
    // instruction is the one of the block that reaches this address.
    uint64_t at = fetch ? processor->ProgramCounter()
                        : processor->access_sites().MemoryInstruction(address, write);
    CpuFault fault = processor->AccessFault(fetch   ? "instruction fetch"
                                            : write ? "write"
                                                    : "read",
                                            address, size);
    processor->Fail(std::make_exception_ptr(CpuFault(fault.what(), at)));
    return false;
  }
};

CpuFault Processor::AccessFault(std::string_view what, uint64_t address, int size) const {
  return CpuFault(
      fmt::format("{} of {} byte{} at {} address {:#x}", what, size, size == 1 ? "" : "s",
                  IsMapped(address) ? "read-only" : "unmapped", address),
      ProgramCounter());
}

// A range that an earlier world mapped and this one has not.
[[noreturn]] void Processor::FailUnmapped(std::string_view what, uint64_t address, int size) {
  throw AccessFault(what, address, size);
}

Processor::Processor(Arch arch) : arch_(arch) {
  Check(uc_open(UC_ARCH_X86, arch == Arch::kX64 ? UC_MODE_64 : UC_MODE_32, &uc_), "uc_open");
  InstallHooks();
}

Processor::~Processor() {
  if (initial_context_ != nullptr) uc_context_free(initial_context_);
  if (uc_ != nullptr) uc_close(uc_);
}

void Processor::SaveInitialState() {
  if (arch_ == Arch::kIa32) InstallFlatSegments();
  own_ranges_ = ram_.size();
  Check(uc_context_alloc(uc_, &initial_context_), "allocating a context");
  Check(uc_context_save(uc_, initial_context_), "saving the initial context");
}

void Processor::ForgetRun() {
  pending_error_ = nullptr;
  previous_path_block_ = 0;
  if (access_sites_) access_sites_->ForgetRun();
}

void Processor::ForgetWorld() {
  ports_ = nullptr;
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
}

void Processor::RestoreInitialState() {
  if (arch_ == Arch::kIa32) WriteDescriptorTable();
  Check(uc_context_restore(uc_, initial_context_), "restoring the initial context");
}

// The board's own reads and writes go straight to the RAM behind them: the
// emulator's way makes a read-only range writable and back for each write,
// each time rebuilding its memory map, and drops what it translated there.
// Code the board rewrites is forgotten by NoteCode and NoteHostWrite.
uint8_t* Processor::RamAt(uint64_t address, uint64_t size) const {
  for (const RamRange& range : ram_) {
    if (range.in_use && address >= range.address && size <= range.size &&
        address - range.address <= range.size - size) {
      return range.buffer->data() + (address - range.address);
    }
  }
  return nullptr;
}

void Processor::Store(uint64_t address, std::span<const uint8_t> bytes, std::string_view what) {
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
bool Processor::Holds(uint64_t address, std::span<const uint8_t> bytes) const {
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

AccessSites& Processor::access_sites() const {
  if (!access_sites_) access_sites_ = std::make_unique<AccessSites>(*this);
  return *access_sites_;
}

// IA-32 code starts in protected mode with flat segments, but any segment
// register load needs a descriptor table behind it.
void Processor::WriteDescriptorTable() {
  constexpr uint64_t kNull = 0;
  constexpr uint64_t kCode = 0x00CF9A000000FFFF;  // base 0, 4 GiB, 32-bit, execute/read
  constexpr uint64_t kData = 0x00CF92000000FFFF;  // base 0, 4 GiB, read/write
  WriteU64(kGdtBase, kNull);
  WriteU64(kGdtBase + 8, kCode);
  WriteU64(kGdtBase + 16, kData);
}

void Processor::InstallFlatSegments() {
  MapRam(kGdtBase, kPageSize);
  WriteDescriptorTable();
  uc_x86_mmr gdtr{0, kGdtBase, 3 * 8 - 1, 0};
  Check(uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr), "loading the descriptor table");
  for (int segment : {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS, UC_X86_REG_FS, UC_X86_REG_GS}) {
    uint32_t selector = 0x10;
    Check(uc_reg_write(uc_, segment, &selector), "loading a data segment");
  }
}

void Processor::InstallHooks() {
  uc_hook hook;
  Check(
      uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&ProcessorTrampolines::PortIn),
                  this, 1, 0, UC_X86_INS_IN),
      "port-in hook");
  Check(
      uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&ProcessorTrampolines::PortOut),
                  this, 1, 0, UC_X86_INS_OUT),
      "port-out hook");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID,
                    reinterpret_cast<void*>(&ProcessorTrampolines::InvalidMemory), this, 1, 0),
        "invalid-memory hook");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INTR,
                    reinterpret_cast<void*>(&ProcessorTrampolines::Interrupt), this, 1, 0),
        "interrupt hook");
}

void Processor::MapRam(uint64_t address, uint64_t size, bool writable) {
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
void Processor::HideUnusedRanges() {
  for (size_t i = own_ranges_; i < ram_.size(); ++i) {
    if (!ram_[i].in_use) MapRange(ram_[i], UC_PROT_NONE);
  }
}

void Processor::MapRange(RamRange& range, uint32_t protection) {
  if (range.protection == protection) return;
  Check(uc_mem_protect(uc_, range.address, range.size, protection), "protecting RAM");
  range.protection = protection;
}

void Processor::MapMmio(uint64_t address, uint64_t size, MmioHandler& handler) {
  size = AlignUp(size, kPageSize);
  for (auto& range : mmio_ranges_) {
    if (range->base == address && range->size == size && range->handler == nullptr) {
      range->handler = &handler;
      return;
    }
  }
  auto& range = mmio_ranges_.emplace_back(
      std::make_unique<MmioRange>(MmioRange{this, address, size, &handler}));
  CheckAt(uc_mmio_map(uc_, address, size, &ProcessorTrampolines::MmioRead, range.get(),
                      &ProcessorTrampolines::MmioWrite, range.get()),
          "mapping MMIO", address);
}

void Processor::Write(uint64_t address, std::span<const uint8_t> bytes) {
  if (!code_.empty()) NoteHostWrite(address, bytes);
  Store(address, bytes, "writing");
  if (host_write_listener_ != nullptr) host_write_listener_->HostWrote(address, bytes.size());
}

void Processor::ReadInto(uint64_t address, std::span<uint8_t> bytes) const {
  if (bytes.empty()) return;
  if (const uint8_t* ram = RamAt(address, bytes.size())) {
    std::memcpy(bytes.data(), ram, bytes.size());
    return;
  }
  CheckTransfer(uc_mem_read(uc_, address, bytes.data(), bytes.size()), "reading", bytes.size(),
                address);
}

std::vector<uint8_t> Processor::Read(uint64_t address, size_t size) const {
  std::vector<uint8_t> bytes(size);
  ReadInto(address, bytes);
  return bytes;
}

namespace {
template <typename T>
void WriteLittle(Processor& processor, uint64_t address, T value) {
  uint8_t bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  processor.Write(address, bytes);
}

template <typename T>
T ReadLittle(const Processor& processor, uint64_t address) {
  uint8_t bytes[sizeof(T)];
  processor.ReadInto(address, bytes);
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(bytes[i]) << (8 * i);
  return value;
}
}  // namespace

void Processor::WriteU8(uint64_t address, uint8_t value) {
  WriteLittle(*this, address, value);
}
void Processor::WriteU16(uint64_t address, uint16_t value) {
  WriteLittle(*this, address, value);
}
void Processor::WriteU32(uint64_t address, uint32_t value) {
  WriteLittle(*this, address, value);
}
void Processor::WriteU64(uint64_t address, uint64_t value) {
  WriteLittle(*this, address, value);
}
uint8_t Processor::ReadU8(uint64_t address) const {
  return ReadLittle<uint8_t>(*this, address);
}
uint16_t Processor::ReadU16(uint64_t address) const {
  return ReadLittle<uint16_t>(*this, address);
}
uint32_t Processor::ReadU32(uint64_t address) const {
  return ReadLittle<uint32_t>(*this, address);
}
uint64_t Processor::ReadU64(uint64_t address) const {
  return ReadLittle<uint64_t>(*this, address);
}

void Processor::WritePointer(uint64_t address, uint64_t value) {
  if (arch_ == Arch::kX64) {
    WriteU64(address, value);
  } else {
    WriteU32(address, static_cast<uint32_t>(value));
  }
}

uint64_t Processor::ReadPointer(uint64_t address) const {
  return arch_ == Arch::kX64 ? ReadU64(address) : ReadU32(address);
}

// Guest stores are seen by a write hook; the emulator builds its calls into
// the code as it translates it, so what it translated before is dropped.
void Processor::TrackWrites() {
  if (write_hook_) return;
  uc_hook hook;
  Check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE,
                    reinterpret_cast<void*>(&ProcessorTrampolines::Written), this, 1, 0),
        "write hook");
  write_hook_ = hook;
  ForgetTranslatedCode();
}

void Processor::StartWrittenPages(uint64_t snapshot) {
  for (RamRange& range : ram_) range.written.Clear();
  memory_as_snapshot_ = snapshot;
  last_written_page_ = ~0ull;
}

void Processor::NoteWritten(uint64_t address, uint64_t size) {
  if (memory_as_snapshot_ == 0 || size == 0) return;
  const uint64_t first = address / kPageSize;
  const uint64_t last = (address + size - 1) / kPageSize;
  if (first == last && first == last_written_page_) return;
  // Only a page a range holds is remembered: one mapped later must be noted.
  last_written_page_ = ~0ull;
  for (uint64_t page = first; page <= last; ++page) {
    for (RamRange& range : ram_) {
      const uint64_t base = range.address / kPageSize;
      if (page >= base && page - base < range.size / kPageSize) {
        range.written.Note(page - base);
        last_written_page_ = page;
        break;
      }
    }
  }
}

bool Processor::InMmio(uint64_t address, uint64_t size) const {
  for (const auto& range : mmio_ranges_) {
    if (range->handler != nullptr && address < range->base + range->size &&
        range->base < address + size) {
      return true;
    }
  }
  return false;
}

void Processor::ReadRegisterBytes(int uc_register, std::span<uint8_t> bytes) const {
  // Unicorn writes as many bytes as the register has; the rest stay zero.
  uint8_t value[64] = {};
  Check(uc_reg_read(uc_, uc_register, value), "reading a register");
  std::copy_n(value, std::min(bytes.size(), sizeof value), bytes.begin());
}

void Processor::WriteRegisterBytes(int uc_register, std::span<const uint8_t> bytes) {
  uint8_t value[64] = {};
  std::copy_n(bytes.begin(), std::min(bytes.size(), sizeof value), value);
  Check(uc_reg_write(uc_, uc_register, value), "writing a register");
}

bool Processor::IsMapped(uint64_t address) const {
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

uint64_t Processor::ReadRegister(int uc_register) const {
  uint64_t value = 0;
  Check(uc_reg_read(uc_, uc_register, &value), "reading a register");
  return arch_ == Arch::kX64 ? value : value & 0xFFFFFFFFu;
}

uint64_t Processor::ProgramCounter() const {
  return ReadRegister(arch_ == Arch::kX64 ? UC_X86_REG_RIP : UC_X86_REG_EIP);
}

uint64_t Processor::StackPointer() const {
  return ReadRegister(arch_ == Arch::kX64 ? UC_X86_REG_RSP : UC_X86_REG_ESP);
}

void Processor::Fail(std::exception_ptr error) {
  if (!pending_error_) pending_error_ = std::move(error);
  uc_emu_stop(uc_);
}

}  // namespace board::cpu
