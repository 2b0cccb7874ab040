#include "runtime/data_file_reader.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace qorvella {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void bad_file(const std::string& path, const std::string& problem) {
  throw std::runtime_error("Bad data file '" + path + "': " + problem);
}

void read_block(std::FILE* f, void* target, size_t bytes, const std::string& path, const char* section) {
  if (bytes != 0 && std::fread(target, 1, bytes, f) != bytes) {
    bad_file(path, std::string("cannot read the ") + section);
  }
}

// Branch-free over the whole section (the table alone has 132 million
// entries, so this is the cost that matters); the position of a bad value is
// looked for only once one is known to exist.
void check_group_indices(const std::vector<int32_t>& values, int32_t n, const std::string& path,
                         const char* section) {
  const uint32_t limit = static_cast<uint32_t>(n);
  const int32_t* v = values.data();
  const size_t count = values.size();
  uint32_t out_of_range = 0;
  for (size_t k = 0; k < count; ++k) out_of_range |= static_cast<uint32_t>(v[k]) >= limit;
  if (out_of_range == 0) return;
  for (size_t k = 0; k < count; ++k) {
    if (static_cast<uint32_t>(v[k]) >= limit) {
      bad_file(path, std::string(section) + " entry " + std::to_string(k) + " is " + std::to_string(v[k]) +
                         ", outside the group indices 0.." + std::to_string(n - 1));
    }
  }
}

template <typename Group>
void check_records(const std::vector<typename Group::Record>& records, const std::string& path) {
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    if (r.size < 0 || r.size > Group::kMaxDecomposition) {
      bad_file(path, "record " + std::to_string(i) + " has size " + std::to_string(r.size) + ", outside 0.." +
                         std::to_string(Group::kMaxDecomposition));
    }
    for (int32_t s = 0; s < r.size; ++s) {
      if (r.buffer[s] < 0 || r.buffer[s] >= Group::kGateCount) {
        bad_file(path, "record " + std::to_string(i) + " slot " + std::to_string(s) + " holds gate " +
                           std::to_string(r.buffer[s]) + ", outside the gates 0.." +
                           std::to_string(Group::kGateCount - 1));
      }
    }
  }
}

}  // namespace

template <typename Group>
DataFileContents<Group> read_data_file(const std::string& path) {
  using Layout = DataFileLayout<Group>;
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) throw std::runtime_error("File not found.");
  std::FILE* f = file.get();

  // The format has no header: its exact length is the only sign that the
  // file belongs to this group and is complete.
  // (A directory opens too, but has no such length.)
  struct stat info;
  if (fstat(fileno(f), &info) != 0) bad_file(path, "cannot determine its size");
  if (!S_ISREG(info.st_mode)) bad_file(path, "not a regular file");
  const int64_t size = info.st_size;
  if (size != Layout::kFileBytes) {
    bad_file(path, "size is " + std::to_string(size) + " bytes, expected " + std::to_string(Layout::kFileBytes));
  }

  DataFileContents<Group> c;
  c.table.resize(Layout::kN * Layout::kN);
  c.inverse_table.resize(Layout::kN);
  c.group_elements.resize(Layout::kN);
  c.special_operations.resize(Group::kSpecialCount);

  read_block(f, c.special_operations.data(), Layout::kSpecialBytes, path, "special operations");
  read_block(f, c.table.data(), Layout::kTableBytes, path, "multiplication table");
  read_block(f, c.inverse_table.data(), Layout::kInverseBytes, path, "inverse table");
  read_block(f, c.group_elements.data(), Layout::kRecordsBytes, path, "element records");
  // The file may have grown since its size was taken.
  if (std::fgetc(f) != EOF) bad_file(path, "longer than " + std::to_string(Layout::kFileBytes) + " bytes");
  file.reset();

  const int32_t n = Group::kOrder;
  check_group_indices(c.special_operations, n, path, "special operations");
  check_group_indices(c.table, n, path, "multiplication table");
  check_group_indices(c.inverse_table, n, path, "inverse table");
  check_records<Group>(c.group_elements, path);
  return c;
}

template DataFileContents<Group22> read_data_file<Group22>(const std::string& path);
template DataFileContents<Group44> read_data_file<Group44>(const std::string& path);

}  // namespace qorvella
