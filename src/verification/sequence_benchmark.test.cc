/*
 * Checks the benchmark's report and its failures on the one-qubit group in a scratch directory.
 * The elapsed time varies, so the report is matched by pattern, while failures are compared by
 * message and must print nothing.
 */
#include "verification/sequence_benchmark.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>

#include "generation/data_file_generation.h"
#include "runtime/data_file.h"
#include "test_support/test_support.h"

namespace qorvella {
namespace {

class SequenceBenchmark22 : public qorvella_test::ScratchDirectoryTest {
 protected:
  // Called by the tests rather than from SetUp, so that one of them can first run without a data
  // file.
  static void generate() { qorvella_test::output_of(generate_data_file<Group22>, 0); }
  static std::string error_of(int32_t count, int32_t depth) {
    qorvella_test::RecordedProgress progress;
    std::string message = qorvella_test::error_of([&] { sequence_benchmark<Group22>(count, depth, progress); });
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a string.
    EXPECT_EQ(progress.text(), "");
    return message;
  }
};

TEST_F(SequenceBenchmark22, PrintsBothLinesWhateverTheCount) {
  generate();
  const std::regex expected(
      "RB 1 qubit with 1000 clifford depth\n"
      "Generate 1000 random configurations duration = [0-9]+us\n");
  for (int32_t count : {0, 3}) {
    qorvella_test::RecordedProgress progress;
    EXPECT_EQ(sequence_benchmark<Group22>(count, 4, progress), 0);
    const std::string& out = progress.text();
    EXPECT_TRUE(std::regex_match(out, expected)) << out;
  }
}

TEST_F(SequenceBenchmark22, FailuresAreRuntimeErrorsAndPrintNothing) {
  // Both arguments are valid here, so the run gets past their checks and fails at the load.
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
    // The new value always differs and stays within 0..23, so the range check cannot be what
    // refuses the file.
    v = (v + 1) % 24;
    // Reads and writes share one file position, so each write must seek back to the entry just
    // read.
    f.seekp(Layout::kInverseOffset + 4 * i);
    f.write(reinterpret_cast<const char*>(&v), 4);
  }
  // Closing flushes the buffered writes before the benchmark opens the file itself.
  f.close();
  // Wrong recoveries would fail the checks; the load refuses the file first.
  EXPECT_EQ(error_of(1, 4).rfind("Bad data file 'rb22.dat': the inverse table is damaged (digest ", 0), 0u);
}

}  // namespace
}  // namespace qorvella
