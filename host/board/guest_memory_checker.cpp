#include "host/board/guest_memory_checker.h"

#include "host/cpu/access_sites.h"
#include "host/cpu/memory_map.h"

namespace board {

GuestMemoryChecker::GuestMemoryChecker(cpu::Engine& engine, core::GuardedPool& pool,
                                       const ImageSpace& images, trace::Recorder& recorder)
    : engine_(engine), pool_(pool), images_(images), recorder_(recorder) {
  GuardStack(cpu::kStackGuardBase, cpu::kStackGuardSize);
  WatchImages(cpu::kImageBase, cpu::kImageAreaSize);
  engine_.SetMemoryListener(this);
}

GuestMemoryChecker::~GuestMemoryChecker() {
  // The engine must still exist here; DxeWorld ensures it by declaring the checker after the
  // engine, so the checker is destroyed first.
  engine_.SetMemoryListener(nullptr);
}

void GuestMemoryChecker::GuardStack(uint64_t guard_base, uint64_t guard_size) {
  engine_.WatchRange(guard_base, guard_size, true);
  stack_guards_.push_back({guard_base, guard_size});
}

void GuestMemoryChecker::WatchImages(uint64_t base, uint64_t size) {
  engine_.WatchRange(base, size, false);
}

void GuestMemoryChecker::GuestAccess(cpu::Access access, uint64_t address, int size) {
  if (pool_.Contains(address)) {
    if (auto finding = pool_.Check(access, address, size)) Report(*finding, access, address, size);
  } else if (InStackGuard(address)) {
    Report("stack_overflow", access, address, size);
  } else if (access == cpu::Access::kWrite && InReadOnlyPart(address)) {
    Report("code_write", access, address, size);
  }
}

void GuestMemoryChecker::HostWrote(uint64_t address, size_t size) {
  pool_.NoteHostWrite(address, size);
}

// An image's code and read-only data (all of an image that executes in
// place) are no place for a service to put its results; a pool block must
// hold the whole output.
bool GuestMemoryChecker::Writable(uint64_t address, uint64_t size) const {
  uint64_t last = address + size - 1;
  if (InReadOnlyPart(address) || InReadOnlyPart(last)) return false;
  if (pool_.Contains(address) || pool_.Contains(last)) return pool_.Holds(address, size);
  return true;
}

bool GuestMemoryChecker::InStackGuard(uint64_t address) const {
  for (const Range& guard : stack_guards_) {
    if (guard.Contains(address)) return true;
  }
  return false;
}

bool GuestMemoryChecker::InReadOnlyPart(uint64_t address) const {
  const LoadedImage* image = images_.ImageAt(address);
  return image != nullptr && image->InReadOnlyPart(address);
}

void GuestMemoryChecker::Report(std::string_view finding, cpu::Access access, uint64_t address,
                                int size) {
  bool write = access == cpu::Access::kWrite;
  uint64_t pc = engine_.access_sites().MemoryInstruction(address, write);
  if (!reported_.emplace(finding, pc).second) return;
  trace::Event event{
      .kind = trace::Kind::kMemory, .address = address, .name = std::string(finding)};
  event.pc = pc;
  if (const LoadedImage* image = images_.ImageAt(pc)) event.image = image->name;
  event.decoded.push_back({.key = "access", .text = write ? "write" : "read"});
  event.decoded.push_back({.key = "size", .number = static_cast<uint64_t>(size)});
  if (auto block = pool_.BlockAround(address)) {
    event.decoded.push_back({.key = "block", .number = *block});
  }
  recorder_.Record(std::move(event));
}

}  // namespace board
