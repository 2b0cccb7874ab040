// The run-time server of one Clifford group: loads a data file and answers
// products, inverses, matrices and decompositions by table lookup. RB22 and
// RB44 are this template for the single- and two-qubit groups.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "algebra/list_product.h"
#include "runtime/data_file.h"
#include "runtime/data_file_reader.h"

namespace qorvella {

template <typename Group>
class CliffordRuntime {
 public:
  using Record = KeyValueClifford<Group>;
  using MatrixEntries = decltype(Record::arr);
  using Decomposition = decltype(Record::buffer);
  using GateSequence = std::vector<int32_t>;

  const int32_t N = Group::kOrder;

  // Replaces all four vectors by the file's contents and marks the object
  // loaded. Throws "File not found." when the path cannot be opened and a
  // message naming the path when the file is damaged; in both cases, and on
  // an allocation failure, the object keeps its previous state and data.
  bool load_from_file(const std::string& path) {
    install(read_data_file<Group>(path));
    return true;
  }

  // Takes contents built or read elsewhere, after the loader's value checks
  // (a rejection names `origin` and leaves both `contents` and the object as
  // they were).
  void adopt(DataFileContents<Group>&& contents, const std::string& origin) {
    check_data_file_sections<Group>(contents, origin);
    install(std::move(contents));
  }

  // Hands the contents back; the object is unloaded afterwards.
  DataFileContents<Group> release() {
    check_loaded();
    loaded = false;
    return std::move(data);
  }

  void check_loaded() const {
    if (!loaded) throw std::runtime_error("Load data before using RB classes!");
  }

  bool is_loaded() const { return loaded; }

  int32_t get_multiplication_table_elem(int32_t a, int32_t b) const {
    check_loaded();
    check_index(a);
    check_index(b);
    return data.table[static_cast<size_t>(a) * N + b];
  }

  int32_t get_inverse(int32_t i) const {
    check_loaded();
    check_index(i);
    return data.inverse_table[i];
  }

  const std::vector<Record>& get_group_elements() const {
    check_loaded();
    return data.group_elements;
  }

  const std::vector<int32_t>& get_table() const {
    check_loaded();
    return data.table;
  }

  const std::vector<int32_t>& get_inverse_table() const {
    check_loaded();
    return data.inverse_table;
  }

  // Column-major: row r, column c at c * dim + r.
  const MatrixEntries& get_matrix(int32_t i) const { return record(i).arr; }

  // All slots; those from get_generator_size(i) on hold -1.
  const Decomposition& get_generator(int32_t i) const { return record(i).buffer; }

  int32_t get_generator_size(int32_t i) const { return record(i).size; }

  // The gate sequence of the Cliffords `indices` in order, and the gate
  // sequence of the inverse of their product (the recovery). Pure table walk,
  // no matrix arithmetic. An empty list is the empty product, the identity:
  // the result is the empty sequence and the decomposition of the identity's
  // inverse, a pair that multiplies to the identity like every other result.
  std::pair<GateSequence, GateSequence> get_full_sequence_and_inverse_sequence(
      const std::vector<int32_t>& indices) const {
    check_loaded();
    // Validate every index first and count the gates, so that nothing is
    // read before a bad index is reported and the output is allocated once.
    size_t gate_count = 0;
    const uint32_t limit = static_cast<uint32_t>(N);
    for (int32_t c : indices) {
      if (static_cast<uint32_t>(c) >= limit) throw_out_of_range(c);
      gate_count += data.group_elements[c].size;
    }
    const int32_t product = indices.empty() ? data.special_operations[0] : product_of(indices);
    GateSequence sequence;
    sequence.reserve(gate_count);
    for (int32_t c : indices) append_decomposition(sequence, data.group_elements[c]);
    GateSequence recovery;
    append_decomposition(recovery, data.group_elements[data.inverse_table[product]]);
    return {std::move(sequence), std::move(recovery)};
  }

  const std::vector<int32_t>& get_special_operations() const {
    check_loaded();
    return data.special_operations;
  }

  // Names of the special operations, by position; needs no loaded data.
  std::vector<std::string> get_special_operations_str() const {
    std::vector<std::string> names;
    for (int32_t g : Group::kSpecialGates) names.emplace_back(Group::kGateNames[g]);
    return names;
  }

 protected:
  CliffordRuntime() = default;

 private:
  void install(DataFileContents<Group>&& contents) {
    data = std::move(contents);
    loaded = true;
  }

  // Every stored value used as an index was range-checked when the file was
  // loaded; only indices from the caller are checked here.
  void check_index(int32_t i) const {
    if (static_cast<uint32_t>(i) >= static_cast<uint32_t>(N)) throw_out_of_range(i);
  }

  [[noreturn]] void throw_out_of_range(int32_t i) const {
    throw std::out_of_range("group index " + std::to_string(i) + " is outside 0.." + std::to_string(N - 1));
  }

  const Record& record(int32_t i) const {
    check_loaded();
    check_index(i);
    return data.group_elements[i];
  }

  // Group index of M_c1 x M_c2 x ... for a non-empty, validated list; the
  // walk's reads go to a table of hundreds of MiB for two qubits, which is
  // why list_product overlaps them.
  int32_t product_of(const std::vector<int32_t>& indices) const {
    const int32_t* t = data.table.data();
    const size_t n = static_cast<size_t>(N);
    return list_product(indices.data(), indices.size(),
                        [t, n](int32_t a, int32_t b) { return t[static_cast<size_t>(a) * n + b]; });
  }

  DataFileContents<Group> data;
  bool loaded = false;
};

}  // namespace qorvella
