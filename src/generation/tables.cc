#include "generation/tables.h"

#include <sys/mman.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "algebra/vector_unit.h"
#include "generation/key_hash_map.h"

namespace qorvella {

namespace {

template <typename Group>
struct TableBuilder {
  using Map = GroupMap<Group>;
  static constexpr int kDim = Group::Matrix::kDim;
  using Planar = PlanarMatrix<kDim>;
  using KeyMap = KeyHashMap<kDim>;

  TableBuilder(const Map& map, const std::vector<KeyValueClifford<Group>>& records)
      : n(static_cast<int32_t>(map.size())), keys(keys_of(map)) {
    elements.reserve(records.size());
    checks.reserve(records.size());
    for (const auto& r : records) {
      const typename Group::Matrix m = matrix_of<Group>(r);
      elements.push_back(to_planar(m));
      // The check compares against the canonical form of each element's
      // matrix; it does not change between entries, so it is computed once.
      checks.push_back(to_planar(canonical(m)));
    }
    // Usually that form is the key itself, bit for bit; the check then reads
    // the key the lookup has just brought into cache.
    checks_are_keys = static_cast<int32_t>(checks.size()) == n;
    for (int32_t k = 0; checks_are_keys && k < n; ++k) checks_are_keys = same_key(checks[k], keys.key(k));
    if (checks_are_keys) checks.clear();
  }

  // Keys in key order, that is by group index.
  static std::vector<Planar> keys_of(const Map& map) {
    std::vector<Planar> keys;
    keys.reserve(map.size());
    for (const auto& kv : map) keys.push_back(to_planar(kv.first));
    return keys;
  }

  const Planar& check_of(int32_t k) const { return checks_are_keys ? keys.key(k) : checks[k]; }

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
          hashes[t] = KeyMap::hash(keys[t]);
          b.keys.prefetch_slot(hashes[t]);
        }
        for (int32_t t = 0; t < count; ++t) b.keys.prefetch_entry(hashes[t]);
        for (int32_t t = 0; t < count; ++t) {
          const int32_t k = b.keys.find(keys[t], hashes[t]);
          if (k < 0 || !approx_equal(b.check_of(k), keys[t])) throw std::runtime_error("Bad generation.");
          out[j0 + t] = k;
        }
      }
    }
  };

  int32_t n;
  KeyMap keys;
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

// Progress pacing: a line per row for the small group, per block of rows for
// the large one (the blocks pace only the output; rows run in natural order).
template <typename Group>
struct TableProgress;
template <>
struct TableProgress<Group22> {
  static int32_t lines(int32_t rows) { return rows; }
  static int32_t rows_per_line(int32_t) { return 1; }
  static constexpr const char* kLabel = "i = ";
};
template <>
struct TableProgress<Group44> {
  static int32_t lines(int32_t) { return 288; }
  static int32_t rows_per_line(int32_t rows) { return rows / 288; }
  static constexpr const char* kLabel = "block_id = ";
};

}  // namespace

template <typename Group>
std::vector<int32_t> multiplication_table(const GroupMap<Group>& map,
                                          const std::vector<KeyValueClifford<Group>>& records, ProgressSink& progress,
                                          const FinishedRows& finished) {
  TableBuilder<Group> builder(map, records);
  const int32_t n = builder.n;
  std::vector<int32_t> table = zeroed_table(n);
  progress.line("Generating table: ", true);
  using Pace = TableProgress<Group>;
  const int32_t lines = Pace::lines(n);
  const int32_t rows_per_line = Pace::rows_per_line(n);
  for (int32_t k = 0; k < lines; ++k) {
    for (int32_t r = k * rows_per_line; r < (k + 1) * rows_per_line; ++r) {
      builder.row(r, table.data() + static_cast<size_t>(r) * n);
    }
    if (finished) {
      finished(table.data() + static_cast<size_t>(k) * rows_per_line * n, static_cast<size_t>(rows_per_line) * n);
    }
    progress.line(Pace::kLabel + std::to_string(k) + " finished.", false);
  }
  return table;
}

template std::vector<int32_t> multiplication_table<Group22>(const GroupMap22&, const std::vector<KeyValueClifford22>&,
                                                            ProgressSink&, const FinishedRows&);
template std::vector<int32_t> multiplication_table<Group44>(const GroupMap44&, const std::vector<KeyValueClifford44>&,
                                                            ProgressSink&, const FinishedRows&);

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
