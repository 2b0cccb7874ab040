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
DataFileContents<Group> build_data_file(ProgressSink& progress, const FileBytes& bytes) {
  const auto put = [&bytes](const void* data, size_t n) {
    if (bytes) bytes(data, n);
  };
  Enumeration<Group> e = enumerate_with_records<Group>(progress);
  DataFileContents<Group> c;
  c.special_operations = special_operations<Group>(e.map);
  put(c.special_operations.data(), c.special_operations.size() * sizeof(int32_t));
  c.table = multiplication_table<Group>(e.map, e.records, progress, [&put](const int32_t* rows, size_t entries) {
    put(rows, entries * sizeof(int32_t));
  });
  c.inverse_table = generate_inverse_table(c.table, Group::kOrder, c.special_operations[0]);
  put(c.inverse_table.data(), c.inverse_table.size() * sizeof(int32_t));
  c.group_elements = std::move(e.records);
  put(c.group_elements.data(), c.group_elements.size() * sizeof(KeyValueClifford<Group>));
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
  // The file is written while the table is computed: each piece goes to the
  // temporary file as it is final and its write-back to the disk starts at
  // once, so the sync before the rename finds little left to do. Only
  // commit() replaces the target; a failure before it (an exception from the
  // table) discards the temporary file. A file that cannot be created is
  // reported where it always was, after the tables.
  AtomicFile file;
  const bool opened = file.open(FileNames<Group>::kDataFile, "wb");
  const std::string error = opened ? "" : file.error();
  build_data_file<Group>(progress, [&file, opened](const void* data, size_t n) {
    if (opened && file.write(data, n)) file.start_write_back();
  });
  if (!opened) {
    std::fprintf(stderr, "%s\n", error.c_str());
    progress.line("File not found.", true);
    progress.line("Generate Failed.", true);
    return -1;
  }
  if (!file.commit()) {
    std::fprintf(stderr, "%s\n", file.error().c_str());
    progress.line("Generate Failed.", true);
    return -1;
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
  template DataFileContents<Group> build_data_file<Group>(ProgressSink&, const FileBytes&);                      \
  template WriteResult write_data_file<Group>(const DataFileContents<Group>&, const std::string&, std::string&); \
  template int32_t generate_data_file<Group>(ProgressSink&);
QORVELLA_INSTANTIATE(Group22)
QORVELLA_INSTANTIATE(Group44)
#undef QORVELLA_INSTANTIATE

}  // namespace qorvella
