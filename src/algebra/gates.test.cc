/*
 * Tests gate22 and gate44 through their error texts, matrix entries and products. Results of
 * gate22 are raw and those of gate44 canonical, so one-qubit identities apply canonical to the
 * right side as well where its phase may differ, while two-qubit products are compared with
 * gate44's output directly.
 */
#include "algebra/gates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace qorvella {
namespace {

// Stricter than ==, since memcmp tells -0.0 from +0.0. A Matrix holds nothing but an array of
// doubles, so there is no padding to differ.
template <int n>
bool same_bits(const Matrix<n>& a, const Matrix<n>& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Catches std::runtime_error and its subclasses; std::out_of_range derives from std::logic_error,
// so it would escape and fail the test.
template <typename F>
std::string message_of(F f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no throw>";
}

TEST(Gates, BadIndicesThrowTheirMessages) {
  EXPECT_EQ(message_of([] { gate22(7, "msg A"); }), "msg A");
  EXPECT_EQ(message_of([] { gate22(-1, "msg B"); }), "msg B");
  EXPECT_EQ(message_of([] { gate44(14); }), "Bad gate in sequence");
  EXPECT_EQ(message_of([] { gate44(-1); }), "Bad gate in sequence");
}

TEST(Gates, SingleQubitTable) {
  const Complex i(0, 1);
  const double c = kC;
  struct Case {
    int index;
    Complex r00, r01, r10, r11;
  } cases[] = {
      {0, 1.0, 0.0, 0.0, 1.0},       {1, 0.0, 1.0, 1.0, 0.0},  {2, 0.0, -i, i, 0.0},
      {3, c, -c * i, -c * i, c},     {4, c, -c, c, c},          {5, c, c * i, c * i, c},
      {6, c, c, -c, c},
  };
  for (const Case& k : cases) {
    Matrix22 m = gate22(k.index, "bad");
    EXPECT_EQ(m(0, 0), k.r00) << k.index;
    EXPECT_EQ(m(0, 1), k.r01) << k.index;
    EXPECT_EQ(m(1, 0), k.r10) << k.index;
    EXPECT_EQ(m(1, 1), k.r11) << k.index;
  }
}

TEST(Gates, SingleQubitIdentities) {
  auto g = [](int k) { return gate22(k, "bad"); };
  EXPECT_TRUE(same_bits(canonical(g(3) * g(3)), canonical(g(1))));
  // Y/2 squared has rows of about (0, -1), (1, 0), while raw Y has entries -i and i, so the right
  // side needs canonical too.
  EXPECT_TRUE(same_bits(canonical(g(4) * g(4)), canonical(g(2))));
  // c*c is just below one half: the raw product is 0.9999999999999998 I.
  Matrix22 p = g(3) * g(5);
  EXPECT_EQ(p(0, 0), Complex(0.9999999999999998, 0));
  EXPECT_TRUE(same_bits(canonical(p), g(0)));
  EXPECT_TRUE(same_bits(canonical(g(4) * g(6)), g(0)));
}

TEST(Gates, TwoQubitMatrices) {
  // gate44(3) is Y(x)I times -i: real.
  Matrix44 y1 = gate44(3);
  for (int p = 0; p < 16; ++p) EXPECT_EQ(y1[p].imag(), 0.0);
  EXPECT_EQ(y1(0, 2), Complex(-1.0));
  EXPECT_EQ(y1(1, 3), Complex(-1.0));
  EXPECT_EQ(y1(2, 0), Complex(1.0));
  EXPECT_EQ(y1(3, 1), Complex(1.0));
  Matrix44 y2 = gate44(4);
  EXPECT_EQ(y2(0, 1), Complex(-1.0));
  EXPECT_EQ(y2(1, 0), Complex(1.0));
  EXPECT_EQ(y2(2, 3), Complex(-1.0));
  EXPECT_EQ(y2(3, 2), Complex(1.0));
  EXPECT_EQ(gate44(1)(0, 2), Complex(1.0));
  EXPECT_EQ(gate44(2)(0, 1), Complex(1.0));
  EXPECT_EQ(gate44(13)(3, 3), Complex(-1.0));
  EXPECT_TRUE(same_bits(canonical(gate44(0)), gate44(0)));
  EXPECT_TRUE(same_bits(canonical(gate44(13)), gate44(13)));
  // Quarter turns on the more significant qubit are kron(G, I).
  EXPECT_TRUE(same_bits(gate44(5), canonical(kron(gate22(3, "b"), gate22(0, "b")))));
  // Gate 12 uses the last row of the factor table, {0, 6}: the identity on the more significant
  // qubit and -Y/2 on the other.
  EXPECT_TRUE(same_bits(gate44(12), canonical(kron(gate22(0, "b"), gate22(6, "b")))));
}

TEST(Gates, TwoQubitIdentities) {
  const Matrix44 id = gate44(0);
  EXPECT_TRUE(same_bits(canonical(gate44(13) * gate44(13)), id));
  EXPECT_TRUE(same_bits(canonical(gate44(1) * gate44(1)), id));
  // The stored gate is -iY on one qubit, whose square is -I; canonical turns that into the
  // identity.
  EXPECT_TRUE(same_bits(canonical(gate44(3) * gate44(3)), id));
  EXPECT_TRUE(same_bits(canonical(gate44(5) * gate44(5)), gate44(1)));
  for (int k : {5, 7, 9, 11}) {
    EXPECT_TRUE(same_bits(canonical(gate44(k) * gate44(k + 1)), id)) << k;
  }
}

}  // namespace
}  // namespace qorvella
