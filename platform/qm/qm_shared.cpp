// qm_shared.cpp - the shared mapping: run state, identifiers and futex wakes.
#include "qm_shared.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <ctime>

namespace vzqm {

// Keeps run state, counters and wake slots in one file-backed page that processes map together.
// map must succeed before the other calls, which use block_ unchecked. Waiters sleep on a slot's
// counter through futex; a signal bumps the counter before waking them, so a change is noticed
// even if the wake comes before the sleep.
static_assert(sizeof(SharedBlock) <= 4096);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

namespace {
constexpr std::size_t kMapSize = 4096;

long futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value,
           const struct timespec* timeout) {
  // The ops go without FUTEX_PRIVATE_FLAG because the word is shared between processes.
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, timeout,
                   nullptr, 0);
}
}  // namespace

SharedArea::~SharedArea() {
  if (block_) ::munmap(block_, kMapSize);
}

bool SharedArea::map(const std::string& path, bool create) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
  if (fd < 0) return false;
  struct stat st;
  // A short file is grown to the full page, since touching a mapped page beyond the file's end
  // raises SIGBUS.
  if (::fstat(fd, &st) != 0 ||
      (st.st_size < static_cast<off_t>(kMapSize) && ::ftruncate(fd, kMapSize) != 0)) {
    ::close(fd);
    return false;
  }
  void* p = ::mmap(nullptr, kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) return false;
  block_ = static_cast<SharedBlock*>(p);
  return true;
}

void SharedArea::start() {
  block_->magic = kMagic;
  block_->layout = kLayout;
  auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  std::uint64_t seed = static_cast<std::uint64_t>(now);
  std::uint64_t cur = block_->identifiers.load();
  // Raises the counter to the clock's microseconds but never lowers it; a failed exchange reloads
  // cur.
  while (cur < seed && !block_->identifiers.compare_exchange_weak(cur, seed)) {
  }
  block_->runEpoch.fetch_add(1);
  block_->definitions.fetch_add(1);
  setState(RunState::kRunning);
}

void SharedArea::setState(RunState s) {
  block_->state.store(static_cast<std::uint32_t>(s));
  signalAll();
}

void SharedArea::definitionsChanged() { block_->definitions.fetch_add(1); }

std::uint64_t SharedArea::nextIdentifier() { return block_->identifiers.fetch_add(1) + 1; }

unsigned SharedArea::slotOf(const std::string& queue) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : queue) h = (h ^ c) * 16777619u;
  // Queues can share a slot, so a wake may concern another queue; "A" gives slot 12.
  return h % 64;
}

void SharedArea::signal(unsigned slot) {
  block_->slots[slot].fetch_add(1);
  if (block_->waiters.load() > 0) futex(&block_->slots[slot], FUTEX_WAKE, INT_MAX, nullptr);
}

void SharedArea::signalAll() {
  for (auto& s : block_->slots) s.fetch_add(1);
  if (block_->waiters.load() > 0)
    for (auto& s : block_->slots) futex(&s, FUTEX_WAKE, INT_MAX, nullptr);
}

void SharedArea::wait(unsigned slot, std::uint32_t seen, long timeoutMs) {
  block_->waiters.fetch_add(1);
  // waiters is raised before this check, and signal bumps the slot before reading waiters, so
  // either the signaller sees a waiter or the waiter sees the new value.
  if (block_->slots[slot].load() == seen) {
    if (timeoutMs < 0) {
      futex(&block_->slots[slot], FUTEX_WAIT, seen, nullptr);
    } else {
      struct timespec ts;
      ts.tv_sec = timeoutMs / 1000;
      // 1500 ms becomes 1 s and 500000000 ns.
      ts.tv_nsec = (timeoutMs % 1000) * 1000000L;
      futex(&block_->slots[slot], FUTEX_WAIT, seen, &ts);
    }
  }
  block_->waiters.fetch_sub(1);
}

}  // namespace vzqm
