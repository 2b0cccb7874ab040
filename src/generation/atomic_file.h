// Writes a file so that it appears complete or not at all: the data goes to a
// temporary file beside the target, which replaces the target only after every
// write, the close and a sync to the disk succeeded. A failed run never leaves
// a partial file and never destroys a good one.
//
// The temporary file is created exclusively under an unpredictable name
// (`<target>.partial-XXXXXX`, mkstemp), so a file or symbolic link planted in
// the directory can never redirect the write, and it gets the mode a new file
// would (0666 less the umask). It is removed when the process is ended by
// SIGINT, SIGTERM or SIGHUP. A run ended without that chance (SIGKILL, power
// loss) leaves it behind; the writer holds a lock on it while it lives, and
// the next open of the same target in that directory removes every such file
// of this user that no live writer holds.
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

  // False when the temporary file cannot be created (a directory in the
  // target's place, a directory without write access); nothing is left
  // behind then, and error() says why. `mode` is the stdio mode, "w" or "wb".
  bool open(const std::string& target, const char* mode);
  // Each returns false (and remembers the failure) when the write fails.
  bool write(const void* data, size_t bytes);
  bool print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Starts writing what was written so far to the disk, without waiting for
  // it: a long write that calls this as it goes finds little left for the
  // sync in commit(). Only a hint (nothing happens where the system has no
  // such call); false when the flush to the file fails.
  bool start_write_back();
  // Flushes, syncs, closes and renames over the target, then syncs the
  // directory. False, with the temporary file removed and the target
  // untouched, when any earlier step failed.
  bool commit();

  const std::string& error() const { return error_; }

 private:
  void fail(const char* what);
  void discard();

  std::FILE* file_ = nullptr;
  std::string target_;
  std::string temporary_;
  std::string error_;
  int slot_ = -1;                // place in the list of files the signal handler removes
  long long written_ = 0;        // bytes handed to the file so far
  long long write_back_to_ = 0;  // bytes whose write-back has been started
  bool ok_ = false;
};

}  // namespace qorvella
