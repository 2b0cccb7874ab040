/*
 * Pins the gate matrices, names and index errors that clifford_group.h exposes for one and two
 * qubits. Matrices from gate_matrix are checked against literal entries and also serve as operands
 * for squares and inverse products. Those products pass through canonical before a same_bits
 * comparison, because that step removes the global phase and snaps rounding error back to the
 * exact gate entries.
 */
#include "algebra/clifford_group.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "test_support/test_support.h"

namespace qorvella {
namespace {

using qorvella_test::same_bits;

template <typename F>
std::string out_of_range_message(F f) {
  return qorvella_test::error_of<std::out_of_range>(f);
}

// Probes one step past each end of the range. The upper bound in the text is kGateCount - 1, so 7
// gates print 0..6 and 14 print 0..13.
TEST(Gates, IndicesOutsideTheGateSetThrow) {
  EXPECT_EQ(out_of_range_message([] { gate_matrix<Group22>(7); }), "gate index 7 is outside 0..6");
  EXPECT_EQ(out_of_range_message([] { gate_matrix<Group22>(-1); }), "gate index -1 is outside 0..6");
  EXPECT_EQ(out_of_range_message([] { gate_matrix<Group44>(14); }), "gate index 14 is outside 0..13");
  EXPECT_EQ(out_of_range_message([] { gate_matrix<Group44>(-1); }), "gate index -1 is outside 0..13");
}

// Canonical forms: the reference entry (entry 0, or entry 1 when entry 0 is
// zero) is real and positive, so Y appears as -i Y.
TEST(Gates, SingleQubitTable) {
  const Complex i(0, 1);
  const double c = kC;
  struct Case {
    int index;
    Complex r00, r01, r10, r11;
  } cases[] = {
      {0, 1.0, 0.0, 0.0, 1.0}, {1, 0.0, 1.0, 1.0, 0.0}, {2, 0.0, -1.0, 1.0, 0.0}, {3, c, -c * i, -c * i, c},
      {4, c, -c, c, c},        {5, c, c * i, c * i, c}, {6, c, c, -c, c},
  };
  for (const Case& k : cases) {
    Matrix22 m = gate_matrix<Group22>(k.index);
    // EXPECT_EQ compares values, so a zero of either sign passes: -c * i has real part -0.0 while
    // the stored entry has +0.0.
    EXPECT_EQ(m(0, 0), k.r00) << k.index;
    EXPECT_EQ(m(0, 1), k.r01) << k.index;
    EXPECT_EQ(m(1, 0), k.r10) << k.index;
    EXPECT_EQ(m(1, 1), k.r11) << k.index;
    // Canonical form must be a fixed point: a second pass has to leave the bits alone.
    EXPECT_TRUE(same_bits(canonical(m), m)) << k.index;
  }
}

// As defined, each gate is its canonical form times a phase: only Y differs
// (i times its canonical form), in one and two qubits.
TEST(Gates, DefinedGatesAreTheCanonicalOnesUpToPhase) {
  const Complex i(0, 1);
  for (int32_t k = 0; k < Group22::kGateCount; ++k) {
    const Matrix22 defined = defined_gate_matrix<Group22>(k);
    EXPECT_TRUE(same_bits(canonical(defined), gate_matrix<Group22>(k))) << k;
    if (k == Generator_Y) {
      // Scaling -1 by i through cmul gives a real part of -0.0 where the defined entry has +0.0,
      // so this comparison uses the tolerance and not the bits.
      EXPECT_TRUE(approx_equal(defined, scale(gate_matrix<Group22>(k), i)));
    } else {
      EXPECT_TRUE(same_bits(defined, gate_matrix<Group22>(k))) << k;
    }
  }
  for (int32_t k = 0; k < Group44::kGateCount; ++k) {
    EXPECT_TRUE(same_bits(canonical(defined_gate_matrix<Group44>(k)), gate_matrix<Group44>(k))) << k;
  }
  const Matrix44 y1 = defined_gate_matrix<Group44>(3);  // "Y I"
  // kron puts a(0, 1) * b(0, 0) at row 2*0 + 0 and column 2*1 + 0, which is where Y's -i lands.
  EXPECT_EQ(y1(0, 2), Complex(0.0, -1.0));
  EXPECT_EQ(y1(2, 0), Complex(0.0, 1.0));
  EXPECT_EQ(out_of_range_message([] { defined_gate_matrix<Group44>(14); }), "gate index 14 is outside 0..13");
}

TEST(Gates, SingleQubitIdentities) {
  auto g = [](int k) { return gate_matrix<Group22>(k); };
  // Squaring X/2 leaves -2i*c*c, about -i, off the diagonal; canonical divides that phase out and
  // snaps to X.
  EXPECT_TRUE(same_bits(canonical(g(3) * g(3)), g(1)));
  EXPECT_TRUE(same_bits(canonical(g(4) * g(4)), g(2)));
  // c*c is just below one half: the raw product is 0.9999999999999998 I.
  Matrix22 p = g(3) * g(5);
  EXPECT_EQ(p(0, 0), Complex(0.9999999999999998, 0));
  // Removing the phase keeps the magnitude 0.9999999999999998; the snap to 1.0 is what makes the
  // bits match.
  EXPECT_TRUE(same_bits(canonical(p), g(0)));
  EXPECT_TRUE(same_bits(canonical(g(4) * g(6)), g(0)));
}

TEST(Gates, TwoQubitMatrices) {
  // Y(x)I in canonical form is Y(x)I times -i: real.
  Matrix44 y1 = gate_matrix<Group44>(3);
  for (int p = 0; p < 16; ++p) EXPECT_EQ(y1[p].imag(), 0.0);
  EXPECT_EQ(y1(0, 2), Complex(-1.0));
  EXPECT_EQ(y1(1, 3), Complex(-1.0));
  EXPECT_EQ(y1(2, 0), Complex(1.0));
  EXPECT_EQ(y1(3, 1), Complex(1.0));
  Matrix44 y2 = gate_matrix<Group44>(4);
  EXPECT_EQ(y2(0, 1), Complex(-1.0));
  EXPECT_EQ(y2(1, 0), Complex(1.0));
  EXPECT_EQ(y2(2, 3), Complex(-1.0));
  EXPECT_EQ(y2(3, 2), Complex(1.0));
  EXPECT_EQ(gate_matrix<Group44>(1)(0, 2), Complex(1.0));
  EXPECT_EQ(gate_matrix<Group44>(2)(0, 1), Complex(1.0));
  EXPECT_EQ(gate_matrix<Group44>(13)(3, 3), Complex(-1.0));
  for (int32_t k = 0; k < Group44::kGateCount; ++k) {
    EXPECT_TRUE(same_bits(canonical(gate_matrix<Group44>(k)), gate_matrix<Group44>(k))) << k;
  }
}

// Gates 1..12 are kron(A, B) of single-qubit gates, A on the more
// significant qubit, and their names are "A B".
TEST(Gates, TwoQubitLocalGatesAreNamedByTheirFactors) {
  for (int32_t k = 1; k <= 12; ++k) {
    // Counts the matching factor pairs among the 49. Gate 6 matches a = 5, b = 0 and so must be
    // named "-X/2 I".
    int found = 0;
    for (int32_t a = 0; a < Group22::kGateCount; ++a) {
      for (int32_t b = 0; b < Group22::kGateCount; ++b) {
        const Matrix44 m = canonical(kron(gate_matrix<Group22>(a), gate_matrix<Group22>(b)));
        if (!same_bits(m, gate_matrix<Group44>(k))) continue;
        ++found;
        EXPECT_EQ(std::string(Group44::kGateNames[k]),
                  std::string(Group22::kGateNames[a]) + " " + Group22::kGateNames[b]);
      }
    }
    // A count of 0 would mean the name check above never ran, and 2 that the factors are
    // ambiguous.
    EXPECT_EQ(found, 1) << "gate " << k;
  }
  EXPECT_EQ(std::string(Group44::kGateNames[Group44::kGateCZ]), "CZ");
}

TEST(Gates, TwoQubitIdentities) {
  auto g = [](int k) { return gate_matrix<Group44>(k); };
  const Matrix44 id = g(0);
  EXPECT_TRUE(same_bits(canonical(g(13) * g(13)), id));
  EXPECT_TRUE(same_bits(canonical(g(1) * g(1)), id));
  EXPECT_TRUE(same_bits(canonical(g(3) * g(3)), id));
  EXPECT_TRUE(same_bits(canonical(g(5) * g(5)), g(1)));
  for (int k : {5, 7, 9, 11}) {
    EXPECT_TRUE(same_bits(canonical(g(k) * g(k + 1)), id)) << k;
  }
}

}  // namespace
}  // namespace qorvella
