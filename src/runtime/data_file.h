// The data files rb22.dat / rb44.dat: their contents in memory and their
// byte layout, four headerless little-endian sections one after the other.
#pragma once

#include <cstdint>
#include <vector>

#include "algebra/clifford_group.h"
#include "runtime/key_value_clifford.h"

namespace qorvella {

template <typename Group>
struct DataFileContents {
  std::vector<int32_t> special_operations;              // S group indices
  std::vector<int32_t> table;                           // N x N, row-major
  std::vector<int32_t> inverse_table;                   // N
  std::vector<KeyValueClifford<Group>> group_elements;  // N records
};

template <typename Group>
struct DataFileLayout {
  static constexpr int64_t kN = Group::kOrder;
  static constexpr int64_t kSpecialBytes = Group::kSpecialCount * 4;
  static constexpr int64_t kTableOffset = kSpecialBytes;
  static constexpr int64_t kTableBytes = kN * kN * 4;
  static constexpr int64_t kInverseOffset = kTableOffset + kTableBytes;
  static constexpr int64_t kInverseBytes = kN * 4;
  static constexpr int64_t kRecordsOffset = kInverseOffset + kInverseBytes;
  static constexpr int64_t kRecordsBytes = kN * static_cast<int64_t>(sizeof(KeyValueClifford<Group>));
  static constexpr int64_t kFileBytes = kRecordsOffset + kRecordsBytes;
};

static_assert(DataFileLayout<Group22>::kFileBytes == 4348);
static_assert(DataFileLayout<Group44>::kFileBytes == 534574088);
static_assert(DataFileLayout<Group44>::kRecordsOffset == 530887688);

// The fixed names under which the offline routines write and read a group's
// files in the working directory.
template <typename Group>
struct FileNames;
template <>
struct FileNames<Group22> {
  static constexpr const char* kDataFile = "rb22.dat";
  static constexpr const char* kListing = "readable_group22.txt";
};
template <>
struct FileNames<Group44> {
  static constexpr const char* kDataFile = "rb44.dat";
  static constexpr const char* kListing = "readable_group44.txt";
};

// Calls put(data, bytes) for each section's bytes, in file order.
template <typename Group, typename Put>
void for_each_section(const DataFileContents<Group>& c, Put&& put) {
  put(c.special_operations.data(), c.special_operations.size() * sizeof(int32_t));
  put(c.table.data(), c.table.size() * sizeof(int32_t));
  put(c.inverse_table.data(), c.inverse_table.size() * sizeof(int32_t));
  put(c.group_elements.data(), c.group_elements.size() * sizeof(KeyValueClifford<Group>));
}

}  // namespace qorvella
