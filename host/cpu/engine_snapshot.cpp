#include "host/cpu/engine_snapshot.h"

#include <unicorn/unicorn.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "host/cpu/access_sites.h"
#include "host/cpu/memory_map.h"

namespace board::cpu {
namespace {

void Check(uc_err error, std::string_view what) {
  if (error != UC_ERR_OK) throw CpuFault(fmt::format("{}: {}", what, uc_strerror(error)));
}

bool IsZeroPage(const uint8_t* page) {
  static const std::array<uint8_t, kPageSize> kZeros{};
  return std::memcmp(page, kZeros.data(), kPageSize) == 0;
}

}  // namespace

Engine::Snapshot::~Snapshot() {
  if (registers != nullptr) uc_context_free(registers);
}

std::shared_ptr<const Engine::Snapshot> Engine::TakeSnapshot() const {
  auto snapshot = std::make_shared<Snapshot>();
  for (const RamRange& range : ram_) {
    Snapshot::Ram& saved = snapshot->ram.emplace_back();
    saved = {range.address, range.size, range.protection, range.in_use, {}, {}};
    if (!range.in_use) continue;
    for (uint64_t page : range.buffer->TouchedPages()) {
      const uint8_t* bytes = range.buffer->data() + page * kPageSize;
      if (IsZeroPage(bytes)) continue;
      saved.pages.push_back(page);
      saved.bytes.insert(saved.bytes.end(), bytes, bytes + kPageSize);
    }
  }
  snapshot->services = services_;
  snapshot->stub_pages = stub_pages_;
  for (const auto& range : mmio_ranges_) snapshot->mmio_handlers.push_back(range->handler);
  // Code records of earlier worlds whose bytes are gone describe nothing
  // the snapshot holds.
  for (const CodeRange& code : code_) {
    if (Holds(code.address, code.bytes)) snapshot->code.push_back(code);
  }
  Check(uc_context_alloc(uc_, &snapshot->registers), "allocating a context");
  Check(uc_context_save(uc_, snapshot->registers), "saving the context");
  return snapshot;
}

void Engine::Rewind(const Snapshot& snapshot) {
  ++worlds_;
  StopWatchingAccesses();
  if (debugger_ != nullptr) AttachDebugger(nullptr);
  pending_error_ = nullptr;
  call_depth_ = 0;
  call_targets_.clear();
  instructions_run_ = 0;
  previous_path_block_ = 0;
  if (access_sites_) access_sites_->ForgetRun();
  // Code the guest rewrote is translated anew; the bytes copied back below
  // are the snapshot's, which its code records describe again.
  ForgetChangedCode();
  for (size_t i = 0; i < ram_.size(); ++i) RewindRange(ram_[i], snapshot, i);
  for (const CodeRange& code : snapshot.code) {
    bool kept = std::ranges::any_of(code_, [&](const CodeRange& now) {
      return now.address == code.address && now.bytes == code.bytes;
    });
    if (!kept) code_.push_back(code);
  }
  services_ = snapshot.services;
  // Stub pages and memory-mapped ranges only ever grow in number; those
  // added since the snapshot are left unused, as Reset leaves them.
  for (size_t i = 0; i < stub_pages_.size(); ++i) {
    if (i < snapshot.stub_pages.size()) {
      stub_pages_[i] = snapshot.stub_pages[i];
    } else {
      stub_pages_[i].in_use = false;
    }
  }
  for (size_t i = 0; i < mmio_ranges_.size(); ++i) {
    mmio_ranges_[i]->handler =
        i < snapshot.mmio_handlers.size() ? snapshot.mmio_handlers[i] : nullptr;
  }
  Check(uc_context_restore(uc_, snapshot.registers), "restoring the context");
}

// The snapshot's own pages are compared before they are copied: most of
// what a world set up is only read by the runs after it. Every other page
// goes back to the kernel, so that only what a run touches costs.
void Engine::RewindRange(RamRange& range, const Snapshot& snapshot, size_t index) {
  const Snapshot::Ram* saved =
      index < snapshot.ram.size() && snapshot.ram[index].address == range.address
          ? &snapshot.ram[index]
          : nullptr;
  if (saved == nullptr) {
    for (const Snapshot::Ram& other : snapshot.ram) {
      if (other.address == range.address && other.size == range.size) saved = &other;
    }
  }
  const uint64_t pages = range.size / kPageSize;
  if (saved == nullptr || saved->size != range.size || !saved->in_use) {
    range.buffer->Discard(0, pages);
    if (index >= own_ranges_) range.in_use = false;
    return;
  }
  range.in_use = true;
  MapRange(range, saved->protection);
  uint64_t next = 0;
  for (size_t i = 0; i < saved->pages.size(); ++i) {
    const uint64_t page = saved->pages[i];
    range.buffer->Discard(next, page - next);
    next = page + 1;
    uint8_t* bytes = range.buffer->data() + page * kPageSize;
    const uint8_t* was = saved->bytes.data() + i * kPageSize;
    if (std::memcmp(bytes, was, kPageSize) != 0) std::memcpy(bytes, was, kPageSize);
  }
  range.buffer->Discard(next, pages - next);
}

}  // namespace board::cpu
