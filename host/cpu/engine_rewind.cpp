#include "host/cpu/engine_snapshot.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

#include "host/cpu/access_sites.h"
#include "host/cpu/access_watchers.h"
#include "host/cpu/debugger_hooks.h"
#include "host/cpu/guest_calls.h"
#include "host/cpu/memory_map.h"
#include "host/cpu/unicorn_check.h"

namespace board::cpu {
namespace {

// Whether the records hold this one: the same load at the same place.
template <typename Code>
bool Recorded(const std::vector<Code>& records, const Code& code) {
  return std::ranges::any_of(records, [&](const Code& kept) {
    return kept.address == code.address && kept.load == code.load;
  });
}

}  // namespace

EngineRewind::Snapshot::~Snapshot() {
  if (registers != nullptr) uc_context_free(registers);
}

std::shared_ptr<const EngineRewind::Snapshot> EngineRewind::TakeSnapshot() {
  static uint64_t snapshots_taken = 0;
  Processor& processor = processor_;
  processor.TrackWrites();
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->number = ++snapshots_taken;
  for (RamRange& range : processor.ram_) {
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
  snapshot->services = stubs_.services_;
  snapshot->services_cleared = stubs_.services_cleared_;
  snapshot->stub_pages = stubs_.stub_pages_;
  for (const auto& range : processor.mmio_ranges_) {
    snapshot->mmio_handlers.push_back(range->handler);
  }
  // Code records of earlier worlds whose bytes are gone describe nothing
  // the snapshot holds.
  for (const CodeRange& code : processor.code_) {
    if (!code.absent && processor.Holds(code.address, code.bytes)) snapshot->code.push_back(code);
  }
  Check(uc_context_alloc(processor.uc_, &snapshot->registers), "allocating a context");
  Check(uc_context_save(processor.uc_, snapshot->registers), "saving the context");
  processor.StartWrittenPages(snapshot->number);
  return snapshot;
}

void EngineRewind::Rewind(const Snapshot& snapshot) {
  Processor& processor = processor_;
  ++processor.worlds_;
  watchers_.StopWatchingAccesses();
  debugger_.Detach();
  processor.pending_error_ = nullptr;
  calls_.ForgetRunningCalls();
  processor.previous_path_block_ = 0;
  if (processor.access_sites_) processor.access_sites_->ForgetRun();
  std::vector<RamRange>& ram = processor.ram_;
  std::vector<RangeRewind> plans;
  plans.reserve(ram.size());
  const bool written_known =
      processor.memory_as_snapshot_ != 0 && processor.memory_as_snapshot_ == snapshot.number;
  for (size_t i = 0; i < ram.size(); ++i) {
    plans.push_back(PlanRewind(ram[i], snapshot, i, written_known));
  }
  // Code the guest rewrote is translated anew; the bytes copied back below
  // are the snapshot's, which its code records describe again.
  ForgetCodeChangedSince(snapshot, plans);
  for (size_t i = 0; i < ram.size(); ++i) RewindRange(ram[i], plans[i], i);
  for (const CodeRange& code : snapshot.code) {
    if (!Recorded(processor.code_, code)) processor.code_.push_back(code);
  }
  MarkCodeTakenAway(snapshot);
  RewindStubs(snapshot);
  // Memory-mapped ranges only ever grow in number; those added since the
  // snapshot are left unused, as a reset leaves them.
  for (size_t i = 0; i < processor.mmio_ranges_.size(); ++i) {
    processor.mmio_ranges_[i]->handler =
        i < snapshot.mmio_handlers.size() ? snapshot.mmio_handlers[i] : nullptr;
  }
  Check(uc_context_restore(processor.uc_, snapshot.registers), "restoring the context");
  processor.StartWrittenPages(snapshot.number);
}

void EngineRewind::RewindStubs(const Snapshot& snapshot) {
  ServiceStubs& stubs = stubs_;
  // Services are only added between a snapshot and its rewind (a reset,
  // which empties them, starts another world): as many as then are the
  // same ones.
  if (stubs.services_cleared_ != snapshot.services_cleared ||
      stubs.services_.size() != snapshot.services.size()) {
    stubs.services_ = snapshot.services;
    stubs.services_cleared_ = snapshot.services_cleared;
  }
  // Stub pages only ever grow in number; those added since the snapshot are
  // left unused, as a reset leaves them.
  for (size_t i = 0; i < stubs.stub_pages_.size(); ++i) {
    if (i < snapshot.stub_pages.size()) {
      stubs.stub_pages_[i] = snapshot.stub_pages[i];
    } else {
      stubs.stub_pages_[i].in_use = false;
    }
  }
}

// The snapshot's own pages are compared before anything is copied: most of
// what a world set up is only read by the runs after it, and the code in
// pages that did not change needs no comparing of its own. Where the pages
// written since the engine was as the snapshot has it are known, only those
// can differ.
EngineRewind::RangeRewind EngineRewind::PlanRewind(RamRange& range, const Snapshot& snapshot,
                                                   size_t index, bool written_known) {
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

void EngineRewind::ForgetCodeChangedSince(const Snapshot& snapshot,
                                          std::span<const RangeRewind> plans) {
  Processor& processor = processor_;
  std::erase_if(processor.code_, [&](const CodeRange& code) {
    if (code.absent || KeptSince(code, snapshot, plans) ||
        processor.Holds(code.address, code.bytes)) {
      return false;
    }
    processor.ForgetTranslations(code.address, code.bytes.size());
    return true;
  });
}

// Code the run loaded that is not there once the snapshot's memory is back
// (an SMM copy in SMRAM, which the snapshot holds empty) keeps its
// translations, absent: the next run mostly loads the same bytes there
// again, and translating them anew would cost it more than its own work.
// Code of the snapshot's that such a record overlaps is there again, and
// what was translated in the overlap is of the run's bytes: forgotten.
void EngineRewind::MarkCodeTakenAway(const Snapshot& snapshot) {
  Processor& processor = processor_;
  std::erase_if(processor.code_, [&](CodeRange& code) {
    if (code.absent || Recorded(snapshot.code, code) || processor.Holds(code.address, code.bytes)) {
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
    processor.ForgetTranslations(code.address, code.bytes.size());
    return true;
  });
  processor.ListAbsentCode();
}

// A record of the snapshot's own, in pages the run left as the snapshot has
// them, still holds: the snapshot kept only code its pages held.
bool EngineRewind::KeptSince(const CodeRange& code, const Snapshot& snapshot,
                             std::span<const RangeRewind> plans) const {
  if (!Recorded(snapshot.code, code) || code.bytes.empty()) return false;
  const std::vector<RamRange>& ram = processor_.ram_;
  for (size_t i = 0; i < ram.size(); ++i) {
    const RamRange& range = ram[i];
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
void EngineRewind::RewindRange(RamRange& range, const RangeRewind& plan, size_t index) {
  const Snapshot::Ram* saved = plan.saved;
  if (saved == nullptr) {
    ZeroUnsavedPages(range, plan, {});
    if (index >= processor_.own_ranges_) range.in_use = false;
    return;
  }
  range.in_use = true;
  processor_.MapRange(range, saved->protection);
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
void EngineRewind::ZeroUnsavedPages(RamRange& range, const RangeRewind& plan,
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
