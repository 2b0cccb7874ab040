// Run-time choice among three builds of the same loop (AVX-512, AVX2,
// baseline), made once from the processor's features.
#pragma once

#include <utility>

namespace qorvella {

// The loops over planar matrices are compiled three times, for AVX-512, for
// AVX2 and for the baseline, and run in the best form the processor offers.
// All three perform the same IEEE operations (no contraction anywhere), so
// they compute the same bits; only the speed differs.
enum class VectorUnit { kBaseline, kAvx2, kAvx512 };

namespace vector_unit {

inline VectorUnit detected_vector_unit() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512bw")) {
    return VectorUnit::kAvx512;
  }
  return __builtin_cpu_supports("avx2") ? VectorUnit::kAvx2 : VectorUnit::kBaseline;
}

inline VectorUnit& selection() {
  static VectorUnit unit = detected_vector_unit();
  return unit;
}

}  // namespace vector_unit

// The form the loops run in: the best the processor offers, unless a test
// chose another with use_vector_unit.
inline VectorUnit selected_vector_unit() { return vector_unit::selection(); }

// Lets tests run every form on one machine. Refuses (false) a unit the
// processor lacks; the choice holds until changed.
inline bool use_vector_unit(VectorUnit unit) {
  if (unit > vector_unit::detected_vector_unit()) return false;
  vector_unit::selection() = unit;
  return true;
}

namespace vector_unit {

template <typename Kernel, typename... Args>
__attribute__((target("avx512f,avx512vl,avx512dq,avx512bw"), noinline)) auto run_avx512(Args&&... args) {
  return Kernel::run(std::forward<Args>(args)...);
}
template <typename Kernel, typename... Args>
__attribute__((target("avx2"), noinline)) auto run_avx2(Args&&... args) {
  return Kernel::run(std::forward<Args>(args)...);
}
template <typename Kernel, typename... Args>
__attribute__((noinline)) auto run_baseline(Args&&... args) {
  return Kernel::run(std::forward<Args>(args)...);
}

}  // namespace vector_unit

// Kernel::run(args...), an always-inlined static function, in the form for
// the best vector unit.
template <typename Kernel, typename... Args>
auto run_vectorised(Args&&... args) {
  switch (selected_vector_unit()) {
    case VectorUnit::kAvx512: return vector_unit::run_avx512<Kernel>(std::forward<Args>(args)...);
    case VectorUnit::kAvx2: return vector_unit::run_avx2<Kernel>(std::forward<Args>(args)...);
    default: return vector_unit::run_baseline<Kernel>(std::forward<Args>(args)...);
  }
}

}  // namespace qorvella
