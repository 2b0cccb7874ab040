// Times the compact two-qubit group in process, without Python: building it
// (the enumeration, then the tables from its records) and one batch of 1000
// sequences of 1000 Cliffords. Best of five; one "name value unit" line each.
//
// usage: qorvella-compact-perf
#include "compact/compact_group.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "generation/group_enumeration.h"
#include "generation/progress.h"
#include "verification/minimal_standard_random.h"

namespace {

using namespace qorvella;
using Clock = std::chrono::steady_clock;

template <typename F>
double best_seconds(F f) {
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  std::vector<KeyValueClifford44> records;
  DiscardingSink quiet;
  const double enumeration = best_seconds([&] { records = element_records<Group44>(enumerate_group<Group44>(quiet)); });
  const double tables = best_seconds([&] { CompactGroup44::from_records(records); });
  const double build = best_seconds([] { CompactGroup44::enumerate(); });
  std::printf("44 enumeration and records %10.4f s\n", enumeration);
  std::printf("44 tables from records     %10.4f s\n", tables);
  std::printf("44 whole build             %10.4f s\n", build);

  const CompactGroup44 group = CompactGroup44::enumerate();
  constexpr int64_t kLists = 1000, kDepth = 1000;
  std::vector<int32_t> indices(kLists * kDepth);
  MinimalStandardRandom random(10085);
  UniformIndexDraw draw(CompactGroup44::kOrder);
  for (int32_t& c : indices) c = draw(random);
  std::vector<int64_t> offsets;
  for (int64_t i = 0; i <= kLists; ++i) offsets.push_back(i * kDepth);
  const double batch = best_seconds([&] { group.sequences_and_recoveries(indices.data(), offsets.data(), kLists); });
  std::printf("44 batch per Clifford      %10.1f ns\n", batch * 1e9 / static_cast<double>(indices.size()));
  return 0;
}
