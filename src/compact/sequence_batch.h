// Native-gate sequences and their recoveries for many lists of group indices
// at once: the batch every decomposition table of a compact group (the
// group's own, a gate set's) builds the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace qorvella {

// List i's gates are gates[gate_offsets[i] .. gate_offsets[i + 1]) and its
// recovery is recovery[recovery_offsets[i] .. recovery_offsets[i + 1]).
struct SequenceBatch {
  std::vector<int32_t> gates;
  std::vector<int64_t> gate_offsets;  // one more than the number of lists
  std::vector<int32_t> recovery;
  std::vector<int64_t> recovery_offsets;  // one more than the number of lists
};

// The batch of `count` lists, list i being indices[offsets[i] .. offsets[i +
// 1]), in one table of decompositions of `group`'s elements; a list's
// recovery is the decomposition of the inverse of its product (the identity's
// for the empty list). Every index is checked (std::out_of_range) and the
// offsets too (std::invalid_argument when they do not start at 0 or
// decrease) before anything is built.
//
// For an element e: length(e) is the length of its decomposition;
// copy(e, out) writes it at `out` and returns that length, and may write up
// to `slack` entries beyond it (a fixed-size copy), which the next copy
// overwrites; append(e, v) appends it to v. `longest` is the longest
// decomposition, the room reserved for each recovery.
template <typename CompactGroupT, typename Index, typename Length, typename Copy, typename Append>
SequenceBatch build_sequence_batch(const CompactGroupT& group, const Index* indices, const int64_t* offsets,
                                   size_t count, size_t slack, size_t longest, Length length, Copy copy,
                                   Append append) {
  if (count > 0 && offsets[0] != 0) throw std::invalid_argument("list offsets must start at 0");
  for (size_t i = 0; i < count; ++i) {
    if (offsets[i + 1] < offsets[i]) throw std::invalid_argument("list offsets must not decrease");
  }
  const int64_t total = count > 0 ? offsets[count] : 0;
  size_t gate_count = 0;
  for (int64_t k = 0; k < total; ++k) {
    group.check_index(indices[k]);
    gate_count += static_cast<size_t>(length(static_cast<int32_t>(indices[k])));
  }

  SequenceBatch out;
  out.gates.resize(gate_count + slack);
  out.gate_offsets.resize(count + 1);
  out.recovery_offsets.resize(count + 1);
  out.recovery.reserve(count * longest);
  int32_t* gates = out.gates.data();
  size_t written = 0;
  for (size_t i = 0; i < count; ++i) {
    out.gate_offsets[i] = static_cast<int64_t>(written);
    out.recovery_offsets[i] = static_cast<int64_t>(out.recovery.size());
    for (int64_t k = offsets[i]; k < offsets[i + 1]; ++k) {
      written += static_cast<size_t>(copy(static_cast<int32_t>(indices[k]), gates + written));
    }
    const size_t m = static_cast<size_t>(offsets[i + 1] - offsets[i]);
    const int32_t product = m == 0 ? group.identity() : group.product_of(indices + offsets[i], m);
    append(group.inverse_table()[product], out.recovery);
  }
  out.gate_offsets[count] = static_cast<int64_t>(written);
  out.recovery_offsets[count] = static_cast<int64_t>(out.recovery.size());
  out.gates.resize(gate_count);
  return out;
}

}  // namespace qorvella
