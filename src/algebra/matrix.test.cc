#include "algebra/matrix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>

#include "test_support/test_support.h"

namespace qorvella {
namespace {

using qorvella_test::same_bits;

// Plain matrices, as written (Y is not in canonical form).
const Matrix22 kI = from_rows(1.0, 0.0, 0.0, 1.0);
const Matrix22 kX = from_rows(0.0, 1.0, 1.0, 0.0);
const Matrix22 kY = from_rows(0.0, Complex(0.0, -1.0), Complex(0.0, 1.0), 0.0);

// The snapping rule written out literally: zero tests first, then every
// target in turn, each part on its own.
double literal_snap(double x) {
  if (std::fabs(x) < kTolerance) x = 0.0;
  for (double t : {kC, -kC, 0.5, -0.5, 1.0, -1.0}) {
    if (std::fabs(x - t) < kTolerance) x = t;
  }
  return x;
}

// Rows as written, stored column-major like the data files' `arr`.
TEST(FromRows, StoresRowsColumnMajor) {
  const Matrix22 m = from_rows(1.0, 2.0, Complex(0.0, 3.0), 4.0);
  EXPECT_EQ(m(0, 1), Complex(2.0, 0.0));
  EXPECT_EQ(m(1, 0), Complex(0.0, 3.0));
  const Complex flat[4] = {1.0, Complex(0.0, 3.0), 2.0, 4.0};
  for (int p = 0; p < 4; ++p) EXPECT_EQ(m[p], flat[p]) << p;
}

TEST(Snap, StrictToleranceTable) {
  struct Case {
    double in, out;
  };
  const Case cases[] = {
      {1e-8, 1e-8},  // exactly the tolerance: neither zero nor snapped
      {-1e-8, -1e-8},
      {9.9e-9, 0.0},
      {0.5 + 9.9e-9, 0.5},
      {-0.5 - 9.9e-9, -0.5},
      {0.5 + 1.1e-8, 0.5 + 1.1e-8},
      {0.70710678, kC},
      {-0.70710678, -kC},
      {0.7071067811865476, kC},  // the nearest binary64 to sqrt(1/2) snaps to c
      {0.35, 0.35},
      {1.0 - 5e-9, 1.0},
      {-1.0 + 5e-9, -1.0},
      {2.0, 2.0},
  };
  for (const Case& c : cases) {
    Complex z(c.in, c.in);
    snap_entry(z);
    EXPECT_TRUE(same_bits(z.real(), c.out)) << c.in << " -> " << z.real();
    EXPECT_TRUE(same_bits(z.imag(), c.out)) << c.in << " -> " << z.imag();
  }
}

TEST(Snap, NegativeZeroBecomesPositiveZero) {
  Complex z(-0.0, -0.0);
  snap_entry(z);
  EXPECT_FALSE(std::signbit(z.real()));
  EXPECT_FALSE(std::signbit(z.imag()));
}

TEST(Snap, AgreesWithLiteralRuleNearEveryTarget) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> offset(-3e-8, 3e-8);
  for (double t : {0.0, kC, -kC, 0.5, -0.5, 1.0, -1.0, 0.3, -0.9}) {
    for (int k = 0; k < 20000; ++k) {
      double x = t + offset(rng);
      ASSERT_TRUE(same_bits(snap_part(x), literal_snap(x))) << x;
    }
  }
}

TEST(ApproxEqual, MeasuresModulusOfDifference) {
  Matrix22 a = kI;
  Matrix22 b = a;
  b[2] += Complex(7e-9, 7e-9);  // modulus ~9.9e-9
  EXPECT_TRUE(approx_equal(a, b));
  b = a;
  b[2] += Complex(8e-9, 8e-9);  // modulus ~1.13e-8, each part alone within tolerance
  EXPECT_FALSE(approx_equal(a, b));
  EXPECT_TRUE(is_zero(Complex(7e-9, 7e-9)));
  EXPECT_FALSE(is_zero(Complex(1e-8, 0)));
  EXPECT_FALSE(is_zero(Complex(8e-9, 8e-9)));
}

TEST(Order, ComplexOrderCases) {
  EXPECT_TRUE(complex_less({0, 5}, {1, -5}));
  EXPECT_FALSE(complex_less({1, -5}, {0, 5}));
  EXPECT_TRUE(complex_less({1, -1}, {1, 0}));
  EXPECT_FALSE(complex_less({0, -0.0}, {0, 0.0}));
  EXPECT_FALSE(complex_less({0, 0.0}, {0, -0.0}));
}

TEST(Order, MatrixOrderIsLexicographicOverFlatEntries) {
  Matrix22 a{}, b{};
  a[3] = 1.0;
  b[2] = Complex(0, 1e-300);  // decided at position 2 although a is bigger later
  EXPECT_TRUE(matrix_less(a, b));
  EXPECT_FALSE(matrix_less(b, a));
  EXPECT_FALSE(matrix_less(a, a));
}

TEST(Canonical, RemovesGlobalPhaseExactly) {
  const Matrix22 identity = kI;
  for (Complex phase : {Complex(0.6, 0.8), Complex(0, 1), Complex(-1, 0)}) {
    Matrix22 c = canonical(scale(identity, phase));
    EXPECT_TRUE(same_bits(c, identity)) << phase;
    EXPECT_FALSE(std::signbit(c[1].real()));
    EXPECT_FALSE(std::signbit(c[1].imag()));
  }
}

TEST(Canonical, ReferenceEntryRules) {
  // Y: entry 0 is zero, so entry 1 = i is the reference.
  Matrix22 y = canonical(kY);
  EXPECT_TRUE(same_bits(y, from_rows(0.0, -1.0, 1.0, 0.0)));
  // Entry 0 of modulus 5e-9 is zero: entry 1 is the reference, entry 0 snaps.
  Matrix22 m = from_rows(Complex(5e-9, 0), Complex(0, 1), Complex(0, 1), 0.0);
  Matrix22 c = canonical(m);
  EXPECT_TRUE(same_bits(c[0].real(), 0.0));
  EXPECT_TRUE(same_bits(c[1].real(), 1.0));
  EXPECT_TRUE(same_bits(c[1].imag(), 0.0));
  // 4x4: reference is the first non-zero entry of column 0.
  Matrix44 z{};
  z[2] = Complex(0, 2);
  z[5] = Complex(0, 2);
  Matrix44 cz = canonical(z);
  EXPECT_TRUE(same_bits(cz[2].real(), 2.0));
  EXPECT_TRUE(same_bits(cz[5].real(), 2.0));
  EXPECT_TRUE(same_bits(cz[5].imag(), 0.0));
}

TEST(Canonical, FourByFourThrowsOnZeroFirstColumn) {
  EXPECT_THROW(canonical(Matrix44::zero()), std::runtime_error);
  Matrix44 m{};
  for (int p = 4; p < 16; ++p) m[p] = 1.0;
  m[3] = Complex(9e-9, 0);
  try {
    canonical(m);
    FAIL() << "expected a throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "what matrix?");
  }
}

TEST(Kron, MoreSignificantFactorSelectsTheBlock) {
  const Matrix22 x = kX, i = kI;
  auto ones_at = [](const Matrix44& m, std::initializer_list<std::pair<int, int>> where) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        bool one = false;
        for (auto [wr, wc] : where) one |= (wr == r && wc == c);
        if (m(r, c) != Complex(one ? 1.0 : 0.0, 0.0)) return false;
      }
    return true;
  };
  EXPECT_TRUE(ones_at(kron(x, i), {{0, 2}, {1, 3}, {2, 0}, {3, 1}}));
  EXPECT_TRUE(ones_at(kron(i, x), {{0, 1}, {1, 0}, {2, 3}, {3, 2}}));
}

TEST(Product, FirstFactorIsLeftmost) {
  // X * Y = iZ: canonical rows (1, 0), (0, -1). Y * X = -iZ has the same key,
  // so use X * SX vs SX * X distinctness only through values, not keys.
  const Matrix22 x = kX, y = kY;
  Matrix22 p = x * y;
  EXPECT_EQ(p(0, 0), Complex(0, 1));
  EXPECT_EQ(p(1, 1), Complex(0, -1));
  EXPECT_TRUE(same_bits(canonical(p), from_rows(1.0, 0.0, 0.0, -1.0)));
  Matrix22 a = from_rows(1.0, 2.0, 3.0, 4.0), b = from_rows(5.0, 6.0, 7.0, 8.0);
  EXPECT_EQ((a * b)(0, 1), Complex(22.0, 0));  // 1*6 + 2*8
  EXPECT_EQ((b * a)(0, 1), Complex(34.0, 0));  // 5*2 + 6*4
}

}  // namespace
}  // namespace qorvella
