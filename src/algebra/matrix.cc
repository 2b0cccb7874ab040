#include "algebra/matrix.h"

#include <stdexcept>

namespace qorvella {

Matrix44 kron(const Matrix22& a, const Matrix22& b) {
  Matrix44 out;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k)
        for (int l = 0; l < 2; ++l) out(2 * i + k, 2 * j + l) = cmul(a(i, j), b(k, l));
  return out;
}

namespace {

// (e * conj(z)) * (1/|z|) for every entry, then snap: the reference entry
// becomes the positive real |z| and every entry keeps its magnitude.
template <int n>
Matrix<n> remove_phase_of(const Matrix<n>& m, int reference) {
  const Complex z = m[reference];
  const double s = 1.0 / modulus(z);
  const Complex w = std::conj(z);
  Matrix<n> out;
  for (int p = 0; p < n * n; ++p) {
    const Complex t = cmul(m[p], w);
    out[p] = Complex(snap_part(t.real() * s), snap_part(t.imag() * s));
  }
  return out;
}

}  // namespace

Matrix22 canonical(const Matrix22& m) {
  // Entry 1 is not tested: a 2x2 unitary never has a zero first column.
  return remove_phase_of(m, is_zero(m[0]) ? 1 : 0);
}

Matrix44 canonical(const Matrix44& m) {
  for (int p = 0; p < 4; ++p) {
    if (!is_zero(m[p])) return remove_phase_of(m, p);
  }
  throw std::runtime_error("what matrix?");
}

}  // namespace qorvella
