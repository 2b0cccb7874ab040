#include "runtime/data_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "runtime/data_file_integrity.h"

namespace qorvella {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void bad_file(const std::string& path, const std::string& problem) {
  throw std::runtime_error("Bad data file '" + path + "': " + problem);
}

// Opens the path as given for binary reading. A path with an embedded NUL
// names no file (the C library would open its prefix instead). The open does
// not block, so that a FIFO or a device is rejected instead of waiting for a
// writer; anything but a regular file is refused before a byte is read.
// `size` receives the file's length as the open found it.
FilePtr open_regular_file(const std::string& path, int64_t& size) {
  if (path.find('\0') != std::string::npos) throw std::runtime_error("File not found.");
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("File not found.");
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    bad_file(path, "not a regular file");
  }
  size = info.st_size;
  std::FILE* f = nullptr;
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || (f = ::fdopen(fd, "rb")) == nullptr) {
    ::close(fd);
    bad_file(path, "cannot be read");
  }
  return FilePtr(f);
}

void read_block(std::FILE* f, void* target, size_t bytes, const std::string& path, const char* section) {
  if (bytes != 0 && std::fread(target, 1, bytes, f) != bytes) {
    bad_file(path, std::string("cannot read the ") + section);
  }
}

// Branch-free (the table alone has 132 million entries, so this is the cost
// that matters); the position of a bad value is looked for only once one is
// known to exist.
bool check_group_indices_chunk(const int32_t* v, size_t count, int32_t n) {
  const uint32_t limit = static_cast<uint32_t>(n);
  uint32_t out_of_range = 0;
  for (size_t k = 0; k < count; ++k) out_of_range |= static_cast<uint32_t>(v[k]) >= limit;
  return out_of_range == 0;
}

void report_group_indices(const std::vector<int32_t>& values, int32_t n, const std::string& path, const char* section) {
  for (size_t k = 0; k < values.size(); ++k) {
    if (static_cast<uint32_t>(values[k]) >= static_cast<uint32_t>(n)) {
      bad_file(path, std::string(section) + " entry " + std::to_string(k) + " is " + std::to_string(values[k]) +
                         ", outside the group indices 0.." + std::to_string(n - 1));
    }
  }
}

void check_group_indices(const std::vector<int32_t>& values, int32_t n, const std::string& path, const char* section) {
  if (!check_group_indices_chunk(values.data(), values.size(), n)) report_group_indices(values, n, path, section);
}

// Reads a section of group indices in chunks that are range-checked and
// digested while they are still in the cache: one trip through memory
// instead of three.
uint64_t read_group_indices(std::FILE* f, std::vector<int32_t>& values, int32_t n, const std::string& path,
                            const char* section) {
  constexpr size_t kChunk = 1 << 16;  // values: 256 KiB, a whole number of digest blocks
  DataFileDigest digest;
  bool in_range = true;
  for (size_t k = 0; k < values.size(); k += kChunk) {
    const size_t count = std::min(kChunk, values.size() - k);
    int32_t* chunk = values.data() + k;
    read_block(f, chunk, count * sizeof(int32_t), path, section);
    in_range &= check_group_indices_chunk(chunk, count, n);
    digest.update(chunk, count * sizeof(int32_t));
  }
  if (!in_range) report_group_indices(values, n, path, section);
  return digest.value();
}

template <typename Group>
void check_records(const std::vector<KeyValueClifford<Group>>& records, const std::string& path) {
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
DataFileContents<Group> read_data_file_unverified(const std::string& path, SectionDigests& digests) {
  using Layout = DataFileLayout<Group>;
  // The format has no header: its exact length is the only sign that the
  // file belongs to this group and is complete.
  int64_t size = 0;
  FilePtr file = open_regular_file(path, size);
  std::FILE* f = file.get();
  if (size != Layout::kFileBytes) {
    bad_file(path, "size is " + std::to_string(size) + " bytes, expected " + std::to_string(Layout::kFileBytes));
  }

  DataFileContents<Group> c;
  c.table.resize(Layout::kN * Layout::kN);
  c.inverse_table.resize(Layout::kN);
  c.group_elements.resize(Layout::kN);
  c.special_operations.resize(Group::kSpecialCount);

  const int32_t n = Group::kOrder;
  digests.special_operations = read_group_indices(f, c.special_operations, n, path, "special operations");
  digests.table = read_group_indices(f, c.table, n, path, "multiplication table");
  digests.inverse_table = read_group_indices(f, c.inverse_table, n, path, "inverse table");
  read_block(f, c.group_elements.data(), Layout::kRecordsBytes, path, "element records");
  // The file may have grown since its size was taken.
  if (std::fgetc(f) != EOF) bad_file(path, "longer than " + std::to_string(Layout::kFileBytes) + " bytes");
  file.reset();

  check_records<Group>(c.group_elements, path);
  digests.records = records_digest<Group>(c.group_elements);
  return c;
}

template <typename Group>
DataFileContents<Group> read_data_file(const std::string& path) {
  SectionDigests digests;
  DataFileContents<Group> c = read_data_file_unverified<Group>(path, digests);
  check_section_digests<Group>(digests, path);
  return c;
}

template <typename Group>
void check_data_file_sections(const DataFileContents<Group>& contents, const std::string& path) {
  using Layout = DataFileLayout<Group>;
  const auto& [special_operations, table, inverse_table, group_elements] = contents;
  if (special_operations.size() != static_cast<size_t>(Group::kSpecialCount) ||
      table.size() != static_cast<size_t>(Layout::kN * Layout::kN) ||
      inverse_table.size() != static_cast<size_t>(Layout::kN) ||
      group_elements.size() != static_cast<size_t>(Layout::kN)) {
    bad_file(path, "sections of the wrong length");
  }
  const int32_t n = Group::kOrder;
  check_group_indices(special_operations, n, path, "special operations");
  check_group_indices(table, n, path, "multiplication table");
  check_group_indices(inverse_table, n, path, "inverse table");
  check_records<Group>(group_elements, path);
  check_section_digests<Group>(digests_of<Group>(special_operations, table, inverse_table, group_elements), path);
}

template DataFileContents<Group22> read_data_file<Group22>(const std::string& path);
template DataFileContents<Group44> read_data_file<Group44>(const std::string& path);
template DataFileContents<Group22> read_data_file_unverified<Group22>(const std::string&, SectionDigests&);
template DataFileContents<Group44> read_data_file_unverified<Group44>(const std::string&, SectionDigests&);
template void check_data_file_sections<Group22>(const DataFileContents<Group22>&, const std::string&);
template void check_data_file_sections<Group44>(const DataFileContents<Group44>&, const std::string&);

}  // namespace qorvella
