#include "generation/group_enumeration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "algebra/clifford_group.h"
#include "test_support/test_support.h"

namespace qorvella {
namespace {

// One part written as in the group listings: 0, 1, -1, c, -c, i, -i, ic, -ic.
Complex part(const std::string& text) {
  std::string t = text;
  double sign = 1.0;
  if (t[0] == '-') {
    sign = -1.0;
    t = t.substr(1);
  }
  const bool imaginary = t[0] == 'i';
  if (imaginary) t = t.substr(1);
  const double magnitude = t.empty() || t == "1" ? 1.0 : t == "c" ? kC : t == "0" ? 0.0 : -1e300;
  EXPECT_NE(magnitude, -1e300) << text;
  const double v = sign * magnitude;
  return imaginary ? Complex(0.0, v) : Complex(v == 0.0 ? 0.0 : v, 0.0);
}

template <typename Map>
std::vector<typename Map::key_type> keys_of(const Map& map) {
  std::vector<typename Map::key_type> keys;
  for (const auto& kv : map) keys.push_back(kv.first);
  return keys;
}

template <typename Map>
GateSequence list_at(const Map& map, size_t index) {
  return std::next(map.begin(), static_cast<long>(index))->second;
}

template <typename Map, typename Matrix>
long index_of(const Map& map, const Matrix& key) {
  auto at = map.find(key);
  return at == map.end() ? -1 : std::distance(map.begin(), at);
}

using qorvella_test::RecordedProgress;
using qorvella_test::same_bits;

template <typename Map>
bool same_maps(const Map& a, const Map& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
           return same_bits(x.first, y.first) && x.second == y.second;
         });
}

// Built once, with the progress the enumerations report.
struct Enumerated {
  GroupMap22 map22;
  std::string out22;
  GroupMap44 map44;
  std::string out44;
};

const Enumerated& enumerated() {
  static const Enumerated e = [] {
    Enumerated r;
    RecordedProgress progress22, progress44;
    r.map22 = enumerate_group<Group22>(progress22);
    r.out22 = progress22.text();
    r.map44 = enumerate_group<Group44>(progress44);
    r.out44 = progress44.text();
    return r;
  }();
  return e;
}

std::string size_lines(std::initializer_list<int> sizes) {
  std::string out;
  for (int s : sizes) out += "Group size = " + std::to_string(s) + "\n";
  return out;
}

TEST(Enumeration22, EveryElementWithItsMatrixAndListInKeyOrder) {
  struct Row {
    const char* entries[4];
    GateSequence list;
  };
  const Row rows[24] = {
      {{"0", "1", "-1", "0"}, {2}},       {{"0", "1", "-i", "0"}, {5, 6, 5}}, {{"0", "1", "i", "0"}, {3, 6, 3}},
      {{"0", "1", "1", "0"}, {1}},        {{"c", "-c", "-c", "-c"}, {1, 6}},  {{"c", "-c", "-ic", "-ic"}, {3, 6}},
      {{"c", "-c", "ic", "ic"}, {5, 6}},  {{"c", "-c", "c", "c"}, {6}},       {{"c", "-ic", "-c", "-ic"}, {4, 3}},
      {{"c", "-ic", "-ic", "c"}, {3}},    {{"c", "-ic", "ic", "-c"}, {2, 3}}, {{"c", "-ic", "c", "ic"}, {6, 3}},
      {{"c", "ic", "-c", "ic"}, {4, 5}},  {{"c", "ic", "-ic", "-c"}, {2, 5}}, {{"c", "ic", "ic", "c"}, {5}},
      {{"c", "ic", "c", "-ic"}, {6, 5}},  {{"c", "c", "-c", "c"}, {4}},       {{"c", "c", "-ic", "ic"}, {3, 4}},
      {{"c", "c", "ic", "-ic"}, {5, 4}},  {{"c", "c", "c", "-c"}, {1, 4}},    {{"1", "0", "0", "-1"}, {2, 1}},
      {{"1", "0", "0", "-i"}, {3, 6, 5}}, {{"1", "0", "0", "i"}, {5, 6, 3}},  {{"1", "0", "0", "1"}, {0}},
  };
  const GroupMap22& map = enumerated().map22;
  ASSERT_EQ(map.size(), 24u);
  size_t i = 0;
  for (const auto& [key, list] : map) {
    Matrix22 expected;
    for (int p = 0; p < 4; ++p) expected[p] = part(rows[i].entries[p]);
    EXPECT_TRUE(same_bits(key, expected)) << "group index " << i;
    EXPECT_EQ(list, rows[i].list) << "group index " << i;
    ++i;
  }
}

