// 1 / |z| for the canonical form's phase removal: computed each time, or
// remembered by the bits of z where the same few values recur.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace qorvella {

// 1 / |z| as the canonical form computes it.
struct ReciprocalModulus {
  double operator()(double re, double im) const { return 1.0 / std::hypot(re, im); }
};

// 1 / |z| remembered by the exact bits of z: products of Clifford elements
// reach only a few distinct reference entries, and the value for given bits
// never changes, so a small direct-mapped memo returns the same numbers.
class MemoizedReciprocalModulus {
 public:
  double operator()(double re, double im) {
    uint64_t r, i;
    std::memcpy(&r, &re, sizeof r);
    std::memcpy(&i, &im, sizeof i);
    uint64_t h = (r ^ (i * 0x9E3779B97F4A7C15ull)) * 0xFF51AFD7ED558CCDull;
    Slot& slot = slots_[h >> (64 - kBits)];
    if (!(slot.filled && slot.re == r && slot.im == i)) slot = {r, i, 1.0 / std::hypot(re, im), true};
    return slot.value;
  }

 private:
  static constexpr int kBits = 8;
  struct Slot {
    uint64_t re = 0, im = 0;
    double value = 0.0;
    bool filled = false;
  };
  Slot slots_[1 << kBits];
};

}  // namespace qorvella
