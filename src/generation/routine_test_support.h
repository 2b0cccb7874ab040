// Test support for the offline routines, which print to stdout and read and
// write fixed file names in the working directory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace qorvella::testing_support {

// Each test runs in a fresh, empty working directory, removed afterwards.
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

  std::filesystem::path previous_, dir_;
};

// What f printed, checking the result it returned.
template <typename F>
std::string output_of(F f, int32_t expected_result) {
  ::testing::internal::CaptureStdout();
  const int32_t result = f();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, expected_result);
  return out;
}

// The message of the runtime error f throws (its output is dropped).
template <typename F>
std::string error_of(F f) {
  ::testing::internal::CaptureStdout();
  std::string message = "<no throw>";
  try {
    f();
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  ::testing::internal::GetCapturedStdout();
  return message;
}

}  // namespace qorvella::testing_support
