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

  // Next output, in 1..2^31-2; the product needs 64-bit arithmetic.
  int64_t next() {
    state_ = (16807 * state_) % kModulus;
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
      int64_t v = random.next() - 1;
      if (v < limit_) return static_cast<int32_t>(v / scaling_);
    }
  }

 private:
  int64_t scaling_;
  int64_t limit_;
};

}  // namespace qorvella
