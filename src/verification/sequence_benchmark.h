// Timing of RB sequence generation with checking: loads rb22.dat / rb44.dat
// from the working directory, builds `count` random sequences of `depth`
// Cliffords with their recovery sequences, checks each pair and reports the
// elapsed time.
#pragma once

#include <cstdint>

#include "generation/progress.h"

namespace qorvella {

// 0 after reporting the timing lines. Throws "File not found." when the data
// file cannot be opened, "Checker not passed." when a pair fails the check,
// and a runtime error when count < 0 or depth < 1.
template <typename Group>
int32_t sequence_benchmark(int32_t count, int32_t depth, ProgressSink& progress);

}  // namespace qorvella
