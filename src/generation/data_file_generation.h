// Building a group's data file from scratch (enumerate -> records -> special
// operations -> table -> inverse table) and writing it; the offline routine
// that does both in the working directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "generation/group_enumeration.h"
#include "generation/progress.h"
#include "runtime/data_file.h"

namespace qorvella {

// The enumeration and its records, for callers that need both.
template <typename Group>
struct Enumeration {
  GroupMap<Group> map;
  std::vector<KeyValueClifford<Group>> records;
};

template <typename Group>
Enumeration<Group> enumerate_with_records(ProgressSink& progress);

// The special operations: the group indices of Group::kSpecialGates.
template <typename Group>
std::vector<int32_t> special_operations(const GroupMap<Group>& map);

// Receives the data file's bytes in file order, each piece as soon as it is
// final (the table block by block while the rest is computed).
using FileBytes = std::function<void(const void* data, size_t bytes)>;

// The whole contents of the data file; `bytes`, when given, receives them
// in file order as they are computed. Reports the enumeration's and the
// table's progress; throws what they throw.
template <typename Group>
DataFileContents<Group> build_data_file(ProgressSink& progress, const FileBytes& bytes = {});

// Writes `contents` to `path` so that it appears complete or not at all;
// `error` says why when the file cannot be created or a write fails.
enum class WriteResult { kWritten, kCannotCreate, kFailed };
template <typename Group>
WriteResult write_data_file(const DataFileContents<Group>& contents, const std::string& path, std::string& error);

// Builds and writes the data file and its listing in the working directory.
// 0 on success and -1 on failure, reporting "Generate End" or
// "Generate Failed." last. The table is written to a temporary file as it is
// computed (the disk works while the processor does); only a complete,
// synced file replaces the target, so a failure in the enumeration or the
// tables leaves an existing data file as it was.
template <typename Group>
int32_t generate_data_file(ProgressSink& progress);

}  // namespace qorvella
