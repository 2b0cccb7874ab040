#include "generation/data_file_generation.h"

#include <cstdio>

#include "generation/atomic_file.h"
#include "generation/readable_listing.h"
#include "generation/tables.h"

namespace qorvella {

template <typename Group>
Enumeration<Group> enumerate_with_records(ProgressSink& progress) {
  Enumeration<Group> e;
  e.map = enumerate_group<Group>(progress);
  e.records = element_records<Group>(e.map);
  return e;
}

template <typename Group>
std::vector<int32_t> special_operations(const GroupMap<Group>& map) {
  std::vector<int32_t> specials;
  for (int32_t g : Group::kSpecialGates) specials.push_back(group_index_of<Group>(map, gate_matrix<Group>(g)));
  return specials;
}

template <typename Group>
DataFileContents<Group> build_data_file(ProgressSink& progress) {
  Enumeration<Group> e = enumerate_with_records<Group>(progress);
  DataFileContents<Group> c;
  c.special_operations = special_operations<Group>(e.map);
  c.table = multiplication_table<Group>(e.map, e.records, progress);
  c.inverse_table = generate_inverse_table(c.table, Group::kOrder, c.special_operations[0]);
  c.group_elements = std::move(e.records);
  return c;
}

template <typename Group>
WriteResult write_data_file(const DataFileContents<Group>& contents, const std::string& path, std::string& error) {
  AtomicFile file;
  if (!file.open(path, "wb")) {
    error = file.error();
    return WriteResult::kCannotCreate;
  }
  for_each_section(contents, [&file](const void* data, size_t bytes) { file.write(data, bytes); });
  if (!file.commit()) {
    error = file.error();
    return WriteResult::kFailed;
  }
  return WriteResult::kWritten;
}

template <typename Group>
int32_t generate_data_file(ProgressSink& progress) {
  const DataFileContents<Group> contents = build_data_file<Group>(progress);
  std::string error;
  switch (write_data_file(contents, FileNames<Group>::kDataFile, error)) {
    case WriteResult::kCannotCreate:
      std::fprintf(stderr, "%s\n", error.c_str());
      progress.line("File not found.", true);
      progress.line("Generate Failed.", true);
      return -1;
    case WriteResult::kFailed:
      std::fprintf(stderr, "%s\n", error.c_str());
      progress.line("Generate Failed.", true);
      return -1;
    case WriteResult::kWritten: break;
  }
  if (write_readable_group<Group>(progress) != 0) {
    progress.line("Generate Failed.", true);
    return -1;
  }
  progress.line("Generate End", true);
  return 0;
}

#define QORVELLA_INSTANTIATE(Group)                                                                              \
  template Enumeration<Group> enumerate_with_records<Group>(ProgressSink&);                                      \
  template std::vector<int32_t> special_operations<Group>(const GroupMap<Group>&);                               \
  template DataFileContents<Group> build_data_file<Group>(ProgressSink&);                                        \
  template WriteResult write_data_file<Group>(const DataFileContents<Group>&, const std::string&, std::string&); \
  template int32_t generate_data_file<Group>(ProgressSink&);
QORVELLA_INSTANTIATE(Group22)
QORVELLA_INSTANTIATE(Group44)
#undef QORVELLA_INSTANTIATE

}  // namespace qorvella
