// Which processor mode guest code runs in: the PEI world's 32-bit one or the
// DXE world's 64-bit one.
#pragma once

namespace board::cpu {

enum class Arch { kIa32, kX64 };

// The width of a pointer in that mode, in bytes.
constexpr int PointerSize(Arch arch) {
  return arch == Arch::kX64 ? 8 : 4;
}

}  // namespace board::cpu
