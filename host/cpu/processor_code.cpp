// The processor's record of the code loaded into it: what the emulator may
// have translated, kept while the bytes stay the same and forgotten where
// they change.
#include "host/cpu/processor.h"

#include <unicorn/unicorn.h>

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "host/cpu/access_sites.h"
#include "host/cpu/unicorn_check.h"

namespace board::cpu {

// Code the guest (or a test) changed since it was loaded must be translated
// anew; the emulator does not notice writes from outside.
void Processor::ForgetChangedCode() {
  const size_t forgotten = std::erase_if(code_, [this](const CodeRange& code) {
    if (!code.absent && Holds(code.address, code.bytes)) return false;
    ForgetTranslations(code.address, code.bytes.size());
    return true;
  });
  if (forgotten > 0) ListAbsentCode();
}

void Processor::ForgetTranslations(uint64_t address, uint64_t size) {
  if (access_sites_) access_sites_->ForgetCode();
  Check(uc_ctl_remove_cache(uc_, address, address + size), "dropping translated code");
}

void Processor::LoadCode(uint64_t address, std::span<const uint8_t> bytes) {
  const CodePart whole[] = {{0, bytes.size()}};
  LoadCode(address, bytes, whole);
}

void Processor::LoadCode(uint64_t address, std::span<const uint8_t> bytes,
                         std::span<const CodePart> code) {
  for (const CodePart& part : code) {
    if (part.offset + part.size > bytes.size()) throw CpuFault("code part outside the bytes");
    NoteCode(address + part.offset, bytes.subspan(part.offset, part.size));
    // Code translated before the debugger came calls none of its hooks.
    if (translate_loads_anew_) ForgetTranslations(address + part.offset, part.size);
  }
  Store(address, bytes, "writing code of");
}

// Keeps what the emulator may have translated at address when the same bytes
// were loaded there last; forgets it otherwise.
void Processor::NoteCode(uint64_t address, std::span<const uint8_t> bytes) {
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
void Processor::NoteHostWrite(uint64_t address, std::span<const uint8_t> bytes) {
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

void Processor::ListAbsentCode() {
  absent_code_.clear();
  for (const CodeRange& code : code_) {
    if (code.absent) absent_code_.emplace_back(code.address, code.address + code.bytes.size());
  }
}

void Processor::RanAbsentCode(uint64_t address) {
  // It wins over any other error of the run: the whole run is in doubt.
  pending_error_ = std::make_exception_ptr(StaleCodeRan(fmt::format(
      "the block at {:#x} reaches code a rewind took away, whose translation is kept", address)));
  uc_emu_stop(uc_);
}

void Processor::ForgetTranslatedCode() {
  for (const CodeRange& code : code_) {
    if (IsMapped(code.address)) ForgetTranslations(code.address, code.bytes.size());
  }
}

}  // namespace board::cpu
