#include "algebra/checkers.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

namespace qorvella {
namespace {

using Seq = std::vector<int32_t>;

TEST(Checkers, KnownPairs) {
  struct Case {
    bool two_qubit;
    Seq seq, inv;
    bool expected;
  } cases[] = {
      {false, {}, {}, true},        {false, {1}, {1}, true},       {false, {3}, {3}, false},
      {false, {3, 3}, {1}, true},   {false, {3}, {5}, true},       {false, {4, 4}, {2}, true},
      {true, {}, {}, true},         {true, {13}, {13}, true},      {true, {13}, {}, false},
      {true, {5, 5}, {1}, true},    {true, {3}, {3}, true},        {true, {1}, {2}, false},
  };
  for (const Case& c : cases) {
    bool got = c.two_qubit ? rb44_checker(c.seq, c.inv) : rb22_checker(c.seq, c.inv);
    EXPECT_EQ(got, c.expected) << (c.two_qubit ? "44" : "22") << " case " << &c - cases;
  }
}

std::string message_of(bool two_qubit, const Seq& s, const Seq& i) {
  try {
    two_qubit ? rb44_checker(s, i) : rb22_checker(s, i);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no throw>";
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

}  // namespace
}  // namespace qorvella
