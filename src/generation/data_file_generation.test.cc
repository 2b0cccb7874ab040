#include "generation/data_file_generation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "generation/readable_listing.h"
#include "runtime/data_file.h"
#include "test_support/test_support.h"

namespace qorvella {
namespace {

namespace fs = std::filesystem;
using Layout = DataFileLayout<Group22>;

class Generation22 : public qorvella_test::ScratchDirectoryTest {
 protected:
  static std::string run(int32_t (*routine)(ProgressSink&), int32_t expected_result) {
    return qorvella_test::output_of(routine, expected_result);
  }
  static std::vector<int32_t> ints(const std::string& bytes, int64_t offset, int64_t count) {
    std::vector<int32_t> v(count);
    std::memcpy(v.data(), bytes.data() + offset, count * 4);
    return v;
  }
  size_t entries() const { return std::distance(fs::directory_iterator(dir_), fs::directory_iterator()); }
};

const char* const kEnumeration22 = "Group size = 20\nGroup size = 24\nGroup size = 24\n";

std::string table22_progress() {
  std::string out = "Generating table: \n";
  for (int i = 0; i < 24; ++i) out += "i = " + std::to_string(i) + " finished.\n";
  return out;
}

TEST_F(Generation22, WritesTheDataFileAndTheListing) {
  const std::string out = run(generate_data_file<Group22>, 0);
  EXPECT_EQ(out, kEnumeration22 + table22_progress() + kEnumeration22 + "Generate End\n");
  const std::string bytes = contents("rb22.dat");
  ASSERT_EQ(bytes.size(), 4348u);
  EXPECT_EQ(ints(bytes, 0, 7), (std::vector<int32_t>{23, 3, 0, 9, 16, 14, 7}));
  std::vector<int32_t> identity_row = ints(bytes, Layout::kTableOffset + 23 * 24 * 4, 24);
  for (int32_t j = 0; j < 24; ++j) EXPECT_EQ(identity_row[j], j);
  EXPECT_EQ(ints(bytes, Layout::kInverseOffset + 23 * 4, 1)[0], 23);
  const std::string listing = contents("readable_group22.txt");
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 24);
  EXPECT_EQ(listing.substr(0, 12), "    0 : [2]\n");
  EXPECT_EQ(listing.substr(12, 18), "    1 : [5, 6, 5]\n");
  EXPECT_EQ(listing.substr(listing.size() - 12), "   23 : [0]\n");
  EXPECT_EQ(entries(), 2u);  // no temporary file left

  // Again: the same bytes, and the listing alone matches the one written here.
  run(generate_data_file<Group22>, 0);
  EXPECT_EQ(contents("rb22.dat"), bytes);
  fs::remove("readable_group22.txt");
  EXPECT_EQ(run(write_readable_group<Group22>, 0), kEnumeration22);
  EXPECT_EQ(contents("readable_group22.txt"), listing);
}

TEST(BuildDataFile, HandsOutTheFileBytesInOrderAsTheyAreComputed) {
  DiscardingSink progress;
  std::string streamed;
  size_t pieces = 0;
  const DataFileContents<Group22> c = build_data_file<Group22>(progress, [&](const void* data, size_t bytes) {
    streamed.append(static_cast<const char*>(data), bytes);
    ++pieces;
  });
  EXPECT_EQ(streamed, qorvella_test::data_file_bytes(c));
  EXPECT_EQ(streamed, qorvella_test::valid_rb22_bytes());
  EXPECT_EQ(pieces, 1u + 24u + 2u);  // special operations, each row, inverse table, records
}

TEST_F(Generation22, WrittenFileIsTheBuiltOne) {
  run(generate_data_file<Group22>, 0);
  EXPECT_EQ(contents("rb22.dat"), qorvella_test::valid_rb22_bytes());
}

TEST_F(Generation22, DirectoryInTheDataFilesPlace) {
  fs::create_directory("rb22.dat");
  EXPECT_EQ(run(generate_data_file<Group22>, -1),
            kEnumeration22 + table22_progress() + "File not found.\nGenerate Failed.\n");
  EXPECT_TRUE(fs::is_directory("rb22.dat"));
  EXPECT_FALSE(fs::exists("readable_group22.txt"));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(Generation22, DirectoryInTheListingsPlace) {
  fs::create_directory("readable_group22.txt");
  EXPECT_EQ(run(generate_data_file<Group22>, -1),
            kEnumeration22 + table22_progress() + kEnumeration22 + "File not found.\nGenerate Failed.\n");
  EXPECT_EQ(fs::file_size("rb22.dat"), 4348u);
  EXPECT_EQ(run(write_readable_group<Group22>, -1), kEnumeration22 + std::string("File not found.\n"));
  EXPECT_EQ(entries(), 2u);
}

TEST(FormatIndexList, Forms) {
  struct Case {
    std::vector<int32_t> items;
    const char* text;
  };
  for (const Case& c :
       {Case{{}, "[]"}, Case{{7}, "[7]"}, Case{{3, 1}, "[3, 1]"}, Case{{0, 13, -1, 12345}, "[0, 13, -1, 12345]"}}) {
    EXPECT_EQ(format_index_list(c.items), c.text);
  }
}

}  // namespace
}  // namespace qorvella
