#include "generation/tables.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "generation/key_index.h"

namespace qorvella {

namespace {

template <typename Group, typename Map>
struct TableBuilder {
  static constexpr int kDim = Group::Matrix::kDim;
  using Planar = PlanarMatrix<kDim>;
  using Index = KeyIndex<kDim>;

  TableBuilder(const Map& map, const std::vector<typename Group::Record>& records)
      : n(static_cast<int32_t>(map.size())), index(keys_of(map)) {
    elements.reserve(records.size());
    checks.reserve(records.size());
    for (const auto& r : records) {
      const typename Group::Matrix m = matrix_of(r);
      elements.push_back(to_planar(m));
      // The check compares against the canonical form of each element's
      // matrix; it does not change between entries, so it is computed once.
      checks.push_back(to_planar(canonical(m)));
    }
    // Usually that form is the key itself, bit for bit; the check then reads
    // the key the lookup has just brought into cache.
    checks_are_keys = static_cast<int32_t>(checks.size()) == n;
    for (int32_t k = 0; checks_are_keys && k < n; ++k) checks_are_keys = same_key(checks[k], index.key(k));
    if (checks_are_keys) checks.clear();
  }

  static typename Group::Matrix matrix_of(const typename Group::Record& r) {
    typename Group::Matrix m;
    for (int p = 0; p < Group::Matrix::kSize; ++p) m[p] = r.arr[p];
    return m;
  }

  // Keys in key order, that is by group index.
  static std::vector<Planar> keys_of(const Map& map) {
    std::vector<Planar> keys;
    keys.reserve(map.size());
    for (const auto& kv : map) keys.push_back(to_planar(kv.first));
    return keys;
  }

  const Planar& check_of(int32_t k) const { return checks_are_keys ? index.key(k) : checks[k]; }

  // One row: for every column, the product, its canonical form, the key
  // lookup and the check against the element found.
  void row(int32_t i, int32_t* out) const { run_vectorised<RowKernel>(*this, i, out); }

  struct RowKernel {
    static inline __attribute__((always_inline)) void run(const TableBuilder& b, int32_t i, int32_t* out) {
      constexpr int32_t kBatch = 8;
      const Planar a = b.elements[i];
      const Planar* elements = b.elements.data();
      Planar keys[kBatch];
      uint64_t hashes[kBatch];
      MemoizedReciprocalModulus reciprocal_modulus;
      for (int32_t j0 = 0; j0 < b.n; j0 += kBatch) {
        const int32_t count = b.n - j0 < kBatch ? b.n - j0 : kBatch;
        for (int32_t t = 0; t < count; ++t) {
          Planar product;
          multiply(a, elements[j0 + t], product);
          make_canonical(product, keys[t], reciprocal_modulus);
          hashes[t] = Index::hash(keys[t]);
          b.index.prefetch_slot(hashes[t]);
        }
        for (int32_t t = 0; t < count; ++t) b.index.prefetch_entry(hashes[t]);
        for (int32_t t = 0; t < count; ++t) {
          const int32_t k = b.index.find(keys[t], hashes[t]);
          if (k < 0 || !approx_equal(b.check_of(k), keys[t])) throw std::runtime_error("Bad generation.");
          out[j0 + t] = k;
        }
      }
    }
  };

  int32_t n;
  Index index;
  std::vector<Planar> elements;
  std::vector<Planar> checks;  // empty when every check matrix is its key
  bool checks_are_keys = false;
};

// An N x N table of zeros. The storage is reserved untouched first and
// marked for transparent huge pages, so the zero fill faults in 2 MiB pages
// rather than 4 KiB ones (an advice only; where it is refused nothing
// changes but the speed).
std::vector<int32_t> zeroed_table(int32_t n) {
  const size_t count = static_cast<size_t>(n) * n;
  std::vector<int32_t> table;
  table.reserve(count);
  constexpr uintptr_t kHuge = uintptr_t{1} << 21;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(table.data()) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(table.data() + count)) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  table.resize(count, 0);
  return table;
}

void announce_table() {
  std::printf("Generating table: \n");
  std::fflush(stdout);
}

}  // namespace

std::vector<int32_t> generate_table22(const GroupMap22& map, const std::vector<KeyValueClifford22>& records) {
  TableBuilder<Group22, GroupMap22> builder(map, records);
  const int32_t n = builder.n;
  std::vector<int32_t> table = zeroed_table(n);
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
  std::vector<int32_t> table = zeroed_table(n);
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
