#include "generation/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace qorvella {

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::open(const std::string& target, const char* mode) {
  discard();
  target_ = target;
  error_.clear();
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error_ = target + ": is a directory";
    return false;
  }
  temporary_ = target + ".partial-" + std::to_string(::getpid());
  file_ = std::fopen(temporary_.c_str(), mode);
  if (file_ == nullptr) {
    error_ = temporary_ + ": " + std::strerror(errno);
    temporary_.clear();
    return false;
  }
  ok_ = true;
  return true;
}

void AtomicFile::fail(const char* what) {
  if (ok_) error_ = temporary_ + ": " + what + ": " + std::strerror(errno);
  ok_ = false;
}

bool AtomicFile::write(const void* data, size_t bytes) {
  if (!ok_) return false;
  if (bytes > 0 && std::fwrite(data, 1, bytes, file_) != bytes) fail("write failed");
  return ok_;
}

bool AtomicFile::print(const char* format, ...) {
  if (!ok_) return false;
  va_list args;
  va_start(args, format);
  int written = std::vfprintf(file_, format, args);
  va_end(args);
  if (written < 0) fail("write failed");
  return ok_;
}

bool AtomicFile::commit() {
  if (file_ == nullptr) return false;
  if (ok_ && std::fflush(file_) != 0) fail("write failed");
  int closed = std::fclose(file_);
  file_ = nullptr;
  if (ok_ && closed != 0) fail("close failed");
  if (ok_ && std::rename(temporary_.c_str(), target_.c_str()) != 0) fail("rename failed");
  if (!ok_) {
    discard();
    return false;
  }
  temporary_.clear();
  return true;
}

void AtomicFile::discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temporary_.empty()) {
    std::remove(temporary_.c_str());
    temporary_.clear();
  }
  ok_ = false;
}

}  // namespace qorvella
