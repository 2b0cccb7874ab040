// Shared by the fuzz harnesses: a scratch file on a RAM-backed file system,
// data files named by the environment, and a hard stop that libFuzzer
// reports as a crash with the input that caused it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qorvella::fuzz {

[[noreturn]] inline void fault(const std::string& what) {
  std::fprintf(stderr, "FAULT: %s\n", what.c_str());
  std::abort();
}

inline void expect(bool condition, const std::string& what) {
  if (!condition) fault(what);
}

// A per-process file name on a RAM-backed file system, to keep per-input
// writes cheap. The caller removes the file after each input: libFuzzer may
// end the process without running exit handlers.
inline std::string scratch_file(const std::string& name) {
  std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                         : std::filesystem::temp_directory_path();
  return (base / ("qorvella-fuzz-" + std::to_string(::getpid()) + "-" + name)).string();
}

// Path of a generated data file given in the environment; stops the harness
// with a clear message when it is missing.
inline std::string data_file_from_environment(const char* variable) {
  const char* path = std::getenv(variable);
  if (path == nullptr || *path == '\0') {
    std::fprintf(stderr, "%s must name a data file written by qorvella-tables generate\n", variable);
    std::exit(2);
  }
  return path;
}

}  // namespace qorvella::fuzz
