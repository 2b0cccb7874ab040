// The two Clifford groups served here, as compile-time facts: the order, the
// native gates (indices, names, matrices), the special operations and the
// decomposition slots of an element. Code shared by both groups is written
// once, as a template over Group22 / Group44.
#pragma once

#include <array>
#include <cstdint>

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

// One qubit: 24 elements over the gates I, X, Y, +-X/2, +-Y/2 (X/2 =
// exp(-i pi X / 4)); every gate is a special operation.
struct Group22 {
  using Matrix = Matrix22;
  static constexpr int kQubits = 1;
  static constexpr int32_t kOrder = 24;
  static constexpr int32_t kGateCount = 7;
  static constexpr int32_t kMaxDecomposition = 3;  // slots of a record's decomposition
  static constexpr std::array<const char*, kGateCount> kGateNames = {"I", "X", "Y", "X/2", "Y/2", "-X/2", "-Y/2"};
  // The gates whose group indices open the data file, in file order.
  static constexpr std::array<int32_t, 7> kSpecialGates = {0, 1, 2, 3, 4, 5, 6};
  static constexpr int32_t kSpecialCount = static_cast<int32_t>(kSpecialGates.size());
};

// Two qubits: 11520 elements over the identity, the single-qubit gates on
// either qubit (A (x) B, A on the more significant bit of the basis-state
// index) and CZ; the special operations are the identity and CZ.
struct Group44 {
  using Matrix = Matrix44;
  static constexpr int kQubits = 2;
  static constexpr int32_t kOrder = 11520;
  static constexpr int32_t kGateCount = 14;
  static constexpr int32_t kGateCZ = 13;
  static constexpr int32_t kMaxDecomposition = 14;
  static constexpr std::array<const char*, kGateCount> kGateNames = {"I",      "X I",    "I X",    "Y I",    "I Y",
                                                                     "X/2 I",  "-X/2 I", "I X/2",  "I -X/2", "Y/2 I",
                                                                     "-Y/2 I", "I Y/2",  "I -Y/2", "CZ"};
  static constexpr std::array<int32_t, 2> kSpecialGates = {0, kGateCZ};
  static constexpr int32_t kSpecialCount = static_cast<int32_t>(kSpecialGates.size());
};

// Native gate `k` as defined: I, X, Y, X/2 = exp(-i pi X / 4), ..., the
// two-qubit gates as A (x) B and CZ. Throws std::out_of_range naming the
// index for any k outside the gate set.
template <typename Group>
typename Group::Matrix defined_gate_matrix(int32_t k);

template <>
Matrix22 defined_gate_matrix<Group22>(int32_t k);
template <>
Matrix44 defined_gate_matrix<Group44>(int32_t k);

// Its canonical form, the form every stored matrix has (Y becomes -iY).
template <typename Group>
typename Group::Matrix gate_matrix(int32_t k) {
  return canonical(defined_gate_matrix<Group>(k));
}

}  // namespace qorvella
