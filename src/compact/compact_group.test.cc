#include "compact/compact_group.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "algebra/checkers.h"
#include "runtime/rb22.h"
#include "runtime/rb44.h"
#include "test_support/test_support.h"
#include "verification/minimal_standard_random.h"

namespace qorvella {
namespace {

using Seq = std::vector<int32_t>;

template <typename Fn>
std::string error_of(Fn fn) {
  try {
    fn();
  } catch (const std::out_of_range& e) {
    return std::string("out_of_range: ") + e.what();
  } catch (const std::invalid_argument& e) {
    return std::string("invalid_argument: ") + e.what();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no throw>";
}

// Built once per process and shared: the object is immutable.
template <typename Group>
const CompactGroup<Group>& enumerated() {
  static const CompactGroup<Group> group = CompactGroup<Group>::enumerate();
  return group;
}

// The data file a group is compared with: the generated files the test
// command names (one qubit: written here from the generation routines when
// none is named; two qubits: skipped, too slow to generate here).
template <typename Group>
struct Compared;

template <>
struct Compared<Group22> {
  using RB = RB22;
  static constexpr const char* kVariable = "QORVELLA_RB22_DAT";
  static bool check(const Seq& a, const Seq& b) { return rb22_checker(a, b); }
};

template <>
struct Compared<Group44> {
  using RB = RB44;
  static constexpr const char* kVariable = "QORVELLA_RB44_DAT";
  static bool check(const Seq& a, const Seq& b) { return rb44_checker(a, b); }
};

template <typename Group>
class CompactGroupAgainstDataFile : public qorvella_test::ScratchDirectoryTest {
 protected:
  using RB = typename Compared<Group>::RB;

  // Loads the data file into `rb`, or skips the test when there is none.
  void load(RB& rb) {
    const char* path = std::getenv(Compared<Group>::kVariable);
    if (path != nullptr && *path != '\0') {
      ASSERT_TRUE(rb.load_from_file(path));
    } else if constexpr (std::is_same_v<Group, Group22>) {
      ASSERT_TRUE(rb.load_from_file(write_file("rb22.dat", qorvella_test::valid_rb22_bytes())));
    } else {
      GTEST_SKIP() << Compared<Group>::kVariable << " names no generated data file";
    }
  }
};

using Groups = ::testing::Types<Group22, Group44>;
TYPED_TEST_SUITE(CompactGroupAgainstDataFile, Groups);

// Every record, every inverse and every product of the N x N table.
TYPED_TEST(CompactGroupAgainstDataFile, EqualsTheDataFileEverywhere) {
  using Group = TypeParam;
  typename TestFixture::RB rb;
  this->load(rb);
  if (this->IsSkipped() || this->HasFatalFailure()) return;
  const CompactGroup<Group>& group = enumerated<Group>();
  const int32_t n = Group::kOrder;

  const auto& records = rb.get_group_elements();
  ASSERT_EQ(group.records().size(), records.size());
  // Byte for byte, padding included: the data file is written from the same records.
  EXPECT_EQ(std::memcmp(group.records().data(), records.data(), records.size() * sizeof(records[0])), 0);
  EXPECT_EQ(group.inverse_table(), rb.get_inverse_table());
  EXPECT_EQ(group.identity(), rb.get_special_operations()[0]);
  EXPECT_EQ(group.gate_element(Group::kGateCount - 1), rb.get_special_operations().back());

  const std::vector<int32_t>& table = rb.get_table();
  int64_t wrong = 0;
  for (int32_t a = 0; a < n; ++a) {
    const int32_t* row = table.data() + static_cast<size_t>(a) * n;
    for (int32_t b = 0; b < n; ++b) {
      const int32_t p = group.product(a, b);
      if (p != row[b] && ++wrong <= 5)
        ADD_FAILURE() << "product(" << a << ", " << b << ") = " << p << ", file " << row[b];
    }
  }
  EXPECT_EQ(wrong, 0) << "products that differ from the data file's table";
  for (int32_t i = 0; i < n; ++i) ASSERT_EQ(group.inverse(i), rb.get_inverse(i)) << i;

  // Built from the file's records instead of the enumeration: the same group.
  const CompactGroup<Group> from_file = CompactGroup<Group>::from_records(records);
  EXPECT_EQ(from_file.gate_table(), group.gate_table());
  EXPECT_EQ(from_file.inverse_table(), group.inverse_table());
}

// Sequences with recovery: the same gates and the same recovery as the data
// file's runtime, singly and in one batch, for every one-element list and
// random lists of many lengths (the empty list included).
TYPED_TEST(CompactGroupAgainstDataFile, BuildsTheSequencesAndRecoveriesOfTheDataFile) {
  using Group = TypeParam;
  typename TestFixture::RB rb;
  this->load(rb);
  if (this->IsSkipped() || this->HasFatalFailure()) return;
  const CompactGroup<Group>& group = enumerated<Group>();

  std::vector<Seq> lists;
  for (int32_t c = 0; c < Group::kOrder; ++c) lists.push_back({c});
  MinimalStandardRandom random(10085);
  UniformIndexDraw draw(Group::kOrder);
  for (int32_t length : {0, 1, 2, 3, 15, 16, 17, 100, 1000}) {
    for (int sample = 0; sample < 20; ++sample) {
      Seq indices(length);
      for (int32_t& c : indices) c = draw(random);
      lists.push_back(indices);
    }
  }

  std::vector<int64_t> offsets = {0};
  Seq flat;
  for (const Seq& l : lists) {
    flat.insert(flat.end(), l.begin(), l.end());
    offsets.push_back(static_cast<int64_t>(flat.size()));
  }
  const SequenceBatch batch = group.sequences_and_recoveries(flat.data(), offsets.data(), lists.size());
  ASSERT_EQ(batch.gate_offsets.size(), lists.size() + 1);
  ASSERT_EQ(batch.recovery_offsets.size(), lists.size() + 1);
  ASSERT_EQ(static_cast<size_t>(batch.gate_offsets.back()), batch.gates.size());
  ASSERT_EQ(static_cast<size_t>(batch.recovery_offsets.back()), batch.recovery.size());
  for (size_t i = 0; i < lists.size(); ++i) {
    const auto expected = rb.get_full_sequence_and_inverse_sequence(lists[i]);
    const auto single = group.sequence_and_recovery(lists[i]);
    ASSERT_EQ(single, expected) << "list " << i << " of length " << lists[i].size();
    const Seq gates(batch.gates.begin() + batch.gate_offsets[i], batch.gates.begin() + batch.gate_offsets[i + 1]);
    const Seq recovery(batch.recovery.begin() + batch.recovery_offsets[i],
                       batch.recovery.begin() + batch.recovery_offsets[i + 1]);
    ASSERT_EQ(gates, expected.first) << "batch list " << i;
    ASSERT_EQ(recovery, expected.second) << "batch list " << i;
    if (i % 50 == 0) {
      EXPECT_TRUE(Compared<Group>::check(gates, recovery)) << "list " << i;
    }
  }
}

TEST(CompactGroup, EnumerationReportsToItsSinkOnly) {
  // The enumeration's lines reach the sink it is given (and nothing else: the
  // in-process groups pass one that discards them).
  qorvella_test::RecordedProgress progress;
  const CompactGroup22 group = CompactGroup22::enumerate(progress);
  EXPECT_NE(progress.text(), "");
  EXPECT_EQ(group.records().size(), 24u);
}

TEST(CompactGroup, RefusesIndicesOutsideTheGroup) {
  const CompactGroup22& group = enumerated<Group22>();
  const Seq good = {3, 4};
  const int64_t two[3] = {0, 1, 2};
  const int64_t wide[2] = {23, int64_t{1} << 32};  // would be 0 if narrowed to 32 bits
  const int64_t starts_late[2] = {1, 2};
  const int64_t decreasing[3] = {0, 2, 1};
  const struct {
    const char* name;
    std::function<void()> call;
    std::string error;
  } cases[] = {
      {"product, left", [&] { group.product(24, 0); }, "out_of_range: group index 24 is outside 0..23"},
      {"product, right", [&] { group.product(0, -1); }, "out_of_range: group index -1 is outside 0..23"},
      {"inverse", [&] { group.inverse(24); }, "out_of_range: group index 24 is outside 0..23"},
      {"record", [&] { group.record(-2); }, "out_of_range: group index -2 is outside 0..23"},
      {"gate", [&] { group.gate_element(7); }, "out_of_range: gate 7 is outside 0..6"},
      {"sequence", [&] { group.sequence_and_recovery({0, 5, 24}); }, "out_of_range: group index 24 is outside 0..23"},
      {"batch, 64-bit index", [&] { group.sequences_and_recoveries(wide, two, 2); },
       "out_of_range: group index 4294967296 is outside 0..23"},
      {"batch, offsets not from 0", [&] { group.sequences_and_recoveries(good.data(), starts_late, 1); },
       "invalid_argument: list offsets must start at 0"},
      {"batch, decreasing offsets", [&] { group.sequences_and_recoveries(good.data(), decreasing, 2); },
       "invalid_argument: list offsets must not decrease"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.call), c.error) << c.name;
}

// Records that are not the group over the gate set are refused with the
// reason, whatever stage of the build finds it.
TEST(CompactGroup, RefusesRecordsThatAreNotTheGroup) {
  const std::vector<KeyValueClifford22>& good = enumerated<Group22>().records();
  const int32_t x = enumerated<Group22>().gate_element(1);
  const struct {
    const char* name;
    std::function<void(std::vector<KeyValueClifford22>&)> damage;
    std::string error;
  } cases[] = {
      {"one record short", [](auto& r) { r.pop_back(); }, "23 records, expected 24"},
      {"length beyond the slots", [](auto& r) { r[5].size = 4; }, "element 5 has a decomposition of length 4"},
      {"negative length", [](auto& r) { r[5].size = -1; }, "element 5 has a decomposition of length -1"},
      {"gate outside the set", [](auto& r) { r[6].buffer[0] = 7; }, "element 6 holds gate 7"},
      {"decompositions swapped",
       [](auto& r) {
         std::swap(r[1].buffer, r[2].buffer);
         std::swap(r[1].size, r[2].size);
       },
       "the decomposition of element 1 does not multiply to it"},
      {"a gate's matrix missing", [x](auto& r) { r[x].arr[1] = Complex(0.9, 0.0); }, "gate 1 is no element"},
  };
  for (const auto& c : cases) {
    std::vector<KeyValueClifford22> records = good;
    c.damage(records);
    const std::string error = error_of([&] { CompactGroup22::from_records(records); });
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
}

TEST(CompactGroup, EmptyListGivesTheIdentityDecomposition) {
  const CompactGroup44& group = enumerated<Group44>();
  const auto [gates, recovery] = group.sequence_and_recovery({});
  const auto& identity = group.record(group.identity());
  EXPECT_TRUE(gates.empty());
  EXPECT_EQ(recovery, Seq(identity.buffer.begin(), identity.buffer.begin() + identity.size));
  // No lists at all: no gates, one offset each.
  const SequenceBatch none = group.sequences_and_recoveries(static_cast<const int32_t*>(nullptr), nullptr, 0);
  EXPECT_EQ(none.gate_offsets, std::vector<int64_t>{0});
  EXPECT_EQ(none.recovery_offsets, std::vector<int64_t>{0});
}

}  // namespace
}  // namespace qorvella
