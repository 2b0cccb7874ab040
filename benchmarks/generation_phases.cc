// Times each phase of data-file generation for both groups, in a scratch
// directory: enumeration, element records, multiplication table, inverse
// table, writing the data file, the listing, and one whole generation run.
// The routines' own progress lines go to /dev/null; the figures go to the
// original standard output, one "name seconds" line each.
//
// usage: qorvella-generation-phases [22|44|all]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "algebra/gates.h"
#include "generation/atomic_file.h"
#include "generation/data_file_generation.h"
#include "generation/group_enumeration.h"
#include "generation/readable_listing.h"
#include "generation/tables.h"

namespace {

using namespace qorvella;
using Clock = std::chrono::steady_clock;

std::FILE* report = nullptr;

template <typename F>
auto timed(const char* name, F f) {
  const auto start = Clock::now();
  auto result = f();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::fprintf(report, "%-24s %12.6f s\n", name, seconds);
  std::fflush(report);
  return std::make_pair(result, seconds);
}

template <typename Records>
int write_sections(const char* name, const std::vector<int32_t>& specials, const std::vector<int32_t>& table,
                   const std::vector<int32_t>& inverse, const Records& records) {
  AtomicFile file;
  if (!file.open(name, "wb")) return -1;
  file.write(specials.data(), specials.size() * sizeof(int32_t));
  file.write(table.data(), table.size() * sizeof(int32_t));
  file.write(inverse.data(), inverse.size() * sizeof(int32_t));
  file.write(records.data(), records.size() * sizeof(records[0]));
  return file.commit() ? 0 : -1;
}

template <typename Map, typename Matrix>
int32_t index_of(const Map& map, const Matrix& m) {
  return static_cast<int32_t>(std::distance(map.begin(), map.find(m)));
}

void phases22() {
  auto [map, t_enum] = timed("22 enumeration", [] { return generate_group22(); });
  auto [records, t_records] = timed("22 element records", [&] { return generate_elements22(map); });
  std::vector<int32_t> specials;
  for (int32_t g = 0; g < kGateCount22; ++g) specials.push_back(index_of(map, canonical(gate22(g, "gate"))));
  auto [table, t_table] = timed("22 table", [&] { return generate_table22(map, records); });
  auto [inverse, t_inverse] = timed("22 inverse table", [&] {
    return generate_inverse_table(table, static_cast<int32_t>(map.size()), specials[0]);
  });
  timed("22 write", [&] { return write_sections("rb22.dat", specials, table, inverse, records); });
  timed("22 listing", [] { return rb22_write_readable_group(); });
  timed("22 whole generation", [] { return rb22_generate_data_file(); });
}

void phases44() {
  auto [map, t_enum] = timed("44 enumeration", [] { return generate_group44(); });
  auto [records, t_records] = timed("44 element records", [&] { return generate_elements44(map); });
  std::vector<int32_t> specials = {index_of(map, gate44(0)), index_of(map, gate44(kGateCZ))};
  auto [table, t_table] = timed("44 table", [&] { return generate_table44(map, records); });
  std::fprintf(report, "%-24s %12.1f ns\n", "44 table per entry", t_table * 1e9 / static_cast<double>(table.size()));
  auto [inverse, t_inverse] = timed("44 inverse table", [&] {
    return generate_inverse_table(table, static_cast<int32_t>(map.size()), specials[0]);
  });
  timed("44 write", [&] { return write_sections("rb44.dat", specials, table, inverse, records); });
  // Release the big table before the whole run, which builds its own.
  std::vector<int32_t>().swap(table);
  timed("44 listing", [] { return rb44_write_readable_group(); });
  timed("44 whole generation", [] { return rb44_generate_data_file(); });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "all";
  if (which != "22" && which != "44" && which != "all") {
    std::fprintf(stderr, "usage: %s [22|44|all]\n", argv[0]);
    return 2;
  }
  report = fdopen(dup(fileno(stdout)), "w");
  if (report == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qorvella-generation-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  if (which != "44") phases22();
  if (which != "22") phases44();
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return 0;
}
