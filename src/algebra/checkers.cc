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

// Multiplies the running product by the gates [begin, end), in the form for
// the best vector unit (the same operations, hence the same values, in each).
template <int n, size_t count>
struct MultiplyThrough {
  static inline __attribute__((always_inline)) void run(PlanarMatrix<n>& p, const int32_t* begin, const int32_t* end,
                                                        const std::array<SparseGate<n>, count>& table,
                                                        const char* message) {
    for (const int32_t* g = begin; g != end; ++g) {
      // Unsigned compare also rejects negative indices.
      if (static_cast<uint32_t>(*g) >= count) throw std::runtime_error(message);
      times(p, table[*g]);
    }
  }
};

// Every entry of a product of these gates is exact in the form
// r * e^(i pi m / 4) with r in {0, 1, 1/sqrt2, 1/2}: each part is one of 0,
// +-1/2*c, +-1/2, +-c, +-1 (c = 1/sqrt2). Rounding moves the running product
// away from it a little with every gate, and over hundreds of millions of
// gates by more than the final comparison's tolerance (the stored c is
// slightly below 1/sqrt2, so the modulus shrinks steadily). Setting each
// part to its exact value now and then keeps the error that of one stretch.
constexpr size_t kGatesBetweenSnaps = size_t{1} << 16;

double exact_part(double x) {
  const double targets[] = {0.0, 0.5 * kC, 0.5, kC, 1.0};
  const double magnitude = x < 0 ? -x : x;
  for (double t : targets) {
    // Far wider than any drift over one stretch, far narrower than the gaps.
    if (magnitude - t < 1e-6 && t - magnitude < 1e-6) return x < 0 ? -t : t;
  }
  return x;
}

template <int n>
void snap_to_exact(PlanarMatrix<n>& p) {
  for (int j = 0; j < n; ++j) {
    for (int r = 0; r < n; ++r) {
      p.re[j][r] = exact_part(p.re[j][r]);
      p.im[j][r] = exact_part(p.im[j][r]);
    }
  }
}

// Runs the gates through in stretches, snapping the running product after
// every kGatesBetweenSnaps gates counted over both lists (`done` carries the
// count); a product of fewer gates is never snapped.
template <int n, size_t count>
void multiply_through(PlanarMatrix<n>& p, const std::vector<int32_t>& gates,
                      const std::array<SparseGate<n>, count>& table, const char* message, size_t& done) {
  const int32_t* g = gates.data();
  const int32_t* end = g + gates.size();
  while (g != end) {
    const size_t room = kGatesBetweenSnaps - done % kGatesBetweenSnaps;
    const int32_t* stop = static_cast<size_t>(end - g) > room ? g + room : end;
    run_vectorised<MultiplyThrough<n, count>>(p, g, stop, table, message);
    done += static_cast<size_t>(stop - g);
    g = stop;
    if (done % kGatesBetweenSnaps == 0) snap_to_exact(p);
  }
}

// Only the final product is brought to canonical form and compared with the
// identity; between gates the running product is at most set to its exact
// values (multiply_through).
template <typename Group>
bool product_is_identity(const std::vector<int32_t>& sequence, const std::vector<int32_t>& inv_sequence,
                         const char* bad_inverse_gate) {
  const typename Group::Matrix identity = gate_matrix<Group>(0);
  PlanarMatrix<Group::Matrix::kDim> p = to_planar(identity);
  size_t done = 0;
  multiply_through(p, sequence, sparse_gates<Group>(), "Bad gate in sequence", done);
  multiply_through(p, inv_sequence, sparse_gates<Group>(), bad_inverse_gate, done);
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
