// Verification of written data files in the working directory: rebuilding
// the inverse table from the stored multiplication table, and a fixed
// pseudo-random walk through the table checked against the stored matrices.
#pragma once

#include <cstdint>

#include "generation/progress.h"

namespace qorvella {

// 0 after the rebuild; -1 ("File not found." reported) when the file cannot
// be opened. Throws "Cannot find in line" when a row lacks the identity, and
// a runtime error naming the file when it has the wrong size.
template <typename Group>
int32_t rebuild_inverse_table(ProgressSink& progress);

// 0 ("test passed" reported) when the walk agrees with the matrices; -1 when
// the file cannot be opened. Throws "bad computing" (and, for two qubits,
// "bad inversion"), or a runtime error naming the file when it has the wrong
// size or holds group indices out of range.
template <typename Group>
int32_t self_test(ProgressSink& progress);

}  // namespace qorvella
