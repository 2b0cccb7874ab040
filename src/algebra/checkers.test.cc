#include "algebra/checkers.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

#include "algebra/clifford_group.h"
#include "test_support/test_support.h"

namespace qorvella {
namespace {

using Seq = std::vector<int32_t>;

TEST(Checkers, KnownPairs) {
  struct Case {
    bool two_qubit;
    Seq seq, inv;
    bool expected;
  } cases[] = {
      {false, {}, {}, true},   {false, {1}, {1}, true},    {false, {3}, {3}, false}, {false, {3, 3}, {1}, true},
      {false, {3}, {5}, true}, {false, {4, 4}, {2}, true}, {true, {}, {}, true},     {true, {13}, {13}, true},
      {true, {13}, {}, false}, {true, {5, 5}, {1}, true},  {true, {3}, {3}, true},   {true, {1}, {2}, false},
  };
  for (const Case& c : cases) {
    bool got = c.two_qubit ? rb44_checker(c.seq, c.inv) : rb22_checker(c.seq, c.inv);
    EXPECT_EQ(got, c.expected) << (c.two_qubit ? "44" : "22") << " case " << &c - cases;
  }
}

std::string message_of(bool two_qubit, const Seq& s, const Seq& i) {
  return qorvella_test::error_of([&] { two_qubit ? rb44_checker(s, i) : rb22_checker(s, i); });
}

TEST(Checkers, BadIndexMessagesNameTheList) {
  EXPECT_EQ(message_of(false, {7}, {0}), "Bad gate in sequence");
  EXPECT_EQ(message_of(false, {-1}, {}), "Bad gate in sequence");
  EXPECT_EQ(message_of(false, {0}, {7}), "Bad gate in inv_sequence");
  EXPECT_EQ(message_of(false, {7}, {8}), "Bad gate in sequence");
  EXPECT_EQ(message_of(true, {0}, {14}), "Bad gate in sequence");
  EXPECT_EQ(message_of(true, {-1}, {}), "Bad gate in sequence");
}

Seq exact_inverse(const Seq& seq, const int32_t* inverse_gate) {
  Seq inv(seq.rbegin(), seq.rend());
  for (int32_t& g : inv) g = inverse_gate[g];
  return inv;
}

TEST(Checkers, LongRandomSequenceFollowedByItsExactInverse) {
  static constexpr int32_t inv22[] = {0, 1, 2, 5, 6, 3, 4};
  static constexpr int32_t inv44[] = {0, 1, 2, 3, 4, 6, 5, 8, 7, 10, 9, 12, 11, 13};
  std::mt19937 rng(2024);
  Seq s22(5000), s44(5000);
  for (int32_t& g : s22) g = static_cast<int32_t>(rng() % 7);
  for (int32_t& g : s44) g = static_cast<int32_t>(rng() % 14);
  EXPECT_TRUE(rb22_checker(s22, exact_inverse(s22, inv22)));
  EXPECT_TRUE(rb44_checker(s44, exact_inverse(s44, inv44)));
  // Dropping the last recovery gate must break it (unless that gate is I).
  Seq broken = exact_inverse(s44, inv44);
  while (!broken.empty() && broken.back() == 0) broken.pop_back();
  broken.pop_back();
  EXPECT_FALSE(rb44_checker(s44, broken));
}

// The checkers multiply by sparse gate forms; this is the plain dense rule.
template <int n, typename Gate>
bool dense_check(const Seq& s, const Seq& i, Gate gate) {
  Matrix<n> p = gate(0);
  for (int32_t g : s) p = p * gate(g);
  for (int32_t g : i) p = p * gate(g);
  return approx_equal(canonical(p), gate(0));
}

TEST(Checkers, AgreeWithDenseProductOnShortRandomPairs) {
  // Short random pairs hit the identity often (the one-qubit group has only
  // 24 elements), so both verdicts occur many times.
  std::mt19937 rng(5);
  auto g22 = [](int32_t g) { return gate_matrix<Group22>(g); };
  int trues = 0;
  for (int k = 0; k < 20000; ++k) {
    Seq s(rng() % 4), i(rng() % 4);
    for (int32_t& g : s) g = static_cast<int32_t>(rng() % 7);
    for (int32_t& g : i) g = static_cast<int32_t>(rng() % 7);
    bool expected = dense_check<2>(s, i, g22);
    ASSERT_EQ(rb22_checker(s, i), expected);
    trues += expected;
  }
  EXPECT_GT(trues, 100);
  trues = 0;
  for (int k = 0; k < 20000; ++k) {
    Seq s(rng() % 3), i(rng() % 3);
    for (int32_t& g : s) g = static_cast<int32_t>(rng() % 14);
    for (int32_t& g : i) g = static_cast<int32_t>(rng() % 14);
    bool expected = dense_check<4>(s, i, gate_matrix<Group44>);
    ASSERT_EQ(rb44_checker(s, i), expected);
    trues += expected;
  }
  EXPECT_GT(trues, 20);
}

// Rounding shrinks the running product a little with every X/2 (its stored
// entries are slightly below 1/sqrt2); unchecked, 2e8 of them drift past the
// comparison's tolerance. X/2 to the 4th is -I, so (X/2)^(2e8) is the
// identity up to phase, and one more X/2 is not. The same vector serves as
// both lists (400 MB rather than 800 MB).
TEST(Checkers, HundredsOfMillionsOfGatesKeepTheVerdict) {
  const Seq half(100'000'000, Generator_SX);
  EXPECT_TRUE(rb22_checker(half, half));
  Seq one_more = {Generator_SX};
  EXPECT_FALSE(rb22_checker(half, one_more));
  // Two qubits: X/2 on qubit 0 (gate 5), same argument.
  const Seq half44(100'000'000, 5);
  EXPECT_TRUE(rb44_checker(half44, half44));
  EXPECT_FALSE(rb44_checker(half44, Seq{5}));
}

}  // namespace
}  // namespace qorvella
