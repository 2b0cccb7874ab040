/* Preloaded into `qorvella-tables generate 44` by the benchmark for the run
 * it compares with: the same run with every sync to the disk turned into a
 * no-op, so the ratio of the two is what durability costs. Benchmark only. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <unistd.h>

int fsync(int fd) { (void)fd; return 0; }
int fdatasync(int fd) { (void)fd; return 0; }
int sync_file_range(int fd, off_t offset, off_t nbytes, unsigned int flags) {
  (void)fd; (void)offset; (void)nbytes; (void)flags;
  return 0;
}
