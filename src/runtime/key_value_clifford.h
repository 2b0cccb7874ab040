// One group element as a plain value record: the in-memory element type of
// the runtime classes and, byte for byte, the record layout of the data files.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "algebra/matrix.h"

namespace qorvella {

struct KeyValueClifford22 {
  std::array<Complex, 4> arr;     // canonical 2x2 matrix, column-major
  std::array<int32_t, 3> buffer;  // gate indices 0..6; -1 from `size` on
  int32_t size;                   // number of gate indices used, 0..3
};

struct KeyValueClifford44 {
  std::array<Complex, 16> arr;     // canonical 4x4 matrix, column-major
  std::array<int32_t, 14> buffer;  // gate indices 0..13; -1 from `size` on
  int32_t size;                    // number of gate indices used, 0..14
  // 4 bytes of alignment padding follow: zero in written files, ignored on read.
};

static_assert(sizeof(KeyValueClifford22) == 80, "record layout of rb22.dat");
static_assert(sizeof(KeyValueClifford44) == 320, "record layout of rb44.dat");
static_assert(std::is_trivially_copyable_v<KeyValueClifford22>);
static_assert(std::is_trivially_copyable_v<KeyValueClifford44>);
static_assert(sizeof(Complex) == 16);
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "data files are little-endian, read and written as blocks");

// Everything that differs between the two groups, for code shared by both.
struct Group22 {
  using Matrix = Matrix22;
  using Record = KeyValueClifford22;
  static constexpr int32_t kOrder = 24;            // N
  static constexpr int32_t kSpecialCount = 7;      // S: gates 0..6
  static constexpr int32_t kGateCount = 7;
  static constexpr int32_t kMaxDecomposition = 3;  // slots in `buffer`
  static constexpr const char* kDataFileName = "rb22.dat";
  static constexpr const char* kListingFileName = "readable_group22.txt";
};

struct Group44 {
  using Matrix = Matrix44;
  using Record = KeyValueClifford44;
  static constexpr int32_t kOrder = 11520;
  static constexpr int32_t kSpecialCount = 2;  // identity, then CZ
  static constexpr int32_t kGateCount = 14;
  static constexpr int32_t kMaxDecomposition = 14;
  static constexpr const char* kDataFileName = "rb44.dat";
  static constexpr const char* kListingFileName = "readable_group44.txt";
};

// Byte layout of a data file: four headerless sections, little-endian.
template <typename Group>
struct DataFileLayout {
  static constexpr int64_t kN = Group::kOrder;
  static constexpr int64_t kSpecialBytes = Group::kSpecialCount * 4;
  static constexpr int64_t kTableOffset = kSpecialBytes;
  static constexpr int64_t kTableBytes = kN * kN * 4;
  static constexpr int64_t kInverseOffset = kTableOffset + kTableBytes;
  static constexpr int64_t kInverseBytes = kN * 4;
  static constexpr int64_t kRecordsOffset = kInverseOffset + kInverseBytes;
  static constexpr int64_t kRecordsBytes = kN * static_cast<int64_t>(sizeof(typename Group::Record));
  static constexpr int64_t kFileBytes = kRecordsOffset + kRecordsBytes;
};

static_assert(DataFileLayout<Group22>::kFileBytes == 4348);
static_assert(DataFileLayout<Group44>::kFileBytes == 534574088);
static_assert(DataFileLayout<Group44>::kRecordsOffset == 530887688);

}  // namespace qorvella
