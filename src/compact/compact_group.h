// A Clifford group held compactly: the element records, the inverse table and
// the element x native-gate table (N x G entries: 645 KB for two qubits, which
// stays in cache) in place of the N x N multiplication table of a data file.
// A product M_a x M_b is a walk from a along b's decomposition, one gate-table
// lookup per gate. Built from the enumeration that writes the data files, or
// from a data file's records, so group indices, matrices and decompositions
// are those of the files. Immutable once built: one object may serve any
// number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "algebra/list_product.h"
#include "compact/sequence_batch.h"
#include "generation/progress.h"
#include "runtime/key_value_clifford.h"

namespace qorvella {

template <typename Group>
class CompactGroup {
 public:
  using Record = KeyValueClifford<Group>;
  using GateSequence = std::vector<int32_t>;
  static constexpr int32_t kOrder = Group::kOrder;
  static constexpr int32_t kGateCount = Group::kGateCount;

  // Enumerates the group exactly as the data-file generation does; its
  // progress lines go to `progress` (by default nowhere: a caller building a
  // group in process has no use for them).
  static CompactGroup enumerate(ProgressSink& progress);
  static CompactGroup enumerate() {
    DiscardingSink quiet;
    return enumerate(quiet);
  }

  // From N records in group-index order, as a data file holds them. Throws
  // std::runtime_error when they are not the group over this gate set: a
  // wrong count, a decomposition outside the gate set or of a bad length, a
  // product of an element and a gate that is no element, a decomposition
  // that does not multiply to its own element.
  static CompactGroup from_records(std::vector<Record> records);

  int32_t identity() const { return identity_; }
  // Group index of native gate `gate` (0..G-1); std::out_of_range otherwise.
  int32_t gate_element(int32_t gate) const;

  // The checked look-ups throw std::out_of_range("group index 24 is outside
  // 0..23") for an index outside the group.
  void check_index(int64_t i) const {
    if (static_cast<uint64_t>(i) >= static_cast<uint64_t>(kOrder)) outside(i);
  }
  int32_t product(int32_t a, int32_t b) const;
  int32_t inverse(int32_t i) const;
  const Record& record(int32_t i) const;

  const std::vector<Record>& records() const { return records_; }
  const std::vector<int32_t>& inverse_table() const { return inverse_; }
  // Row-major N x G: entry a * G + g is the group index of M_a x G_g.
  const std::vector<int32_t>& gate_table() const { return gate_table_; }

  // The decompositions of `indices` concatenated, and the decomposition of
  // the inverse of their product (the recovery); the running product walks
  // the gate table as the gates are emitted. The empty list gives the empty
  // sequence and the identity's decomposition.
  std::pair<GateSequence, GateSequence> sequence_and_recovery(const std::vector<int32_t>& indices) const;

  // The same for `count` lists at once: list i is indices[offsets[i] ..
  // offsets[i + 1]). Every index is checked before any work is done;
  // offsets that do not start at 0 or decrease throw std::invalid_argument.
  template <typename Index>
  SequenceBatch sequences_and_recoveries(const Index* indices, const int64_t* offsets, size_t count) const;

  // Group index of M_c0 x M_c1 x ... for a non-empty list of indices already
  // checked: the product behind every recovery, also of other gate sets'.
  template <typename Index>
  int32_t product_of(const Index* c, size_t m) const {
    return list_product(c, m, [this](int32_t a, auto b) { return walk(a, steps_[b]); });
  }

 private:
  CompactGroup() = default;

  // An element's decomposition in one cache line (its record spans five):
  // the walks and the sequence copies read these, which stay in cache with
  // the gate table.
  struct alignas(Group::kMaxDecomposition > 3 ? 64 : 16) Steps {
    int32_t gates[Group::kMaxDecomposition];  // as in the record, -1 from `size` on
    int32_t size;
  };

  // Group index of M_p x M_c: the walk behind every product.
  int32_t walk(int32_t p, const Steps& c) const {
    const int32_t* table = gate_table_.data();
    for (int32_t k = 0; k < c.size; ++k) p = table[static_cast<size_t>(p) * kGateCount + c.gates[k]];
    return p;
  }

  [[noreturn]] static void outside(int64_t i);

  std::vector<Steps> steps_;
  std::vector<Record> records_;
  std::vector<int32_t> inverse_;
  std::vector<int32_t> gate_table_;
  std::vector<int32_t> gate_elements_;  // group index of each native gate
  int32_t identity_ = 0;
};

using CompactGroup22 = CompactGroup<Group22>;
using CompactGroup44 = CompactGroup<Group44>;

extern template class CompactGroup<Group22>;
extern template class CompactGroup<Group44>;
extern template SequenceBatch CompactGroup<Group22>::sequences_and_recoveries(const int32_t*, const int64_t*,
                                                                              size_t) const;
extern template SequenceBatch CompactGroup<Group22>::sequences_and_recoveries(const int64_t*, const int64_t*,
                                                                              size_t) const;
extern template SequenceBatch CompactGroup<Group44>::sequences_and_recoveries(const int32_t*, const int64_t*,
                                                                              size_t) const;
extern template SequenceBatch CompactGroup<Group44>::sequences_and_recoveries(const int64_t*, const int64_t*,
                                                                              size_t) const;

}  // namespace qorvella
