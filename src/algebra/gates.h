// The native gate sets: seven single-qubit gates (0..6) and fourteen
// two-qubit gates (0..13, 0 the identity, 13 CZ).
#pragma once

#include <cstdint>
#include <string>

#include "algebra/matrix.h"

namespace qorvella {

// Single-qubit gate indices; the values are also the Python enum's values.
enum Generator22Enum : int32_t {
  Generator_I22 = 0,
  Generator_X = 1,
  Generator_Y = 2,
  Generator_SX = 3,
  Generator_SY = 4,
  Generator_SXdag = 5,
  Generator_SYdag = 6,
};

inline constexpr int32_t kGateCount22 = 7;
inline constexpr int32_t kGateCount44 = 14;
inline constexpr int32_t kGateCZ = 13;

// Raw matrix of single-qubit gate `index`; any other index throws
// std::runtime_error(message), the caller naming the list it came from.
Matrix22 gate22(int32_t index, const char* message);

// Canonical matrix of two-qubit gate `index`; any other index throws
// std::runtime_error("Bad gate in sequence").
Matrix44 gate44(int32_t index);

}  // namespace qorvella
