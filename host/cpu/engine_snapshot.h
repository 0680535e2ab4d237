// A world's set-up in an engine, kept so that later worlds built the same
// way start from it (Engine::TakeSnapshot, Engine::Rewind).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "host/cpu/engine.h"

namespace board::cpu {

struct Engine::Snapshot {
  // A RAM range as it was: the pages that held anything but zeros.
  struct Ram {
    uint64_t address = 0;
    uint64_t size = 0;
    uint32_t protection = 0;
    bool in_use = false;
    std::vector<uint64_t> pages;  // by number, in order
    std::vector<uint8_t> bytes;   // those pages, one after the other
  };

  Snapshot() = default;
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  ~Snapshot();

  std::vector<Ram> ram;
  std::map<uint64_t, Service> services;
  std::vector<StubPage> stub_pages;
  std::vector<MmioHandler*> mmio_handlers;  // by the ranges' order
  std::vector<CodeRange> code;
  uc_context* registers = nullptr;
};

}  // namespace board::cpu
