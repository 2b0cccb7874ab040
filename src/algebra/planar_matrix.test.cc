/*
 * Holds the planar routines to the interleaved Matrix<n> ones bit for bit, on random matrices
 * whose parts crowd the snap targets. One helper compares products, canonical forms and
 * approx_equal by direct calls; another repeats the comparison through run_vectorised for each
 * vector unit that can be selected. The remaining tests feed single values to the lane-wise snap,
 * probe approx_equal around the tolerance, and check the zero-column error, the round trip and
 * same_key. Seeds are fixed, so a reported trial number can be run again with the same build.
 */
#include "algebra/planar_matrix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "algebra/clifford_group.h"
#include "algebra/vector_unit.h"
#include "test_support/test_support.h"

namespace qorvella {
namespace {

using qorvella_test::same_bits;

// Parts drawn near and away from the snap targets, zeros of both signs and
// values at the tolerance, so that every branch of the snap is met.
double awkward_part(std::mt19937_64& rng) {
  static const double bases[] = {0.0, -0.0, kC, -kC, 0.5, -0.5, 1.0, -1.0, 0.35, -0.9};
  // The offsets 9.9e-9 and 1.1e-8 fall just inside and just outside a tolerance of 1e-8, while
  // 0.125 leaves every target behind.
  static const double offsets[] = {0.0, 1e-8, -1e-8, 9.9e-9, -9.9e-9, 1.1e-8, 3e-12, -2e-16, 0.125};
  const double base = bases[rng() % 10];
  const double offset = offsets[rng() % 9];
  return rng() % 4 == 0 ? std::uniform_real_distribution<double>(-1.5, 1.5)(rng) : base + offset;
}

template <int n>
Matrix<n> random_matrix(std::mt19937_64& rng) {
  Matrix<n> m;
  // The two arguments may be evaluated in either order, so which part gets the first draw depends
  // on the compiler; the checks hold for both.
  for (int p = 0; p < n * n; ++p) m[p] = Complex(awkward_part(rng), awkward_part(rng));
  return m;
}

// The interleaved canonical form of `a`, or nothing where it throws.
template <int n>
std::optional<Matrix<n>> reference_canonical(const Matrix<n>& a) {
  // Only std::runtime_error counts as having no canonical form; any other exception escapes and
  // fails the test.
  try {
    return canonical(a);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

template <int n>
void expect_same_as_interleaved(uint64_t seed) {
  std::mt19937_64 rng(seed);
  for (int trial = 0; trial < 20000; ++trial) {
    const Matrix<n> a = random_matrix<n>(rng), b = random_matrix<n>(rng);
    // A 2x2 matrix without a usable reference entry has no canonical form.
    if (n == 2 && is_zero(a[0]) && is_zero(a[1])) continue;
    PlanarMatrix<n> product, key;
    multiply(to_planar(a), to_planar(b), product);
    ASSERT_TRUE(same_bits(from_planar(product), a * b)) << "trial " << trial;
    const auto expected = reference_canonical(a);
    if (!expected) {
      // The planar form has to refuse the same matrices as the interleaved one. Such a trial ends
      // here, without the memo and approx_equal checks.
      EXPECT_THROW(make_canonical(to_planar(a), key), std::runtime_error);
      continue;
    }
    make_canonical(to_planar(a), key);
    ASSERT_TRUE(same_bits(from_planar(key), *expected)) << "trial " << trial;
    // The memo is new in each trial, so the first call computes and stores the reciprocal and the
    // second finds it by its bits. The second call overwrites key, so the comparison that follows
    // judges the remembered value.
    MemoizedReciprocalModulus memo;
    make_canonical(to_planar(a), key, memo);
    make_canonical(to_planar(a), key, memo);  // the remembered value
    ASSERT_TRUE(same_bits(from_planar(key), *expected)) << "trial " << trial;
    ASSERT_EQ(approx_equal(to_planar(a), to_planar(b)), approx_equal(a, b)) << "trial " << trial;
  }
}

TEST(PlanarMatrix, SameBitsAsTheInterleavedOperations) {
  expect_same_as_interleaved<2>(1);
  expect_same_as_interleaved<4>(2);
}

// The same comparison, run through every compiled form of the planar loops
// that this processor can execute.
template <int n>
struct Operations {
  // key means something only when threw is false.
  struct Result {
    Matrix<n> product, key;
    bool threw, equal;
  };
  // Inlining is what gives the body its instruction set: it is compiled inside each run_avx512,
  // run_avx2 or run_baseline wrapper, and so are the always-inlined multiply, make_canonical and
  // approx_equal it calls.
  static inline __attribute__((always_inline)) Result run(const Matrix<n>& a, const Matrix<n>& b) {
    Result r{};
    PlanarMatrix<n> product, key;
    multiply(to_planar(a), to_planar(b), product);
    r.product = from_planar(product);
    r.threw = false;
    try {
      MemoizedReciprocalModulus memo;
      make_canonical(to_planar(a), key, memo);
      r.key = from_planar(key);
    } catch (const std::runtime_error&) {
      r.threw = true;
    }
    r.equal = approx_equal(to_planar(a), to_planar(b));
    return r;
  }
};

template <int n>
void expect_every_form_the_same(uint64_t seed) {
  qorvella_test::VectorUnitGuard guard;
  for (VectorUnit unit : qorvella_test::kEveryVectorUnit) {
    // A refused unit is skipped without a failure, so the forms covered depend on the machine.
    if (!guard.use(unit)) continue;
    // Seeding again for each unit gives every form the same matrices.
    std::mt19937_64 rng(seed);
    for (int trial = 0; trial < 5000; ++trial) {
      const Matrix<n> a = random_matrix<n>(rng), b = random_matrix<n>(rng);
      if (n == 2 && is_zero(a[0]) && is_zero(a[1])) continue;
      const auto r = run_vectorised<Operations<n>>(a, b);
      ASSERT_TRUE(same_bits(r.product, a * b)) << "trial " << trial;
      const auto expected = reference_canonical(a);
      ASSERT_EQ(r.threw, !expected);
      if (expected) {
        ASSERT_TRUE(same_bits(r.key, *expected)) << "trial " << trial;
      }
      ASSERT_EQ(r.equal, approx_equal(a, b));
    }
  }
}

TEST(PlanarMatrix, EveryCompiledFormGivesTheSameBits) {
  expect_every_form_the_same<2>(4);
  expect_every_form_the_same<4>(5);
}

// The lane-wise snap against snap_part, value by value: every target with
// offsets at and around the tolerance, the points where the lane-wise form
// switches between targets, zeros, and values no rule touches.
TEST(PlanarMatrix, SnapMatchesSnapPartEverywhere) {
  std::vector<double> values = {0.0,
                                -0.0,
                                0.6,
                                0.85,
                                0.35,
                                2.0,
                                1e300,
                                -1e-300,
                                5e-324,
                                std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  for (double t : {0.0, kC, 0.5, 1.0, 0.6, 0.85}) {
    for (double offset : {0.0, 1e-8, 9.999999e-9, 1.0000001e-8, 5e-9, 2e-8, 1e-12}) {
      for (double v : {t + offset, t - offset}) {
        // The neighbours on both sides catch a switch or a tolerance test that is off by one step.
        // At 0.6 exactly the lane-wise form tests kC, while the next double below is tested
        // against 0.5.
        values.push_back(v);
        values.push_back(std::nextafter(v, 0.0));
        values.push_back(std::nextafter(v, 3.0));
      }
    }
  }
  for (double v : values) {
    for (double sign : {1.0, -1.0}) {
      const double x = sign * v;
      // Opposite signs in the two lanes, with the sign loop outside, take each value through both
      // lanes.
      PlanarMatrix22::Column column = {x, -x};
      const PlanarMatrix22::Column snapped = planar::snap<2>(column);
      for (int lane = 0; lane < 2; ++lane) {
        const double expected = snap_part(column[lane]);
        const double got = snapped[lane];
        // Bytes are compared because == would accept -0.0 for +0.0 and would reject a NaN that
        // matches.
        EXPECT_EQ(std::memcmp(&expected, &got, sizeof got), 0) << x;
      }
    }
  }
}

TEST(PlanarMatrix, ApproxEqualNearTheBoundary) {
  struct Case {
    double dre, dim;
    bool equal;
  };
  // For 7e-9 in both parts the squared modulus is 9.8e-17: too large for the quick test at
  // 2.5e-17, yet the modulus of about 9.9e-9 is within 1e-8, so the exact test must say equal.
  // With 8e-9 the modulus is about 1.13e-8 and the answer turns.
  for (const Case& c : {Case{7e-9, 7e-9, true}, Case{8e-9, 8e-9, false}, Case{0.0, 0.0, true}, Case{1e-8, 0.0, false},
                        Case{9.99e-9, 0.0, true}}) {
    for (int p = 0; p < 16; ++p) {
      Matrix44 a = gate_matrix<Group44>(5), b = a;
      b[p] += Complex(c.dre, c.dim);
      EXPECT_EQ(approx_equal(to_planar(a), to_planar(b)), c.equal) << p << " " << c.dre;
      EXPECT_EQ(approx_equal(a, b), c.equal);
    }
  }
}

TEST(PlanarMatrix, ZeroFirstColumnIsWhatMatrix) {
  Matrix44 m = gate_matrix<Group44>(0);
  // Each modulus is about 7.1e-9, so the column counts as zero although no part is exactly zero.
  for (int r = 0; r < 4; ++r) m(r, 0) = Complex(5e-9, -5e-9);
  PlanarMatrix44 out;
  try {
    make_canonical(to_planar(m), out);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "what matrix?");
  }
}

TEST(PlanarMatrix, RoundTripAndKeyIdentity) {
  std::mt19937_64 rng(3);
  const Matrix44 m = random_matrix<4>(rng);
  EXPECT_TRUE(same_bits(from_planar(to_planar(m)), m));
  PlanarMatrix44 a = to_planar(m), b = a;
  EXPECT_TRUE(same_key(a, b));
  // One step to the next double, in the last row of the last column, must already make a different
  // key.
  b.im[3][3] = std::nextafter(b.im[3][3], 5.0);
  EXPECT_FALSE(same_key(a, b));
}

}  // namespace
}  // namespace qorvella
