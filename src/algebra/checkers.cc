#include "algebra/checkers.h"

#include <array>
#include <stdexcept>

#include "algebra/gates.h"

#if defined(__GNUC__)
#define QORVELLA_ALWAYS_INLINE __attribute__((always_inline))
#else
#define QORVELLA_ALWAYS_INLINE
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__)
#define QORVELLA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QORVELLA_VECTOR_CLONES
#endif

namespace qorvella {

namespace {

// A gate matrix stored by its non-zero entries. Every gate has one or two per
// column, each purely real or purely imaginary (+-1, +-c, +-i, +-c*i), so a
// term p * v of the product reduces to one real multiply per part:
//   v = (r, 0):  (p.re * r, p.im * r)
//   v = (0, s):  (p.im * -s, p.re * s)
// which is exactly what the full (ac - bd, ad + bc) gives once its terms with
// a zero factor drop out. Each column keeps exactly two terms (k ascending);
// a missing second term has zero weights. Leaving out or padding exactly-zero
// terms changes no non-zero value of the running product (x + (+-0) == x); at
// most the sign of a zero entry differs, and the final canonical form turns
// every zero into +0.0, so the verdict is that of the dense product.
template <int n>
struct SparseGate {
  struct Term {
    int row = 0;
    bool swap = false;  // imaginary entry: the parts of p trade places
    double re_weight = 0.0, im_weight = 0.0;
  };
  std::array<std::array<Term, 2>, n> terms{};

  explicit SparseGate(const Matrix<n>& g) {
    for (int j = 0; j < n; ++j) {
      int t = 0;
      for (int k = 0; k < n; ++k) {
        const Complex v = g(k, j);
        if (v == Complex(0.0, 0.0)) continue;
        if (t == 2 || (v.real() != 0.0 && v.imag() != 0.0)) {
          throw std::logic_error("gate entry pattern not supported by the checker");
        }
        Term& term = terms[j][t++];
        term.row = k;
        term.swap = v.real() == 0.0;
        term.re_weight = term.swap ? -v.imag() : v.real();
        term.im_weight = term.swap ? v.imag() : v.real();
      }
    }
  }
};

// The running product with real and imaginary parts in separate column-major
// arrays, so that a column update is a few vector operations.
template <int n>
struct PlanarMatrix {
  alignas(32) double re[n * n];
  alignas(32) double im[n * n];

  explicit PlanarMatrix(const Matrix<n>& m) {
    for (int p = 0; p < n * n; ++p) {
      re[p] = m[p].real();
      im[p] = m[p].imag();
    }
  }

  Matrix<n> matrix() const {
    Matrix<n> m;
    for (int p = 0; p < n * n; ++p) m[p] = Complex(re[p], im[p]);
    return m;
  }

  // this = this x g, column by column: out(:, j) = term 0 + term 1.
  QORVELLA_ALWAYS_INLINE void times(const SparseGate<n>& g) {
    double out_re[n * n], out_im[n * n];
    for (int j = 0; j < n; ++j) {
      const auto& a = g.terms[j][0];
      const auto& b = g.terms[j][1];
      const double* a_re = (a.swap ? im : re) + a.row * n;
      const double* a_im = (a.swap ? re : im) + a.row * n;
      const double* b_re = (b.swap ? im : re) + b.row * n;
      const double* b_im = (b.swap ? re : im) + b.row * n;
      for (int i = 0; i < n; ++i) {
        out_re[j * n + i] = a_re[i] * a.re_weight + b_re[i] * b.re_weight;
        out_im[j * n + i] = a_im[i] * a.im_weight + b_im[i] * b.im_weight;
      }
    }
    for (int p = 0; p < n * n; ++p) {
      re[p] = out_re[p];
      im[p] = out_im[p];
    }
  }
};

// The gate matrices never change; build the sparse forms once.
const std::array<SparseGate<2>, kGateCount22>& sparse_gates22() {
  static const std::array<SparseGate<2>, kGateCount22> gates = [] {
    const char* unused = "Bad gate in sequence";
    return std::array<SparseGate<2>, kGateCount22>{
        SparseGate<2>(gate22(0, unused)), SparseGate<2>(gate22(1, unused)), SparseGate<2>(gate22(2, unused)),
        SparseGate<2>(gate22(3, unused)), SparseGate<2>(gate22(4, unused)), SparseGate<2>(gate22(5, unused)),
        SparseGate<2>(gate22(6, unused))};
  }();
  return gates;
}

const std::array<SparseGate<4>, kGateCount44>& sparse_gates44() {
  static const std::array<SparseGate<4>, kGateCount44> gates = [] {
    return std::array<SparseGate<4>, kGateCount44>{
        SparseGate<4>(gate44(0)),  SparseGate<4>(gate44(1)),  SparseGate<4>(gate44(2)),
        SparseGate<4>(gate44(3)),  SparseGate<4>(gate44(4)),  SparseGate<4>(gate44(5)),
        SparseGate<4>(gate44(6)),  SparseGate<4>(gate44(7)),  SparseGate<4>(gate44(8)),
        SparseGate<4>(gate44(9)),  SparseGate<4>(gate44(10)), SparseGate<4>(gate44(11)),
        SparseGate<4>(gate44(12)), SparseGate<4>(gate44(13))};
  }();
  return gates;
}

template <int n, size_t count>
QORVELLA_ALWAYS_INLINE inline void multiply_through(PlanarMatrix<n>& p, const std::vector<int32_t>& gates,
                                                    const std::array<SparseGate<n>, count>& table,
                                                    const char* message) {
  for (int32_t g : gates) {
    // Unsigned compare also rejects negative indices.
    if (static_cast<uint32_t>(g) >= count) throw std::runtime_error(message);
    p.times(table[g]);
  }
}

// The loops above are plain element-wise multiplies and adds, so a wider
// vector unit runs them as they stand: build an AVX2 variant beside the
// baseline one and let the loader pick. Same operations in the same order,
// hence the same values, on either path (no contraction: -ffp-contract=off).
QORVELLA_VECTOR_CLONES void multiply_through22(PlanarMatrix<2>& p, const std::vector<int32_t>& gates,
                                               const char* message) {
  multiply_through(p, gates, sparse_gates22(), message);
}

QORVELLA_VECTOR_CLONES void multiply_through44(PlanarMatrix<4>& p, const std::vector<int32_t>& gates) {
  multiply_through(p, gates, sparse_gates44(), "Bad gate in sequence");
}

}  // namespace

// The running product is never snapped between gates; only the final product
// is brought to canonical form and compared with the identity.

bool rb22_checker(const std::vector<int32_t>& sequence, const std::vector<int32_t>& inv_sequence) {
  const Matrix22 identity = gate22(Generator_I22, "Bad gate in sequence");
  PlanarMatrix<2> p(identity);
  multiply_through22(p, sequence, "Bad gate in sequence");
  multiply_through22(p, inv_sequence, "Bad gate in inv_sequence");
  return approx_equal(canonical(p.matrix()), identity);
}

bool rb44_checker(const std::vector<int32_t>& sequence, const std::vector<int32_t>& inv_sequence) {
  const Matrix44 identity = gate44(0);
  PlanarMatrix<4> p(identity);
  multiply_through44(p, sequence);
  multiply_through44(p, inv_sequence);
  return approx_equal(canonical(p.matrix()), identity);
}

}  // namespace qorvella
