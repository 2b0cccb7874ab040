/*
 * Checks the digests from the hash up to a refused load. The first tests feed DataFileDigest plain
 * byte strings, the next digests the sections of a valid rb22 file and compares them with the
 * stored values. The damage tests then change one thing at a time in a way the range checks
 * accept, and expect the message to name the damaged section. For Group22 the damage goes through
 * a file on disk; for Group44 it is made and undone in sections held in memory.
 */
#include "runtime/data_file_integrity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/data_file_reader.h"
#include "test_support/test_support.h"

namespace qorvella {
namespace {

using qorvella_test::valid_rb22_bytes;
using Layout22 = DataFileLayout<Group22>;

// Passes everything in one update, which is then also the last one, so the length need not be a
// multiple of kBlockBytes.
uint64_t digest_of(const std::string& bytes) {
  DataFileDigest d;
  d.update(bytes.data(), bytes.size());
  return d.value();
}

// Flips bits word by word, since the digest promises a difference only for a change confined to
// one aligned word. The closing check appends 24 zeros, which brings 1000 bytes to 1024, or 16
// full blocks: zero padding alone would make both inputs equal, so the length has to count as
// well.
TEST(DataFileDigest, EveryChangeInsideOneWordChangesTheDigest) {
  std::mt19937_64 random(7);
  // 1000 bytes are 15 blocks of 64 and a tail of 40, that is 125 whole words.
  std::string bytes(1000, '\0');  // not a whole number of blocks: the tail counts too
  for (char& b : bytes) b = static_cast<char>(random());
  const uint64_t original = digest_of(bytes);
  for (size_t word = 0; word * 8 < bytes.size(); ++word) {
    const size_t width = std::min<size_t>(8, bytes.size() - word * 8);
    // Each single bit, then a few random changes of the whole word.
    std::vector<uint64_t> changes;
    for (size_t bit = 0; bit < 8 * width; ++bit) changes.push_back(uint64_t{1} << bit);
    // Setting the lowest bit keeps the change nonzero, so the word's first byte is certain to
    // differ.
    for (int k = 0; k < 4; ++k) changes.push_back(random() | 1);
    for (uint64_t change : changes) {
      std::string changed = bytes;
      // Byte b takes bits 8b to 8b+7 of the change, the little-endian order of the digest's words:
      // bit 13 flips bit 5 of byte 1.
      for (size_t b = 0; b < width; ++b) changed[word * 8 + b] ^= static_cast<char>(change >> (8 * b));
      if (changed == bytes) continue;
      EXPECT_NE(digest_of(changed), original) << "word " << word << " change " << change;
    }
  }
  // Zeros appended are not the same bytes.
  EXPECT_NE(digest_of(bytes + std::string(24, '\0')), original);
}

// The cuts respect the rule of update: 192 and 2368 bytes are whole blocks, and only the last
// call, with 12 bytes, ends in a partial word. The first two calls differ in length, so state
// carried wrongly from one call to the next would show.
TEST(DataFileDigest, BlockwiseUpdatesGiveTheWholeDigest) {
  std::string bytes(64 * 40 + 12, '\0');
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 37 + 11);
  DataFileDigest pieces;
  pieces.update(bytes.data(), 64 * 3);
  pieces.update(bytes.data() + 64 * 3, 64 * 37);
  pieces.update(bytes.data() + 64 * 40, 12);
  EXPECT_EQ(pieces.value(), digest_of(bytes));
}

TEST(DataFileIntegrity, TheGeneratorsRb22HasTheStoredDigests) {
  const std::string& bytes = valid_rb22_bytes();
  // Each section is digested from its own start, as the reader does. The table begins at byte 28,
  // in the middle of an 8-byte word of the file, so one digest running over the whole file would
  // group its values differently.
  auto section = [&](int64_t offset, int64_t length) { return bytes.substr(offset, length); };
  const SectionDigests expected = generated_file_digests<Group22>();
  EXPECT_EQ(digest_of(section(0, Layout22::kSpecialBytes)), expected.special_operations);
  EXPECT_EQ(digest_of(section(Layout22::kTableOffset, Layout22::kTableBytes)), expected.table);
  EXPECT_EQ(digest_of(section(Layout22::kInverseOffset, Layout22::kInverseBytes)), expected.inverse_table);
  // The raw file bytes can be used here because an rb22 record has no filler: 64 bytes of matrix,
  // three 4-byte slots and a 4-byte size make up its 80 bytes.
  EXPECT_EQ(digest_of(section(Layout22::kRecordsOffset, Layout22::kRecordsBytes)), expected.records);
}

// One value changed per case; the value checks pass on every one, so only
// the comparison with the generated file can refuse it.
struct Damage {
  const char* name;
  // Edits the whole file image in place; offsets count from the start of the file.
  std::function<void(std::string&)> apply;
  // The text expected between the path and " (digest ". With several sections damaged it is the
  // first in file order that is named.
  const char* problem;
};

// Copied with memcpy because a matrix entry need not be aligned in the file: record 5 starts at
// 2428 + 400 = 2828, which is no multiple of 8.
void put_double(std::string& bytes, int64_t offset, double value) { std::memcpy(&bytes[offset], &value, 8); }
double get_double(const std::string& bytes, int64_t offset) {
  double v;
  std::memcpy(&v, &bytes[offset], 8);
  return v;
}
int32_t get_int32(const std::string& bytes, int64_t offset) {
  int32_t v;
  std::memcpy(&v, &bytes[offset], 4);
  return v;
}

class DataFileIntegrity22 : public qorvella_test::ScratchDirectoryTest {};

TEST_F(DataFileIntegrity22, EverySectionRefusesAnInRangeChange) {
  const int64_t records = Layout22::kRecordsOffset;
  // Record 5: its matrix, then its first gate (every record but the
  // identity's has one).
  const int64_t record5 = records + 80 * 5;
  // The result always differs from a valid index and stays within 0..23, with 23 going to 0, so
  // the range check cannot notice it.
  auto next_index = [](std::string& b, int64_t offset) {
    qorvella_test::put_int32(b, offset, (get_int32(b, offset) + 1) % 24);
  };
  // Zeros are valid indices, gates and sizes, so even a fully zeroed file passes the value checks.
  // The second half starts at byte 2174, inside the table (bytes 28 to 2331), hence the table is
  // named although the inverses and records are zeroed too. Matrix entries have no value check at
  // all, so NaN and infinity are left to the digest.
  const Damage cases[] = {
      {"all zero", [](std::string& b) { b.assign(b.size(), '\0'); }, "the special operations are damaged"},
      {"second half zero", [](std::string& b) { std::fill(b.begin() + b.size() / 2, b.end(), '\0'); },
       "the multiplication table is damaged"},
      {"records zero", [&](std::string& b) { std::fill(b.begin() + records, b.end(), '\0'); },
       "the element records are damaged"},
      {"special operation", [&](std::string& b) { next_index(b, 4 * 3); }, "the special operations are damaged"},
      {"table entry", [&](std::string& b) { next_index(b, Layout22::kTableOffset + 4 * 301); },
       "the multiplication table is damaged"},
      {"inverse entry", [&](std::string& b) { next_index(b, Layout22::kInverseOffset + 4 * 7); },
       "the inverse table is damaged"},
      {"decomposition gate",
       [&](std::string& b) { qorvella_test::put_int32(b, record5 + 64, (get_int32(b, record5 + 64) + 1) % 7); },
       "the element records are damaged"},
      {"matrix entry NaN", [&](std::string& b) { put_double(b, record5 + 16, std::nan("")); },
       "the element records are damaged"},
      {"matrix entry infinite",
       [&](std::string& b) { put_double(b, record5 + 8, std::numeric_limits<double>::infinity()); },
       "the element records are damaged"},
      {"matrix entry one ulp off",
       [&](std::string& b) { put_double(b, record5, std::nextafter(get_double(b, record5), 2.0)); },
       "the element records are damaged"},
  };
  for (const Damage& d : cases) {
    std::string bytes = valid_rb22_bytes();
    d.apply(bytes);
    // A case that changed nothing would load and be blamed on the reader; this stops it first.
    ASSERT_NE(bytes, valid_rb22_bytes()) << d.name;
    const std::string path = write_file("damaged.dat", bytes);
    SectionDigests digests;
    // Proves that the value checks accept the damage, so the refusal below comes from the digests.
    EXPECT_NO_THROW(read_data_file_unverified<Group22>(path, digests)) << d.name;
    try {
      read_data_file<Group22>(path);
      ADD_FAILURE() << d.name << ": loaded";
    } catch (const std::runtime_error& e) {
      // rfind with position 0 is a prefix test; the digest values that follow are left open.
      EXPECT_EQ(std::string(e.what()).rfind("Bad data file '" + path + "': " + d.problem + " (digest ", 0), 0u)
          << d.name << ": " << e.what();
    }
  }
  EXPECT_NO_THROW(read_data_file<Group22>(write_file("rb22.dat", valid_rb22_bytes())));
}

// The two-qubit file the test command generates (QORVELLA_RB44_DAT), read
// once; the damage is applied to the sections in memory and put through the
// reader's section checks, which give the reader's verdict.
TEST(DataFileIntegrity44, EverySectionRefusesAnInRangeChangeAndTheFillerIsIgnored) {
  const char* path = std::getenv("QORVELLA_RB44_DAT");
  if (path == nullptr || *path == '\0') GTEST_SKIP() << "QORVELLA_RB44_DAT names no generated rb44.dat";
  SectionDigests digests;
  // Read without the comparison, so that a wrong file shows up below section by section instead of
  // as one exception.
  DataFileContents<Group44> c = read_data_file_unverified<Group44>(path, digests);
  const SectionDigests expected = generated_file_digests<Group44>();
  EXPECT_EQ(digests.special_operations, expected.special_operations);
  EXPECT_EQ(digests.table, expected.table);
  EXPECT_EQ(digests.inverse_table, expected.inverse_table);
  EXPECT_EQ(digests.records, expected.records);

  // Looks at c as it stands at the time of the call. Each call range-checks and digests the entire
  // table of 11520 * 11520 entries again, which makes every added case costly.
  auto verdict = [&]() -> std::string {
    try {
      check_data_file_sections<Group44>(c, "rb44");
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "ok";
  };
  ASSERT_EQ(verdict(), "ok");
  auto next = [](int32_t& v) { v = (v + 1) % 11520; };
  // Stays valid through the test because group_elements is never resized.
  auto& record = c.group_elements[4321];
  struct Case {
    const char* name;
    std::function<void()> change, undo;
    const char* problem;
  };
  // Taken before any case runs; the undo functions restore from these copies.
  const int32_t table_entry = c.table[123456789], inverse = c.inverse_table[11519], special = c.special_operations[1];
  const Complex entry = record.arr[5];
  const int32_t gate = record.buffer[0];
  const Case cases[] = {
      {"special", [&] { next(c.special_operations[1]); }, [&] { c.special_operations[1] = special; },
       "the special operations are damaged"},
      {"table", [&] { next(c.table[123456789]); }, [&] { c.table[123456789] = table_entry; },
       "the multiplication table is damaged"},
      {"inverse", [&] { next(c.inverse_table[11519]); }, [&] { c.inverse_table[11519] = inverse; },
       "the inverse table is damaged"},
      {"gate", [&] { record.buffer[0] = (gate + 1) % 14; }, [&] { record.buffer[0] = gate; },
       "the element records are damaged"},
      {"matrix NaN", [&] { record.arr[5] = Complex(std::nan(""), entry.imag()); }, [&] { record.arr[5] = entry; },
       "the element records are damaged"},
  };
  // The undo matters for the cases that follow: a special operation left changed would be reported
  // first and hide damage in every later section.
  for (const Case& k : cases) {
    k.change();
    EXPECT_EQ(verdict().rfind(std::string("Bad data file 'rb44': ") + k.problem + " (digest ", 0), 0u)
        << k.name << ": " << verdict();
    k.undo();
  }
  // The 4 bytes after `size` are alignment filler: ignored when read.
  unsigned char* filler = reinterpret_cast<unsigned char*>(&record) + offsetof(KeyValueClifford44, size) + 4;
  // All cases have been undone by now, so the filler is the only difference from the contents that
  // passed at the start.
  std::memset(filler, 0xab, 4);
  EXPECT_EQ(verdict(), "ok");
}

}  // namespace
}  // namespace qorvella
