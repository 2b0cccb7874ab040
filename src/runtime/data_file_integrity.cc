/*
 * Condenses each section of a data file to a 64-bit digest and compares it with the value recorded
 * for the generated file. Bytes pass in blocks through eight independent lanes, which value()
 * folds together with the byte count. Records take a detour through a zeroed buffer so that their
 * padding does not count. A mismatch ends in an exception that names the path and the section.
 */
#include "runtime/data_file_integrity.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace qorvella {

namespace {

constexpr uint64_t kMultiplier = 0x9e3779b97f4a7c15;  // odd: multiplying by it is a bijection

// The XOR, the rotation by 29 (29 + 35 = 64) and the odd multiplication can each be undone, so a
// changed word always changes the lane, and equal later words cannot cancel that. The rotation
// brings high bits down, which multiplication alone never does.
inline uint64_t step(uint64_t x, uint64_t word) {
  x ^= word;
  x = (x << 29) | (x >> 35);
  return x * kMultiplier;
}

// Word k of a block enters only lane k, so the eight steps do not wait for one another.
inline void digest_blocks(uint64_t (&lanes)[8], const unsigned char* p, size_t count) {
  uint64_t l0 = lanes[0], l1 = lanes[1], l2 = lanes[2], l3 = lanes[3];
  uint64_t l4 = lanes[4], l5 = lanes[5], l6 = lanes[6], l7 = lanes[7];
  for (size_t b = 0; b < count; ++b, p += DataFileDigest::kBlockBytes) {
    uint64_t w[8];
    // memcpy because p need not be aligned for uint64_t.
    std::memcpy(w, p, sizeof w);
    l0 = step(l0, w[0]);
    l1 = step(l1, w[1]);
    l2 = step(l2, w[2]);
    l3 = step(l3, w[3]);
    l4 = step(l4, w[4]);
    l5 = step(l5, w[5]);
    l6 = step(l6, w[6]);
    l7 = step(l7, w[7]);
  }
  lanes[0] = l0, lanes[1] = l1, lanes[2] = l2, lanes[3] = l3;
  lanes[4] = l4, lanes[5] = l5, lanes[6] = l6, lanes[7] = l7;
}

// `what` names the section with its verb: "the inverse table is".
[[noreturn]] void damaged(const std::string& path, const char* what, uint64_t got, uint64_t expected) {
  // The text takes 53 characters and the terminator, so 80 is enough.
  char digits[80];
  std::snprintf(digits, sizeof digits, " (digest %016" PRIx64 ", expected %016" PRIx64 ")", got, expected);
  throw std::runtime_error("Bad data file '" + path + "': " + what + " damaged" + digits);
}

}  // namespace

// A partial last block is padded with zeros and digested at once, not kept for the next call. Data
// split over several calls therefore gives the one-call digest only if each call but the last
// passes whole blocks.
void DataFileDigest::update(const void* data, size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  const size_t whole = bytes / kBlockBytes;
  digest_blocks(lanes_, p, whole);
  const size_t rest = bytes - whole * kBlockBytes;
  if (rest != 0) {
    unsigned char last[kBlockBytes] = {};
    std::memcpy(last, p + whole * kBlockBytes, rest);
    digest_blocks(lanes_, last, 1);
  }
  bytes_ += bytes;
}

uint64_t DataFileDigest::value() const {
  // Starting from the unpadded length separates 28 bytes from the same 28 followed by zeros, which
  // fill the same block.
  uint64_t d = bytes_;
  for (uint64_t lane : lanes_) d = step(d, lane);
  // The finaliser of MurmurHash3: every output bit depends on every input bit.
  d ^= d >> 33;
  d *= 0xff51afd7ed558ccd;
  d ^= d >> 33;
  d *= 0xc4ceb9fe1a85ec53;
  d ^= d >> 33;
  return d;
}

