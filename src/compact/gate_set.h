// Gate sets: the gates a device plays, and every Clifford decomposed in them.
//
// A set is a two-qubit gate (two qubits only) and a family of single-qubit
// gates, named "<two-qubit>+<single-qubit>" ("ecr+sx") for two qubits and
// "<single-qubit>" ("sx") for one. The default sets, "cz+xy" and "xy", are the
// groups' own native gates with the data files' decompositions. Every other
// set's decompositions come from one shortest-path search over the whole
// group: each element's is minimal first in two-qubit gates, then in physical
// single-qubit pulses, then in virtual Z rotations (free, counted apart).
//
// Directed gates act in the package's qubit order: qubit 0 (the first tensor
// factor, the more significant bit of a basis-state index) is cx's control
// and ecr's first qubit; "cx-flipped" and "ecr-flipped" are the same gates
// played from qubit 1 to 0 (on a device that runs them only that way). A decomposition [g1, ..., gk] stands for the
// product G1 x ... x Gk, as everywhere in the package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "algebra/matrix.h"
#include "compact/compact_group.h"

namespace qorvella {

// What a gate costs when played.
enum class GateRole : int32_t {
  kIdentity = 0,  // the default sets' "I": an idle, no pulse
  kPulse = 1,     // one physical single-qubit pulse
  kVirtual = 2,   // a Z rotation done by a frame change: free
  kTwoQubit = 3,  // the set's two-qubit gate
};

// One played operation, named as OpenQASM 3 and Qiskit name it.
struct PlayedOperation {
  std::string name;             // "ecr", "cx", "sx", "x", "rz", "rx", "u", "id", ...
  std::vector<int32_t> qubits;  // package qubits, in the operation's argument order
  std::vector<double> angles;   // its parameters in radians, in OpenQASM order
};

struct SetGate {
  std::string name;  // unique in its set; the default sets' are the groups' gate names
  GateRole role;
  PlayedOperation played;
  std::vector<Complex> unitary;  // d x d, row-major; the played operation's exact matrix
};

// Number of gates of each role in a decomposition.
struct GateCost {
  int32_t two_qubit = 0;
  int32_t pulses = 0;
  int32_t virtual_z = 0;
};

class GateSet {
 public:
  // "cz+xy", "ecr+sx", ... for two qubits, "xy", "sx", "any" for one; throws
  // std::invalid_argument naming the choices for any other name.
  static GateSet named(int num_qubits, const std::string& name);
  // Every name `named` accepts, the default first; std::invalid_argument for
  // a count other than 1 or 2.
  static std::vector<std::string> choices(int num_qubits);
  static std::string default_name(int num_qubits) { return num_qubits == 1 ? "xy" : "cz+xy"; }

  const std::string& name() const { return name_; }
  int num_qubits() const { return num_qubits_; }
  bool is_default() const { return name_ == default_name(num_qubits_); }
  const std::vector<SetGate>& gates() const { return gates_; }

 private:
  GateSet() = default;
  std::string name_;
  int num_qubits_ = 0;
  std::vector<SetGate> gates_;
};

// Every element of a group decomposed in one gate set: the default set's
// decompositions are the group's own, every other set's the minimal ones.
// Immutable once built; it refers to the group it was built from (for the
// products of sequences), which must outlive it.
template <typename Group>
class GateSetDecompositions {
 public:
  using GateSequence = std::vector<int32_t>;
  static constexpr int32_t kOrder = Group::kOrder;

  // Throws std::invalid_argument when the set is for another number of qubits.
  static GateSetDecompositions build(const CompactGroup<Group>& group, const GateSet& set);
  // The minimal decompositions even for the default set: what it would need.
  static GateSetDecompositions minimal(const CompactGroup<Group>& group, const GateSet& set);

  const GateSet& gate_set() const { return set_; }
  int32_t gate_count() const { return static_cast<int32_t>(set_.gates().size()); }
  // Group index of each gate of the set.
  const std::vector<int32_t>& gate_elements() const { return gate_elements_; }
  // Row-major N x G: entry a * G + g is the group index of M_a x gate g.
  const std::vector<int32_t>& gate_table() const { return gate_table_; }

  // std::out_of_range outside the group.
  GateSequence decomposition(int32_t i) const;
  GateCost cost(int32_t i) const;
  // All decompositions, element i's at gates()[offsets()[i] .. offsets()[i + 1]).
  const std::vector<int32_t>& gates() const { return gates_; }
  const std::vector<int32_t>& offsets() const { return offsets_; }
  int32_t longest() const { return longest_; }

  const CompactGroup<Group>& group() const { return *group_; }

  // As CompactGroup::sequences_and_recoveries, in this set's gates.
  template <typename Index>
  SequenceBatch sequences_and_recoveries(const Index* indices, const int64_t* offsets, size_t count) const;

 private:
  GateSetDecompositions(const CompactGroup<Group>& group, const GateSet& set);
  void search(int32_t identity);
  void take_records();

  // Each decomposition again in one 64-byte block with its length, when every
  // one fits: the batch reads one cache line per Clifford and copies whole
  // blocks (a fixed-size copy), as the compact group does.
  static constexpr int32_t kSlots = 15;
  struct alignas(64) Block {
    int32_t gates[kSlots];
    int32_t size;
  };
  void fill_blocks();

  const CompactGroup<Group>* group_;
  GateSet set_;
  std::vector<Block> blocks_;  // empty when some decomposition is longer than kSlots
  std::vector<int32_t> gate_elements_;
  std::vector<int32_t> gate_table_;
  std::vector<int32_t> gates_;
  std::vector<int32_t> offsets_;
  std::vector<GateCost> costs_;
  int32_t longest_ = 0;
};

extern template class GateSetDecompositions<Group22>;
extern template class GateSetDecompositions<Group44>;
extern template SequenceBatch GateSetDecompositions<Group22>::sequences_and_recoveries(const int32_t*, const int64_t*,
                                                                                       size_t) const;
extern template SequenceBatch GateSetDecompositions<Group22>::sequences_and_recoveries(const int64_t*, const int64_t*,
                                                                                       size_t) const;
extern template SequenceBatch GateSetDecompositions<Group44>::sequences_and_recoveries(const int32_t*, const int64_t*,
                                                                                       size_t) const;
extern template SequenceBatch GateSetDecompositions<Group44>::sequences_and_recoveries(const int64_t*, const int64_t*,
                                                                                       size_t) const;

}  // namespace qorvella
