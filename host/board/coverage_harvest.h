// Collecting which code of the shipped images ran, for coverage: from the
// engines' block runs into ExecutedCode, by image and RVA.
#pragma once

#include <span>

#include "host/board/image_space.h"
#include "host/coverage/executed_code.h"
#include "host/cpu/block_run_counter.h"

namespace board {

// Adds the runs the engine counted in the space's shipped images to every
// sink and starts its count again. Test-only images are left out: they carry
// copies of the shared layer whose runs say nothing of the shipped ones.
void HarvestCoverage(cpu::BlockRunCounter& counter, const ImageSpace& space,
                     std::span<coverage::ExecutedCode* const> sinks);

// With BOARDSIM_COVERAGE_DIR set, the process's collection, written at its
// exit as an lcov tracefile DIR/boardsim-<pid>.info; null otherwise. With
// BOARDSIM_COVERAGE_IMAGES set too, only images from that directory count.
coverage::ExecutedCode* EnvironmentCoverage();

}  // namespace board
