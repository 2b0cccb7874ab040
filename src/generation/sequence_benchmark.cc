#include "generation/sequence_benchmark.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "algebra/checkers.h"
#include "generation/minimal_standard_random.h"
#include "runtime/rb22.h"
#include "runtime/rb44.h"

namespace qorvella {

namespace {

template <typename Runtime, typename Checker>
int32_t run_benchmark(int32_t count, int32_t depth, const char* file_name, const char* title, Checker checker) {
  // An empty list has no meaning as a benchmark configuration.
  if (depth < 1) throw std::runtime_error("benchmark depth must be at least 1, got " + std::to_string(depth));
  if (count < 0) throw std::runtime_error("benchmark count must not be negative, got " + std::to_string(count));
  Runtime runtime;
  runtime.load_from_file(file_name);

  const auto t0 = std::chrono::steady_clock::now();
  UniformIndexDraw draw(runtime.N);
  MinimalStandardRandom random(10085);
  std::vector<int32_t> indices(depth);
  for (int32_t configuration = 0; configuration < count; ++configuration) {
    for (int32_t& c : indices) c = draw(random);
    const auto [sequence, recovery] = runtime.get_full_sequence_and_inverse_sequence(indices);
    if (!checker(sequence, recovery)) throw std::runtime_error("Checker not passed.");
  }
  const auto t1 = std::chrono::steady_clock::now();
  const long long us = std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count();
  std::printf("%s\n", title);
  std::printf("Generate 1000 random configurations duration = %lldus\n", us);
  return 0;
}

}  // namespace

int32_t rb22_benchmark(int32_t count, int32_t depth) {
  return run_benchmark<RB22>(count, depth, "rb22.dat", "RB 1 qubit with 1000 clifford depth", rb22_checker);
}

int32_t rb44_benchmark(int32_t count, int32_t depth) {
  return run_benchmark<RB44>(count, depth, "rb44.dat", "RB 2 qubit with 1000 clifford depth", rb44_checker);
}

}  // namespace qorvella
