// Enumeration of the Clifford groups by closure over their native gates.
// The key order of a group map numbers the group: an element's group index is
// its position among the keys.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "algebra/matrix.h"
#include "runtime/key_value_clifford.h"

namespace qorvella {

using GateSequence = std::vector<int32_t>;
using GroupMap22 = std::map<Matrix22, GateSequence, MatrixLess>;
using GroupMap44 = std::map<Matrix44, GateSequence, MatrixLess>;

// Prints one "Group size = N" line per pass to `progress` (nothing when it is
// null: a caller that builds a group in process keeps its output clean).
GroupMap22 generate_group22(std::FILE* progress = stdout);
GroupMap44 generate_group44(std::FILE* progress = stdout);

// Records in key order; throws "more than 3" / "more than 14" when a
// decomposition does not fit the record.
std::vector<KeyValueClifford22> generate_elements22(const GroupMap22& map);
std::vector<KeyValueClifford44> generate_elements44(const GroupMap44& map);

}  // namespace qorvella
