/*
 * Pins the generator and the index draw to exact numbers, because the self-test walk and the
 * benchmark rely on one seed giving one path. The draw tests run on real generator output, so a
 * wrong generator shows up in them as well.
 */
#include "verification/minimal_standard_random.h"

#include <gtest/gtest.h>

#include <vector>

namespace qorvella {
namespace {

TEST(MinimalStandardRandom, FirstOutputsForSeed10086) {
  // 16807 * 10086 = 169515402 is below 2^31 - 1, so the first output is the bare product; folding
  // first matters in the second.
  MinimalStandardRandom r(10086);
  EXPECT_EQ(r.next(), 169515402);
  EXPECT_EQ(r.next(), 1482045492);
  EXPECT_EQ(r.next(), 75762491);
}

TEST(MinimalStandardRandom, SeedIsTakenModuloAndZeroBecomesOne) {
  MinimalStandardRandom zero(0), modulus(MinimalStandardRandom::kModulus), one(1);
  int64_t expected = one.next();
  EXPECT_EQ(expected, 16807);
  EXPECT_EQ(zero.next(), expected);
  EXPECT_EQ(modulus.next(), expected);
  MinimalStandardRandom wrapped(MinimalStandardRandom::kModulus + 10086), plain(10086);
  EXPECT_EQ(wrapped.next(), plain.next());
}

// The generator folds instead of dividing; it must agree with the plain
// remainder on every state, the extremes included.
TEST(MinimalStandardRandom, FoldingAgreesWithTheRemainder) {
  const int64_t m = MinimalStandardRandom::kModulus;
  for (int64_t seed : {int64_t{1}, int64_t{2}, m - 1, m - 2, int64_t{1} << 30, int64_t{127773}, int64_t{10085}}) {
    MinimalStandardRandom r(seed);
    int64_t state = seed;
    for (int k = 0; k < 100000; ++k) {
      // The product stays below 2^46, so this plain 64-bit remainder cannot overflow.
      state = (16807 * state) % m;
      ASSERT_EQ(r.next(), state) << "seed " << seed << ", step " << k;
    }
  }
}

TEST(UniformIndexDraw, FirstFourIndicesTable) {
  struct Case {
    int64_t seed;
    int32_t n;
    std::vector<int32_t> first;
  } cases[] = {
      {10086, 24, {1, 16, 0, 22}},
      {10086, 11520, {909, 7950, 406, 10889}},
      {10085, 24, {1, 13, 6, 11}},
      {10085, 11520, {909, 6435, 3221, 5605}},
  };
  // Indices come from division, not remainder: seed 10086 with n = 24 gives (169515402 - 1) /
  // 89478485 = 1.
  for (const Case& c : cases) {
    MinimalStandardRandom r(c.seed);
    UniformIndexDraw draw(c.n);
    std::vector<int32_t> got;
    for (int k = 0; k < 4; ++k) got.push_back(draw(r));
    EXPECT_EQ(got, c.first) << c.seed << " " << c.n;
  }
}

TEST(UniformIndexDraw, StaysInRangeAndRejectsTheTail) {
  // For n = 24 the outputs 2147483641..2147483646 lie above the largest
  // multiple of 24 and must be skipped, never mapped to index 24.
  MinimalStandardRandom r(1);
  // The list runs from the smallest n accepted, one bucket holding everything, to the largest,
  // whose buckets are one output wide.
  for (int32_t n : {1, 2, 24, 11520, 2147483645}) {
    UniformIndexDraw draw(n);
    for (int k = 0; k < 10000; ++k) {
      int32_t v = draw(r);
      ASSERT_GE(v, 0);
      ASSERT_LT(v, n);
    }
  }
  // Zero has to be refused before the constructor divides by n.
  EXPECT_THROW(UniformIndexDraw(0), std::invalid_argument);
}

}  // namespace
}  // namespace qorvella
