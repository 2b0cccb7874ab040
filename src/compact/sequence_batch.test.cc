#include "compact/sequence_batch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qorvella {
namespace {

// The integers mod 5 under addition, a group small enough to check by hand.
struct Cyclic5 {
  static constexpr int32_t kOrder = 5;
  std::vector<int32_t> inverses = {0, 4, 3, 2, 1};

  void check_index(int64_t i) const {
    if (i < 0 || i >= kOrder) throw std::out_of_range("index " + std::to_string(i));
  }
  int32_t identity() const { return 0; }
  const std::vector<int32_t>& inverse_table() const { return inverses; }
  template <typename Index>
  int32_t product_of(const Index* c, size_t m) const {
    int64_t sum = 0;
    for (size_t k = 0; k < m; ++k) sum += c[k];
    return static_cast<int32_t>(sum % kOrder);
  }
};

// Element e's decomposition: e gates, 10e, 10e + 1, ..., written as a block
// of four slots (-1 after its length), so that the slack is exercised.
std::vector<int32_t> decomposition(int32_t e) {
  std::vector<int32_t> out;
  for (int32_t k = 0; k < e; ++k) out.push_back(10 * e + k);
  return out;
}

// The batch of the lists; `copies` counts the decompositions copied.
template <typename Index>
SequenceBatch build(const std::vector<Index>& indices, const std::vector<int64_t>& offsets, int& copies) {
  const Cyclic5 group;
  return build_sequence_batch(
      group, indices.data(), offsets.data(), offsets.size() - 1, 4, 4, [](int32_t e) { return e; },
      [&copies](int32_t e, int32_t* at) {
        ++copies;
        for (int32_t k = 0; k < 4; ++k) at[k] = k < e ? 10 * e + k : -1;
        return e;
      },
      [](int32_t e, std::vector<int32_t>& v) {
        const std::vector<int32_t> d = decomposition(e);
        v.insert(v.end(), d.begin(), d.end());
      });
}

std::vector<int32_t> slice(const std::vector<int32_t>& v, const std::vector<int64_t>& offsets, size_t i) {
  return std::vector<int32_t>(v.begin() + offsets[i], v.begin() + offsets[i + 1]);
}

TEST(SequenceBatch, ListsInOrderWithTheInverseOfEachProduct) {
  // Lists {1, 2}, {}, {4}, {3, 3}: products 3, 0, 4, 1; recoveries 2, 0, 1, 4.
  const std::vector<int64_t> offsets = {0, 2, 2, 3, 5};
  int copies = 0;
  for (const SequenceBatch& b :
       {build<int32_t>({1, 2, 4, 3, 3}, offsets, copies), build<int64_t>({1, 2, 4, 3, 3}, offsets, copies)}) {
    ASSERT_EQ(b.gate_offsets, (std::vector<int64_t>{0, 3, 3, 7, 13}));
    EXPECT_EQ(b.gates.size(), 13u);  // the slack is trimmed
    EXPECT_EQ(slice(b.gates, b.gate_offsets, 0), (std::vector<int32_t>{10, 20, 21}));
    EXPECT_EQ(slice(b.gates, b.gate_offsets, 2), (std::vector<int32_t>{40, 41, 42, 43}));
    EXPECT_EQ(slice(b.gates, b.gate_offsets, 3), (std::vector<int32_t>{30, 31, 32, 30, 31, 32}));
    ASSERT_EQ(b.recovery_offsets, (std::vector<int64_t>{0, 2, 2, 3, 7}));
    EXPECT_EQ(slice(b.recovery, b.recovery_offsets, 0), decomposition(2));
    EXPECT_EQ(slice(b.recovery, b.recovery_offsets, 2), decomposition(1));
    EXPECT_EQ(slice(b.recovery, b.recovery_offsets, 3), decomposition(4));
  }
  EXPECT_EQ(copies, 10);
}

TEST(SequenceBatch, NoListsGiveOneOffsetEach) {
  int copies = 0;
  const SequenceBatch b = build<int32_t>({}, {0}, copies);
  EXPECT_EQ(b.gate_offsets, (std::vector<int64_t>{0}));
  EXPECT_EQ(b.recovery_offsets, (std::vector<int64_t>{0}));
  EXPECT_TRUE(b.gates.empty());
  EXPECT_TRUE(b.recovery.empty());
}

TEST(SequenceBatch, BadInputIsRefusedBeforeAnyCopy) {
  struct Case {
    const char* name;
    std::vector<int32_t> indices;
    std::vector<int64_t> offsets;
    std::string error;
  } cases[] = {
      {"index past the group, last list", {1, 2, 5}, {0, 2, 3}, "out_of_range: index 5"},
      {"negative index", {-1, 2}, {0, 1, 2}, "out_of_range: index -1"},
      {"offsets not from 0", {1, 2}, {1, 2}, "invalid_argument: list offsets must start at 0"},
      {"decreasing offsets", {1, 2}, {0, 2, 1}, "invalid_argument: list offsets must not decrease"},
  };
  for (const Case& c : cases) {
    int copies = 0;
    std::string error;
    try {
      build(c.indices, c.offsets, copies);
    } catch (const std::out_of_range& e) {
      error = std::string("out_of_range: ") + e.what();
    } catch (const std::invalid_argument& e) {
      error = std::string("invalid_argument: ") + e.what();
    }
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(copies, 0) << c.name;
  }
}

}  // namespace
}  // namespace qorvella
