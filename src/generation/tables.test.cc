/*
 * Checks the 24-element group's multiplication table and the inverse table derived from it. One
 * enumeration, its records, its table and its progress text are built on first use and then shared
 * read-only, so tests that need a broken input copy the shared data first. Table entries are
 * compared with fixed values, with products recomputed from the map's keys, and with tables
 * rebuilt under each vector unit that can be used. Small hand-made tables and mismatched map and
 * record pairs cover the failure messages.
 */
#include "generation/tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "algebra/clifford_group.h"
#include "algebra/planar_matrix.h"
#include "test_support/test_support.h"

namespace qorvella {
namespace {

constexpr int32_t kN22 = 24;
// The identity has the last index because indices follow the map's iteration order and its key
// comes last there.
constexpr int32_t kIdentity22 = 23;

struct Built22 {
  GroupMap22 map;
  std::vector<KeyValueClifford22> records;
  std::vector<int32_t> table;
  std::string progress;
};

// The function-local static is built once, on the first call, whichever test makes it.
const Built22& built22() {
  static const Built22 b = [] {
    Built22 r;
    // Enumeration gets its own sink so that the recorded text holds the table builder's output
    // alone.
    DiscardingSink enumeration;
    r.map = enumerate_group<Group22>(enumeration);
    r.records = element_records<Group22>(r.map);
    qorvella_test::RecordedProgress progress;
    r.table = multiplication_table<Group22>(r.map, r.records, progress);
    r.progress = progress.text();
    return r;
  }();
  return b;
}

// The table is flat and row-major: at(9, 14) reads element 9 * 24 + 14 = 230. Indices are not
// checked, so callers stay within 0..23.
int32_t at(int32_t i, int32_t j) { return built22().table[i * kN22 + j]; }

using qorvella_test::error_of;

TEST(Table22, ProgressLines) {
  std::string expected = "Generating table: \n";
  for (int i = 0; i < kN22; ++i) expected += "i = " + std::to_string(i) + " finished.\n";
  EXPECT_EQ(built22().progress, expected);
}

TEST(Table22, KnownRowsAndEntries) {
  // Asserted, not expected: a shorter table would make the reads below run past its end.
  ASSERT_EQ(built22().table.size(), static_cast<size_t>(kN22 * kN22));
  const int32_t row0[kN22] = {23, 22, 21, 20, 19, 18, 17, 16, 11, 10, 9, 8, 15, 14, 13, 12, 7, 6, 5, 4, 3, 2, 1, 0};
  for (int32_t j = 0; j < kN22; ++j) {
    EXPECT_EQ(at(0, j), row0[j]) << "row 0, column " << j;
    EXPECT_EQ(at(kIdentity22, j), j) << "identity row, column " << j;
    EXPECT_EQ(at(j, kIdentity22), j) << "identity column, row " << j;
  }
  EXPECT_EQ(at(9, 14), kIdentity22);  // X/2 times -X/2
}

// Every entry is the index of the product's canonical form, recomputed here
// with the plain matrix operations.
TEST(Table22, EveryEntryIsTheIndexOfTheCanonicalProduct) {
  const auto& b = built22();
  std::vector<Matrix22> keys;
  for (const auto& kv : b.map) keys.push_back(kv.first);
  for (int32_t i = 0; i < kN22; ++i) {
    for (int32_t j = 0; j < kN22; ++j) {
      const Matrix22 p = canonical(keys[i] * keys[j]);
      // Two matrices match when neither orders before the other, the same equivalence an ordered
      // map uses for its keys. The position found is therefore the element's index.
      const auto found = std::find_if(keys.begin(), keys.end(),
                                      [&](const Matrix22& k) { return !matrix_less(k, p) && !matrix_less(p, k); });
      ASSERT_NE(found, keys.end());
      EXPECT_EQ(at(i, j), found - keys.begin()) << i << ", " << j;
    }
  }
}

// Enumerations and tables come out the same from every compiled form of the
// planar loops that this processor can execute.
TEST(Table22, EveryCompiledFormBuildsTheSameGroupAndTable) {
  qorvella_test::VectorUnitGuard guard;
  for (VectorUnit unit : qorvella_test::kEveryVectorUnit) {
    if (!guard.use(unit)) continue;
    DiscardingSink progress;
    const GroupMap22 map22 = enumerate_group<Group22>(progress);
    const GroupMap44 map44 = enumerate_group<Group44>(progress);
    const std::vector<int32_t> table = multiplication_table<Group22>(map22, element_records<Group22>(map22), progress);
    EXPECT_EQ(table, built22().table) << static_cast<int>(unit);
    const std::vector<KeyValueClifford44> records = element_records<Group44>(map44);
    // Initialised by the first unit that gets this far; later units are compared with that one's
    // records.
    static const std::vector<KeyValueClifford44> first = records;
    ASSERT_EQ(records.size(), first.size());
    // Compares bytes rather than values, so even 0.0 against -0.0 counts as a difference.
    EXPECT_EQ(std::memcmp(records.data(), first.data(), first.size() * sizeof first[0]), 0) << static_cast<int>(unit);
  }
}

TEST(InverseTable, SingleQubit) {
  const std::vector<int32_t> expected = {0, 1,  2, 3,  4, 12, 8,  16, 6,  14, 10, 18,
                                         5, 13, 9, 17, 7, 15, 11, 19, 20, 22, 21, 23};
  const std::vector<int32_t> inverse = generate_inverse_table(built22().table, kN22, kIdentity22);
  EXPECT_EQ(inverse, expected);
  // Ties the fixed list to the table itself: for i = 9 the inverse is 14, and at(9, 14) is 23.
  for (int32_t i = 0; i < kN22; ++i) EXPECT_EQ(at(i, inverse[i]), kIdentity22);
}

TEST(InverseTable, TakesTheFirstMatchAndFailsOnARowWithout) {
  // 3 x 3 rows: the identity (2) first at column 1, twice in row 1, missing in row 2.
  const std::vector<int32_t> table = {0, 2, 1, 2, 2, 0, 0, 1, 1};
  EXPECT_EQ(error_of([&] { generate_inverse_table(table, 3, 2); }), "Cannot find in line");
  // Row 2 now holds the identity at column 2. Row 1 still has it at columns 0 and 1, and the
  // expected result takes 0.
  const std::vector<int32_t> fixed = {0, 2, 1, 2, 2, 0, 1, 0, 2};
  EXPECT_EQ(generate_inverse_table(fixed, 3, 2), (std::vector<int32_t>{1, 0, 2}));
}

TEST(Table22, RowsArePermutations) {
  for (int32_t i = 0; i < kN22; ++i) {
    std::vector<int32_t> row(built22().table.begin() + i * kN22, built22().table.begin() + (i + 1) * kN22);
    // Sorting must give exactly 0..23, so a repeated entry, which implies a missing one, fails.
    std::sort(row.begin(), row.end());
    std::vector<int32_t> all(kN22);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(row, all) << "row " << i;
  }
}

// A map that is not closed under multiplication, or records that do not
// belong to the map, make the builder fail.
TEST(Table22, BadGenerationWhenMapAndRecordsDoNotFit) {
  DiscardingSink discarded;
  GroupMap22 partial = built22().map;
  partial.erase(std::prev(partial.end()));  // drop the identity
  // Records are rebuilt from the reduced map so that the two agree and only closure is broken:
  // element 0 times itself is the identity, which is gone.
  std::vector<KeyValueClifford22> records = element_records<Group22>(partial);
  EXPECT_EQ(error_of([&] { multiplication_table<Group22>(partial, records, discarded); }), "Bad generation.");

  std::vector<KeyValueClifford22> shifted = built22().records;
  // The count stays 24 but each record moves down one place, so position 0 holds record 1 and the
  // last holds record 0.
  std::rotate(shifted.begin(), shifted.begin() + 1, shifted.end());
  EXPECT_EQ(error_of([&] { multiplication_table<Group22>(built22().map, shifted, discarded); }), "Bad generation.");
}

}  // namespace
}  // namespace qorvella
