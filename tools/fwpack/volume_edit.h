// Taking a file out of a firmware volume and exchanging one, the volume's
// length kept and every other file left where it lies: a PEIM executes in
// place, so moving one would break it.
#pragma once

#include <span>

#include "tools/fwpack/byte_buffer.h"

namespace fwpack {

// Takes out the file at `index` of the volume's files: a pad file of its
// size takes its place, or, when only pad files follow it, its bytes and
// the pad files right before it are erased back into free space.
void RemoveFileAt(std::span<uint8_t> volume, size_t index);

// Where ReplaceFileAt put the new file.
enum class Placement { kInPlace, kAtTheEnd };

// Puts the stand-alone file `ffs` in place of the file at `index`: where
// the old one lay when it fits there with its alignment (a pad file filling
// what it leaves), else at the end of the volume, the old one removed.
Placement ReplaceFileAt(std::span<uint8_t> volume, size_t index, const Bytes& ffs);

}  // namespace fwpack
