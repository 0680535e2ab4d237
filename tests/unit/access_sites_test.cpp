// The instruction behind each port and memory access, although the emulator
// reports only the start of the running block: blocks with several accesses,
// read-modify-write instructions, a loop, and the call before a return
// address.
#include "host/cpu/access_sites.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/cpu/engine.h"
#include "host/cpu/memory_map.h"

namespace {

using board::cpu::AccessSites;
using board::cpu::Arch;
using board::cpu::Engine;

constexpr uint64_t kDevice = 0xE0000000;

// Records, for every access, the instruction offset the finder names.
class Probe : public board::cpu::PortHandler, public board::cpu::MmioHandler {
 public:
  explicit Probe(AccessSites& sites) : sites_(sites) {}
  uint32_t PortIn(uint16_t port, int) override {
    Seen(sites_.PortInstruction(port, false));
    return 0;
  }
  void PortOut(uint16_t port, int, uint32_t) override { Seen(sites_.PortInstruction(port, true)); }
  uint64_t MmioRead(uint64_t address, int) override {
    Seen(sites_.MemoryInstruction(address, false));
    return 0x5A;
  }
  void MmioWrite(uint64_t address, int, uint64_t) override {
    Seen(sites_.MemoryInstruction(address, true));
  }
  std::vector<uint64_t> offsets;

 private:
  void Seen(uint64_t pc) { offsets.push_back(pc - board::cpu::kImageBase); }
  AccessSites& sites_;
};

std::vector<uint64_t> AccessOffsets(Arch arch, const std::vector<uint8_t>& code) {
  Engine engine(arch);
  AccessSites sites(engine);
  Probe probe(sites);
  engine.SetPortHandler(probe);
  engine.MapMmio(kDevice, 0x1000, probe);
  engine.MapRam(board::cpu::kImageBase, board::cpu::kPageSize);
  engine.Write(board::cpu::kImageBase, code);
  engine.Call(board::cpu::kImageBase, {});
  return probe.offsets;
}

TEST(AccessSites, NamesEachAccessOfABlock) {
  struct Case {
    const char* what;
    Arch arch;
    std::vector<uint8_t> code;
    std::vector<uint64_t> offsets;
  };
  const std::vector<Case> cases = {
      {"ports by DX and by immediate, both directions",
       Arch::kX64,
       {0x66, 0xBA, 0x2E, 0x00,  // 0: mov dx, 0x2e
        0xEE,                    // 4: out dx, al
        0x90,                    // 5: nop
        0xE6, 0x2F,              // 6: out 0x2f, al
        0xEE,                    // 8: out dx, al
        0xEC,                    // 9: in al, dx
        0xC3},
       {4, 6, 8, 9}},
      {"memory loads, a store and a read-modify-write",
       Arch::kX64,
       {0xBB, 0x00, 0x00, 0x00, 0xE0,  // 0: mov ebx, 0xe0000000
        0x8B, 0x43, 0x10,              // 5: mov eax, [rbx+0x10]
        0x90,                          // 8: nop
        0x89, 0x43, 0x20,              // 9: mov [rbx+0x20], eax
        0x09, 0x43, 0x20,              // 12: or [rbx+0x20], eax
        0x89, 0x43, 0x20,              // 15: mov [rbx+0x20], eax
        0xC3},
       {5, 9, 12, 12, 15}},
      {"a load and a store of one address by two instructions",
       Arch::kX64,
       {0xB9, 0x30, 0x00, 0x00, 0xE0,  // 0: mov ecx, 0xe0000030
        0x8A, 0x11,                    // 5: mov dl, [rcx]
        0x83, 0xE2, 0x80,              // 7: and edx, -0x80
        0x88, 0x11,                    // 10: mov [rcx], dl
        0xC3},
       {5, 10}},
      {"a loop of one block",
       Arch::kIa32,
       {0xB9, 0x03, 0x00, 0x00, 0x00,  // 0: mov ecx, 3
        0xE6, 0x80,                    // 5: out 0x80, al
        0xE6, 0x80,                    // 7: out 0x80, al
        0xE2, 0xFA,                    // 9: loop 5
        0xC3},
       {5, 7, 5, 7, 5, 7}},
  };
  for (const Case& c : cases) EXPECT_EQ(AccessOffsets(c.arch, c.code), c.offsets) << c.what;
}

TEST(AccessSites, FindsTheCallBeforeAReturnAddress) {
  Engine engine(Arch::kX64);
  engine.MapRam(board::cpu::kImageBase, board::cpu::kPageSize);
  const std::vector<uint8_t> code = {0x90, 0x48, 0x89, 0xC1,        // mov rcx, rax
                                     0xFF, 0x50, 0x18,              // 4: call [rax+0x18]
                                     0x90,                          // 7
                                     0xFF, 0x15, 0,    0,    0, 0,  // 8: call [rip]
                                     0x90};                         // 14
  engine.Write(board::cpu::kImageBase, code);
  AccessSites sites(engine);
  EXPECT_EQ(sites.CallBefore(board::cpu::kImageBase + 7), board::cpu::kImageBase + 4);
  EXPECT_EQ(sites.CallBefore(board::cpu::kImageBase + 14), board::cpu::kImageBase + 8);
  EXPECT_EQ(sites.CallBefore(board::cpu::kImageBase + 4), std::nullopt);
}

}  // namespace
