#include "generation/tables.h"

#include <cstdio>
#include <stdexcept>

#include "generation/key_index.h"

namespace qorvella {

namespace {

template <typename Group, typename Map>
struct TableBuilder {
  using Matrix = typename Group::Matrix;

  TableBuilder(const Map& map, const std::vector<typename Group::Record>& records)
      : n(static_cast<int32_t>(map.size())), index(keys_of(map)) {
    elements.reserve(records.size());
    checks.reserve(records.size());
    for (const auto& r : records) {
      Matrix m;
      for (int p = 0; p < Matrix::kSize; ++p) m[p] = r.arr[p];
      elements.push_back(m);
      // The check compares against the canonical form of each element; it
      // does not change between entries, so it is computed once here.
      checks.push_back(canonical(m));
    }
  }

  static std::vector<Matrix> keys_of(const Map& map) {
    std::vector<Matrix> keys;
    keys.reserve(map.size());
    for (const auto& kv : map) keys.push_back(kv.first);
    return keys;
  }

  void row(int32_t i, int32_t* out) const {
    const Matrix& a = elements[i];
    for (int32_t j = 0; j < n; ++j) {
      Matrix p = canonical(a * elements[j]);
      int32_t k = index.find(p);
      if (k < 0 || !approx_equal(checks[k], p)) throw std::runtime_error("Bad generation.");
      out[j] = k;
    }
  }

  int32_t n;
  KeyIndex<Matrix> index;
  std::vector<Matrix> elements;
  std::vector<Matrix> checks;
};

void announce_table() {
  std::printf("Generating table: \n");
  std::fflush(stdout);
}

}  // namespace

std::vector<int32_t> generate_table22(const GroupMap22& map, const std::vector<KeyValueClifford22>& records) {
  TableBuilder<Group22, GroupMap22> builder(map, records);
  const int32_t n = builder.n;
  std::vector<int32_t> table(static_cast<size_t>(n) * n, 0);
  announce_table();
  for (int32_t i = 0; i < n; ++i) {
    builder.row(i, table.data() + static_cast<size_t>(i) * n);
    std::printf("i = %d finished.\n", i);
  }
  return table;
}

std::vector<int32_t> generate_table44(const GroupMap44& map, const std::vector<KeyValueClifford44>& records) {
  TableBuilder<Group44, GroupMap44> builder(map, records);
  const int32_t n = builder.n;
  std::vector<int32_t> table(static_cast<size_t>(n) * n, 0);
  announce_table();
  // Blocks only pace the progress output; rows run in natural order.
  constexpr int32_t kBlocks = 288;
  const int32_t rows_per_block = n / kBlocks;
  for (int32_t b = 0; b < kBlocks; ++b) {
    for (int32_t r = b * rows_per_block; r < (b + 1) * rows_per_block; ++r) {
      builder.row(r, table.data() + static_cast<size_t>(r) * n);
    }
    std::printf("block_id = %d finished.\n", b);
  }
  return table;
}

std::vector<int32_t> generate_inverse_table(const std::vector<int32_t>& table, int32_t n, int32_t identity) {
  std::vector<int32_t> inverse(n, 0);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t* row = table.data() + static_cast<size_t>(i) * n;
    int32_t j = 0;
    while (j < n && row[j] != identity) ++j;
    if (j == n) throw std::runtime_error("Cannot find in line");
    inverse[i] = j;
  }
  return inverse;
}

}  // namespace qorvella
