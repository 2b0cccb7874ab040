#include "generation/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qorvella {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qorvella-atomic-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  static std::string contents(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  size_t entries() const { return std::distance(fs::directory_iterator(dir_), fs::directory_iterator()); }

  fs::path dir_;
};

TEST_F(AtomicFileTest, CommitReplacesTheTargetWithEverythingWritten) {
  std::ofstream(path("out.dat")) << "old";
  AtomicFile f;
  ASSERT_TRUE(f.open(path("out.dat"), "wb"));
  EXPECT_EQ(contents(path("out.dat")), "old");  // untouched until the commit
  EXPECT_TRUE(f.write("abc", 3));
  EXPECT_TRUE(f.print("%5d : %s\n", 7, "[3, 1]"));
  EXPECT_TRUE(f.commit());
  EXPECT_EQ(contents(path("out.dat")), "abc    7 : [3, 1]\n");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, AbandonedFileLeavesNothingBehind) {
  std::ofstream(path("out.dat")) << "old";
  {
    AtomicFile f;
    ASSERT_TRUE(f.open(path("out.dat"), "wb"));
    f.write("new", 3);
  }
  EXPECT_EQ(contents(path("out.dat")), "old");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, DirectoryInTheTargetsPlaceCannotBeOpened) {
  fs::create_directory(path("out.dat"));
  AtomicFile f;
  EXPECT_FALSE(f.open(path("out.dat"), "wb"));
  EXPECT_FALSE(f.error().empty());
  EXPECT_FALSE(f.commit());
  EXPECT_TRUE(fs::is_directory(path("out.dat")));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, FailedWriteRemovesTheTemporaryAndKeepsTheTarget) {
  std::ofstream(path("out.dat")) << "good";
  // Writes beyond the file-size limit fail with EFBIG once SIGXFSZ is ignored.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool written = true, committed = true;
  {
    AtomicFile f;
    if (f.open(path("out.dat"), "wb")) {
      const std::string block(4096, 'x');
      for (int k = 0; k < 4; ++k) written = f.write(block.data(), block.size()) && written;
      committed = f.commit();
    }
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(written && committed);
  EXPECT_FALSE(committed);
  EXPECT_EQ(contents(path("out.dat")), "good");
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace qorvella
