// The run-time server of one Clifford group: loads a data file and answers
// products, inverses, matrices and decompositions by table lookup. RB22 and
// RB44 are this template for the single- and two-qubit groups.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/data_file_reader.h"
#include "runtime/key_value_clifford.h"

namespace qorvella {

template <typename Group>
class CliffordRuntime {
 public:
  using Record = typename Group::Record;
  using MatrixEntries = decltype(Record::arr);
  using Decomposition = decltype(Record::buffer);
  using GateSequence = std::vector<int32_t>;

  const int32_t N = Group::kOrder;

  // Replaces all four vectors by the file's contents and marks the object
  // loaded. Throws "File not found." when the path cannot be opened and a
  // message naming the path when the file is damaged; in both cases, and on
  // an allocation failure, the object keeps its previous state and data.
  bool load_from_file(const std::string& path) {
    DataFileContents<Group> c = read_data_file<Group>(path);
    special_operations.swap(c.special_operations);
    table.swap(c.table);
    inverse_table.swap(c.inverse_table);
    group_elements.swap(c.group_elements);
    loaded = true;
    return true;
  }

  void check_loaded() const {
    if (!loaded) throw std::runtime_error("Load data before using RB classes!");
  }

  bool is_loaded() const { return loaded; }

  int32_t get_multiplication_table_elem(int32_t a, int32_t b) const {
    check_loaded();
    check_index(a);
    check_index(b);
    return table[static_cast<size_t>(a) * N + b];
  }

  int32_t get_inverse(int32_t i) const {
    check_loaded();
    check_index(i);
    return inverse_table[i];
  }

  const std::vector<Record>& get_group_elements() const {
    check_loaded();
    return group_elements;
  }

  const std::vector<int32_t>& get_table() const {
    check_loaded();
    return table;
  }

  const std::vector<int32_t>& get_inverse_table() const {
    check_loaded();
    return inverse_table;
  }

  // Column-major: row r, column c at c * dim + r.
  const MatrixEntries& get_matrix(int32_t i) const { return record(i).arr; }

  // All slots; those from get_generator_size(i) on hold -1.
  const Decomposition& get_generator(int32_t i) const { return record(i).buffer; }

  int32_t get_generator_size(int32_t i) const { return record(i).size; }

  // The gate sequence of the Cliffords `indices` in order, and the gate
  // sequence of the inverse of their product (the recovery). Pure table walk:
  // the product of c1..ck is table[p * N + ck] with p the product of c1..ck-1.
  // An empty list is the empty product, the identity: the result is the empty
  // sequence and the decomposition of the identity's inverse, a pair that
  // multiplies to the identity like every other result.
  std::pair<GateSequence, GateSequence> get_full_sequence_and_inverse_sequence(
      const std::vector<int32_t>& indices) const {
    check_loaded();
    // First pass: validate every index, walk the table and count the gates,
    // so that the output is allocated once at its exact length.
    int32_t product = special_operations[0];
    size_t gate_count = 0;
    const uint32_t limit = static_cast<uint32_t>(N);
    for (size_t k = 0; k < indices.size(); ++k) {
      const int32_t c = indices[k];
      if (static_cast<uint32_t>(c) >= limit) throw_out_of_range(c);
      product = k == 0 ? c : table[static_cast<size_t>(product) * N + c];
      gate_count += group_elements[c].size;
    }
    GateSequence sequence;
    sequence.reserve(gate_count);
    for (int32_t c : indices) append_decomposition(sequence, group_elements[c]);
    GateSequence recovery;
    append_decomposition(recovery, group_elements[inverse_table[product]]);
    return {std::move(sequence), std::move(recovery)};
  }

  const std::vector<int32_t>& get_special_operations() const {
    check_loaded();
    return special_operations;
  }

 protected:
  CliffordRuntime() = default;

 private:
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
    return group_elements[i];
  }

  static void append_decomposition(GateSequence& out, const Record& r) {
    out.insert(out.end(), r.buffer.begin(), r.buffer.begin() + r.size);
  }

  std::vector<int32_t> special_operations;
  std::vector<int32_t> table;
  std::vector<int32_t> inverse_table;
  std::vector<Record> group_elements;
  bool loaded = false;
};

}  // namespace qorvella
