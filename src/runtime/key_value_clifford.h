// One group element as a plain value record: the in-memory element type of
// the runtime classes and, byte for byte, the record layout of the data files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "algebra/clifford_group.h"
#include "algebra/matrix.h"

namespace qorvella {

template <typename Group>
struct KeyValueClifford {
  std::array<Complex, Group::Matrix::kSize> arr;         // canonical matrix, column-major
  std::array<int32_t, Group::kMaxDecomposition> buffer;  // gate indices; -1 from `size` on
  int32_t size;                                          // number of gate indices used
  // Two-qubit records end with 4 bytes of alignment padding: zero in written
  // files, ignored on read.
};

using KeyValueClifford22 = KeyValueClifford<Group22>;
using KeyValueClifford44 = KeyValueClifford<Group44>;

static_assert(sizeof(KeyValueClifford22) == 80, "record layout of rb22.dat");
static_assert(sizeof(KeyValueClifford44) == 320, "record layout of rb44.dat");
static_assert(std::is_trivially_copyable_v<KeyValueClifford22>);
static_assert(std::is_trivially_copyable_v<KeyValueClifford44>);
static_assert(sizeof(Complex) == 16);
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "data files are little-endian, read and written as blocks");

// Fills `r` in place (a copy need not carry the padding bytes) as the record
// of the element with canonical matrix `key` and decomposition `gates`, its
// padding zero; throws "more than <slots>" when the decomposition does not fit.
template <typename Group>
void set_record(KeyValueClifford<Group>& r, const typename Group::Matrix& key, const std::vector<int32_t>& gates) {
  if (gates.size() > r.buffer.size()) throw std::runtime_error("more than " + std::to_string(r.buffer.size()));
  for (int p = 0; p < Group::Matrix::kSize; ++p) r.arr[p] = key[p];
  r.buffer.fill(-1);
  for (size_t j = 0; j < gates.size(); ++j) r.buffer[j] = gates[j];
  r.size = static_cast<int32_t>(gates.size());
  constexpr size_t kUsed = offsetof(KeyValueClifford<Group>, size) + sizeof(int32_t);
  std::memset(reinterpret_cast<char*>(&r) + kUsed, 0, sizeof(r) - kUsed);
}

// The decomposition: the used slots, in order.
template <typename Group>
std::vector<int32_t> decomposition(const KeyValueClifford<Group>& r) {
  return std::vector<int32_t>(r.buffer.begin(), r.buffer.begin() + r.size);
}

// Appends the decomposition's used slots to `out`.
template <typename Group>
void append_decomposition(std::vector<int32_t>& out, const KeyValueClifford<Group>& r) {
  out.insert(out.end(), r.buffer.begin(), r.buffer.begin() + r.size);
}

template <typename Group>
typename Group::Matrix matrix_of(const KeyValueClifford<Group>& r) {
  typename Group::Matrix m;
  for (int p = 0; p < Group::Matrix::kSize; ++p) m[p] = r.arr[p];
  return m;
}

}  // namespace qorvella
