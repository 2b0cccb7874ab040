// Timing of RB sequence generation with checking: loads rb22.dat / rb44.dat
// from the working directory, builds `count` random sequences of `depth`
// Cliffords with their recovery sequences, checks each pair and prints the
// elapsed time.
#pragma once

#include <cstdint>

namespace qorvella {

// 0 after printing the timing lines. Throws "File not found." when the data
// file cannot be opened, "Checker not passed." when a pair fails the check,
// and a runtime error when count < 0 or depth < 1.
int32_t rb22_benchmark(int32_t count, int32_t depth);
int32_t rb44_benchmark(int32_t count, int32_t depth);

}  // namespace qorvella
