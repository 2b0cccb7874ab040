// rb22_checker and rb44_checker on arbitrary index lists. A list with a bad
// gate is rejected with the message that names the first list holding one;
// valid lists give the same verdict however they are split between the two
// arguments, and a list followed by its exact inverse is always accepted.
#include "algebra/checkers.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_lists.h"
#include "fuzz/fuzz_support.h"

using namespace qorvella;
using qorvella::fuzz::expect;
using qorvella::fuzz::fault;
using Seq = std::vector<int32_t>;

namespace {

using Checker = bool (*)(const Seq&, const Seq&);

// The verdict, or the error message prefixed with '!'.
std::string outcome(Checker check, const Seq& a, const Seq& b) {
  try {
    return check(a, b) ? "true" : "false";
  } catch (const std::runtime_error& e) {
    return std::string("!") + e.what();
  } catch (const std::exception& e) {
    fault(std::string("checker threw a non-runtime error: ") + e.what());
  }
}

bool all_valid(const Seq& s, int32_t gates) {
  return std::all_of(s.begin(), s.end(), [gates](int32_t g) { return g >= 0 && g < gates; });
}

// Gates in reverse order, each replaced by its inverse gate.
Seq exact_inverse(const Seq& s, const int32_t* inverse_gate) {
  Seq out;
  for (auto g = s.rbegin(); g != s.rend(); ++g) out.push_back(inverse_gate[*g]);
  return out;
}

void check_group(Checker check, int32_t gates, const char* inv_message, const Seq& sequence, const Seq& inv_sequence,
                 const int32_t* inverse_gate) {
  const std::string got = outcome(check, sequence, inv_sequence);
  if (!all_valid(sequence, gates)) {
    expect(got == "!Bad gate in sequence", "bad gate in sequence gave " + got);
    return;
  }
  if (!all_valid(inv_sequence, gates)) {
    expect(got == std::string("!") + inv_message, "bad gate in inv_sequence gave " + got);
    return;
  }
  Seq joined = sequence;
  joined.insert(joined.end(), inv_sequence.begin(), inv_sequence.end());
  expect(got == outcome(check, joined, {}), "verdict depends on the split: " + got);
  expect(got == outcome(check, {}, joined), "verdict depends on the split: " + got);
  expect(outcome(check, joined, exact_inverse(joined, inverse_gate)) == "true",
         "a list followed by its exact inverse was rejected");
}

}  // namespace

// Input: a split byte, then the gates; the first list takes split/256 of them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t split = data[0];
  qorvella::fuzz::ListReader reader(data + 1, size - 1);
  Seq all;
  while (!reader.done()) all.push_back(reader.next(16));  // -1 .. 14: both gate sets and one past each
  const size_t first = all.size() * split / 256;
  const Seq sequence(all.begin(), all.begin() + first), inv_sequence(all.begin() + first, all.end());

  static const int32_t inverse22[7] = {0, 1, 2, 5, 6, 3, 4};
  static const int32_t inverse44[14] = {0, 1, 2, 3, 4, 6, 5, 8, 7, 10, 9, 12, 11, 13};
  check_group(rb22_checker, 7, "Bad gate in inv_sequence", sequence, inv_sequence, inverse22);
  check_group(rb44_checker, 14, "Bad gate in sequence", sequence, inv_sequence, inverse44);
  return 0;
}