template <typename Group>
uint64_t records_digest(const std::vector<KeyValueClifford<Group>>& group_elements) {
  using Record = KeyValueClifford<Group>;
  // Ends right after size: 316 of the 320 bytes for two qubits, leaving out the tail padding,
  // whose content is indeterminate.
  constexpr size_t kUsed = offsetof(Record, size) + sizeof(int32_t);
  // A batch of records fills whole blocks, so every batch but the last is a
  // whole number of blocks.
  constexpr size_t kBatch = 8 * DataFileDigest::kBlockBytes / std::gcd(sizeof(Record), DataFileDigest::kBlockBytes);
  DataFileDigest digest;
  // Zeroed once: the copies below never write the padding positions, so these stay zero when the
  // buffer is reused. For two qubits a batch is 8 records, 2560 bytes or 40 blocks.
  unsigned char buffer[kBatch * sizeof(Record)] = {};
  size_t i = 0;
  while (i < group_elements.size()) {
    size_t n = 0;
    for (; n < kBatch && i < group_elements.size(); ++n, ++i) {
      std::memcpy(buffer + n * sizeof(Record), &group_elements[i], kUsed);
    }
    digest.update(buffer, n * sizeof(Record));
  }
  return digest.value();
}

template <typename Group>
SectionDigests digests_of(const std::vector<int32_t>& special_operations, const std::vector<int32_t>& table,
                          const std::vector<int32_t>& inverse_table,
                          const std::vector<KeyValueClifford<Group>>& group_elements) {
  auto of = [](const std::vector<int32_t>& v) {
    DataFileDigest d;
    d.update(v.data(), v.size() * sizeof(int32_t));
    return d.value();
  };
  return {of(special_operations), of(table), of(inverse_table), records_digest<Group>(group_elements)};
}

template <typename Group>
void check_section_digests(const SectionDigests& digests, const std::string& path) {
  const SectionDigests expected = generated_file_digests<Group>();
  // Sections are compared in file order and the first mismatch throws; a normal return means that
  // all four agree.
  if (digests.special_operations != expected.special_operations) {
    damaged(path, "the special operations are", digests.special_operations, expected.special_operations);
  }
  if (digests.table != expected.table) damaged(path, "the multiplication table is", digests.table, expected.table);
  if (digests.inverse_table != expected.inverse_table) {
    damaged(path, "the inverse table is", digests.inverse_table, expected.inverse_table);
  }
  if (digests.records != expected.records) damaged(path, "the element records are", digests.records, expected.records);
}

// Taken from files written by `qorvella-tables generate`; the tests compare
// them with freshly generated files.
template <>
SectionDigests generated_file_digests<Group22>() {
  // In the order digests_of fills: special operations, table, inverses, records. Changing the
  // digest arithmetic, the element numbering or the record layout makes these values stale, and
  // generated files are then refused.
  return {0x240d77b804b196e1, 0xbdd6128ee242b811, 0x74db154da36c2255, 0x51c790a362b6ccd9};
}

template <>
SectionDigests generated_file_digests<Group44>() {
  return {0xb3c0f330d6c8acd9, 0x574fe314dd532874, 0x3c9741319283d7b6, 0xff6ff3d4b2eb8c5a};
}

// The template bodies are in this source file, so other files link against these instantiations;
// another group needs its own.
template uint64_t records_digest<Group22>(const std::vector<KeyValueClifford22>&);
template uint64_t records_digest<Group44>(const std::vector<KeyValueClifford44>&);
template SectionDigests digests_of<Group22>(const std::vector<int32_t>&, const std::vector<int32_t>&,
                                            const std::vector<int32_t>&, const std::vector<KeyValueClifford22>&);
template SectionDigests digests_of<Group44>(const std::vector<int32_t>&, const std::vector<int32_t>&,
                                            const std::vector<int32_t>&, const std::vector<KeyValueClifford44>&);
template void check_section_digests<Group22>(const SectionDigests&, const std::string&);
template void check_section_digests<Group44>(const SectionDigests&, const std::string&);

}  // namespace qorvella
