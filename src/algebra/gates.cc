/*
 * Builds the native gate matrices from their index. For gates 1..12, gate44 gets two one-qubit
 * factors from gate22, combines them with kron and returns the canonical form, while gate22
 * returns the matrix as written with its phase intact.
 */
#include "algebra/gates.h"

#include <stdexcept>

namespace qorvella {

namespace {

Matrix22 rows22(Complex r00, Complex r01, Complex r10, Complex r11) {
  Matrix22 m;
  m(0, 0) = r00;
  m(0, 1) = r01;
  m(1, 0) = r10;
  m(1, 1) = r11;
  return m;
}

}  // namespace

Matrix22 gate22(int32_t index, const char* message) {
  constexpr double c = kC;
  const Complex i1(0.0, 1.0);
  switch (index) {
    case Generator_I22: return rows22(1.0, 0.0, 0.0, 1.0);
    case Generator_X: return rows22(0.0, 1.0, 1.0, 0.0);
    case Generator_Y: return rows22(0.0, Complex(0.0, -1.0), i1, 0.0);
    case Generator_SX: return rows22(c, Complex(0.0, -c), Complex(0.0, -c), c);
    case Generator_SY: return rows22(c, -c, c, c);
    case Generator_SXdag: return rows22(c, Complex(0.0, c), Complex(0.0, c), c);
    case Generator_SYdag: return rows22(c, c, -c, c);
    default: throw std::runtime_error(message);
  }
}

Matrix44 gate44(int32_t index) {
  // Gates 1..12 as (factor on the more significant qubit, factor on the other);
  // each quarter turn sits next to its inverse on the same factor.
  static constexpr int32_t kFactors[13][2] = {
      {0, 0}, {1, 0}, {0, 1}, {2, 0}, {0, 2}, {3, 0}, {5, 0},
      {0, 3}, {0, 5}, {4, 0}, {6, 0}, {0, 4}, {0, 6},
  };
  Matrix44 m;
  if (index == 0 || index == kGateCZ) {
    // m starts zero-filled, so the identity and CZ need just their diagonals.
    for (int d = 0; d < 4; ++d) m(d, d) = 1.0;
    if (index == kGateCZ) m(3, 3) = -1.0;
  } else if (index >= 1 && index <= 12) {
    // The table's entries lie in 0..6, so gate22 cannot throw here; its signature still needs a
    // message.
    const char* unreachable = "Bad gate in sequence";
    m = kron(gate22(kFactors[index][0], unreachable), gate22(kFactors[index][1], unreachable));
  } else {
    throw std::runtime_error("Bad gate in sequence");
  }
  // For Y on either qubit this divides out i, leaving a real matrix.
  return canonical(m);
}

}  // namespace qorvella
