// Exact-key lookup of a canonical matrix's group index: an open-addressing
// hash over the key's bits, built once from the keys in group-index order, so
// locating a product costs the same whatever its position.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "algebra/matrix.h"

namespace qorvella {

template <typename Matrix>
class KeyIndex {
 public:
  // keys[i] is the key with group index i.
  explicit KeyIndex(std::vector<Matrix> keys) : keys_(std::move(keys)) {
    size_t capacity = 1;
    while (capacity < 4 * keys_.size()) capacity <<= 1;
    mask_ = capacity - 1;
    slots_.assign(capacity, -1);
    for (size_t i = 0; i < keys_.size(); ++i) {
      size_t s = hash(keys_[i]) & mask_;
      while (slots_[s] >= 0) s = (s + 1) & mask_;
      slots_[s] = static_cast<int32_t>(i);
    }
  }

  // Group index of `m`, or -1 when it is not a key. Canonical matrices hold
  // no -0.0 parts, so equal keys are equal bit for bit.
  int32_t find(const Matrix& m) const {
    for (size_t s = hash(m) & mask_;; s = (s + 1) & mask_) {
      int32_t i = slots_[s];
      if (i < 0) return -1;
      if (std::memcmp(&keys_[i], &m, sizeof(Matrix)) == 0) return i;
    }
  }

  const std::vector<Matrix>& keys() const { return keys_; }

 private:
  static constexpr int kWords = static_cast<int>(sizeof(Matrix) / 8);

  // Four independent multiply lanes keep the dependency chains short.
  static uint64_t hash(const Matrix& m) {
    uint64_t w[kWords];
    std::memcpy(w, &m, sizeof(Matrix));
    uint64_t lane[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                        0x082EFA98EC4E6C89ull};
    for (int k = 0; k < kWords; ++k) lane[k & 3] = (lane[k & 3] ^ w[k]) * 0x9E3779B97F4A7C15ull;
    uint64_t h = lane[0] ^ (lane[1] >> 17) ^ (lane[2] << 23) ^ (lane[3] >> 41);
    return h ^ (h >> 29);
  }

  std::vector<Matrix> keys_;
  std::vector<int32_t> slots_;
  size_t mask_ = 0;
};

}  // namespace qorvella
