#include "generation/self_test.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "algebra/gates.h"
#include "generation/console.h"
#include "generation/minimal_standard_random.h"
#include "generation/tables.h"
#include "runtime/key_value_clifford.h"

namespace qorvella {

namespace {

// The sections of a data file, read in file order. The file has no header,
// so its exact size is the only sign that it belongs to the group; it is
// checked before anything is read, and every stored group index is checked
// before it is used as an index.
template <typename Group>
struct DataFileContents {
  using Layout = DataFileLayout<Group>;
  static constexpr int32_t N = Group::kOrder;

  std::vector<int32_t> special_operations = std::vector<int32_t>(Group::kSpecialCount);
  std::vector<int32_t> table = std::vector<int32_t>(static_cast<size_t>(N) * N);
  std::vector<int32_t> inverse_table;
  std::vector<typename Group::Record> records;

  // False when the file cannot be opened. `all_sections` false reads only
  // the special operations and the multiplication table.
  bool read(bool all_sections) {
    const char* name = Group::kDataFileName;
    std::FILE* f = std::fopen(name, "rb");
    if (f == nullptr) return false;
    struct Closer {
      std::FILE* f;
      ~Closer() { std::fclose(f); }
    } closer{f};
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size != Layout::kFileBytes) {
      throw std::runtime_error(std::string(name) + ": wrong size: " + std::to_string(size) + " bytes, expected " +
                               std::to_string(Layout::kFileBytes));
    }
    std::rewind(f);
    read_block(f, special_operations.data(), special_operations.size());
    read_block(f, table.data(), table.size());
    if (all_sections) {
      inverse_table.resize(N);
      records.resize(N);
      read_block(f, inverse_table.data(), inverse_table.size());
      read_block(f, records.data(), records.size());
      check_indices(table, "multiplication table");
      check_indices(inverse_table, "inverse table");
    }
    return true;
  }

  template <typename T>
  static void read_block(std::FILE* f, T* data, size_t count) {
    if (std::fread(data, sizeof(T), count, f) != count) {
      throw std::runtime_error(std::string(Group::kDataFileName) + ": read failed");
    }
  }

  static void check_indices(const std::vector<int32_t>& values, const char* section) {
    for (size_t k = 0; k < values.size(); ++k) {
      if (values[k] < 0 || values[k] >= N) {
        throw std::runtime_error(std::string(Group::kDataFileName) + ": " + section + " entry " + std::to_string(k) +
                                 " holds " + std::to_string(values[k]) + ", outside 0.." + std::to_string(N - 1));
      }
    }
  }

  typename Group::Matrix matrix(int32_t i) const {
    typename Group::Matrix m;
    for (int p = 0; p < Group::Matrix::kSize; ++p) m[p] = records[i].arr[p];
    return m;
  }
};

template <typename Group>
int32_t rebuild_inverse_table() {
  DataFileContents<Group> file;
  if (!file.read(false)) {
    say("File not found.");
    return -1;
  }
  // Only whether a row lacks the identity matters; the result is not kept.
  generate_inverse_table(file.table, Group::kOrder, file.special_operations[0]);
  return 0;
}

// Walks 1000 steps through the table from a random start: each step
// multiplies the current element's stored matrix by a random element's and
// compares with the stored matrix of the table's answer. Operands are always
// stored matrices, so rounding does not build up along the walk.
template <typename Group, bool kCheckInverse>
int32_t self_test() {
  DataFileContents<Group> file;
  if (!file.read(true)) {
    say("File not found.");
    return -1;
  }
  constexpr int32_t N = Group::kOrder;
  MinimalStandardRandom random(10086);
  UniformIndexDraw draw(N);
  int32_t a = draw(random);
  typename Group::Matrix m = file.matrix(a);
  for (int step = 0; step < 1000; ++step) {
    const int32_t b = draw(random);
    const int32_t c = file.table[static_cast<size_t>(a) * N + b];
    const auto expected = canonical(file.matrix(c));
    const auto actual = canonical(m * file.matrix(b));
    if (!approx_equal(actual, expected)) throw std::runtime_error("bad computing");
    if constexpr (kCheckInverse) {
      const int32_t d = file.inverse_table[c];
      if (!approx_equal(canonical(file.matrix(c) * file.matrix(d)), gate44(0))) {
        throw std::runtime_error("bad inversion");
      }
    }
    m = file.matrix(c);
    a = c;
  }
  say("test passed");
  return 0;
}

}  // namespace

int32_t rb22_rebuild_inverse_table() { return rebuild_inverse_table<Group22>(); }
int32_t rb44_rebuild_inverse_table() { return rebuild_inverse_table<Group44>(); }
int32_t rb22_self_test() { return self_test<Group22, false>(); }
int32_t rb44_self_test() { return self_test<Group44, true>(); }

}  // namespace qorvella
