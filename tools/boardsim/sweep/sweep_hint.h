// What a sweep says when no value made any difference: that the field had
// no effect in this scenario, and, where its readers never had the chance to
// show one, what would give it to them.
#pragma once

#include <string>
#include <vector>

#include "tools/boardsim/sweep/sweep.h"

namespace boardsim {

// One line each: "No effect in this scenario: ...", then any reason the
// scenario hid an effect ("SleepHandlerSmm reads it in its SMI handlers and
// no SMI was raised: add --event s3 (or s4, s5, power-button)").
std::vector<std::string> NoEffectLines(const std::string& field, const SweepOutcome& baseline);

}  // namespace boardsim
