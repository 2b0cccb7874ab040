// Planar form of Matrix<n> for the innermost loops of enumeration and table
// building: real and imaginary parts in separate column vectors, so that a
// product, a canonical form and a tolerance comparison run over whole columns
// at once.
//
// Every routine performs, per entry, exactly the IEEE operations of its
// Matrix<n> counterpart in matrix.h, in the same order (no contraction, no
// reassociation), so the results are the same bits; only the layout differs.
#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "algebra/matrix.h"
#include "algebra/reciprocal_modulus.h"

namespace qorvella {

namespace planar {

// One column of n doubles, and the matching integer lanes for masks and bits.
template <int n>
struct Lanes {
  typedef double Column __attribute__((vector_size(n * sizeof(double))));
  typedef int64_t Bits __attribute__((vector_size(n * sizeof(double))));
  typedef uint32_t Words __attribute__((vector_size(n * sizeof(double))));
};

}  // namespace planar

// Aligned to a whole column so that every column loads as one vector.
template <int n>
struct alignas(n * sizeof(double)) PlanarMatrix {
  using Column = typename planar::Lanes<n>::Column;
  static constexpr int kDim = n;
  // re[j][r], im[j][r]: row r of column j, as in the flat column-major order.
  Column re[n];
  Column im[n];

  double real(int p) const { return re[p / n][p % n]; }
  double imag(int p) const { return im[p / n][p % n]; }
};

using PlanarMatrix22 = PlanarMatrix<2>;
using PlanarMatrix44 = PlanarMatrix<4>;

template <int n>
PlanarMatrix<n> to_planar(const Matrix<n>& m) {
  PlanarMatrix<n> out;
  for (int j = 0; j < n; ++j) {
    for (int r = 0; r < n; ++r) {
      out.re[j][r] = m(r, j).real();
      out.im[j][r] = m(r, j).imag();
    }
  }
  return out;
}

template <int n>
Matrix<n> from_planar(const PlanarMatrix<n>& m) {
  Matrix<n> out;
  for (int j = 0; j < n; ++j) {
    for (int r = 0; r < n; ++r) out(r, j) = Complex(m.re[j][r], m.im[j][r]);
  }
  return out;
}

// Exact key identity: equal bits in every part.
template <int n>
bool same_key(const PlanarMatrix<n>& a, const PlanarMatrix<n>& b) {
  using Bits = typename planar::Lanes<n>::Bits;
  Bits diff = {};
  for (int j = 0; j < n; ++j) {
    diff |= ((Bits)a.re[j] ^ (Bits)b.re[j]);
    diff |= ((Bits)a.im[j] ^ (Bits)b.im[j]);
  }
  int64_t any = 0;
  for (int r = 0; r < n; ++r) any |= diff[r];
  return any == 0;
}

// out = a x b. Column j of the result accumulates A(:,k) * B(k,j) for k
// ascending, starting from +0.0, each term formed as cmul forms it.
template <int n>
inline __attribute__((always_inline)) void multiply(const PlanarMatrix<n>& a, const PlanarMatrix<n>& b,
                                                    PlanarMatrix<n>& out) {
  using Column = typename PlanarMatrix<n>::Column;
  for (int j = 0; j < n; ++j) {
    Column acc_re = {}, acc_im = {};
    for (int k = 0; k < n; ++k) {
      const double br = b.re[j][k], bi = b.im[j][k];
      acc_re = acc_re + (a.re[k] * br - a.im[k] * bi);
      acc_im = acc_im + (a.re[k] * bi + a.im[k] * br);
    }
    out.re[j] = acc_re;
    out.im[j] = acc_im;
  }
}

namespace planar {

// snap_part on every lane, worked on the magnitude: |x - (-t)| equals
// ||x| - t| exactly, so one test per target serves +t and -t. The targets
// c, 0.5 and 1 lie far apart, so a magnitude can be within the tolerance of
// one of them only; the only one worth testing is picked first (0.5 below
// 0.6, c below 0.85, else 1) and tested as snap_part tests it.
template <int n>
inline __attribute__((always_inline)) typename Lanes<n>::Column snap(typename Lanes<n>::Column x) {
  using Column = typename Lanes<n>::Column;
  using Bits = typename Lanes<n>::Bits;
  const Column sign_only = -Column{};  // -0.0: the sign bit alone
  const Bits sign = (Bits)x & (Bits)sign_only;
  const Column a = (Column)((Bits)x ^ sign);
  const Column tolerance = Column{} + kTolerance;
  Column target = Column{} + 1.0;
  target = a < 0.85 ? Column{} + kC : target;
  target = a < 0.6 ? Column{} + 0.5 : target;
  const Column distance = (Column)((Bits)(a - target) & ~(Bits)sign_only);
  const Column snapped = distance < tolerance ? target : a;
  const Bits is_zero = a < tolerance;
  // Back to the sign of x; a zero part becomes +0.0.
  return (Column)(((Bits)snapped | sign) & ~is_zero);
}

// Reference position of the canonical form: 2x2 takes entry 1 when entry 0
// is zero (entry 1 is not tested); 4x4 takes the first non-zero entry of
// column 0 and has none when the column is zero.
template <int n>
inline __attribute__((always_inline)) int reference_position(const PlanarMatrix<n>& m) {
  if constexpr (n == 2) {
    return modulus_below_tolerance(m.re[0][0], m.im[0][0]) ? 1 : 0;
  } else {
    for (int r = 0; r < n; ++r) {
      if (!modulus_below_tolerance(m.re[0][r], m.im[0][r])) return r;
    }
    throw std::runtime_error("what matrix?");
  }
}

}  // namespace planar

// out = canonical(m): each entry e becomes snap((e * conj(z)) * (1/|z|)) for
// the reference entry z, with the operations of remove_phase_of.
template <int n, typename Reciprocal = ReciprocalModulus>
inline __attribute__((always_inline)) void make_canonical(const PlanarMatrix<n>& m, PlanarMatrix<n>& out,
                                                          Reciprocal&& reciprocal_modulus = Reciprocal()) {
  const int p = planar::reference_position(m);
  const double zr = m.re[0][p], zi = m.im[0][p];
  const double s = reciprocal_modulus(zr, zi);
  const double wr = zr, wi = -zi;
  for (int j = 0; j < n; ++j) {
    const auto tr = m.re[j] * wr - m.im[j] * wi;
    const auto ti = m.re[j] * wi + m.im[j] * wr;
    out.re[j] = planar::snap<n>(tr * s);
    out.im[j] = planar::snap<n>(ti * s);
  }
}

// approx_equal over all entries: |a - b| < tolerance everywhere. Squared
// moduli far below the boundary decide at once; anything else goes through
// the exact entry-by-entry test.
template <int n>
inline __attribute__((always_inline)) bool approx_equal(const PlanarMatrix<n>& a, const PlanarMatrix<n>& b) {
  using Bits = typename planar::Lanes<n>::Bits;
  Bits all_small = Bits{} - 1;
  for (int j = 0; j < n; ++j) {
    const auto dr = a.re[j] - b.re[j], di = a.im[j] - b.im[j];
    all_small &= (dr * dr + di * di) < 0.25 * kTolerance * kTolerance;
  }
  int64_t decided = -1;
  for (int r = 0; r < n; ++r) decided &= all_small[r];
  if (decided) return true;
  for (int p = 0; p < n * n; ++p) {
    if (!modulus_below_tolerance(a.real(p) - b.real(p), a.imag(p) - b.imag(p))) return false;
  }
  return true;
}

}  // namespace qorvella
