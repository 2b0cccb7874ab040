#include "generation/sequence_benchmark.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>

#include "generation/data_file_generation.h"
#include "generation/routine_test_support.h"
#include "runtime/key_value_clifford.h"

namespace qorvella {
namespace {


class SequenceBenchmark22 : public testing_support::ScratchDirectoryTest {
 protected:
  static void generate() { testing_support::output_of(rb22_generate_data_file, 0); }
  static std::string error_of(int32_t count, int32_t depth) {
    testing::internal::CaptureStdout();
    std::string message = "<no throw>";
    try {
      rb22_benchmark(count, depth);
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    return message;
  }
};

TEST_F(SequenceBenchmark22, PrintsBothLinesWhateverTheCount) {
  generate();
  const std::regex expected(
      "RB 1 qubit with 1000 clifford depth\n"
      "Generate 1000 random configurations duration = [0-9]+us\n");
  for (int32_t count : {0, 3}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(rb22_benchmark(count, 4), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(out, expected)) << out;
  }
}

TEST_F(SequenceBenchmark22, FailuresAreRuntimeErrorsAndPrintNothing) {
  EXPECT_EQ(error_of(1, 1), "File not found.");
  generate();
  EXPECT_EQ(error_of(1, 0), "benchmark depth must be at least 1, got 0");
  EXPECT_EQ(error_of(-1, 5), "benchmark count must not be negative, got -1");
}

TEST_F(SequenceBenchmark22, DamagedFileIsRefusedBeforeAnySequence) {
  generate();
  // Every inverse entry replaced by another (in-range) element.
  using Layout = DataFileLayout<Group22>;
  std::fstream f("rb22.dat", std::ios::in | std::ios::out | std::ios::binary);
  for (int i = 0; i < 24; ++i) {
    int32_t v = 0;
    f.seekg(Layout::kInverseOffset + 4 * i);
    f.read(reinterpret_cast<char*>(&v), 4);
    v = (v + 1) % 24;
    f.seekp(Layout::kInverseOffset + 4 * i);
    f.write(reinterpret_cast<const char*>(&v), 4);
  }
  f.close();
  // Wrong recoveries would fail the checks; the load refuses the file first.
  EXPECT_EQ(error_of(1, 4).rfind("Bad data file 'rb22.dat': the inverse table is damaged (digest ", 0), 0u);
}

}  // namespace
}  // namespace qorvella
