/*
 * Validates the arguments, loads the data file, then times a loop that draws indices, builds a
 * sequence with its recovery and checks the pair. Results are reported after the loop, so a
 * failure leaves no output.
 */
#include "verification/sequence_benchmark.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "algebra/checkers.h"
#include "runtime/clifford_runtime.h"
#include "runtime/data_file.h"
#include "verification/minimal_standard_random.h"

namespace qorvella {

namespace {

// Adds nothing to the base; it lets the template create a runtime for whichever group it is given.
template <typename Group>
struct Served : CliffordRuntime<Group> {};

// The unnamed group argument is a tag that picks the checker at compile time.
bool check(const std::vector<int32_t>& sequence, const std::vector<int32_t>& recovery, Group22) {
  return rb22_checker(sequence, recovery);
}
bool check(const std::vector<int32_t>& sequence, const std::vector<int32_t>& recovery, Group44) {
  return rb44_checker(sequence, recovery);
}

}  // namespace

template <typename Group>
int32_t sequence_benchmark(int32_t count, int32_t depth, ProgressSink& progress) {
  // An empty list has no meaning as a benchmark configuration.
  if (depth < 1) throw std::runtime_error("benchmark depth must be at least 1, got " + std::to_string(depth));
  // Zero is allowed: the loop is skipped and both lines are still reported.
  if (count < 0) throw std::runtime_error("benchmark count must not be negative, got " + std::to_string(count));
  Served<Group> runtime;
  runtime.load_from_file(FileNames<Group>::kDataFile);

  // The clock starts after loading, so file reading is not timed, while drawing and checking are.
  const auto t0 = std::chrono::steady_clock::now();
  UniformIndexDraw draw(runtime.N);
  MinimalStandardRandom random(10085);
  std::vector<int32_t> indices(depth);
  for (int32_t configuration = 0; configuration < count; ++configuration) {
    // The generator runs on across configurations, so they differ from one another but repeat on
    // every run.
    for (int32_t& c : indices) c = draw(random);
    const auto [sequence, recovery] = runtime.get_full_sequence_and_inverse_sequence(indices);
    if (!check(sequence, recovery, Group{})) throw std::runtime_error("Checker not passed.");
  }
  const auto t1 = std::chrono::steady_clock::now();
  const long long us = std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count();
  // The title names the historical configuration, whatever count and depth.
  progress.line("RB " + std::to_string(Group::kQubits) + " qubit with 1000 clifford depth", false);
  progress.line("Generate 1000 random configurations duration = " + std::to_string(us) + "us", false);
  return 0;
}

// The header only declares the template, so a further group needs its own instantiation here to
// link.
template int32_t sequence_benchmark<Group22>(int32_t, int32_t, ProgressSink&);
template int32_t sequence_benchmark<Group44>(int32_t, int32_t, ProgressSink&);

}  // namespace qorvella
