// Enumeration of the Clifford groups by closure over their native gates.
// The key order of a group map numbers the group: an element's group index is
// its position among the keys.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <vector>

#include "algebra/clifford_group.h"
#include "algebra/matrix.h"
#include "generation/progress.h"
#include "runtime/key_value_clifford.h"

namespace qorvella {

using GateSequence = std::vector<int32_t>;

// Canonical matrix -> a shortest decomposition into native gates.
template <typename Group>
using GroupMap = std::map<typename Group::Matrix, GateSequence, MatrixLess>;
using GroupMap22 = GroupMap<Group22>;
using GroupMap44 = GroupMap<Group44>;

// The whole group; reports one "Group size = N" line per pass.
template <typename Group>
GroupMap<Group> enumerate_group(ProgressSink& progress);

// Group index of `key`: its position in the map (the map's size when absent).
template <typename Group>
int32_t group_index_of(const GroupMap<Group>& map, const typename Group::Matrix& key) {
  return static_cast<int32_t>(std::distance(map.begin(), map.find(key)));
}

// Records in key order, that is by group index; throws "more than 3" /
// "more than 14" when a decomposition does not fit the record.
template <typename Group>
std::vector<KeyValueClifford<Group>> element_records(const GroupMap<Group>& map);

template <>
GroupMap22 enumerate_group<Group22>(ProgressSink& progress);
template <>
GroupMap44 enumerate_group<Group44>(ProgressSink& progress);
extern template std::vector<KeyValueClifford22> element_records<Group22>(const GroupMap22&);
extern template std::vector<KeyValueClifford44> element_records<Group44>(const GroupMap44&);

}  // namespace qorvella
