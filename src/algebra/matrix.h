// Complex 2x2 and 4x4 matrices: arithmetic, tolerance, canonical global phase
// and the exact key order that numbers the Clifford groups.
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <cstddef>

namespace qorvella {

using Complex = std::complex<double>;  // real part first, as stored in the data files

// Every zero test and equality test is strict: |x| < kTolerance.
inline constexpr double kTolerance = 1e-8;
// One ulp below the binary64 nearest sqrt(1/2); always this literal, never a
// computed square root, so that the snap targets and gate entries agree.
inline constexpr double kC = 0.7071067811865475;

// (a + bi)(c + di) = (ac - bd) + (ad + bc)i, written out so that no library
// NaN/infinity recovery path (and no fused multiply-add) changes the bits.
inline Complex cmul(const Complex& a, const Complex& b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// |z| as cabs computes it (hypot: no overflow of the squares).
inline double modulus(const Complex& z) { return std::hypot(z.real(), z.imag()); }

// Strict "modulus below the tolerance" test. Squares far from the boundary
// decide without the hypot call; near it, hypot decides, so the answer is
// always that of |d| < kTolerance.
inline bool modulus_below_tolerance(double re, double im) {
  double q = re * re + im * im;
  if (q < 0.25 * kTolerance * kTolerance) return true;
  if (q > 4.0 * kTolerance * kTolerance) return false;
  return std::hypot(re, im) < kTolerance;
}

inline bool is_zero(const Complex& z) { return modulus_below_tolerance(z.real(), z.imag()); }

inline bool approx_equal(const Complex& a, const Complex& b) {
  return modulus_below_tolerance(a.real() - b.real(), a.imag() - b.imag());
}

// Snaps one real part: within the tolerance of 0 it becomes +0.0, within the
// tolerance of one of +-c, +-0.5, +-1 it becomes exactly that value. The
// targets are further apart than twice the tolerance, so at most one applies,
// and |x - (-t)| equals ||x| - t| exactly, which lets one test serve +-t.
inline double snap_part(double x) {
  double a = std::fabs(x);
  if (a < kTolerance) return 0.0;
  if (std::fabs(a - kC) < kTolerance) return std::copysign(kC, x);
  if (std::fabs(a - 0.5) < kTolerance) return std::copysign(0.5, x);
  if (std::fabs(a - 1.0) < kTolerance) return std::copysign(1.0, x);
  return x;
}

inline void snap_entry(Complex& z) { z = Complex(snap_part(z.real()), snap_part(z.imag())); }

// Exact order on complex numbers: by real part, then imaginary part, without
// tolerance (+0.0 and -0.0 compare equal).
inline bool complex_less(const Complex& a, const Complex& b) {
  return a.real() < b.real() || (!(b.real() < a.real()) && a.imag() < b.imag());
}

// An n x n complex matrix as a plain value: flat, column-major (row r, column
// j at j*n + r), the layout of the `arr` field in the data files.
template <int n>
struct Matrix {
  static constexpr int kDim = n;
  static constexpr int kSize = n * n;
  std::array<Complex, n * n> e{};

  Complex& operator()(int r, int j) { return e[j * n + r]; }
  const Complex& operator()(int r, int j) const { return e[j * n + r]; }
  Complex& operator[](int p) { return e[p]; }
  const Complex& operator[](int p) const { return e[p]; }

  static Matrix zero() { return Matrix{}; }
};

using Matrix22 = Matrix<2>;
using Matrix44 = Matrix<4>;

// The 2x2 matrix with rows (r00, r01) and (r10, r11), as a matrix is written.
inline Matrix22 from_rows(Complex r00, Complex r01, Complex r10, Complex r11) {
  Matrix22 m;
  m(0, 0) = r00;
  m(0, 1) = r01;
  m(1, 0) = r10;
  m(1, 1) = r11;
  return m;
}

// Ordinary product, A on the left: out(i,j) = sum over k ascending of A(i,k)B(k,j).
template <int n>
Matrix<n> operator*(const Matrix<n>& a, const Matrix<n>& b) {
  Matrix<n> out{};
  for (int j = 0; j < n; ++j) {
    for (int k = 0; k < n; ++k) {
      const Complex bkj = b(k, j);
      for (int i = 0; i < n; ++i) out(i, j) += cmul(a(i, k), bkj);
    }
  }
  return out;
}

// Kronecker product; a acts on the more significant bit of the 4-state index.
Matrix44 kron(const Matrix22& a, const Matrix22& b);

template <int n>
Matrix<n> scale(const Matrix<n>& m, const Complex& s) {
  Matrix<n> out;
  for (int p = 0; p < n * n; ++p) out[p] = cmul(m[p], s);
  return out;
}

template <int n>
Matrix<n> scale(const Matrix<n>& m, double t) {
  Matrix<n> out;
  for (int p = 0; p < n * n; ++p) out[p] = Complex(m[p].real() * t, m[p].imag() * t);
  return out;
}

template <int n>
bool approx_equal(const Matrix<n>& a, const Matrix<n>& b) {
  for (int p = 0; p < n * n; ++p) {
    if (!approx_equal(a[p], b[p])) return false;
  }
  return true;
}

// Exact lexicographic order over the flat entries; the key order of the
// group maps, and so the numbering of every group element.
template <int n>
bool matrix_less(const Matrix<n>& a, const Matrix<n>& b) {
  for (int p = 0; p < n * n; ++p) {
    if (complex_less(a[p], b[p])) return true;
    if (complex_less(b[p], a[p])) return false;
  }
  return false;
}

struct MatrixLess {
  template <int n>
  bool operator()(const Matrix<n>& a, const Matrix<n>& b) const {
    return matrix_less(a, b);
  }
};

// Divides m by the phase z/|z| of its reference entry z and snaps every part.
// 2x2: the reference is entry 0, or entry 1 when entry 0 is zero.
Matrix22 canonical(const Matrix22& m);
// 4x4: the reference is the first non-zero entry of column 0; throws
// std::runtime_error("what matrix?") when column 0 is zero.
Matrix44 canonical(const Matrix44& m);

}  // namespace qorvella
