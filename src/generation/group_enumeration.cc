#include "generation/group_enumeration.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "algebra/gates.h"
#include "algebra/planar_matrix.h"
#include "generation/key_index.h"

namespace qorvella {

namespace {

// One sweep of a pass over the elements of a group map; true when a product was new.
template <typename Map>
struct Sweep {
  static constexpr int n = Map::key_type::kDim;
  static inline __attribute__((always_inline)) bool run(const Map& group, const KeyIndex<n>& members,
                                                        const std::vector<int32_t>& gates,
                                                        const std::vector<PlanarMatrix<n>>& gate_matrices, Map& pass) {
    bool found_new = false;
    MemoizedReciprocalModulus reciprocal_modulus;
    for (const auto& [m, seq] : group) {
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
void close_under(Map& group, KeyIndex<Matrix::kDim>& members, const std::vector<int32_t>& gates,
                 const std::vector<Matrix>& gate_matrices, std::FILE* progress) {
  std::vector<PlanarMatrix<Matrix::kDim>> planar_gates;
  for (const Matrix& g : gate_matrices) planar_gates.push_back(to_planar(g));
  bool found_new = true;
  Map added;
  const Map* swept = &group;
  while (found_new) {
    Map pass;
    found_new = run_vectorised<Sweep<Map>>(*swept, members, gates, planar_gates, pass);
    for (const auto& kv : pass) members.insert(to_planar(kv.first));
    group.insert(pass.begin(), pass.end());
    if (progress != nullptr) std::fprintf(progress, "Group size = %zu\n", group.size());
    added = std::move(pass);
    swept = &added;
  }
}

// The membership mirror of a freshly seeded map.
template <typename Map>
auto members_of(const Map& group) {
  KeyIndex<Map::key_type::kDim> members;
  for (const auto& kv : group) members.insert(to_planar(kv.first));
  return members;
}

template <typename Group, typename Map>
std::vector<typename Group::Record> records_of(const Map& map, const char* too_long) {
  std::vector<typename Group::Record> records(map.size(), typename Group::Record{});
  size_t i = 0;
  for (const auto& [key, seq] : map) {
    typename Group::Record& r = records[i++];
    for (int p = 0; p < Group::Matrix::kSize; ++p) r.arr[p] = key[p];
    r.buffer.fill(-1);
    if (seq.size() > r.buffer.size()) throw std::runtime_error(too_long);
    for (size_t j = 0; j < seq.size(); ++j) r.buffer[j] = seq[j];
    r.size = static_cast<int32_t>(seq.size());
    // Alignment padding after `size` is written to the file: keep it zero.
    constexpr size_t kUsed = offsetof(typename Group::Record, size) + sizeof(int32_t);
    std::memset(reinterpret_cast<char*>(&r) + kUsed, 0, sizeof(r) - kUsed);
  }
  return records;
}

}  // namespace

GroupMap22 generate_group22(std::FILE* progress) {
  std::vector<Matrix22> gates;
  for (int32_t g = 0; g < kGateCount22; ++g) gates.push_back(gate22(g, "Bad gate in sequence"));
  GroupMap22 group;
  for (int32_t g = 0; g < kGateCount22; ++g) group.emplace(canonical(gates[g]), GateSequence{g});
  auto members = members_of(group);
  close_under(group, members, {1, 2, 3, 4, 5, 6}, gates, progress);
  return group;
}

GroupMap44 generate_group44(std::FILE* progress) {
  std::vector<Matrix44> gates;
  for (int32_t g = 0; g < kGateCount44; ++g) gates.push_back(gate44(g));
  GroupMap44 group;
  // Every gate but CZ is a seed; CZ is first reached as identity x CZ.
  for (int32_t g = 0; g < kGateCZ; ++g) group.emplace(canonical(gates[g]), GateSequence{g});
  // Local and CZ phases alternate, so every decomposition reads as blocks of
  // single-qubit gates separated by at most three CZ.
  const std::vector<int32_t> local = {1, 3, 2, 4, 5, 6, 9, 10, 7, 8, 11, 12};
  const std::vector<int32_t> cz = {kGateCZ};
  auto members = members_of(group);
  for (int phase = 0; phase < 7; ++phase) close_under(group, members, phase % 2 == 0 ? local : cz, gates, progress);
  return group;
}

std::vector<KeyValueClifford22> generate_elements22(const GroupMap22& map) {
  return records_of<Group22>(map, "more than 3");
}

std::vector<KeyValueClifford44> generate_elements44(const GroupMap44& map) {
  return records_of<Group44>(map, "more than 14");
}

}  // namespace qorvella
