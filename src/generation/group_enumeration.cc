#include "generation/group_enumeration.h"

#include <string>

#include "algebra/planar_matrix.h"
#include "algebra/vector_unit.h"
#include "generation/key_hash_map.h"

namespace qorvella {

namespace {

// One sweep of a pass over the elements of a group map; true when a product was new.
template <typename Map>
struct Sweep {
  static constexpr int n = Map::key_type::kDim;
  static inline __attribute__((always_inline)) bool run(const std::vector<const typename Map::value_type*>& swept,
                                                        const KeyHashMap<n>& members, const std::vector<int32_t>& gates,
                                                        const std::vector<PlanarMatrix<n>>& gate_matrices, Map& pass) {
    bool found_new = false;
    MemoizedReciprocalModulus reciprocal_modulus;
    for (const auto* element : swept) {
      const auto& [m, seq] = *element;
      const PlanarMatrix<n> a = to_planar(m);
      for (int32_t g : gates) {
        PlanarMatrix<n> product, key;
        multiply(a, gate_matrices[g], product);
        make_canonical(product, key, reciprocal_modulus);
        if (members.find(key) >= 0) continue;
        found_new = true;
        const auto p = from_planar(key);
        if (pass.find(p) != pass.end()) continue;
        GateSequence extended = seq;
        extended.push_back(g);
        pass.emplace(p, std::move(extended));
      }
    }
    return found_new;
  }
};

// Repeats passes until one finds nothing new. A pass multiplies every element
// (in key order) on the right by each gate in `gates`; products new to the
// group map go into a pass map where the first product to reach a key wins,
// and the pass map is merged only after the sweep. So elements found in a pass
// are extended only in the next one, and every list is a shortest product.
// After the first pass only the elements the previous pass added are swept:
// every other element's products are members by then, so the pass maps are
// the same as with full sweeps.
// `members` mirrors the group map's keys for the exact-key membership test,
// and the products are formed in planar form (same bits as Matrix<n>).
template <typename Map, typename Matrix>
void close_under(Map& group, KeyHashMap<Matrix::kDim>& members, const std::vector<int32_t>& gates,
                 const std::vector<Matrix>& gate_matrices, ProgressSink& progress) {
  std::vector<PlanarMatrix<Matrix::kDim>> planar_gates;
  for (const Matrix& g : gate_matrices) planar_gates.push_back(to_planar(g));
  bool found_new = true;
  // The elements to sweep, in key order. A pass's nodes move into the group
  // map (no copies), and these pointers stay valid across the move.
  std::vector<const typename Map::value_type*> swept;
  for (const auto& kv : group) swept.push_back(&kv);
  while (found_new) {
    Map pass;
    found_new = run_vectorised<Sweep<Map>>(swept, members, gates, planar_gates, pass);
    swept.clear();
    for (const auto& kv : pass) {
      members.insert(to_planar(kv.first));
      swept.push_back(&kv);
    }
    group.merge(pass);
    progress.line("Group size = " + std::to_string(group.size()), false);
  }
}

// The membership mirror of a freshly seeded map, sized for the whole group.
template <typename Group>
auto members_of(const GroupMap<Group>& group) {
  KeyHashMap<Group::Matrix::kDim> members;
  members.reserve(Group::kOrder);
  for (const auto& kv : group) members.insert(to_planar(kv.first));
  return members;
}

template <typename Group>
std::vector<typename Group::Matrix> gate_matrices() {
  std::vector<typename Group::Matrix> gates;
  for (int32_t g = 0; g < Group::kGateCount; ++g) gates.push_back(gate_matrix<Group>(g));
  return gates;
}

}  // namespace

template <>
GroupMap22 enumerate_group<Group22>(ProgressSink& progress) {
  const std::vector<Matrix22> gates = gate_matrices<Group22>();
  GroupMap22 group;
  for (int32_t g = 0; g < Group22::kGateCount; ++g) group.emplace(gates[g], GateSequence{g});
  auto members = members_of<Group22>(group);
  close_under(group, members, {1, 2, 3, 4, 5, 6}, gates, progress);
  return group;
}

template <>
GroupMap44 enumerate_group<Group44>(ProgressSink& progress) {
  const std::vector<Matrix44> gates = gate_matrices<Group44>();
  GroupMap44 group;
  // Every gate but CZ is a seed; CZ is first reached as identity x CZ.
  for (int32_t g = 0; g < Group44::kGateCZ; ++g) group.emplace(gates[g], GateSequence{g});
  // Local and CZ phases alternate, so every decomposition reads as blocks of
  // single-qubit gates separated by at most three CZ.
  const std::vector<int32_t> local = {1, 3, 2, 4, 5, 6, 9, 10, 7, 8, 11, 12};
  const std::vector<int32_t> cz = {Group44::kGateCZ};
  auto members = members_of<Group44>(group);
  for (int phase = 0; phase < 7; ++phase) close_under(group, members, phase % 2 == 0 ? local : cz, gates, progress);
  return group;
}

template <typename Group>
std::vector<KeyValueClifford<Group>> element_records(const GroupMap<Group>& map) {
  std::vector<KeyValueClifford<Group>> records(map.size());
  size_t i = 0;
  for (const auto& [key, gates] : map) set_record<Group>(records[i++], key, gates);
  return records;
}

template std::vector<KeyValueClifford22> element_records<Group22>(const GroupMap22&);
template std::vector<KeyValueClifford44> element_records<Group44>(const GroupMap44&);

}  // namespace qorvella
