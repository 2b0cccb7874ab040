// Run-time server of the two-qubit Clifford group (11520 elements, gates
// 0..13), loaded from rb44.dat.
#pragma once

#include "runtime/clifford_runtime.h"

namespace qorvella {

class RB44 : public CliffordRuntime<Group44> {
 public:
  RB44() = default;
};

}  // namespace qorvella
