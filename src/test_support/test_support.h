// Shared by the GoogleTest suites only: a scratch working directory per test,
// recorded progress output, exact bit comparison, the bytes of a valid
// rb22.dat, and a guard that restores the vector unit a test switched.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "algebra/matrix.h"
#include "algebra/vector_unit.h"
#include "generation/data_file_generation.h"
#include "generation/progress.h"
#include "runtime/data_file.h"

namespace qorvella_test {

// Every line reported, each with its line end, as standard output shows them.
class RecordedProgress final : public qorvella::ProgressSink {
 public:
  void line(const std::string& text, bool) override { text_ += text + "\n"; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Each test runs in a fresh, empty working directory, removed afterwards
// (the offline routines read and write fixed names in the working directory).
class ScratchDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "qorvella-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }

  // Writes `bytes` to `name` in the scratch directory; returns its full path.
  std::string write_file(const std::string& name, const std::string& bytes) const {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  static std::string contents(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  std::filesystem::path previous_, dir_;
};

// What a routine reported, checking the result it returned.
template <typename F>
std::string output_of(F f, int32_t expected_result) {
  RecordedProgress progress;
  const int32_t result = f(progress);
  EXPECT_EQ(result, expected_result);
  return progress.text();
}

// The message of the exception of type E that f throws.
template <typename E = std::runtime_error, typename F>
std::string error_of(F f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<no throw>";
}

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <int n>
bool same_bits(const qorvella::Matrix<n>& a, const qorvella::Matrix<n>& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Selects another vector unit for its lifetime and restores the one before,
// also when a failed assertion leaves the test early.
class VectorUnitGuard {
 public:
  VectorUnitGuard() : previous_(qorvella::selected_vector_unit()) {}
  VectorUnitGuard(const VectorUnitGuard&) = delete;
  VectorUnitGuard& operator=(const VectorUnitGuard&) = delete;
  ~VectorUnitGuard() { qorvella::use_vector_unit(previous_); }

  // False when the processor lacks `unit`; the selection is then unchanged.
  bool use(qorvella::VectorUnit unit) { return qorvella::use_vector_unit(unit); }

 private:
  qorvella::VectorUnit previous_;
};

inline constexpr qorvella::VectorUnit kEveryVectorUnit[] = {qorvella::VectorUnit::kBaseline,
                                                            qorvella::VectorUnit::kAvx2, qorvella::VectorUnit::kAvx512};

// A data file's bytes, in file order.
template <typename Group>
std::string data_file_bytes(const qorvella::DataFileContents<Group>& contents) {
  std::string out;
  qorvella::for_each_section(
      contents, [&out](const void* data, size_t bytes) { out.append(static_cast<const char*>(data), bytes); });
  return out;
}

// Built once per test process.
inline const std::string& valid_rb22_bytes() {
  static const std::string bytes = [] {
    qorvella::DiscardingSink progress;
    return data_file_bytes(qorvella::build_data_file<qorvella::Group22>(progress));
  }();
  return bytes;
}

inline void put_int32(std::string& bytes, int64_t offset, int32_t value) {
  std::memcpy(&bytes[offset], &value, sizeof value);
}

}  // namespace qorvella_test
