#include "verification/self_test.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "algebra/clifford_group.h"
#include "generation/tables.h"
#include "runtime/data_file.h"
#include "runtime/data_file_integrity.h"
#include "runtime/data_file_reader.h"
#include "verification/minimal_standard_random.h"

namespace qorvella {

namespace {

// The data file in the working directory, read and range-checked by the
// runtime's reader (wrong size or stored group indices out of range are
// reported by name); `digests` receives its section digests, to be compared
// with the generated file's once the routine's own checks have run. Null,
// with "File not found." reported, when the file cannot be opened.
template <typename Group>
std::unique_ptr<DataFileContents<Group>> read_or_report(ProgressSink& progress, SectionDigests& digests) {
  const char* name = FileNames<Group>::kDataFile;
  std::FILE* probe = std::fopen(name, "rb");
  if (probe == nullptr) {
    progress.line("File not found.", true);
    return nullptr;
  }
  std::fclose(probe);
  return std::make_unique<DataFileContents<Group>>(read_data_file_unverified<Group>(name, digests));
}

template <typename Group>
typename Group::Matrix stored_matrix(const DataFileContents<Group>& file, int32_t i) {
  return matrix_of<Group>(file.group_elements[i]);
}

}  // namespace

template <typename Group>
int32_t rebuild_inverse_table(ProgressSink& progress) {
  SectionDigests digests;
  auto file = read_or_report<Group>(progress, digests);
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
// Two qubits: each step also checks the inverse table's answer.
template <typename Group>
int32_t self_test(ProgressSink& progress) {
  constexpr bool kCheckInverse = std::is_same_v<Group, Group44>;
  SectionDigests digests;
  auto loaded = read_or_report<Group>(progress, digests);
  if (!loaded) return -1;
  const DataFileContents<Group>& file = *loaded;
  constexpr int32_t N = Group::kOrder;
  MinimalStandardRandom random(10086);
  UniformIndexDraw draw(N);
  int32_t a = draw(random);
  typename Group::Matrix m = stored_matrix(file, a);
  for (int step = 0; step < 1000; ++step) {
    const int32_t b = draw(random);
    const int32_t c = file.table[static_cast<size_t>(a) * N + b];
    const auto expected = canonical(stored_matrix(file, c));
    const auto actual = canonical(m * stored_matrix(file, b));
    if (!approx_equal(actual, expected)) throw std::runtime_error("bad computing");
    if constexpr (kCheckInverse) {
      const int32_t d = file.inverse_table[c];
      if (!approx_equal(canonical(stored_matrix(file, c) * stored_matrix(file, d)), gate_matrix<Group>(0))) {
        throw std::runtime_error("bad inversion");
      }
    }
    m = stored_matrix(file, c);
    a = c;
  }
  // Damage the walk did not meet: "test passed" only for an intact file.
  check_section_digests<Group>(digests, FileNames<Group>::kDataFile);
  progress.line("test passed", true);
  return 0;
}

template int32_t rebuild_inverse_table<Group22>(ProgressSink&);
template int32_t rebuild_inverse_table<Group44>(ProgressSink&);
template int32_t self_test<Group22>(ProgressSink&);
template int32_t self_test<Group44>(ProgressSink&);

}  // namespace qorvella
