// Times each phase of data-file generation for both groups, in a scratch
// directory: enumeration, element records, multiplication table, inverse
// table, writing the data file, the listing, and one whole generation run.
// The routines' progress is discarded; the figures go to standard output,
// one "name seconds" line each.
//
// usage: qorvella-generation-phases [22|44|all]
#include "generation/data_file_generation.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>

#include "generation/progress.h"
#include "generation/readable_listing.h"
#include "generation/tables.h"

namespace {

using namespace qorvella;
using Clock = std::chrono::steady_clock;

DiscardingSink progress;

template <typename F>
auto timed(const std::string& name, F f) {
  const auto start = Clock::now();
  auto result = f();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%-24s %12.6f s\n", name.c_str(), seconds);
  std::fflush(stdout);
  return std::make_pair(std::move(result), seconds);
}

// The phases of build_data_file one by one, then write_data_file, the
// listing and the whole routine.
template <typename Group>
void phases(const std::string& tag) {
  auto [enumeration, t_enum] = timed(tag + " enumeration", [] { return enumerate_group<Group>(progress); });
  const GroupMap<Group>& map = enumeration;
  auto [records, t_records] = timed(tag + " element records", [&] { return element_records<Group>(map); });
  DataFileContents<Group> contents;
  contents.special_operations = special_operations<Group>(map);
  auto [table, t_table] = timed(tag + " table", [&] { return multiplication_table<Group>(map, records, progress); });
  if (std::is_same_v<Group, Group44>) {
    std::printf("%-24s %12.1f ns\n", (tag + " table per entry").c_str(),
                t_table * 1e9 / static_cast<double>(table.size()));
  }
  contents.table = std::move(table);
  auto [inverse, t_inverse] = timed(tag + " inverse table", [&] {
    return generate_inverse_table(contents.table, Group::kOrder, contents.special_operations[0]);
  });
  contents.inverse_table = std::move(inverse);
  contents.group_elements = std::move(records);
  timed(tag + " write", [&] {
    std::string error;
    return write_data_file(contents, FileNames<Group>::kDataFile, error);
  });
  // Release the big table before the whole run, which builds its own.
  contents = DataFileContents<Group>();
  timed(tag + " listing", [] { return write_readable_group<Group>(progress); });
  timed(tag + " whole generation", [] { return generate_data_file<Group>(progress); });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "all";
  if (which != "22" && which != "44" && which != "all") {
    std::fprintf(stderr, "usage: %s [22|44|all]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qorvella-generation-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  if (which != "44") phases<Group22>("22");
  if (which != "22") phases<Group44>("44");
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return 0;
}
