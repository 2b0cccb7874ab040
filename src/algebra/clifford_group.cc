#include "algebra/clifford_group.h"

#include <stdexcept>
#include <string>

namespace qorvella {

namespace {

template <typename Group>
void check_gate(int32_t k) {
  if (k < 0 || k >= Group::kGateCount) {
    throw std::out_of_range("gate index " + std::to_string(k) + " is outside 0.." +
                            std::to_string(Group::kGateCount - 1));
  }
}

// The single-qubit gates as defined.
Matrix22 defined22(int32_t k) {
  constexpr double c = kC;
  const Complex i1(0.0, 1.0);
  switch (k) {
    case Generator_I22: return from_rows(1.0, 0.0, 0.0, 1.0);
    case Generator_X: return from_rows(0.0, 1.0, 1.0, 0.0);
    case Generator_Y: return from_rows(0.0, Complex(0.0, -1.0), i1, 0.0);
    case Generator_SX: return from_rows(c, Complex(0.0, -c), Complex(0.0, -c), c);
    case Generator_SY: return from_rows(c, -c, c, c);
    case Generator_SXdag: return from_rows(c, Complex(0.0, c), Complex(0.0, c), c);
    default: return from_rows(c, c, -c, c);  // Generator_SYdag
  }
}

}  // namespace

template <>
Matrix22 defined_gate_matrix<Group22>(int32_t k) {
  check_gate<Group22>(k);
  return defined22(k);
}

template <>
Matrix44 defined_gate_matrix<Group44>(int32_t k) {
  check_gate<Group44>(k);
  // Gates 1..12 as (factor on the more significant qubit, factor on the other);
  // each quarter turn sits next to its inverse on the same factor.
  static constexpr int32_t kFactors[13][2] = {
      {0, 0}, {1, 0}, {0, 1}, {2, 0}, {0, 2}, {3, 0}, {5, 0}, {0, 3}, {0, 5}, {4, 0}, {6, 0}, {0, 4}, {0, 6},
  };
  Matrix44 m;
  if (k == 0 || k == Group44::kGateCZ) {
    for (int d = 0; d < 4; ++d) m(d, d) = 1.0;
    if (k == Group44::kGateCZ) m(3, 3) = -1.0;
  } else {
    m = kron(defined22(kFactors[k][0]), defined22(kFactors[k][1]));
  }
  return m;
}

}  // namespace qorvella
