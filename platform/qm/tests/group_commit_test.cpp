// Shared syncs of the SQLite store's log and the write-lock queue, across
// real processes: a durable commit returns only after a sync that began
// after it, a process that dies while syncing or holding the write lock
// stops nobody, a failed sync is reported and not taken for a good one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "qm_group_commit.h"
#include "qm_paths.h"
#include "qm_test_support.h"
#include "vztest.h"

namespace {

using vzqm::GroupCommit;

// Shared by the processes of a test (made before they fork).
struct Board {
  std::atomic<std::uint64_t> clock;         // a sequence for "before" and "after"
  std::atomic<std::uint64_t> syncedFrom;    // the latest start of a finished sync
  std::atomic<std::uint64_t> syncs;         // syncs made, all processes
  std::atomic<std::uint64_t> violations;    // commits that returned too early
  std::atomic<std::uint64_t> commits;
};

Board* newBoard() {
  void* p = ::mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                   -1, 0);
  return static_cast<Board*>(p);
}

Board* board = nullptr;

// A sync that takes a while, and says when it began.
int slowSync(void*) {
  std::uint64_t start = board->clock.fetch_add(1) + 1;
  ::usleep(200);  // the sync's own duration (not a wait for anything), so commits queue behind it
  std::uint64_t was = board->syncedFrom.load();
  while (was < start && !board->syncedFrom.compare_exchange_weak(was, start)) {
  }
  board->syncs.fetch_add(1);
  return 0;
}

int goodSync(void*) { return 0; }
int failingSync(void*) { return EIO; }

// Waits for a child, within a generous bound; its exit status (-1: killed
// or still running, and then killed).
int reap(pid_t pid, int seconds = 120) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::usleep(2000);  // until the child ends (the event), looked at every 2 ms
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

class GroupCommitTest : public vztest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    store_ = root() + "/store.db";
    vztest::writeFile(store_, "");
    ::chmod(store_.c_str(), 0640);
    board = newBoard();
  }
  void TearDown() override {
    ::munmap(board, sizeof(Board));
    RootTest::TearDown();
  }
  std::string store_;
};

TEST_F(GroupCommitTest, ADurableCommitReturnsOnlyAfterASyncThatBeganAfterIt) {
  constexpr int kProcesses = 8, kCommits = 150;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto g = GroupCommit::attach(store_);
      if (!g) ::_exit(2);
      for (int i = 0; i < kCommits; ++i) {
        // The commit's frames are written before this point.
        std::uint64_t committedAt = board->clock.fetch_add(1) + 1;
        if (g->awaitDurable(slowSync, nullptr) != 0) ::_exit(3);
        if (board->syncedFrom.load() <= committedAt) board->violations.fetch_add(1);
        board->commits.fetch_add(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) EXPECT_EQ(reap(pid), 0);
  EXPECT_EQ(board->commits.load(), static_cast<std::uint64_t>(kProcesses * kCommits));
  EXPECT_EQ(board->violations.load(), 0u);
  // Shared syncs are the point, but how many commits share one depends on
  // the machine's timing; shown, not checked.
  std::printf("%llu commits, %llu syncs\n",
              static_cast<unsigned long long>(board->commits.load()),
              static_cast<unsigned long long>(board->syncs.load()));
}

TEST_F(GroupCommitTest, AProcessThatDiesWhileSyncingLeavesTheSyncToTheNext) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t syncer = ::fork();
  ASSERT_GE(syncer, 0);
  if (syncer == 0) {
    auto g = GroupCommit::attach(store_);
    static int fd;
    fd = ready[1];
    // Holds the sync lock, says so, and waits to be killed.
    g->awaitDurable(
        [](void*) {
          char c = 's';
          if (::write(fd, &c, 1) != 1) ::_exit(4);
          for (;;) ::pause();
          return 0;
        },
        nullptr);
    ::_exit(5);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // A second committer waits behind the stuck syncer...
  pid_t waiter = ::fork();
  ASSERT_GE(waiter, 0);
  if (waiter == 0) {
    auto g = GroupCommit::attach(store_);
    int rc = g->awaitDurable(goodSync, nullptr);
    // ...and, once the syncer is gone, syncs itself.
    ::_exit(rc == 0 && g->syncsMade() == 1 ? 0 : 6);
  }
  ::kill(syncer, SIGKILL);
  EXPECT_EQ(reap(syncer), -1);
  EXPECT_EQ(reap(waiter), 0);
  ::close(ready[0]);
}

TEST_F(GroupCommitTest, AFailedSyncIsReportedAndTheNextCommitSyncsAgain) {
  auto g = GroupCommit::attach(store_);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->awaitDurable(failingSync, nullptr), EIO);
  EXPECT_EQ(g->awaitDurable(goodSync, nullptr), 0);
  EXPECT_EQ(g->syncsMade(), 2u);
  // Made beside the store with its mode.
  struct stat a, b;
  ASSERT_EQ(::stat(store_.c_str(), &a), 0);
  ASSERT_EQ(::stat((store_ + "-sync").c_str(), &b), 0);
  EXPECT_EQ(a.st_mode & 0777, b.st_mode & 0777);
  EXPECT_EQ(a.st_gid, b.st_gid);
}

