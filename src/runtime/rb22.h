// Run-time server of the single-qubit Clifford group (24 elements, gates 0..6),
// loaded from rb22.dat.
#pragma once

#include <cstdint>

#include "runtime/clifford_runtime.h"

namespace qorvella {

class RB22 : public CliffordRuntime<Group22> {
 public:
  // Number of special operations in the file: one per gate.
  const int32_t generator_count = Group22::kSpecialCount;

  RB22() = default;
};

}  // namespace qorvella
