#include "algebra/checkers.h"

#include <array>
#include <stdexcept>

#include "algebra/clifford_group.h"
#include "algebra/planar_matrix.h"
#include "algebra/vector_unit.h"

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

  SparseGate() = default;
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

// this = this x g, column by column on the shared planar form (a column is
// one vector): out(:, j) = term 0 + term 1.
template <int n>
inline __attribute__((always_inline)) void times(PlanarMatrix<n>& p, const SparseGate<n>& g) {
  PlanarMatrix<n> out;
  for (int j = 0; j < n; ++j) {
    const auto& a = g.terms[j][0];
    const auto& b = g.terms[j][1];
    const auto& a_re = a.swap ? p.im[a.row] : p.re[a.row];
    const auto& a_im = a.swap ? p.re[a.row] : p.im[a.row];
    const auto& b_re = b.swap ? p.im[b.row] : p.re[b.row];
    const auto& b_im = b.swap ? p.re[b.row] : p.im[b.row];
    out.re[j] = a_re * a.re_weight + b_re * b.re_weight;
    out.im[j] = a_im * a.im_weight + b_im * b.im_weight;
  }
  p = out;
}

// The gate matrices never change; build the sparse forms once.
template <typename Group>
const std::array<SparseGate<Group::Matrix::kDim>, Group::kGateCount>& sparse_gates() {
  using Gate = SparseGate<Group::Matrix::kDim>;
  static const std::array<Gate, Group::kGateCount> gates = [] {
    std::array<Gate, Group::kGateCount> out{};
    for (int32_t g = 0; g < Group::kGateCount; ++g) out[g] = Gate(gate_matrix<Group>(g));
    return out;
  }();
  return gates;
}

// Multiplies the running product by every gate of a list, in the form for
// the best vector unit (the same operations, hence the same values, in each).
template <int n, size_t count>
struct MultiplyThrough {
  static inline __attribute__((always_inline)) void run(PlanarMatrix<n>& p, const std::vector<int32_t>& gates,
                                                        const std::array<SparseGate<n>, count>& table,
                                                        const char* message) {
    for (int32_t g : gates) {
      // Unsigned compare also rejects negative indices.
      if (static_cast<uint32_t>(g) >= count) throw std::runtime_error(message);
      times(p, table[g]);
    }
  }
};

template <int n, size_t count>
void multiply_through(PlanarMatrix<n>& p, const std::vector<int32_t>& gates,
                      const std::array<SparseGate<n>, count>& table, const char* message) {
  run_vectorised<MultiplyThrough<n, count>>(p, gates, table, message);
}

// The running product is never snapped between gates; only the final product
// is brought to canonical form and compared with the identity.
template <typename Group>
bool product_is_identity(const std::vector<int32_t>& sequence, const std::vector<int32_t>& inv_sequence,
                         const char* bad_inverse_gate) {
  const typename Group::Matrix identity = gate_matrix<Group>(0);
  PlanarMatrix<Group::Matrix::kDim> p = to_planar(identity);
  multiply_through(p, sequence, sparse_gates<Group>(), "Bad gate in sequence");
  multiply_through(p, inv_sequence, sparse_gates<Group>(), bad_inverse_gate);
  return approx_equal(canonical(from_planar(p)), identity);
}

}  // namespace

bool rb22_checker(const std::vector<int32_t>& sequence, const std::vector<int32_t>& inv_sequence) {
  return product_is_identity<Group22>(sequence, inv_sequence, "Bad gate in inv_sequence");
}

bool rb44_checker(const std::vector<int32_t>& sequence, const std::vector<int32_t>& inv_sequence) {
  return product_is_identity<Group44>(sequence, inv_sequence, "Bad gate in sequence");
}

}  // namespace qorvella