TEST(Enumeration22, ThreePassesPrintTheirSizes) { EXPECT_EQ(enumerated().out22, size_lines({20, 24, 24})); }

TEST(Enumeration22, NativeGatesSitAtTheirSpecialIndices) {
  const long expected[Group22::kGateCount] = {23, 3, 0, 9, 16, 14, 7};
  for (int32_t g = 0; g < Group22::kGateCount; ++g) {
    EXPECT_EQ(index_of(enumerated().map22, gate_matrix<Group22>(g)), expected[g]) << "gate " << g;
  }
}

TEST(Enumeration22, ListSizesAndRepeatability) {
  const Enumerated& first = enumerated();
  size_t by_length[4] = {};
  for (const auto& kv : first.map22) ++by_length[kv.second.size()];
  EXPECT_EQ(by_length[1], 7u);
  EXPECT_EQ(by_length[2], 13u);
  EXPECT_EQ(by_length[3], 4u);
  RecordedProgress progress;
  GroupMap22 again = enumerate_group<Group22>(progress);
  EXPECT_EQ(progress.text(), first.out22);
  EXPECT_TRUE(same_maps(again, first.map22));
}

TEST(Elements22, RecordsCarryKeysAndPaddedLists) {
  const GroupMap22& map = enumerated().map22;
  std::vector<KeyValueClifford22> records = element_records<Group22>(map);
  ASSERT_EQ(records.size(), 24u);
  struct Case {
    size_t index;
    std::array<int32_t, 3> buffer;
    int32_t size;
  };
  for (const Case& c : {Case{23, {0, -1, -1}, 1}, Case{1, {5, 6, 5}, 3}, Case{0, {2, -1, -1}, 1}}) {
    EXPECT_EQ(records[c.index].buffer, c.buffer) << c.index;
    EXPECT_EQ(records[c.index].size, c.size) << c.index;
  }
  size_t i = 0;
  for (const auto& kv : map) {
    EXPECT_EQ(std::memcmp(records[i].arr.data(), &kv.first, sizeof kv.first), 0) << i;
    ++i;
  }
}

TEST(Elements, ListsLongerThanTheRecordAreRefused) {
  GroupMap22 map22 = enumerated().map22;
  map22.begin()->second = {1, 2, 3, 4};
  try {
    element_records<Group22>(map22);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "more than 3");
  }
  GroupMap44 map44;
  map44.emplace(gate_matrix<Group44>(0), GateSequence(15, 1));
  try {
    element_records<Group44>(map44);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "more than 14");
  }
}

// The decomposition of every element multiplies out to its key.
template <typename Map, typename Gate>
void expect_lists_multiply_to_keys(const Map& map, Gate gate) {
  size_t checked = 0;
  for (const auto& [key, list] : map) {
    auto product = gate(list[0]);
    for (size_t k = 1; k < list.size(); ++k) product = product * gate(list[k]);
    EXPECT_TRUE(same_bits(canonical(product), key)) << "element " << checked;
    ++checked;
  }
  EXPECT_EQ(checked, map.size());
}

TEST(Enumeration, DecompositionsMultiplyToTheirKeysInAscendingOrder) {
  expect_lists_multiply_to_keys(enumerated().map22, gate_matrix<Group22>);
  expect_lists_multiply_to_keys(enumerated().map44, gate_matrix<Group44>);
  for (const auto& keys : {keys_of(enumerated().map44)}) {
    for (size_t i = 1; i < keys.size(); ++i) EXPECT_TRUE(matrix_less(keys[i - 1], keys[i])) << i;
  }
}

