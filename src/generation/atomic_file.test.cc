#include "generation/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Runs `body` in a forked child and returns its wait status.
  template <typename Body>
  static int in_child(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
      body();
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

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

TEST_F(AtomicFileTest, WriteBackStartedOnTheWayChangesNothingButWhen) {
  std::ofstream(path("out.dat")) << "old";
  AtomicFile f;
  ASSERT_TRUE(f.open(path("out.dat"), "wb"));
  const std::string block(1 << 20, 'x');
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(f.write(block.data(), block.size()));
    EXPECT_TRUE(f.start_write_back());
    EXPECT_EQ(contents(path("out.dat")), "old");  // still untouched until the commit
  }
  EXPECT_TRUE(f.print("%s", "end"));
  EXPECT_TRUE(f.commit());
  EXPECT_EQ(contents(path("out.dat")), block + block + block + "end");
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

TEST_F(AtomicFileTest, TemporaryIsExclusiveUnpredictableAndGetsTheUmaskMode) {
  for (mode_t mask : {022, 077, 002}) {
    const mode_t saved = umask(mask);
    AtomicFile a, b;
    ASSERT_TRUE(a.open(path("out.dat"), "wb"));
    ASSERT_TRUE(b.open(path("out.dat"), "wb"));  // a second live run beside the first
    umask(saved);
    const std::vector<std::string> temporaries = names();
    ASSERT_EQ(temporaries.size(), 2u);
    for (const std::string& name : temporaries) {
      EXPECT_EQ(name.rfind("out.dat.partial-", 0), 0u) << name;
      EXPECT_EQ(name.find(std::to_string(getpid())), std::string::npos) << name;
      struct stat st;
      ASSERT_EQ(lstat(path(name.c_str()).c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << name;
    }
    a.write("a", 1);
    EXPECT_TRUE(a.commit());
    EXPECT_EQ(names().size(), 2u);  // the target, and b's temporary file
    b.write("b", 1);
    EXPECT_TRUE(b.commit());
    EXPECT_EQ(names(), std::vector<std::string>{"out.dat"});
    EXPECT_EQ(contents(path("out.dat")), "b");
    struct stat st;
    ASSERT_EQ(stat(path("out.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    fs::remove(path("out.dat"));
  }
}

TEST_F(AtomicFileTest, SymbolicLinkAtTheTargetIsReplacedNotFollowed) {
  std::ofstream(path("victim")) << "precious";
  fs::create_symlink(path("victim"), path("out.dat"));
  AtomicFile f;
  ASSERT_TRUE(f.open(path("out.dat"), "wb"));
  f.write("new", 3);
  ASSERT_TRUE(f.commit());
  EXPECT_FALSE(fs::is_symlink(path("out.dat")));
  EXPECT_EQ(contents(path("out.dat")), "new");
  EXPECT_EQ(contents(path("victim")), "precious");
}

TEST_F(AtomicFileTest, InterruptedRunRemovesItsTemporaryAndDiesOfTheSignal) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    const int status = in_child([&] {
      AtomicFile f;
      if (!f.open(path("out.dat"), "wb")) _exit(3);
      f.write("partial", 7);
      raise(signal_number);
      _exit(4);  // not reached: the handler ends the process
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(entries(), 0u) << signal_number;
  }
}

TEST_F(AtomicFileTest, NextOpenRemovesOnlyTheStaleTemporariesOfThisUser) {
  // A run killed outright leaves its temporary file.
  const int status = in_child([&] {
    AtomicFile f;
    if (!f.open(path("out.dat"), "wb")) _exit(3);
    f.write("partial", 7);
    raise(SIGKILL);
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const std::vector<std::string> left = names();
  ASSERT_EQ(left.size(), 1u);
  // Beside it: a symbolic link named like a temporary file, its victim, a
  // temporary file of another target, and the temporary file of a live run.
  std::ofstream(path("victim")) << "precious";
  fs::create_symlink(path("victim"), path("out.dat.partial-link00"));
  std::ofstream(path("other.dat.partial-abcdef")) << "x";
  AtomicFile live;
  ASSERT_TRUE(live.open(path("out.dat"), "wb"));
  // The live run's open swept the killed run's file and nothing else.
  EXPECT_FALSE(fs::exists(path(left[0].c_str())));
  EXPECT_EQ(entries(), 4u);  // victim, link, the other target's file, the live run's
  AtomicFile next;
  ASSERT_TRUE(next.open(path("out.dat"), "wb"));
  next.write("new", 3);
  ASSERT_TRUE(next.commit());
  live.write("live", 4);
  ASSERT_TRUE(live.commit());  // the sweep left the live run's file alone
  EXPECT_EQ(contents(path("out.dat")), "live");
  EXPECT_EQ(contents(path("victim")), "precious");
  EXPECT_TRUE(fs::is_symlink(path("out.dat.partial-link00")));
  EXPECT_TRUE(fs::exists(path("other.dat.partial-abcdef")));
  EXPECT_EQ(entries(), 4u);
}

TEST_F(AtomicFileTest, TemporaryOfAnotherUserIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  std::ofstream(path("out.dat.partial-nobody")) << "theirs";
  ASSERT_EQ(chown(path("out.dat.partial-nobody").c_str(), 65534, 65534), 0);
  AtomicFile f;
  ASSERT_TRUE(f.open(path("out.dat"), "wb"));
  ASSERT_TRUE(f.commit());
  EXPECT_EQ(contents(path("out.dat.partial-nobody")), "theirs");
}

}  // namespace
}  // namespace qorvella