TEST_F(GroupCommitTest, TheWriteLockOfADeadProcessGoesToTheNextWriter) {
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto g = GroupCommit::attach(store_);
    ::_exit(g && g->lockWriters() ? 0 : 7);  // dies holding it
  }
  ASSERT_EQ(reap(holder), 0);
  auto g = GroupCommit::attach(store_);
  ASSERT_TRUE(g);
  ASSERT_TRUE(g->lockWriters());
  // The same thread through a second mapping of the same store (a second
  // connection): not taken twice, so it cannot wait for itself.
  auto other = GroupCommit::attach(store_);
  EXPECT_FALSE(other->lockWriters());
  g->unlockWriters();
  EXPECT_TRUE(other->lockWriters());
  other->unlockWriters();
}

TEST_F(GroupCommitTest, ABlockFromAnEarlierBootIsLaidOutAfresh) {
  // A holder that never lets go, as the mutexes of a machine that stopped
  // look to the next boot.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto g = GroupCommit::attach(store_);
    char c = g && g->lockWriters() ? 'l' : 'x';
    if (::write(ready[1], &c, 1) != 1) ::_exit(8);
    for (;;) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'l');
  // Another boot id in the block (offset 112, see qm_group_commit.h).
  int fd = ::open((store_ + "-sync").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "00000000-0000-0000-0000-000000000000", 36, 112), 36);
  ::close(fd);
  auto g = GroupCommit::attach(store_);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->lockWriters());
  g->unlockWriters();
  ::kill(holder, SIGKILL);
  reap(holder);
  ::close(ready[0]);
  ::close(ready[1]);
}

// A checkpoint is due once per `every` frames of growth of the log, for
// one commit among those of every process, also while the log cannot be
// started afresh (a reader holds old frames, so it only grows); and again
// `every` frames into a log started afresh.
TEST_F(GroupCommitTest, OneCommitOfAllProcessesCheckpointsPerStretchOfTheLog) {
  auto a = GroupCommit::attach(store_);
  auto b = GroupCommit::attach(store_);
  ASSERT_TRUE(a && b);
  constexpr std::int64_t kEvery = 1000;
  const struct {
    GroupCommit* who;
    std::int64_t frames;
    bool due;
  } steps[] = {
      {a.get(), 999, false}, {a.get(), 1000, true},  {b.get(), 1002, false},
      {a.get(), 1004, false}, {b.get(), 1999, false}, {b.get(), 2001, true},
      {a.get(), 2003, false}, {a.get(), 2500, false}, {b.get(), 3001, true},
      // The log was started afresh: nothing is due until it has grown again.
      {a.get(), 4, false},    {b.get(), 10, false},   {a.get(), 999, false},
      {b.get(), 1001, true},  {a.get(), 1003, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE("a commit leaving " + std::to_string(s.frames) + " frames, by " +
                 (s.who == a.get() ? "a" : "b"));
    EXPECT_EQ(s.who->checkpointDue(s.frames, kEvery), s.due);
  }
}

}  // namespace
