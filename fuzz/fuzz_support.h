// Shared by the fuzz harnesses: a private scratch directory on a RAM-backed
// file system, data files named by the environment, and a hard stop that
// libFuzzer reports as a crash with the input that caused it.
#pragma once

#include <stdlib.h>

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

// Created once, removed at exit; /dev/shm keeps per-input file writes cheap.
inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                            : std::filesystem::temp_directory_path();
    std::string pattern = (base / "qorvella-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) fault("cannot create a scratch directory under " + base.string());
    std::atexit([] { std::filesystem::remove_all(scratch_dir()); });
    return std::filesystem::path(pattern);
  }();
  return dir;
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
