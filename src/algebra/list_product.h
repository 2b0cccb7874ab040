// Group product of a list of elements, given the product of two.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorvella {

// Group index of c[0] x c[1] x ... x c[m-1] for a non-empty list, where
// multiply(a, b) is the group index of M_a x M_b. Each step of one
// left-to-right walk waits for the lookup before it, so the list is cut into
// consecutive runs whose products are walked side by side, letting their
// lookups overlap; the run products are then combined left to right. The
// product is associative, so the result is the plain walk's.
template <typename Index, typename Multiply>
int32_t list_product(const Index* c, size_t m, Multiply multiply) {
  constexpr size_t kRuns = 8;
  if (m < 2 * kRuns) {
    int32_t p = static_cast<int32_t>(c[0]);
    for (size_t k = 1; k < m; ++k) p = multiply(p, c[k]);
    return p;
  }
  // Run r covers [r * len, (r + 1) * len); the last run also takes the rest.
  const size_t len = m / kRuns;
  int32_t p[kRuns];
  for (size_t r = 0; r < kRuns; ++r) p[r] = static_cast<int32_t>(c[r * len]);
  for (size_t k = 1; k < len; ++k) {
    for (size_t r = 0; r < kRuns; ++r) p[r] = multiply(p[r], c[r * len + k]);
  }
  for (size_t k = kRuns * len; k < m; ++k) p[kRuns - 1] = multiply(p[kRuns - 1], c[k]);
  int32_t q = p[0];
  for (size_t r = 1; r < kRuns; ++r) q = multiply(q, p[r]);
  return q;
}

}  // namespace qorvella
