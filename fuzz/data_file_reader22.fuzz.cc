// Arbitrary bytes as rb22.dat. A load either fails with one of the loader's
// own messages and leaves the object as it was, or it succeeds with exactly
// the file's sections, and then every query over the whole index range stays
// inside the stored vectors and hands out only valid gates. The loader
// compares the file with the generated one, so only the bytes of the
// generated file (QORVELLA_RB22_DAT) may load.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "algebra/checkers.h"
#include "fuzz/fuzz_support.h"
#include "runtime/rb22.h"

using namespace qorvella;
using qorvella::fuzz::expect;
using qorvella::fuzz::fault;
using Layout = DataFileLayout<Group22>;

namespace {

std::string write_scratch_file(const uint8_t* data, size_t size) {
  static const std::string path = qorvella::fuzz::scratch_file("rb22.dat");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) fault("cannot write " + path);
  if (size != 0 && std::fwrite(data, 1, size, f) != size) fault("cannot write " + path);
  std::fclose(f);
  return path;
}

template <typename T>
bool same_bytes(const std::vector<T>& v, const uint8_t* data, int64_t offset, int64_t bytes) {
  return static_cast<int64_t>(v.size() * sizeof(T)) == bytes && std::memcmp(v.data(), data + offset, bytes) == 0;
}

const std::string& generated_file() {
  static const std::string bytes = [] {
    const std::string path = qorvella::fuzz::data_file_from_environment("QORVELLA_RB22_DAT");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) fault("cannot read " + path);
    std::string out(static_cast<size_t>(Layout::kFileBytes), '\0');
    if (std::fread(out.data(), 1, out.size(), f) != out.size()) fault("cannot read " + path);
    std::fclose(f);
    return out;
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  generated_file();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = write_scratch_file(data, size);
  RB22 rb;
  try {
    rb.load_from_file(path);
    std::remove(path.c_str());
  } catch (const std::runtime_error& e) {
    std::remove(path.c_str());
    expect(std::string(e.what()).rfind("Bad data file '" + path + "': ", 0) == 0,
           std::string("unexpected load error: ") + e.what());
    expect(!rb.is_loaded(), "a failed load marked the object loaded");
    return 0;
  }
  expect(size == static_cast<size_t>(Layout::kFileBytes), "a file of " + std::to_string(size) + " bytes loaded");
  expect(std::memcmp(data, generated_file().data(), size) == 0, "a file other than the generated one loaded");
  expect(same_bytes(rb.get_special_operations(), data, 0, Layout::kSpecialBytes), "special operations differ");
  expect(same_bytes(rb.get_table(), data, Layout::kTableOffset, Layout::kTableBytes), "table differs");
  expect(same_bytes(rb.get_inverse_table(), data, Layout::kInverseOffset, Layout::kInverseBytes), "inverse differs");
  expect(same_bytes(rb.get_group_elements(), data, Layout::kRecordsOffset, Layout::kRecordsBytes), "records differ");

  // Whatever the loaded values mean, the queries index only inside the
  // vectors (the sanitizers watch) and every gate they hand out is valid, so
  // the checker accepts the lists as input (its verdict depends on the data).
  for (int32_t a = 0; a < rb.N; ++a) {
    int32_t size_a = rb.get_generator_size(a);
    expect(size_a >= 0 && size_a <= 3, "record size out of range");
    expect(rb.get_generator(a).size() == 3 && rb.get_matrix(a).size() == 4, "record arrays");
    int32_t inverse = rb.get_inverse(a);
    expect(inverse >= 0 && inverse < rb.N, "inverse out of range");
    for (int32_t b = 0; b < rb.N; ++b) {
      auto [sequence, recovery] = rb.get_full_sequence_and_inverse_sequence({a, b});
      std::vector<int32_t> expected = decomposition(rb.get_group_elements()[a]);
      std::vector<int32_t> second = decomposition(rb.get_group_elements()[b]);
      expected.insert(expected.end(), second.begin(), second.end());
      expect(sequence == expected, "sequence of [a, b] is not the two decompositions");
      int32_t product = rb.get_multiplication_table_elem(a, b);
      expect(recovery == decomposition(rb.get_group_elements()[rb.get_inverse(product)]), "recovery of [a, b]");
      try {
        rb22_checker(sequence, recovery);
      } catch (const std::exception& e) {
        fault(std::string("checker rejected a loaded decomposition: ") + e.what());
      }
    }
  }
  // A longer list taken from the input itself.
  std::vector<int32_t> indices;
  for (size_t k = 0; k < size && k < 64; ++k) indices.push_back(data[k] % rb.N);
  auto [sequence, recovery] = rb.get_full_sequence_and_inverse_sequence(indices);
  (void)rb22_checker(sequence, recovery);
  return 0;
}
