// get_full_sequence_and_inverse_sequence of RB22 and RB44 on arbitrary index
// lists, against generated data files (QORVELLA_RB22_DAT, QORVELLA_RB44_DAT).
// A list with an index outside the group is rejected with std::out_of_range;
// any other list yields the concatenated decompositions and the decomposition
// of the inverse of the plain left-to-right product, which the checker
// accepts.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "algebra/checkers.h"
#include "fuzz/fuzz_lists.h"
#include "fuzz/fuzz_support.h"
#include "runtime/rb22.h"
#include "runtime/rb44.h"

using namespace qorvella;
using qorvella::fuzz::expect;
using qorvella::fuzz::fault;
using Seq = std::vector<int32_t>;

namespace {

template <typename RB>
RB* load(const char* variable) {
  auto* rb = new RB;
  rb->load_from_file(qorvella::fuzz::data_file_from_environment(variable));
  return rb;
}

RB22& rb22() {
  static RB22* rb = load<RB22>("QORVELLA_RB22_DAT");
  return *rb;
}

RB44& rb44() {
  static RB44* rb = load<RB44>("QORVELLA_RB44_DAT");
  return *rb;
}

template <typename RB>
void check_builder(const RB& rb, const Seq& indices, bool (*checker)(const Seq&, const Seq&)) {
  const bool valid = std::all_of(indices.begin(), indices.end(), [&](int32_t c) { return c >= 0 && c < rb.N; });
  std::pair<Seq, Seq> got;
  try {
    got = rb.get_full_sequence_and_inverse_sequence(indices);
  } catch (const std::out_of_range&) {
    expect(!valid, "a list of valid indices was rejected");
    return;
  } catch (const std::exception& e) {
    fault(std::string("unexpected error: ") + e.what());
  }
  expect(valid, "a list with an index outside the group was accepted");

  const auto& records = rb.get_group_elements();
  Seq expected;
  int32_t product = rb.get_special_operations()[0];  // the empty product is the identity
  for (size_t k = 0; k < indices.size(); ++k) {
    const auto& r = records[indices[k]];
    expected.insert(expected.end(), r.buffer.begin(), r.buffer.begin() + r.size);
    product = k == 0 ? indices[0] : rb.get_multiplication_table_elem(product, indices[k]);
  }
  const auto& inverse = records[rb.get_inverse(product)];
  expect(got.first == expected, "sequence is not the concatenated decompositions");
  expect(got.second == Seq(inverse.buffer.begin(), inverse.buffer.begin() + inverse.size),
         "recovery is not the decomposition of the inverse of the left-to-right product");
  expect(checker(got.first, got.second), "the checker rejected a built sequence");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rb22();
  rb44();
  return 0;
}

// The same input gives a one-byte-per-index list for RB22 (-1 .. 24) and a
// two-byte-per-index list for RB44 (-1 .. 11520), each with rare raw int32s.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Seq indices22, indices44;
  for (qorvella::fuzz::ListReader r(data, size); !r.done();) indices22.push_back(r.next(rb22().N + 2));
  for (qorvella::fuzz::ListReader r(data, size); !r.done();) indices44.push_back(r.next_wide(rb44().N + 2));
  check_builder(rb22(), indices22, rb22_checker);
  check_builder(rb44(), indices44, rb44_checker);
  return 0;
}
