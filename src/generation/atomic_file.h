// Writes a file so that it appears complete or not at all: the data goes to a
// temporary file beside the target, which replaces the target only after every
// write and the close succeeded. A failed run never leaves a partial file and
// never destroys a good one.
#pragma once

#include <cstdio>
#include <string>

namespace qorvella {

class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();  // discards the temporary file unless committed

  // False when the target cannot be created (a directory in its place, a
  // directory without write access); nothing is left behind then.
  bool open(const std::string& target, const char* mode);
  // Each returns false (and remembers the failure) when the write fails.
  bool write(const void* data, size_t bytes);
  bool print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Closes and renames over the target. False, with the temporary file
  // removed and the target untouched, when any earlier step failed.
  bool commit();

  const std::string& error() const { return error_; }

 private:
  void fail(const char* what);
  void discard();

  std::FILE* file_ = nullptr;
  std::string target_;
  std::string temporary_;
  std::string error_;
  bool ok_ = false;
};

}  // namespace qorvella
