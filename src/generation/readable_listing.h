// Plain-text listings of a group: one line "%5d : [g, g, ...]" per element.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "generation/progress.h"

namespace qorvella {

// "[", the items in decimal separated by ", ", then "]".
std::string format_index_list(const std::vector<int32_t>& items);

// Enumerates the group afresh (reporting its progress) and writes
// readable_group22.txt / readable_group44.txt in the working directory. 0 on
// success, -1 when the listing cannot be written ("File not found." when it
// cannot be created).
template <typename Group>
int32_t write_readable_group(ProgressSink& progress);

}  // namespace qorvella
