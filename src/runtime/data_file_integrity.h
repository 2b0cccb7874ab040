// The generator writes one and the same file for each group, byte for byte,
// so a load can compare what it read with that file's digests and refuse any
// damage the range checks cannot see: an in-range table, inverse or special
// entry changed to another, a changed decomposition gate, a zeroed region, a
// changed or non-finite matrix entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/key_value_clifford.h"

namespace qorvella {

// A 64-bit digest over little-endian 64-bit words, in eight interleaved lanes
// so that the multiplies of one word do not wait for the previous word's.
// Each word goes through x -> rotl(x ^ word, 29) * odd, a bijection in x, so
// a change inside one aligned word always changes its lane and hence the
// digest; every value in a data file sits inside one such word counted from
// its section's start. Several changes collide only by chance (about 2^-64).
class DataFileDigest {
 public:
  static constexpr size_t kBlockBytes = 64;  // eight words, one per lane

  // Every call but the last must pass a multiple of kBlockBytes; the last
  // may end in a partial word, which counts as zero-padded.
  void update(const void* data, size_t bytes);
  uint64_t value() const;

 private:
  uint64_t lanes_[8] = {0x243f6a8885a308d3, 0x13198a2e03707344, 0xa4093822299f31d0, 0x082efa98ec4e6c89,
                        0x452821e638d01377, 0xbe5466cf34e90c6c, 0xc0ac29b7c97c50dd, 0x3f84d5b5b5470917};
  uint64_t bytes_ = 0;
};

// One digest per section, in file order.
struct SectionDigests {
  uint64_t special_operations = 0;
  uint64_t table = 0;
  uint64_t inverse_table = 0;
  uint64_t records = 0;
};

// The digests of the generated file of each group.
template <typename Group>
SectionDigests generated_file_digests();

// The digests of sections held in memory. Records are digested with their
// alignment filler taken as zero (the file's filler is ignored when read).
template <typename Group>
SectionDigests digests_of(const std::vector<int32_t>& special_operations, const std::vector<int32_t>& table,
                          const std::vector<int32_t>& inverse_table,
                          const std::vector<KeyValueClifford<Group>>& group_elements);

// The records section's digest with every alignment filler as zero bytes.
template <typename Group>
uint64_t records_digest(const std::vector<KeyValueClifford<Group>>& group_elements);

// Throws std::runtime_error("Bad data file '<path>': the <section> is
// damaged (digest ..., expected ...)") for the first section, in file order,
// whose digest is not the generated file's.
template <typename Group>
void check_section_digests(const SectionDigests& digests, const std::string& path);

}  // namespace qorvella
