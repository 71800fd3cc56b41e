// qm_group_commit.cpp - the mapping beside a SQLite store through which its
// processes share the syncs of its log and queue for its write lock.
#include "qm_group_commit.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <utility>

namespace vzqm {

namespace {

constexpr std::uint32_t kMagic = 0x6367'5a56;  // "VZgc" read as little-endian bytes
constexpr std::uint32_t kLayout = 1;
constexpr std::size_t kMapSize = 4096;
static_assert(sizeof(GroupCommitBlock) <= kMapSize);
// As long as SQLite's busy timeout on the store (see qm_database.cpp).
constexpr int kWriteLockWaitSeconds = 60;
// A waiter looks at the sync lock again after this long without a wake-up,
// so that it takes over from a syncer that died.
constexpr long kSyncWaitSliceNs = 10'000'000;

long futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value,
           const struct timespec* timeout) {
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, timeout,
                   nullptr, 0);
}

void initMutex(pthread_mutex_t* m) {
  pthread_mutexattr_t a;
  ::pthread_mutexattr_init(&a);
  ::pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  ::pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  ::pthread_mutex_init(m, &a);
  ::pthread_mutexattr_destroy(&a);
}

// The write-lock queues this thread holds, by the device and inode of their
// files (each GroupCommit maps its own view): a second connection to the
// same store on the same thread does not wait for itself. Plain data, so
// that it is still there for the disconnects that run at the process's exit.
struct HeldWriteLocks {
  static constexpr int kMax = 8;
  std::pair<std::uint64_t, std::uint64_t> files[kMax];
  int count;
};
thread_local HeldWriteLocks heldWriteLocks{};

// The id of this boot of the machine, NUL-padded; all zero when unknown.
void bootId(char (&out)[40]) {
  std::memset(out, 0, sizeof out);
  int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n = ::read(fd, out, sizeof out - 1);
  ::close(fd);
  if (n <= 0) std::memset(out, 0, sizeof out);
}

}  // namespace

std::unique_ptr<GroupCommit> GroupCommit::attach(const std::string& storePath) {
  struct stat store;
  if (::stat(storePath.c_str(), &store) != 0) return nullptr;
  std::string path = storePath + "-sync";
  mode_t mode = store.st_mode & 0666;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_CREAT | O_NOFOLLOW, mode);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  // Made here: the store's mode whatever the umask, and its owner, as SQLite
  // does for its log and index files.
  if (st.st_size == 0) {
    ::fchmod(fd, mode);
    if (::geteuid() == 0 && (st.st_uid != store.st_uid || st.st_gid != store.st_gid) &&
        ::fchown(fd, store.st_uid, store.st_gid) != 0) {
      ::close(fd);
      return nullptr;
    }
  }
  // One process at a time lays the block out; a block laid out is never
  // touched again (others may hold its mutexes).
  if (::flock(fd, LOCK_EX) != 0) {
    ::close(fd);
    return nullptr;
  }
  if (::fstat(fd, &st) != 0 ||
      (st.st_size < static_cast<off_t>(kMapSize) && ::ftruncate(fd, kMapSize) != 0)) {
    ::close(fd);
    return nullptr;
  }
  void* p = ::mmap(nullptr, kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    ::close(fd);
    return nullptr;
  }
  auto* b = static_cast<GroupCommitBlock*>(p);
  char boot[40];
  bootId(boot);
  if (b->magic != kMagic || b->layout != kLayout || std::memcmp(b->boot, boot, sizeof boot) != 0) {
    b->magic = 0;
    std::memcpy(b->boot, boot, sizeof boot);
    initMutex(&b->writeLock);
    initMutex(&b->syncLock);
    b->committed.store(0);
    b->durable.store(0);
    b->durableWord.store(0);
    b->sleepers.store(0);
    b->checkpointAt.store(0);
    b->layout = kLayout;
    std::atomic_thread_fence(std::memory_order_release);
    b->magic = kMagic;
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
  std::unique_ptr<GroupCommit> g(new GroupCommit);
  g->block_ = b;
  g->file_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return g;
}

