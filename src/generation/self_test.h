// Verification of written data files in the working directory: rebuilding
// the inverse table from the stored multiplication table, and a fixed
// pseudo-random walk through the table checked against the stored matrices.
#pragma once

#include <cstdint>

namespace qorvella {

// 0 after the rebuild; -1 ("File not found." printed) when the file cannot be
// opened. Throws "Cannot find in line" when a row lacks the identity, and a
// runtime error naming the file when it has the wrong size.
int32_t rb22_rebuild_inverse_table();
int32_t rb44_rebuild_inverse_table();

// 0 ("test passed" printed) when the walk agrees with the matrices; -1 when
// the file cannot be opened. Throws "bad computing" (and, for two qubits,
// "bad inversion"), or a runtime error naming the file when it has the wrong
// size or holds group indices out of range.
int32_t rb22_self_test();
int32_t rb44_self_test();

}  // namespace qorvella
