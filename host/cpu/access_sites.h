// Which instruction made a port or memory access. Inside its access hooks
// the emulator reports no exact instruction address, so each translated block
// is decoded once and an access is matched against the instructions of the
// running block that could have made it, in order.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "host/cpu/processor.h"

namespace board::cpu {

class AccessSites {
 public:
  explicit AccessSites(const Processor& processor);
  ~AccessSites();
  AccessSites(const AccessSites&) = delete;
  AccessSites& operator=(const AccessSites&) = delete;

  // Called from inside an access hook; the instruction's address, or the
  // block's start where no instruction of the block can have made it.
  uint64_t PortInstruction(uint16_t port, bool write);
  uint64_t MemoryInstruction(uint64_t address, bool write);
  // The call instruction that a return address follows.
  std::optional<uint64_t> CallBefore(uint64_t return_address);
  // The decoded blocks stay with the engine from boot to boot, as its
  // translations do, and go where those go: when code changed.
  void ForgetCode();
  void ForgetRun();

  struct Site;

 private:
  using Block = std::vector<Site>;
  const Block& BlockAt(uint64_t start);
  Block Decode(uint64_t start) const;
  template <typename Matches>
  uint64_t Find(bool write, Matches matches);
  std::optional<uint64_t> EffectiveAddress(const Site& site) const;

  const Processor& processor_;
  size_t decoder_ = 0;
  std::unordered_map<uint64_t, Block> blocks_;
  // The block looked up last: the accesses of a loop come from one block.
  uint64_t recent_start_ = 0;
  const Block* recent_block_ = nullptr;
  std::unordered_map<uint64_t, std::optional<uint64_t>> calls_;
  // The site that made the last access, and in which run of a block; the
  // next access of the same run comes from a later site, or from the same
  // one when it writes back what it read.
  uint64_t last_block_ = 0;
  size_t last_site_ = 0;
  bool last_was_read_ = false;
};

}  // namespace board::cpu
