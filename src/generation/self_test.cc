#include "generation/self_test.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algebra/gates.h"
#include "generation/console.h"
#include "generation/minimal_standard_random.h"
#include "generation/tables.h"
#include "runtime/data_file_reader.h"

namespace qorvella {

namespace {

// The data file in the working directory, read and range-checked by the
// runtime's reader (wrong size or stored group indices out of range are
// reported by name); `digests` receives its section digests, to be compared
// with the generated file's once the routine's own checks have run. Null,
// with "File not found." printed, when the file cannot be opened.
template <typename Group>
std::unique_ptr<DataFileContents<Group>> read_or_report(SectionDigests& digests) {
  std::FILE* probe = std::fopen(Group::kDataFileName, "rb");
  if (probe == nullptr) {
    say("File not found.");
    return nullptr;
  }
  std::fclose(probe);
  return std::make_unique<DataFileContents<Group>>(read_data_file_unverified<Group>(Group::kDataFileName, digests));
}

template <typename Group>
typename Group::Matrix matrix_of(const DataFileContents<Group>& file, int32_t i) {
  typename Group::Matrix m;
  for (int p = 0; p < Group::Matrix::kSize; ++p) m[p] = file.group_elements[i].arr[p];
  return m;
}

template <typename Group>
int32_t rebuild_inverse_table() {
  SectionDigests digests;
  auto file = read_or_report<Group>(digests);
  if (!file) return -1;
  // Only whether a row lacks the identity matters; the result is not kept.
  // The rebuild judges the stored table alone, so the digests are not
  // compared: the self-test is the routine that vouches for a whole file.
  generate_inverse_table(file->table, Group::kOrder, file->special_operations[0]);
  return 0;
}

// Walks 1000 steps through the table from a random start: each step
// multiplies the current element's stored matrix by a random element's and
// compares with the stored matrix of the table's answer. Operands are always
// stored matrices, so rounding does not build up along the walk.
template <typename Group, bool kCheckInverse>
int32_t self_test() {
  SectionDigests digests;
  auto loaded = read_or_report<Group>(digests);
  if (!loaded) return -1;
  const DataFileContents<Group>& file = *loaded;
  constexpr int32_t N = Group::kOrder;
  MinimalStandardRandom random(10086);
  UniformIndexDraw draw(N);
  int32_t a = draw(random);
  typename Group::Matrix m = matrix_of(file, a);
  for (int step = 0; step < 1000; ++step) {
    const int32_t b = draw(random);
    const int32_t c = file.table[static_cast<size_t>(a) * N + b];
    const auto expected = canonical(matrix_of(file, c));
    const auto actual = canonical(m * matrix_of(file, b));
    if (!approx_equal(actual, expected)) throw std::runtime_error("bad computing");
    if constexpr (kCheckInverse) {
      const int32_t d = file.inverse_table[c];
      if (!approx_equal(canonical(matrix_of(file, c) * matrix_of(file, d)), gate44(0))) {
        throw std::runtime_error("bad inversion");
      }
    }
    m = matrix_of(file, c);
    a = c;
  }
  // Damage the walk did not meet: "test passed" only for an intact file.
  check_section_digests<Group>(digests, Group::kDataFileName);
  say("test passed");
  return 0;
}

}  // namespace

int32_t rb22_rebuild_inverse_table() { return rebuild_inverse_table<Group22>(); }
int32_t rb44_rebuild_inverse_table() { return rebuild_inverse_table<Group44>(); }
int32_t rb22_self_test() { return self_test<Group22, false>(); }
int32_t rb44_self_test() { return self_test<Group44, true>(); }

}  // namespace qorvella
