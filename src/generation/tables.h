// Multiplication and inverse tables of an enumerated group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "generation/group_enumeration.h"
#include "generation/progress.h"

namespace qorvella {

// Called with each block of finished rows, in row order: `entries` table
// entries from `rows` on (whole rows). Lets a caller write the table while
// the rest is computed.
using FinishedRows = std::function<void(const int32_t* rows, size_t entries)>;

// Entry i*N + j is the group index of canonical(M_i x M_j). The records must
// be those built from the same map. Reports progress; throws
// "Bad generation." when a product is not a key or does not match it.
template <typename Group>
std::vector<int32_t> multiplication_table(const GroupMap<Group>& map,
                                          const std::vector<KeyValueClifford<Group>>& records, ProgressSink& progress,
                                          const FinishedRows& finished = {});

extern template std::vector<int32_t> multiplication_table<Group22>(const GroupMap22&,
                                                                   const std::vector<KeyValueClifford22>&,
                                                                   ProgressSink&, const FinishedRows&);
extern template std::vector<int32_t> multiplication_table<Group44>(const GroupMap44&,
                                                                   const std::vector<KeyValueClifford44>&,
                                                                   ProgressSink&, const FinishedRows&);

// Entry i is the first column j of row i that holds the identity's index;
// throws "Cannot find in line" when a row has none.
std::vector<int32_t> generate_inverse_table(const std::vector<int32_t>& table, int32_t n, int32_t identity);

}  // namespace qorvella
