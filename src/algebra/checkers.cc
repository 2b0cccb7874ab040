#include "algebra/checkers.h"

#include "algebra/gates.h"

namespace qorvella {

// The running product is never snapped between gates; only the final product
// is brought to canonical form and compared with the identity.

bool rb22_checker(const std::vector<int32_t>& sequence, const std::vector<int32_t>& inv_sequence) {
  const Matrix22 identity = gate22(Generator_I22, "Bad gate in sequence");
  Matrix22 p = identity;
  for (int32_t g : sequence) p = p * gate22(g, "Bad gate in sequence");
  for (int32_t g : inv_sequence) p = p * gate22(g, "Bad gate in inv_sequence");
  return approx_equal(canonical(p), identity);
}

bool rb44_checker(const std::vector<int32_t>& sequence, const std::vector<int32_t>& inv_sequence) {
  const Matrix44 identity = gate44(0);
  Matrix44 p = identity;
  for (int32_t g : sequence) p = p * gate44(g);
  for (int32_t g : inv_sequence) p = p * gate44(g);
  return approx_equal(canonical(p), identity);
}

}  // namespace qorvella
