#include "generation/key_hash_map.h"

#include <gtest/gtest.h>

#include <vector>

#include "generation/group_enumeration.h"

namespace qorvella {
namespace {

std::vector<PlanarMatrix44> group44_keys() {
  DiscardingSink progress;
  const GroupMap44 map = enumerate_group<Group44>(progress);
  std::vector<PlanarMatrix44> keys;
  for (const auto& kv : map) keys.push_back(to_planar(kv.first));
  return keys;
}

TEST(KeyHashMap, FindsEveryKeyAtItsPositionAndNothingElse) {
  const std::vector<PlanarMatrix44> keys = group44_keys();
  const KeyHashMap<4> map(keys);
  ASSERT_EQ(map.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(map.find(keys[i]), static_cast<int32_t>(i));
    EXPECT_EQ(map.find(keys[i], KeyHashMap<4>::hash(keys[i])), static_cast<int32_t>(i));
  }
  // Exact keys: a part one ulp off, or a zero part with its sign set, is a
  // different key.
  PlanarMatrix44 off = keys[100];
  off.re[2][1] = std::nextafter(off.re[2][1], 2.0);
  EXPECT_EQ(map.find(off), -1);
  PlanarMatrix44 negative_zero = keys[0];
  ASSERT_EQ(negative_zero.re[0][0], 0.0);
  negative_zero.re[0][0] = -0.0;
  EXPECT_EQ(map.find(negative_zero), -1);
  EXPECT_EQ(map.find(PlanarMatrix44{}), -1);
}

// The hash spreads the group's keys: no lookup walks a long run of slots.
TEST(KeyHashMap, ShortProbeRunsOnTheTwoQubitKeys) {
  const KeyHashMap<4> map(group44_keys());
  EXPECT_LE(map.longest_probe(), 16u);
}

}  // namespace
}  // namespace qorvella
