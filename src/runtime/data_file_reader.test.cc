/*
 * Checks what the reader accepts and how it words each refusal. Most tests write a valid or
 * altered rb22 image to a scratch directory, load it and compare the exception text, so the
 * messages are part of what is fixed here. The refusals follow the reader's order: opening the
 * path, file length, value ranges, then digests. One test runs the same checks on sections held in
 * memory.
 */
#include "runtime/data_file_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "test_support/test_support.h"

namespace qorvella {
namespace {

using qorvella_test::put_int32;
using qorvella_test::valid_rb22_bytes;
using Layout22 = DataFileLayout<Group22>;

class DataFileReader : public qorvella_test::ScratchDirectoryTest {
 protected:
  // Turns the outcome of a load into a string. A load that succeeds gives "<no throw>", which
  // matches none of the expected messages; exceptions of other types pass through and fail the
  // test.
  std::string message_for(const std::string& path) {
    try {
      read_data_file<Group22>(path);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "<no throw>";
  }
};

TEST_F(DataFileReader, ReadsEverySectionOfAValidFile) {
  const std::string& bytes = valid_rb22_bytes();
  // 28 bytes of special operations, 2304 of table, 96 of inverses and 1920 of records.
  ASSERT_EQ(bytes.size(), 4348u);
  DataFileContents<Group22> c = read_data_file<Group22>(write_file("rb22.dat", bytes));
  EXPECT_EQ(c.special_operations, (std::vector<int32_t>{23, 3, 0, 9, 16, 14, 7}));
  EXPECT_EQ(c.table.size(), 576u);
  // Inverses come in pairs, which helps when checking this list by eye: entry 5 is 12 and entry 12
  // is 5.
  EXPECT_EQ(c.inverse_table, (std::vector<int32_t>{0, 1,  2, 3,  4, 12, 8,  16, 6,  14, 10, 18,
                                                   5, 13, 9, 17, 7, 15, 11, 19, 20, 22, 21, 23}));
  // Must hold before the comparison below, which reads 24 * 80 = 1920 bytes from the vector.
  ASSERT_EQ(c.group_elements.size(), 24u);
  // The records section is the last one: compare it byte for byte.
  EXPECT_EQ(std::memcmp(c.group_elements.data(), bytes.data() + Layout22::kRecordsOffset, Layout22::kRecordsBytes), 0);
  EXPECT_EQ(std::memcmp(c.table.data(), bytes.data() + Layout22::kTableOffset, Layout22::kTableBytes), 0);
}

TEST_F(DataFileReader, MissingFileIsNotFound) {
  EXPECT_EQ(message_for((dir_ / "absent.dat").string()), "File not found.");
  EXPECT_EQ(message_for(dir_.string() + "/no/such/dir/rb22.dat"), "File not found.");
  // A directory can be opened for reading, so it gets past the open and is refused by the file
  // type check, with a different message.
  EXPECT_EQ(message_for(dir_.string()), "Bad data file '" + dir_.string() + "': not a regular file");
}

TEST_F(DataFileReader, DamagedFilesAreRejectedWithPathAndProblem) {
  const int64_t records = Layout22::kRecordsOffset;
  // The matrix takes the first 64 bytes and three 4-byte gate slots follow, which puts the size at
  // 64 + 12 = 76.
  const int64_t size_field = 76, buffer_field = 64;  // inside a 80-byte record
  struct Case {
    const char* name;
    int64_t length_change;  // bytes cut (negative) or appended
    // Byte offset in the file. 0 is a real position, the first special operation, so -1 marks the
    // cases without a change.
    int64_t offset;         // -1: no int changed
    int32_t value;
    const char* problem;
  } cases[] = {
      {"empty", -4348, -1, 0, "size is 0 bytes, expected 4348"},
      {"truncated", -1, -1, 0, "size is 4347 bytes, expected 4348"},
      {"extended", +1, -1, 0, "size is 4349 bytes, expected 4348"},
      {"special op too big", 0, 4 * 2, 24, "special operations entry 2 is 24, outside the group indices 0..23"},
      {"special op negative", 0, 0, -1, "special operations entry 0 is -1"},
      {"table entry too big", 0, Layout22::kTableOffset + 4 * 575, 24, "multiplication table entry 575 is 24"},
      {"table entry negative", 0, Layout22::kTableOffset + 4 * 30, -7, "multiplication table entry 30 is -7"},
      {"inverse entry", 0, Layout22::kInverseOffset + 4 * 23, 1 << 30, "inverse table entry 23 is 1073741824"},
      {"size too big", 0, records + 80 * 5 + size_field, 4, "record 5 has size 4, outside 0..3"},
      {"size negative", 0, records + 80 * 23 + size_field, -1, "record 23 has size -1, outside 0..3"},
      {"used slot is no gate", 0, records + buffer_field, 7, "record 0 slot 0 holds gate 7, outside the gates 0..6"},
  };
  // Length cases are refused before any section is read. The others keep the length right and put
  // in one bad value, which is reported by its range message because the digests are compared only
  // afterwards. Several cases aim at the last entry (table 575, inverse 23, record 23) to show
  // that the checks reach the end.
  for (const Case& c : cases) {
    std::string bytes = valid_rb22_bytes();
    // The negative change wraps in unsigned arithmetic and still gives the right length: 4348 - 1
    // = 4347.
    if (c.length_change < 0) bytes.resize(bytes.size() + c.length_change);
    if (c.length_change > 0) bytes.append(c.length_change, '\0');
    if (c.offset >= 0) qorvella_test::put_int32(bytes, c.offset, c.value);
    std::string path = write_file(std::string(c.name) + ".dat", bytes);
    std::string message = message_for(path);
    EXPECT_NE(message.find("'" + path + "'"), std::string::npos) << c.name << ": " << message;
    // Searched for as a fragment, since some cases list only the beginning of the problem.
    EXPECT_NE(message.find(c.problem), std::string::npos) << c.name << ": " << message;
  }
}

TEST_F(DataFileReader, UsedSlotsAreCheckedAgainstTheRecordsOwnSize) {
  // Record 0 of rb22.dat is not the identity, so it has at least one used slot;
  // a -1 moved into a used slot is a bad gate, a size of 0 makes every slot
  // unused: the value checks pass, and only the comparison with the generated
  // file refuses the record.
  std::string bytes = valid_rb22_bytes();
  const int64_t record0 = Layout22::kRecordsOffset;
  qorvella_test::put_int32(bytes, record0 + 64, -1);
  EXPECT_NE(message_for(write_file("a.dat", bytes)).find("record 0 slot 0 holds gate -1"), std::string::npos);
  // The -1 is still in slot 0; only the size changes, so the slot check no longer visits it.
  qorvella_test::put_int32(bytes, record0 + 76, 0);
  const std::string path = write_file("b.dat", bytes);
  SectionDigests digests;
  EXPECT_NO_THROW(read_data_file_unverified<Group22>(path, digests));
  EXPECT_NE(message_for(path).find("': the element records are damaged (digest "), std::string::npos)
      << message_for(path);
}

// The file name plays no part: the length alone tells the groups apart. The Group44 table by
// itself needs 11520 * 11520 * 4 = 530841600 bytes.
TEST_F(DataFileReader, AFileOfTheOtherGroupIsRejected) {
  std::string path = write_file("rb44.dat", valid_rb22_bytes());
  try {
    read_data_file<Group44>(path);
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("size is 4348 bytes, expected 534574088"), std::string::npos) << e.what();
  }
}

TEST_F(DataFileReader, SectionChecksGiveTheReadersVerdictOnSectionsHeldElsewhere) {
  DataFileContents<Group22> c = read_data_file<Group22>(write_file("rb22.dat", valid_rb22_bytes()));
  // "mem" is only a label for the messages; no file is opened under that name.
  auto verdict = [&](const DataFileContents<Group22>& s) -> std::string {
    try {
      check_data_file_sections<Group22>(s, "mem");
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "ok";
  };
  EXPECT_EQ(verdict(c), "ok");
  // Each case starts from a fresh copy of c, so damage from one case cannot decide the verdict of
  // the next.
  DataFileContents<Group22> bad = c;
  bad.table[575] = 24;
  EXPECT_EQ(verdict(bad), "Bad data file 'mem': multiplication table entry 575 is 24, outside the group indices 0..23");
  bad = c;
  // Leaves 23 inverses. The lengths are compared before any value, so no range message appears.
  bad.inverse_table.pop_back();
  EXPECT_EQ(verdict(bad), "Bad data file 'mem': sections of the wrong length");
  bad = c;
  bad.group_elements[23].size = 4;
  EXPECT_EQ(verdict(bad), "Bad data file 'mem': record 23 has size 4, outside 0..3");
  bad = c;
  // Stays within 0..23, so this case gets past the range check that stopped the 24 above and
  // reaches the digests.
  bad.table[575] = (bad.table[575] + 1) % 24;
  EXPECT_EQ(verdict(bad).rfind("Bad data file 'mem': the multiplication table is damaged (digest ", 0), 0u)
      << verdict(bad);
}

TEST_F(DataFileReader, PathsNamingNoRegularFileAreRefusedWithoutWaiting) {
  // A FIFO without a writer would block a plain open for ever.
  std::string fifo = (dir_ / "fifo").string();
  // Without the FIFO the next check would only see a path that does not exist.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(message_for(fifo), "Bad data file '" + fifo + "': not a regular file");
  EXPECT_EQ(message_for("/dev/zero"), "Bad data file '/dev/zero': not a regular file");
  // The C library would open the part before the NUL, a valid file here.
  std::string valid = write_file("rb22.dat", valid_rb22_bytes());
  // The NUL is added as a one-character string, because a literal with an embedded NUL would be
  // cut off there when converted.
  EXPECT_EQ(message_for(valid + std::string(1, '\0') + "junk"), "File not found.");
  EXPECT_EQ(message_for(""), "File not found.");
}

}  // namespace
}  // namespace qorvella