GroupCommit::~GroupCommit() {
  if (block_) ::munmap(block_, kMapSize);
}

bool GroupCommit::lockWriters() {
  HeldWriteLocks& held = heldWriteLocks;
  for (int i = 0; i < held.count; ++i)
    if (held.files[i] == file_) return false;
  if (held.count == HeldWriteLocks::kMax) return false;
  struct timespec until;
  ::clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += kWriteLockWaitSeconds;
  int r = ::pthread_mutex_clocklock(&block_->writeLock, CLOCK_MONOTONIC, &until);
  // The last holder died: what the lock guards (SQLite's own write lock)
  // went with it.
  if (r == EOWNERDEAD) r = ::pthread_mutex_consistent(&block_->writeLock);
  if (r != 0) return false;
  held.files[held.count++] = file_;
  return true;
}

void GroupCommit::unlockWriters() {
  HeldWriteLocks& held = heldWriteLocks;
  for (int i = 0; i < held.count; ++i)
    if (held.files[i] == file_) {
      held.files[i] = held.files[--held.count];
      break;
    }
  ::pthread_mutex_unlock(&block_->writeLock);
}

bool GroupCommit::checkpointDue(std::int64_t frames, std::int64_t every) {
  // 0: no checkpoint yet in this block's life, the first is due at `every`.
  std::int64_t at = block_->checkpointAt.load();
  // A log started afresh (shorter than the last checkpoint left it) makes
  // the next checkpoint due `every` frames from its start.
  if (at > 0 && frames + every < at) {
    block_->checkpointAt.compare_exchange_strong(at, every);
    return false;
  }
  if (frames < (at > 0 ? at : every)) return false;
  return block_->checkpointAt.compare_exchange_strong(at, frames + every);
}

int GroupCommit::awaitDurable(int (*sync)(void* context), void* context) {
  GroupCommitBlock* b = block_;
  // The ticket is taken after the COMMIT returned: a syncer that reads
  // `committed` at or past it syncs after these frames were written.
  std::uint64_t mine = b->committed.fetch_add(1) + 1;
  for (;;) {
    std::uint32_t word = b->durableWord.load();
    if (b->durable.load() >= mine) return 0;
    int r = ::pthread_mutex_trylock(&b->syncLock);
    if (r == EBUSY) {
      // Somebody syncs; woken when done, or after a slice to see whether
      // the syncer still lives (its death frees the lock for trylock).
      struct timespec slice = {0, kSyncWaitSliceNs};
      b->sleepers.fetch_add(1);
      futex(&b->durableWord, FUTEX_WAIT, word, &slice);
      b->sleepers.fetch_sub(1);
      continue;
    }
    // A syncer died: its sync may not have finished, this one syncs again.
    if (r == EOWNERDEAD) r = ::pthread_mutex_consistent(&b->syncLock);
    if (r != 0) {
      // The lock cannot be had any more (a process died taking it over):
      // this commit syncs alone, which covers it as well.
      ++syncs_;
      return sync(context);
    }
    if (b->durable.load() >= mine) {
      ::pthread_mutex_unlock(&b->syncLock);
      return 0;
    }
    std::uint64_t target = b->committed.load();
    int err = sync(context);
    ++syncs_;
    if (err == 0) {
      std::uint64_t was = b->durable.load();
      while (was < target && !b->durable.compare_exchange_weak(was, target)) {
      }
    }
    // A sleeper counts itself before it sleeps on the word, the syncer
    // raises the word before it reads the count: either the sleeper sees
    // the new word and does not sleep, or the syncer sees the sleeper.
    b->durableWord.fetch_add(1);
    if (b->sleepers.load() > 0) futex(&b->durableWord, FUTEX_WAKE, INT_MAX, nullptr);
    ::pthread_mutex_unlock(&b->syncLock);
    if (err != 0) return err;
  }
}

}  // namespace vzqm