TEST(Enumeration44, SevenPhasesPrintNineteenSizes) {
  EXPECT_EQ(enumerated().out44, size_lines({75, 239, 456, 560, 576, 576, 1152, 1152, 3456, 5760, 5760, 8064, 8064,
                                            10368, 10944, 10944, 11520, 11520, 11520}));
}

TEST(Enumeration44, SeedsIdentityAndCz) {
  const GroupMap44& map = enumerated().map44;
  ASSERT_EQ(map.size(), 11520u);
  EXPECT_EQ(index_of(map, gate_matrix<Group44>(0)), 11519);
  EXPECT_EQ(list_at(map, 11519), GateSequence{0});
  EXPECT_EQ(index_of(map, gate_matrix<Group44>(Group44::kGateCZ)), 11518);
  EXPECT_EQ(list_at(map, 11518), (GateSequence{0, 13}));
  const long seeds[12] = {1087, 2875, 1072, 2698, 9730, 10717, 9244, 11119, 10896, 9551, 11150, 9213};
  for (int32_t g = 1; g <= 12; ++g) {
    EXPECT_EQ(index_of(map, gate_matrix<Group44>(g)), seeds[g - 1]) << "gate " << g;
    EXPECT_EQ(list_at(map, seeds[g - 1]), GateSequence{g}) << "gate " << g;
  }
}

TEST(Enumeration44, ElementZero) {
  const auto& [key, list] = *enumerated().map44.begin();
  const double expected[16] = {0, 0, 0, 1, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0};
  Matrix44 m;
  for (int p = 0; p < 16; ++p) m[p] = Complex(expected[p] == 0 ? 0.0 : expected[p], 0.0);
  EXPECT_TRUE(same_bits(key, m));
  EXPECT_EQ(list, (GateSequence{3, 7, 12, 7, 5, 13, 6}));
}

TEST(Enumeration44, ListsSplitByCzCountAndFitTheRecords) {
  size_t by_cz[4] = {};
  size_t with_identity = 0, longest = 0;
  for (const auto& kv : enumerated().map44) {
    const GateSequence& list = kv.second;
    const auto cz = std::count(list.begin(), list.end(), 13);
    ASSERT_LE(cz, 3);
    ++by_cz[cz];
    if (std::count(list.begin(), list.end(), 0) > 0) ++with_identity;
    longest = std::max(longest, list.size());
    for (int32_t g : list) EXPECT_TRUE(g >= 0 && g <= 13);
  }
  EXPECT_EQ(by_cz[0], 576u);
  EXPECT_EQ(by_cz[1], 5184u);
  EXPECT_EQ(by_cz[2], 5184u);
  EXPECT_EQ(by_cz[3], 576u);
  EXPECT_EQ(with_identity, 2u);  // [0] and [0, 13]
  EXPECT_EQ(longest, 13u);

  std::vector<KeyValueClifford44> records = element_records<Group44>(enumerated().map44);
  ASSERT_EQ(records.size(), 11520u);
  size_t i = 0;
  for (const auto& kv : enumerated().map44) {
    const KeyValueClifford44& r = records[i++];
    ASSERT_EQ(r.size, static_cast<int32_t>(kv.second.size()));
    EXPECT_TRUE(std::equal(kv.second.begin(), kv.second.end(), r.buffer.begin()));
    EXPECT_TRUE(std::all_of(r.buffer.begin() + r.size, r.buffer.end(), [](int32_t g) { return g == -1; }));
    const char* padding = reinterpret_cast<const char*>(&r) + 316;
    EXPECT_TRUE(std::all_of(padding, padding + 4, [](char b) { return b == 0; }));
  }
}

TEST(Enumeration44, RepeatsExactly) {
  const Enumerated& first = enumerated();
  RecordedProgress progress;
  GroupMap44 again = enumerate_group<Group44>(progress);
  EXPECT_EQ(progress.text(), first.out44);
  EXPECT_TRUE(same_maps(again, first.map44));
}

}  // namespace
}  // namespace qorvella
