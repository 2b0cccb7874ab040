/*
 * Works with the Clifford group through one table that says where each element lands when
 * multiplied by each native gate. from_records checks the records, finds the table entries through
 * an exact-bit index of canonical matrices, then derives the steps and the inverses; enumerate
 * feeds it with newly enumerated records. A product is afterwards a walk from the left factor
 * along the right factor's steps, and the batch routines pass step lookups to
 * build_sequence_batch. Construction either completes or throws, so the later calls rely on tables
 * that passed its checks.
 */
#include "compact/compact_group.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "algebra/clifford_group.h"
#include "algebra/planar_matrix.h"
#include "algebra/vector_unit.h"
#include "generation/group_enumeration.h"
#include "generation/key_hash_map.h"
#include "generation/progress.h"

namespace qorvella {

namespace {

// Inconsistent records end in a runtime_error, whereas a bad index or gate given to a finished
// group is an out_of_range.
[[noreturn]] void bad_records(const std::string& what) { throw std::runtime_error("Clifford group records: " + what); }

// Fills the N x G gate table: the canonical form of every element times every
// gate, found by its exact bits. Returns -1, or the first entry a * G + g
// whose product is no element.
template <int n>
struct GateTableKernel {
  // out must have room for index.size() * gates.size() entries. A missing product is returned as a
  // position, and the caller words the error.
  static inline __attribute__((always_inline)) int64_t run(const KeyHashMap<n>& index,
                                                           const std::vector<PlanarMatrix<n>>& gates, int32_t* out) {
    MemoizedReciprocalModulus reciprocal_modulus;
    const size_t count = index.size();
    const size_t g_count = gates.size();
    for (size_t a = 0; a < count; ++a) {
      // The position of a key in the index is the element's number, because the keys were added in
      // record order.
      const PlanarMatrix<n> element = index.key(static_cast<int32_t>(a));
      for (size_t g = 0; g < g_count; ++g) {
        PlanarMatrix<n> product, key;
        multiply(element, gates[g], product);
        make_canonical(product, key, reciprocal_modulus);
        const int32_t e = index.find(key);
        if (e < 0) return static_cast<int64_t>(a * g_count + g);
        out[a * g_count + g] = e;
      }
    }
    return -1;
  }
};

}  // namespace

template <typename Group>
CompactGroup<Group> CompactGroup<Group>::enumerate(ProgressSink& progress) {
  // Two statements, so that the enumeration's map is freed before the tables are built.
  std::vector<Record> records = element_records<Group>(enumerate_group<Group>(progress));
  return from_records(std::move(records));
}

// The stages depend on each other: the index finds the gates' elements, these give the identity,
// the finished table allows walks, and the walks confirm the decompositions and inverses.
template <typename Group>
CompactGroup<Group> CompactGroup<Group>::from_records(std::vector<Record> records) {
  constexpr int n = Group::Matrix::kDim;
  constexpr int32_t G = kGateCount;
  if (records.size() != static_cast<size_t>(kOrder)) {
    bad_records(std::to_string(records.size()) + " records, expected " + std::to_string(kOrder));
  }
  for (int32_t a = 0; a < kOrder; ++a) {
    const Record& r = records[a];
    // The length is checked first because it bounds the loop over the gates. Slots past r.size are
    // not examined.
    if (r.size < 0 || r.size > Group::kMaxDecomposition) {
      bad_records("element " + std::to_string(a) + " has a decomposition of length " + std::to_string(r.size));
    }
    for (int32_t k = 0; k < r.size; ++k) {
      // Gate numbers later index the gate table and inverse_gate, so one out of range has to stop
      // here.
      if (r.buffer[k] < 0 || r.buffer[k] >= G) {
        bad_records("element " + std::to_string(a) + " holds gate " + std::to_string(r.buffer[k]));
      }
    }
  }

  CompactGroup group;
  // The records' matrices are canonical keys: every product below is brought
  // to canonical form and found by its exact bits, as the tables are built.
  std::vector<PlanarMatrix<n>> keys;
  keys.reserve(records.size());
  for (const Record& r : records) keys.push_back(to_planar(matrix_of(r)));
  const KeyHashMap<n> index(std::move(keys));
  // Gives the element number of a matrix, or a negative value when its canonical form matches no
  // key.
  auto element_of = [&index](const PlanarMatrix<n>& product) {
    PlanarMatrix<n> key;
    make_canonical(product, key);
    return index.find(key);
  };

  std::vector<PlanarMatrix<n>> gates;
  for (int32_t g = 0; g < G; ++g) {
    gates.push_back(to_planar(gate_matrix<Group>(g)));
    const int32_t e = element_of(gates.back());
    if (e < 0) bad_records("gate " + std::to_string(g) + " is no element");
    group.gate_elements_.push_back(e);
  }
  // Gate 0 stands for the identity, and all walks below start from or aim at its element, so it
  // must keep the first place in the gate numbering.
  group.identity_ = group.gate_elements_[0];

  group.gate_table_.resize(static_cast<size_t>(kOrder) * G);
  // Row a starts at a * G. A returned position of 2 * G + 3 therefore reads back as element 2
  // times gate 3.
  const int64_t missing = run_vectorised<GateTableKernel<n>>(index, gates, group.gate_table_.data());
  if (missing >= 0) {
    bad_records("element " + std::to_string(missing / G) + " times gate " + std::to_string(missing % G) +
                " is no element");
  }
  // The parameter is empty after this move; the loops below read group.records_.
  group.records_ = std::move(records);
  group.steps_.resize(kOrder);
  for (int32_t a = 0; a < kOrder; ++a) {
    const Record& r = group.records_[a];
    std::copy(r.buffer.begin(), r.buffer.end(), group.steps_[a].gates);
    group.steps_[a].size = r.size;
  }

  for (int32_t a = 0; a < kOrder; ++a) {
    // Ties the numbering, the decomposition and the table together: the gates of element a,
    // applied from the identity, must end at a. product depends on this when it replaces b by its
    // steps.
    if (group.walk(group.identity_, group.steps_[a]) != a) {
      bad_records("the decomposition of element " + std::to_string(a) + " does not multiply to it");
    }
  }

  // Each native gate's inverse is a native gate; an element's inverse is then
  // the walk along its decomposition reversed, each gate inverted.
  std::vector<int32_t> inverse_gate(G, -1);
  for (int32_t g = 0; g < G; ++g) {
    // This is the row of the gate's own element. The column holding the identity is the gate that
    // undoes it.
    const int32_t* row = group.gate_table_.data() + static_cast<size_t>(group.gate_elements_[g]) * G;
    const int32_t* found = std::find(row, row + G, group.identity_);
    if (found == row + G) bad_records("gate " + std::to_string(g) + " has no inverse among the gates");
    inverse_gate[g] = static_cast<int32_t>(found - row);
  }
  group.inverse_.resize(kOrder);
  for (int32_t a = 0; a < kOrder; ++a) {
    const Record& r = group.records_[a];
    int32_t p = group.identity_;
    // For a = g1 g2 g3 the walk applies the inverses of g3, g2 and g1 in that order. An empty
    // decomposition leaves p at the identity.
    for (int32_t k = r.size - 1; k >= 0; --k)
      p = group.gate_table_[static_cast<size_t>(p) * G + inverse_gate[r.buffer[k]]];
    // Multiplies a by p along p's own decomposition, a different path through the table from the
    // one that found p.
    if (group.walk(a, group.steps_[p]) != group.identity_) {
      bad_records("no inverse found for element " + std::to_string(a));
    }
    group.inverse_[a] = p;
  }
  return group;
}

template <typename Group>
void CompactGroup<Group>::outside(int64_t i) {
  // The 64-bit parameter lets an index too large for int32_t appear in the message unchanged.
  throw std::out_of_range("group index " + std::to_string(i) + " is outside 0.." + std::to_string(kOrder - 1));
}

template <typename Group>
int32_t CompactGroup<Group>::gate_element(int32_t gate) const {
  if (gate < 0 || gate >= kGateCount) {
    throw std::out_of_range("gate " + std::to_string(gate) + " is outside 0.." + std::to_string(kGateCount - 1));
  }
  return gate_elements_[gate];
}

template <typename Group>
int32_t CompactGroup<Group>::product(int32_t a, int32_t b) const {
  check_index(a);
  check_index(b);
  // The steps come from b, so a stays the left factor and the work grows with the length of b's
  // decomposition.
  return walk(a, steps_[b]);
}

template <typename Group>
int32_t CompactGroup<Group>::inverse(int32_t i) const {
  check_index(i);
  return inverse_[i];
}

template <typename Group>
const KeyValueClifford<Group>& CompactGroup<Group>::record(int32_t i) const {
  check_index(i);
  return records_[i];
}

template <typename Group>
std::pair<std::vector<int32_t>, std::vector<int32_t>> CompactGroup<Group>::sequence_and_recovery(
    const std::vector<int32_t>& indices) const {
  // A batch of one: sequence k spans offsets[k] to offsets[k + 1], so three indices give {0, 3}.
  // The batch's gates and recovery then belong to this sequence alone and can be moved out.
  const int64_t offsets[2] = {0, static_cast<int64_t>(indices.size())};
  SequenceBatch batch = sequences_and_recoveries(indices.data(), offsets, 1);
  return {std::move(batch.gates), std::move(batch.recovery)};
}

template <typename Group>
template <typename Index>
SequenceBatch CompactGroup<Group>::sequences_and_recoveries(const Index* indices, const int64_t* offsets,
                                                            size_t count) const {
  // Decompositions are copied whole (all slots, a fixed-size copy), the
  // write position advancing by the used length.
  constexpr size_t kSlots = Group::kMaxDecomposition;
  return build_sequence_batch(
      *this, indices, offsets, count, kSlots, kSlots, [this](int32_t e) { return steps_[e].size; },
      [this](int32_t e, int32_t* out) {
        const Steps& c = steps_[e];
        // Writes every slot even when fewer are used, so out needs room for kSlots entries. After
        // a decomposition of length 3 the next one starts three places on and overwrites the
        // unused slots.
        std::memcpy(out, c.gates, sizeof c.gates);
        return c.size;
      },
      [this](int32_t e, std::vector<int32_t>& out) { append_decomposition(out, records_[e]); });
}

template class CompactGroup<Group22>;
template class CompactGroup<Group44>;
// Instantiating the class does not instantiate its member templates, so each index type needs its
// own line; another type would fail to link from other sources.
template SequenceBatch CompactGroup<Group22>::sequences_and_recoveries(const int32_t*, const int64_t*, size_t) const;
template SequenceBatch CompactGroup<Group22>::sequences_and_recoveries(const int64_t*, const int64_t*, size_t) const;
template SequenceBatch CompactGroup<Group44>::sequences_and_recoveries(const int32_t*, const int64_t*, size_t) const;
template SequenceBatch CompactGroup<Group44>::sequences_and_recoveries(const int64_t*, const int64_t*, size_t) const;

}  // namespace qorvella
