/*
 * Damages a freshly generated rb22.dat in chosen places and checks which stage of the verification
 * routines notices. Size and index range fail while the file is read, a wrong product fails during
 * the walk, and other damage fails at the digest comparison after it. The rebuild shares the
 * reading stage but compares no digests, so several tests expect it to succeed where the self-test
 * throws.
 */
#include "verification/self_test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "generation/data_file_generation.h"
#include "runtime/data_file.h"
#include "test_support/test_support.h"

namespace qorvella {
namespace {

namespace fs = std::filesystem;
using Layout = DataFileLayout<Group22>;

using qorvella_test::output_of;

// The message of the runtime error a routine throws (its output is dropped).
std::string error_of(int32_t (*routine)(ProgressSink&)) {
  DiscardingSink progress;
  // A routine that returns normally yields "<no throw>", which fails the caller's comparison; an
  // exception that is not a runtime_error escapes to GoogleTest.
  return qorvella_test::error_of([&] { routine(progress); });
}

// Each test runs in a fresh directory holding a freshly generated rb22.dat.
class SelfTest22 : public qorvella_test::ScratchDirectoryTest {
 protected:
  // The base class must run first: it switches to the scratch directory, and the generator writes
  // to a fixed name in the working directory.
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    output_of(generate_data_file<Group22>, 0);
  }

  static void poke_int(int64_t offset, int32_t value) {
    // Opening for input and output keeps the rest of the file; output alone would truncate it.
    std::fstream f("rb22.dat", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(reinterpret_cast<const char*>(&value), sizeof value);
  }
  static int32_t peek_int(int64_t offset) {
    std::ifstream f("rb22.dat", std::ios::binary);
    f.seekg(offset);
    int32_t v = 0;
    f.read(reinterpret_cast<char*>(&v), sizeof v);
    return v;
  }
};

TEST_F(SelfTest22, PassesOnAGeneratedFile) {
  EXPECT_EQ(output_of(self_test<Group22>, 0), "test passed\n");
  EXPECT_EQ(output_of(rebuild_inverse_table<Group22>, 0), "");
}

TEST_F(SelfTest22, MissingFileIsReportedNotThrown) {
  fs::remove("rb22.dat");
  EXPECT_EQ(output_of(self_test<Group22>, -1), "File not found.\n");
  EXPECT_EQ(output_of(rebuild_inverse_table<Group22>, -1), "File not found.\n");
}

TEST_F(SelfTest22, DamagedEntryOnTheWalkIsBadComputing) {
  // The walk starts at element 1 and first reads table[1 * 24 + 16].
  const int64_t offset = Layout::kTableOffset + 4 * (1 * 24 + 16);
  // Adding 1 modulo 24 always changes the entry yet keeps it in range (23 becomes 0), so the
  // reader accepts it and the matrix comparison has to catch it.
  poke_int(offset, (peek_int(offset) + 1) % 24);
  EXPECT_EQ(error_of(self_test<Group22>), "bad computing");
  // The rebuild only needs every row to hold the identity somewhere.
  EXPECT_EQ(output_of(rebuild_inverse_table<Group22>, 0), "");
}

TEST_F(SelfTest22, DamageTheWalkDoesNotMeetFailsTheSelfTestAfterTheWalk) {
  // The one-qubit walk reads no inverse entry.
  const int64_t offset = Layout::kInverseOffset + 4 * 5;
  poke_int(offset, (peek_int(offset) + 1) % 24);
  const std::string message = error_of(self_test<Group22>);
  // rfind with position 0 can match at the start alone, which makes this a prefix test that leaves
  // the digest values open.
  EXPECT_EQ(message.rfind("Bad data file 'rb22.dat': the inverse table is damaged (digest ", 0), 0u) << message;
  // The rebuild judges the stored table alone.
  EXPECT_EQ(output_of(rebuild_inverse_table<Group22>, 0), "");
}

TEST_F(SelfTest22, RowWithoutTheIdentityFailsTheRebuild) {
  // Row 5: replace its identity entry (23) by another index.
  for (int j = 0; j < 24; ++j) {
    const int64_t offset = Layout::kTableOffset + 4 * (5 * 24 + j);
    // Index 0 is in range, so the file still loads and the failure comes from the search for the
    // identity.
    if (peek_int(offset) == 23) poke_int(offset, 0);
  }
  EXPECT_EQ(error_of(rebuild_inverse_table<Group22>), "Cannot find in line");
}

TEST_F(SelfTest22, WrongSizeOrOutOfRangeEntriesAreRejectedByName) {
  fs::resize_file("rb22.dat", Layout::kFileBytes - 1);
  EXPECT_EQ(error_of(self_test<Group22>), "Bad data file 'rb22.dat': size is 4347 bytes, expected 4348");
  EXPECT_EQ(error_of(rebuild_inverse_table<Group22>), "Bad data file 'rb22.dat': size is 4347 bytes, expected 4348");
  fs::resize_file("rb22.dat", Layout::kFileBytes + 8);
  EXPECT_EQ(error_of(self_test<Group22>), "Bad data file 'rb22.dat': size is 4356 bytes, expected 4348");
  // Back to the right size, so that the next failures come from the range check.
  fs::resize_file("rb22.dat", Layout::kFileBytes);
  // Entry 100 is row 4, column 4; 24 is the first value past the valid indices.
  poke_int(Layout::kTableOffset + 4 * 100, 24);
  EXPECT_EQ(error_of(self_test<Group22>),
            "Bad data file 'rb22.dat': multiplication table entry 100 is 24, outside the group indices 0..23");
  // Any in-range value will do here, since the reader then gets as far as the inverse table and
  // throws before the walk starts.
  poke_int(Layout::kTableOffset + 4 * 100, 0);
  poke_int(Layout::kInverseOffset + 4 * 3, -1);
  EXPECT_EQ(error_of(self_test<Group22>),
            "Bad data file 'rb22.dat': inverse table entry 3 is -1, outside the group indices 0..23");
}

}  // namespace
}  // namespace qorvella
