// The Park-Miller minimal standard generator and a uniform index draw over
// 0..N-1 by rejection, so that the verification and timing routines walk the
// same path on every machine and every run.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace qorvella {

class MinimalStandardRandom {
 public:
  static constexpr int64_t kModulus = 2147483647;  // 2^31 - 1

  explicit MinimalStandardRandom(int64_t seed) {
    state_ = seed % kModulus;
    if (state_ <= 0) state_ = state_ < 0 ? state_ + kModulus : 1;
  }

  // Next output, in 1..2^31-2. (16807 * state) mod (2^31 - 1) without a
  // division: 2^31 = 1 (mod 2^31 - 1), so the high bits fold onto the low
  // ones; the result is exactly the remainder.
  int64_t next() {
    const uint64_t x = 16807u * static_cast<uint64_t>(state_);
    uint64_t r = (x & 0x7fffffffu) + (x >> 31);
    if (r >= static_cast<uint64_t>(kModulus)) r -= kModulus;
    state_ = static_cast<int64_t>(r);
    return state_;
  }

 private:
  int64_t state_;
};

// Uniform over 0..n-1: outputs above the largest multiple of n are rejected.
class UniformIndexDraw {
 public:
  explicit UniformIndexDraw(int32_t n) {
    if (n < 1 || n > 2147483645) throw std::invalid_argument("index draw over an empty or too large range");
    scaling_ = 2147483645 / n;
    limit_ = static_cast<int64_t>(n) * scaling_;
  }

  int32_t operator()(MinimalStandardRandom& random) const {
    for (;;) {
      const int64_t v = random.next() - 1;
      // v < 2^31: a 32-bit division gives the same quotient, much cheaper.
      if (v < limit_) return static_cast<int32_t>(static_cast<uint32_t>(v) / static_cast<uint32_t>(scaling_));
    }
  }

 private:
  int64_t scaling_;
  int64_t limit_;
};

}  // namespace qorvella
