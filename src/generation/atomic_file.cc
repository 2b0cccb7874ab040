#include "generation/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace qorvella {

namespace {

constexpr const char* kInfix = ".partial-";

// The temporary files open in this process, for the signal handler: fixed
// buffers, written only with the handled signals blocked, read by the handler
// with nothing but unlink.
constexpr int kSlots = 4;
char pending[kSlots][4096];
volatile sig_atomic_t in_use[kSlots];
const int kHandled[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_pending_and_die(int signal_number) {
  for (int k = 0; k < kSlots; ++k) {
    if (in_use[k]) ::unlink(pending[k]);
  }
  // Die of the same signal, so that the parent sees how the run ended.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Installs the handler for the signals whose disposition is the default
// (one ignored by the caller, as under nohup, stays ignored).
void install_handler_once() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int s : kHandled) {
    struct sigaction current;
    if (::sigaction(s, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction handler = {};
    handler.sa_handler = remove_pending_and_die;
    sigemptyset(&handler.sa_mask);
    for (int other : kHandled) sigaddset(&handler.sa_mask, other);
    ::sigaction(s, &handler, nullptr);
  }
}

class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kHandled) sigaddset(&set, s);
    ::sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

int register_pending(const std::string& path) {
  if (path.size() >= sizeof pending[0]) return -1;
  SignalsBlocked blocked;
  install_handler_once();
  for (int k = 0; k < kSlots; ++k) {
    if (!in_use[k]) {
      std::memcpy(pending[k], path.c_str(), path.size() + 1);
      in_use[k] = 1;
      return k;
    }
  }
  return -1;
}

void unregister_pending(int slot) {
  if (slot < 0) return;
  SignalsBlocked blocked;
  in_use[slot] = 0;
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes the temporary files of `target` left by runs that ended without
// cleaning up: regular files of this user whose lock no live writer holds.
// Symbolic links are not followed and not removed.
void remove_stale_temporaries(const std::string& target) {
  const std::string directory = directory_of(target);
  const std::string prefix = base_name_of(target) + kInfix;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const std::string path = directory + "/" + entry->d_name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat named;
      // Still the file that was locked (not replaced in the meantime).
      if (::lstat(path.c_str(), &named) == 0 && named.st_ino == st.st_ino && named.st_dev == st.st_dev) {
        ::unlink(path.c_str());
      }
    }
    ::close(fd);
  }
  ::closedir(dir);
}

mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::open(const std::string& target, const char* mode) {
  discard();
  target_ = target;
  error_.clear();
  written_ = write_back_to_ = 0;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error_ = target + ": is a directory";
    return false;
  }
  remove_stale_temporaries(target);
  int fd = -1;
  // A stale-file sweep of another run may remove the new file between its
  // creation and its lock; the name then no longer names it, and a new one
  // is made.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    std::string name = target + kInfix + "XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      error_ = target + kInfix + "XXXXXX: cannot create: " + std::strerror(errno);
      return false;
    }
    struct stat opened, named;
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &opened) != 0 || ::lstat(name.c_str(), &named) != 0 ||
        opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
      ::close(fd);
      fd = -1;
      continue;
    }
    temporary_ = name;
  }
  if (fd < 0) {
    error_ = target + ": cannot create a temporary file beside it";
    return false;
  }
  slot_ = register_pending(temporary_);
  // mkstemp creates the file for its owner alone; the data file gets the mode
  // any new file of this process would.
  if (::fchmod(fd, new_file_mode()) != 0 || (file_ = ::fdopen(fd, mode)) == nullptr) {
    error_ = temporary_ + ": " + std::strerror(errno);
    ::close(fd);
    discard();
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
  written_ += static_cast<long long>(bytes);
  return ok_;
}

bool AtomicFile::start_write_back() {
  if (!ok_) return false;
  if (std::fflush(file_) != 0) {
    fail("write failed");
    return false;
  }
#ifdef SYNC_FILE_RANGE_WRITE
  if (written_ > write_back_to_) {
    // A failure here only means the sync in commit() does all the work.
    (void)::sync_file_range(::fileno(file_), write_back_to_, written_ - write_back_to_, SYNC_FILE_RANGE_WRITE);
    write_back_to_ = written_;
  }
#endif
  return true;
}

bool AtomicFile::print(const char* format, ...) {
  if (!ok_) return false;
  va_list args;
  va_start(args, format);
  int written = std::vfprintf(file_, format, args);
  va_end(args);
  if (written < 0) fail("write failed");
  written_ += written < 0 ? 0 : written;
  return ok_;
}

bool AtomicFile::commit() {
  if (file_ == nullptr) return false;
  if (ok_ && std::fflush(file_) != 0) fail("write failed");
  // On the disk before the rename: after a crash the target is the old file
  // or the complete new one, never a renamed file whose blocks were not written.
  if (ok_ && ::fsync(::fileno(file_)) != 0) fail("sync failed");
  int closed = std::fclose(file_);
  file_ = nullptr;
  if (ok_ && closed != 0) fail("close failed");
  if (ok_ && std::rename(temporary_.c_str(), target_.c_str()) != 0) fail("rename failed");
  if (!ok_) {
    discard();
    return false;
  }
  unregister_pending(slot_);
  slot_ = -1;
  temporary_.clear();
  // The rename itself is durable once the directory is synced.
  const int dir = ::open(directory_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    const bool synced = ::fsync(dir) == 0;
    ::close(dir);
    if (!synced) {
      error_ = directory_of(target_) + ": sync failed: " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

void AtomicFile::discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  // Out of the signal handler's list first: once unlinked, the name may be
  // taken by another run's file.
  unregister_pending(slot_);
  slot_ = -1;
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
  ok_ = false;
}

}  // namespace qorvella
