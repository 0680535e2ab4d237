#include "host/cpu/engine_snapshot.h"

#include <unicorn/unicorn.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "host/cpu/access_sites.h"
#include "host/cpu/memory_map.h"

namespace board::cpu {
namespace {

void Check(uc_err error, std::string_view what) {
  if (error != UC_ERR_OK) throw CpuFault(fmt::format("{}: {}", what, uc_strerror(error)));
}

// Whether the records hold this one: the same load at the same place.
template <typename Code>
bool Recorded(const std::vector<Code>& records, const Code& code) {
  return std::ranges::any_of(records, [&](const Code& kept) {
    return kept.address == code.address && kept.load == code.load;
  });
}

}  // namespace

Engine::Snapshot::~Snapshot() {
  if (registers != nullptr) uc_context_free(registers);
}

std::shared_ptr<const Engine::Snapshot> Engine::TakeSnapshot() {
  static uint64_t snapshots_taken = 0;
  TrackWrites();
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->number = ++snapshots_taken;
  for (RamRange& range : ram_) {
    Snapshot::Ram& saved = snapshot->ram.emplace_back();
    saved = {range.address, range.size, range.protection, range.in_use, {}, {}};
    // A range out of use comes back as zeros: it must be zeros now for the
    // pages written since to be all it takes.
    if (!range.in_use) {
      range.buffer->ZeroAllBut({});
      continue;
    }
    for (uint64_t page : range.buffer->TouchedPages()) {
      if (range.buffer->HoldsOnlyZeros(page)) continue;
      const uint8_t* bytes = range.buffer->data() + page * kPageSize;
      saved.pages.push_back(page);
      saved.bytes.insert(saved.bytes.end(), bytes, bytes + kPageSize);
    }
  }
  snapshot->services = services_;
  snapshot->services_cleared = services_cleared_;
  snapshot->stub_pages = stub_pages_;
  for (const auto& range : mmio_ranges_) snapshot->mmio_handlers.push_back(range->handler);
  // Code records of earlier worlds whose bytes are gone describe nothing
  // the snapshot holds.
  for (const CodeRange& code : code_) {
    if (!code.absent && Holds(code.address, code.bytes)) snapshot->code.push_back(code);
  }
  Check(uc_context_alloc(uc_, &snapshot->registers), "allocating a context");
  Check(uc_context_save(uc_, snapshot->registers), "saving the context");
  StartWrittenPages(snapshot->number);
  return snapshot;
}

void Engine::StartWrittenPages(uint64_t snapshot) {
  for (RamRange& range : ram_) range.written.Clear();
  memory_as_snapshot_ = snapshot;
  last_written_page_ = ~0ull;
}

void Engine::NoteWritten(uint64_t address, uint64_t size) {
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
  std::vector<RangeRewind> plans;
  plans.reserve(ram_.size());
  const bool written_known = memory_as_snapshot_ != 0 && memory_as_snapshot_ == snapshot.number;
  for (size_t i = 0; i < ram_.size(); ++i) {
    plans.push_back(PlanRewind(ram_[i], snapshot, i, written_known));
  }
  // Code the guest rewrote is translated anew; the bytes copied back below
  // are the snapshot's, which its code records describe again.
  ForgetCodeChangedSince(snapshot, plans);
  for (size_t i = 0; i < ram_.size(); ++i) RewindRange(ram_[i], plans[i], i);
  for (const CodeRange& code : snapshot.code) {
    if (!Recorded(code_, code)) code_.push_back(code);
  }
  MarkCodeTakenAway(snapshot);
  // Services are only added between a snapshot and its rewind (Reset, which
  // empties them, starts another world): as many as then are the same ones.
  if (services_cleared_ != snapshot.services_cleared ||
      services_.size() != snapshot.services.size()) {
    services_ = snapshot.services;
    services_cleared_ = snapshot.services_cleared;
  }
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
  StartWrittenPages(snapshot.number);
}

// The snapshot's own pages are compared before anything is copied: most of
// what a world set up is only read by the runs after it, and the code in
// pages that did not change needs no comparing of its own. Where the pages
// written since the engine was as the snapshot has it are known, only those
// can differ.
Engine::RangeRewind Engine::PlanRewind(RamRange& range, const Snapshot& snapshot, size_t index,
                                       bool written_known) {
  RangeRewind plan;
  if (written_known && range.in_use) plan.written = range.written.Take();
  if (index < snapshot.ram.size() && snapshot.ram[index].address == range.address) {
    plan.saved = &snapshot.ram[index];
  } else {
    for (const Snapshot::Ram& other : snapshot.ram) {
      if (other.address == range.address && other.size == range.size) plan.saved = &other;
    }
  }
  if (plan.saved != nullptr && (plan.saved->size != range.size || !plan.saved->in_use)) {
    plan.saved = nullptr;
  }
  if (plan.saved == nullptr) return plan;
  // A range out of use was handed back whole: all of its pages come back.
  if (!range.in_use) {
    plan.changed = plan.saved->pages;
    return plan;
  }
  const std::vector<uint64_t>& saved_pages = plan.saved->pages;
  const auto note_if_changed = [&](size_t i) {
    const uint64_t page = saved_pages[i];
    const uint8_t* bytes = range.buffer->data() + page * kPageSize;
    if (std::memcmp(bytes, plan.saved->bytes.data() + i * kPageSize, kPageSize) != 0) {
      plan.changed.push_back(page);
    }
  };
  if (!written_known) {
    for (size_t i = 0; i < saved_pages.size(); ++i) note_if_changed(i);
    return plan;
  }
  for (uint64_t page : *plan.written) {
    const auto at = std::ranges::lower_bound(saved_pages, page);
    if (at != saved_pages.end() && *at == page) {
      note_if_changed(static_cast<size_t>(at - saved_pages.begin()));
    }
  }
  return plan;
}

void Engine::ForgetCodeChangedSince(const Snapshot& snapshot, std::span<const RangeRewind> plans) {
  std::erase_if(code_, [&](const CodeRange& code) {
    if (code.absent || KeptSince(code, snapshot, plans) || Holds(code.address, code.bytes)) {
      return false;
    }
    ForgetTranslations(code.address, code.bytes.size());
    return true;
  });
}

// Code the run loaded that is not there once the snapshot's memory is back
// (an SMM copy in SMRAM, which the snapshot holds empty) keeps its
// translations, absent: the next run mostly loads the same bytes there
// again, and translating them anew would cost it more than its own work.
// Code of the snapshot's that such a record overlaps is there again, and
// what was translated in the overlap is of the run's bytes: forgotten.
void Engine::MarkCodeTakenAway(const Snapshot& snapshot) {
  std::erase_if(code_, [&](CodeRange& code) {
    if (code.absent || Recorded(snapshot.code, code) || Holds(code.address, code.bytes)) {
      return false;
    }
    const bool overlaps_snapshot = std::ranges::any_of(snapshot.code, [&](const CodeRange& kept) {
      return kept.address < code.address + code.bytes.size() &&
             code.address < kept.address + kept.bytes.size();
    });
    if (!overlaps_snapshot) {
      code.absent = true;
      return false;
    }
    ForgetTranslations(code.address, code.bytes.size());
    return true;
  });
  ListAbsentCode();
}

// A record of the snapshot's own, in pages the run left as the snapshot has
// them, still holds: the snapshot kept only code its pages held.
bool Engine::KeptSince(const CodeRange& code, const Snapshot& snapshot,
                       std::span<const RangeRewind> plans) const {
  if (!Recorded(snapshot.code, code) || code.bytes.empty()) return false;
  for (size_t i = 0; i < ram_.size(); ++i) {
    const RamRange& range = ram_[i];
    if (code.address < range.address ||
        code.address - range.address + code.bytes.size() > range.size) {
      continue;
    }
    const RangeRewind& plan = plans[i];
    if (plan.saved == nullptr) return false;
    const uint64_t first = (code.address - range.address) / kPageSize;
    const uint64_t last = (code.address - range.address + code.bytes.size() - 1) / kPageSize;
    for (uint64_t page = first; page <= last; ++page) {
      if (!std::ranges::binary_search(plan.saved->pages, page) ||
          std::ranges::binary_search(plan.changed, page)) {
        return false;
      }
    }
    return true;
  }
  return false;
}

// Pages the run changed get the snapshot's bytes back; every other page
// goes back to zeros.
void Engine::RewindRange(RamRange& range, const RangeRewind& plan, size_t index) {
  const Snapshot::Ram* saved = plan.saved;
  if (saved == nullptr) {
    ZeroUnsavedPages(range, plan, {});
    if (index >= own_ranges_) range.in_use = false;
    return;
  }
  range.in_use = true;
  MapRange(range, saved->protection);
  for (uint64_t page : plan.changed) {
    const auto at = std::ranges::lower_bound(saved->pages, page);
    const size_t i = static_cast<size_t>(at - saved->pages.begin());
    std::memcpy(range.buffer->data() + page * kPageSize, saved->bytes.data() + i * kPageSize,
                kPageSize);
  }
  ZeroUnsavedPages(range, plan, saved->pages);
}

// Where the pages written are known, those outside the snapshot's go back to
// zeros in place (the runs after mostly write them again); elsewhere the
// buffer zeros all it cannot know to be zero.
void Engine::ZeroUnsavedPages(RamRange& range, const RangeRewind& plan,
                              const std::vector<uint64_t>& saved) {
  if (!plan.written) {
    range.buffer->ZeroAllBut(saved);
    return;
  }
  for (uint64_t page : *plan.written) {
    if (std::ranges::binary_search(saved, page)) continue;
    std::memset(range.buffer->data() + page * kPageSize, 0, kPageSize);
  }
}

}  // namespace board::cpu
