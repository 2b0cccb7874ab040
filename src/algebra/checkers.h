// Independent check of a gate sequence and its recovery sequence: the product
// of all gates, in order, must be the identity up to a global phase.
#pragma once

#include <cstdint>
#include <vector>

namespace qorvella {

// Single-qubit gates 0..6; bad indices throw "Bad gate in sequence" or
// "Bad gate in inv_sequence" depending on the list.
bool rb22_checker(const std::vector<int32_t>& sequence, const std::vector<int32_t>& inv_sequence);

// Two-qubit gates 0..13; a bad index in either list throws "Bad gate in sequence".
bool rb44_checker(const std::vector<int32_t>& sequence, const std::vector<int32_t>& inv_sequence);

}  // namespace qorvella
