// qm_shared.cpp - the shared mapping: run state, identifiers and futex wakes.
#include "qm_shared.h"

#include "qm_error.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <map>
#include <unordered_set>

namespace vzqm {

static_assert(std::atomic<std::int64_t>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

namespace {
constexpr std::size_t kMapSize = (sizeof(SharedBlock) + 4095) / 4096 * 4096;
constexpr std::size_t kDepthEntries = sizeof(SharedBlock::depths) / sizeof(DepthEntry);
constexpr std::uint32_t kPendingSlots = sizeof(SharedBlock::pending) / sizeof(PendingSlot);
constexpr std::uint32_t kOutputSlots = sizeof(SharedBlock::outputs) / sizeof(PendingSlot);
constexpr std::size_t kClaimEntries = sizeof(SharedBlock::claims) / sizeof(ClaimEntry);
// Claims beyond this share of the table go to the store instead, so probes stay short.
constexpr std::uint32_t kClaimLimit = kClaimEntries * 3 / 4;

// Rows are numbered in the order they were put, and a unit of work claims
// neighbours: keeping neighbours in neighbouring entries makes a lookup touch
// the memory (and the page) the last one touched.
std::size_t claimHome(std::int64_t row) {
  return static_cast<std::size_t>(static_cast<std::uint64_t>(row) % kClaimEntries);
}

std::uint32_t nameHash(const std::string& s) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

bool holds(const DepthEntry& e, const std::string& queue) {
  return e.length == queue.size() && std::memcmp(e.name, queue.data(), queue.size()) == 0;
}

long futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value,
           const struct timespec* timeout) {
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
  if (::fstat(fd, &st) != 0 ||
      (st.st_size < static_cast<off_t>(kMapSize) && ::ftruncate(fd, kMapSize) != 0)) {
    ::close(fd);
    return false;
  }
  void* p = ::mmap(nullptr, kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) return false;
  block_ = static_cast<SharedBlock*>(p);
  path_ = path;
  return true;
}

std::string SharedArea::damage() const {
  const SharedBlock* b = block_;
  if (!b || (b->magic == 0 && b->layout == 0)) return {};  // never initialised
  if (b->magic != kMagic) return "its mark is gone";
  if (b->layout != kLayout) return {};  // another layout: a start rebuilds it
  if (b->claimLockReady != kMagic) return "the claim table's lock is not initialised";
  if (b->state.load() > static_cast<std::uint32_t>(RunState::kStopping))
    return "run state " + std::to_string(b->state.load());
  if (b->pendingHigh.load() > kPendingSlots) return "uncommitted-put slots out of range";
  if (b->outputHigh.load() > kOutputSlots) return "output handle slots out of range";
  std::uint32_t claims = b->claimCount.load();
  if (claims > kClaimEntries) return "claim count " + std::to_string(claims);
  if (b->fallbacks.load() > claims) return "more fallback gets than claims";
  return {};
}

void SharedArea::damaged(const std::string& what) const {
  throw QmError(vz::kRcUnexpectedError, vz::kCompFailed,
                "the queue manager's shared mapping " + path_ + " is damaged (" + what +
                    "); stop and start the queue manager to rebuild it");
}

void SharedArea::check() const {
  std::string what = damage();
  if (!what.empty()) damaged(what);
}

void SharedArea::rebuild() {
  // Nobody may trust anything in it: every word goes back to zero (stopped,
  // not initialised) and the next start sets it up as on the first. The run
  // epoch is taken from the clock, so that no connection of a run before the
  // damage takes the next run for its own.
  std::uint32_t epoch = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
  std::memset(static_cast<void*>(block_), 0, sizeof(SharedBlock));
  block_->runEpoch.store(epoch);
  ::msync(block_, kMapSize, MS_SYNC);
}

// Test hook (see SharedArea::dieAtStep): steps of claim table changes left
// before the process ends itself.
std::atomic<int> stepsToDeath{0};

// A point between two stores of a claim table change, where a process may be
// killed. The stores of a change are ordered so that the table holds every
// claim at least once at each such point (see repairClaims).
void step() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (stepsToDeath.load(std::memory_order_relaxed) > 0 && stepsToDeath.fetch_sub(1) == 1)
    ::_exit(kDiedInClaimTable);
}

// After a holder of the claim lock died: its change may have stopped half
// way, leaving a claim twice (as it was moved), a probe run broken (an entry
// moved out and the hole not yet filled), or the counters off by one. Every
// claim is still there at least once, so the table is built again from its
// entries and the counters from the table. A counter that is too low would
// make claimed() say no while claim() says the row is held: getters would
// look again for ever.
bool repairClaims(SharedBlock* b) {
  std::map<std::int64_t, ClaimEntry> live;
  for (const auto& c : b->claims)
    if (c.row != 0) live[c.row] = c;
  // More claims than any sound table holds: there is no free entry to end a
  // probe run, so the table cannot be rebuilt in place.
  if (live.size() >= kClaimEntries) return false;
  std::memset(static_cast<void*>(b->claims), 0, sizeof b->claims);
  std::uint32_t marks = 0;
  for (const auto& [row, c] : live) {
    std::size_t i = claimHome(row);
    while (b->claims[i].row != 0) i = (i + 1) % kClaimEntries;
    b->claims[i] = c;
    marks += row < 0;
  }
  b->claimCount.store(static_cast<std::uint32_t>(live.size()));
  b->fallbacks.store(marks);
  return true;
}

// Holds the claim table's mutex. When the last holder died holding it, the
// table is repaired before anything else reads it. A holder keeps it for a
// few stores; one that cannot be had within the bound, or that the system
// refuses, is a damaged lock.
class ClaimLock {
 public:
  explicit ClaimLock(const SharedArea& area) : m_(&area.block_->claimLock) {
    struct timespec until;
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += SharedArea::kLockBoundMs / 1000;
    int rc = ::pthread_mutex_clocklock(m_, CLOCK_MONOTONIC, &until);
    if (rc == EOWNERDEAD) {
      bool repaired = repairClaims(area.block_);
      ::pthread_mutex_consistent(m_);
      if (!repaired) {
        ::pthread_mutex_unlock(m_);
        area.damaged("the claim table is full of claims");
      }
    } else if (rc == ETIMEDOUT) {
      area.damaged("the claim table's lock was not free within " +
                   std::to_string(SharedArea::kLockBoundMs / 1000) + " s");
    } else if (rc != 0) {
      area.damaged(std::string("the claim table's lock: ") + std::strerror(rc));
    }
  }
  ~ClaimLock() { ::pthread_mutex_unlock(m_); }
  ClaimLock(const ClaimLock&) = delete;
  ClaimLock& operator=(const ClaimLock&) = delete;

 private:
  pthread_mutex_t* m_;
};

void SharedArea::start() {
  if (block_->claimLockReady != kMagic || block_->magic != kMagic || block_->layout != kLayout) {
    // Nobody uses the mapping while the queue manager is stopped.
    pthread_mutexattr_t a;
    ::pthread_mutexattr_init(&a);
    ::pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    ::pthread_mutex_init(&block_->claimLock, &a);
    ::pthread_mutexattr_destroy(&a);
    block_->claimLockReady = kMagic;
    std::memset(static_cast<void*>(block_->claims), 0, sizeof block_->claims);
    block_->claimCount.store(0);
  }
  block_->fallbacks.store(0);
  block_->magic = kMagic;
  block_->layout = kLayout;
  auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  std::uint64_t seed = static_cast<std::uint64_t>(now);
  std::uint64_t cur = block_->identifiers.load();
  while (cur < seed && !block_->identifiers.compare_exchange_weak(cur, seed)) {
  }
  for (auto& t : block_->traffic) {
    t.puts.store(0);
    t.gets.store(0);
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

unsigned SharedArea::slotOf(const std::string& queue) { return nameHash(queue) % 64; }

DepthEntry* SharedArea::findDepth(const std::string& queue) const {
  std::size_t start = nameHash(queue) % kDepthEntries;
  for (std::size_t i = 0; i < kDepthEntries; ++i) {
    DepthEntry& e = block_->depths[(start + i) % kDepthEntries];
    std::uint32_t st = e.state.load(std::memory_order_acquire);
    if (st == 0) return nullptr;
    if (st == 1 && holds(e, queue)) return &e;
  }
  return nullptr;
}

bool SharedArea::depth(const std::string& queue, std::int64_t* value) const {
  DepthEntry* e = findDepth(queue);
  if (!e) return false;
  *value = e->depth.load();
  return true;
}

bool SharedArea::setDepth(const std::string& queue, std::int64_t value) {
  if (queue.size() > sizeof(DepthEntry::name)) return false;
  if (DepthEntry* e = findDepth(queue)) {
    e->depth.store(value);
    return true;
  }
  std::size_t start = nameHash(queue) % kDepthEntries;
  for (std::size_t i = 0; i < kDepthEntries; ++i) {
    DepthEntry& e = block_->depths[(start + i) % kDepthEntries];
    if (e.state.load() == 1) continue;
    // A free or removed entry: fill it, then publish it.
    e.length = static_cast<std::uint32_t>(queue.size());
    std::memcpy(e.name, queue.data(), queue.size());
    e.depth.store(value);
    TrafficEntry& t = block_->traffic[&e - block_->depths];
    t.puts.store(0);
    t.gets.store(0);
    e.state.store(1, std::memory_order_release);
    return true;
  }
  return false;
}

void SharedArea::addDepth(const std::string& queue, std::int64_t delta, std::int64_t puts,
                          std::int64_t gets) {
  DepthEntry* e = findDepth(queue);
  if (!e) return;
  e->depth.fetch_add(delta);
  if (puts | gets) {
    TrafficEntry& t = block_->traffic[e - block_->depths];
    if (puts) t.puts.fetch_add(puts, std::memory_order_relaxed);
    if (gets) t.gets.fetch_add(gets, std::memory_order_relaxed);
  }
}

bool SharedArea::traffic(const std::string& queue, std::int64_t* puts, std::int64_t* gets) const {
  DepthEntry* e = findDepth(queue);
  if (!e) return false;
  const TrafficEntry& t = block_->traffic[e - block_->depths];
  *puts = t.puts.load(std::memory_order_relaxed);
  *gets = t.gets.load(std::memory_order_relaxed);
  return true;
}

std::vector<SharedArea::QueueCounters> SharedArea::allCounters() const {
  std::vector<QueueCounters> out;
  std::vector<int> at(kDepthEntries, -1);  // entry index -> position in out
  for (std::size_t i = 0; i < kDepthEntries; ++i) {
    const DepthEntry& e = block_->depths[i];
    if (e.state.load(std::memory_order_acquire) != 1) continue;
    QueueCounters c;
    c.name.assign(e.name, std::min<std::size_t>(e.length, sizeof e.name));
    c.depth = e.depth.load();
    c.puts = block_->traffic[i].puts.load(std::memory_order_relaxed);
    c.gets = block_->traffic[i].gets.load(std::memory_order_relaxed);
    // Removed while it was read: skipped this time.
    if (e.state.load(std::memory_order_acquire) != 1) continue;
    at[i] = static_cast<int>(out.size());
    out.push_back(std::move(c));
  }
  // Slots and claims name a queue by its entry index + 1.
  auto of = [&](std::uint32_t entry) -> QueueCounters* {
    if (entry == 0 || entry > kDepthEntries || at[entry - 1] < 0) return nullptr;
    return &out[static_cast<std::size_t>(at[entry - 1])];
  };
  std::uint32_t high = std::min(block_->pendingHigh.load(), kPendingSlots);
  for (std::uint32_t i = 0; i < high; ++i)
    if (QueueCounters* c = of(block_->pending[i].entry.load())) c->pending += block_->pending[i].count.load();
  high = std::min(block_->outputHigh.load(), kOutputSlots);
  for (std::uint32_t i = 0; i < high; ++i)
    if (QueueCounters* c = of(block_->outputs[i].entry.load())) ++c->outputs;
  if (block_->claimLockReady == kMagic && anyClaims()) {
    // Without the claim lock: an entry being moved may be seen twice or not
    // at all, which a report can bear and a get must never wait for.
    for (const auto& e : block_->claims) {
      if (__atomic_load_n(&e.row, __ATOMIC_RELAXED) <= 0) continue;
      if (QueueCounters* c = of(__atomic_load_n(&e.entry, __ATOMIC_RELAXED))) ++c->claims;
    }
  }
  return out;
}

void SharedArea::removeDepth(const std::string& queue) {
  DepthEntry* e = findDepth(queue);
  if (!e) return;
  // The entry goes first: a connection that claims a slot for the queue
  // looks at the entry again after naming it in the slot, so either it sees
  // the removal or this scan sees its slot.
  e->state.store(2);
  std::uint32_t named = static_cast<std::uint32_t>(e - block_->depths) + 1;
  std::uint32_t high = std::min(block_->pendingHigh.load(), kPendingSlots);
  for (std::uint32_t i = 0; i < high; ++i) {
    std::uint32_t expected = named;
    block_->pending[i].entry.compare_exchange_strong(expected, kCancelled);
  }
  high = std::min(block_->outputHigh.load(), kOutputSlots);
  for (std::uint32_t i = 0; i < high; ++i) {
    std::uint32_t expected = named;
    block_->outputs[i].entry.compare_exchange_strong(expected, kCancelled);
  }
  if (block_->claimLockReady == kMagic && anyClaims()) {
    ClaimLock lock(*this);
    for (auto& c : block_->claims)
      if (c.row != 0 && c.entry == named) c.entry = kCancelled;
  }
}

std::uint32_t SharedArea::entryIndex(const std::string& queue) const {
  DepthEntry* e = findDepth(queue);
  return e ? static_cast<std::uint32_t>(e - block_->depths) + 1 : 0;
}

void SharedArea::clearDepths() {
  for (auto& e : block_->depths) e.state.store(0, std::memory_order_release);
}

void SharedArea::resetDepths(const std::vector<std::pair<std::string, std::int64_t>>& depths) {
  std::unordered_set<std::string> listed;
  for (const auto& d : depths) listed.insert(d.first);
  for (auto& e : block_->depths) {
    if (e.state.load() != 1) continue;
    std::string name(e.name, std::min<std::size_t>(e.length, sizeof e.name));
    if (!listed.count(name)) removeDepth(name);
  }
  for (const auto& [queue, value] : depths) setDepth(queue, value);
}

int SharedArea::claimPending(const std::string& queue, std::int64_t owner) {
  DepthEntry* e = findDepth(queue);
  if (!e) return -1;
  std::uint32_t named = static_cast<std::uint32_t>(e - block_->depths) + 1;
  for (std::uint32_t i = 0; i < kPendingSlots; ++i) {
    PendingSlot& s = block_->pending[i];
    std::int64_t expected = 0;
    if (s.owner.load() != 0 || !s.owner.compare_exchange_strong(expected, owner)) continue;
    s.count.store(0);
    std::uint32_t high = block_->pendingHigh.load();
    while (high < i + 1 && !block_->pendingHigh.compare_exchange_weak(high, i + 1)) {
    }
    s.entry.store(named);
    if (e->state.load() != 1 || !holds(*e, queue)) {
      // Removed meanwhile (see removeDepth).
      releasePending(static_cast<int>(i), owner);
      return -1;
    }
    return static_cast<int>(i);
  }
  return -1;
}

void SharedArea::addPending(int slot, std::int64_t delta) {
  block_->pending[slot].count.fetch_add(delta);
}

void SharedArea::releasePending(int slot, std::int64_t owner) {
  PendingSlot& s = block_->pending[slot];
  if (s.owner.load() != owner) return;
  s.entry.store(0);
  s.count.store(0);
  s.owner.store(0);
}

void SharedArea::releaseConnection(std::int64_t owner) {
  std::uint32_t high = std::min(block_->pendingHigh.load(), kPendingSlots);
  for (std::uint32_t i = 0; i < high; ++i)
    if (block_->pending[i].owner.load() == owner) releasePending(static_cast<int>(i), owner);
  high = std::min(block_->outputHigh.load(), kOutputSlots);
  for (std::uint32_t i = 0; i < high; ++i)
    if (block_->outputs[i].owner.load() == owner) closeOutput(static_cast<int>(i), owner);
}

int SharedArea::openOutput(const std::string& queue, std::int64_t owner) {
  DepthEntry* e = findDepth(queue);
  if (!e) return -1;
  std::uint32_t named = static_cast<std::uint32_t>(e - block_->depths) + 1;
  for (std::uint32_t i = 0; i < kOutputSlots; ++i) {
    PendingSlot& s = block_->outputs[i];
    std::int64_t expected = 0;
    if (s.owner.load() != 0 || !s.owner.compare_exchange_strong(expected, owner)) continue;
    std::uint32_t high = block_->outputHigh.load();
    while (high < i + 1 && !block_->outputHigh.compare_exchange_weak(high, i + 1)) {
    }
    s.entry.store(named);
    if (e->state.load() != 1 || !holds(*e, queue)) {
      // Removed meanwhile (see removeDepth).
      closeOutput(static_cast<int>(i), owner);
      return -1;
    }
    return static_cast<int>(i);
  }
  return -1;
}

void SharedArea::closeOutput(int slot, std::int64_t owner) {
  PendingSlot& s = block_->outputs[slot];
  if (s.owner.load() != owner) return;
  s.entry.store(0);
  s.owner.store(0);
}

std::int64_t SharedArea::outputCount(const std::string& queue, std::int64_t except) const {
  DepthEntry* e = findDepth(queue);
  if (!e) return 0;
  std::uint32_t named = static_cast<std::uint32_t>(e - block_->depths) + 1;
  std::uint32_t high = std::min(block_->outputHigh.load(), kOutputSlots);
  std::int64_t n = 0;
  for (std::uint32_t i = 0; i < high; ++i) {
    const PendingSlot& s = block_->outputs[i];
    if (s.entry.load() == named && (except == 0 || s.owner.load() != except)) ++n;
  }
  return n;
}

bool SharedArea::pendingValid(int slot, const std::string& queue, std::int64_t owner) const {
  const PendingSlot& s = block_->pending[slot];
  DepthEntry* e = findDepth(queue);
  return e && s.owner.load() == owner &&
         s.entry.load() == static_cast<std::uint32_t>(e - block_->depths) + 1;
}

std::int64_t SharedArea::pendingCount(const std::string& queue) const {
  DepthEntry* e = findDepth(queue);
  if (!e) return 0;
  std::uint32_t named = static_cast<std::uint32_t>(e - block_->depths) + 1;
  std::uint32_t high = std::min(block_->pendingHigh.load(), kPendingSlots);
  std::int64_t n = 0;
  for (std::uint32_t i = 0; i < high; ++i)
    if (block_->pending[i].entry.load() == named) n += block_->pending[i].count.load();
  return n;
}

void SharedArea::clearPending() {
  for (auto& s : block_->pending) {
    s.entry.store(0);
    s.count.store(0);
    s.owner.store(0);
  }
  block_->pendingHigh.store(0);
  for (auto& s : block_->outputs) {
    s.entry.store(0);
    s.owner.store(0);
  }
  block_->outputHigh.store(0);
}

long SharedArea::findClaim(std::int64_t row) const {
  for (std::size_t i = claimHome(row), n = 0; n < kClaimEntries; ++n, i = (i + 1) % kClaimEntries) {
    if (block_->claims[i].row == row) return static_cast<long>(i);
    if (block_->claims[i].row == 0) return -1;
  }
  return -1;
}

void SharedArea::eraseClaim(std::size_t at) {
  // Backward-shift deletion keeps every probe run unbroken. A row is made
  // free first and written last, so an entry is never half written while
  // its row is set: a process killed in between leaves each claim whole,
  // perhaps twice (see repairClaims).
  ClaimEntry* t = block_->claims;
  std::size_t hole = at;
  t[hole].row = 0;
  step();
  std::size_t turns = 0;
  for (std::size_t i = (at + 1) % kClaimEntries; t[i].row != 0; i = (i + 1) % kClaimEntries) {
    if (++turns >= kClaimEntries) damaged("the claim table has no free entry");
    std::size_t home = claimHome(t[i].row);
    // Move the entry into the hole unless its home lies cyclically in (hole, i].
    bool stays = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
    if (stays) continue;
    t[hole].owner = t[i].owner;
    t[hole].entry = t[i].entry;
    step();
    t[hole].row = t[i].row;
    step();
    t[i].row = 0;
    step();
    hole = i;
  }
  t[hole] = ClaimEntry{};
  step();
  // Counted down last: the count is never below the entries (see anyClaims).
  block_->claimCount.fetch_sub(1, std::memory_order_release);
  step();
}

void SharedArea::insertClaim(const ClaimEntry& c) {
  // Counted first and the row written last, for the same reason.
  block_->claimCount.fetch_add(1, std::memory_order_release);
  step();
  std::size_t i = claimHome(c.row);
  for (std::size_t turns = 0; block_->claims[i].row != 0; i = (i + 1) % kClaimEntries)
    if (++turns >= kClaimEntries) damaged("the claim table has no free entry");
  block_->claims[i].owner = c.owner;
  block_->claims[i].entry = c.entry;
  block_->claims[i].unused = 0;
  step();
  block_->claims[i].row = c.row;
  step();
}

SharedArea::Claim SharedArea::claim(std::int64_t row, const std::string& queue,
                                    std::int64_t owner) {
  std::uint32_t entry = entryIndex(queue);
  ClaimLock lock(*this);
  if (findClaim(row) >= 0) {
    // Claimed rows are counted: with none counted, claimed() would say no to
    // the getters that claim() sends away, and they would look again for ever.
    if (block_->claimCount.load() == 0) damaged("a claim that is not counted");
    return Claim::kHeld;
  }
  if (block_->fallbacks.load() > 0 || block_->claimCount.load() >= kClaimLimit)
    return Claim::kNoRoom;
  insertClaim(ClaimEntry{row, owner, entry, 0});
  return Claim::kTaken;
}

bool SharedArea::claimed(std::int64_t row) const {
  if (!anyClaims()) return false;
  ClaimLock lock(*this);
  return findClaim(row) >= 0;
}

void SharedArea::release(std::int64_t row, std::int64_t owner) {
  ClaimLock lock(*this);
  long at = findClaim(row);
  if (at < 0 || block_->claims[at].owner != owner) return;
  eraseClaim(static_cast<std::size_t>(at));
  if (row < 0) {
    block_->fallbacks.fetch_sub(1);  // a fallback mark (see beginFallback)
    step();
  }
}

std::vector<std::int64_t> SharedArea::claimsOf(std::int64_t owner) const {
  std::vector<std::int64_t> rows;
  if (!anyClaims()) return rows;
  ClaimLock lock(*this);
  for (const auto& c : block_->claims)
    if (c.row > 0 && (owner == 0 || c.owner == owner)) rows.push_back(c.row);
  return rows;
}

void SharedArea::releaseClaims(std::int64_t owner) {
  std::vector<std::int64_t> rows;
  if (!anyClaims()) return;
  {
    ClaimLock lock(*this);
    for (const auto& c : block_->claims)
      if (c.row != 0 && c.owner == owner) rows.push_back(c.row);
  }
  for (std::int64_t row : rows) release(row, owner);
}

void SharedArea::clearClaims() {
  if (block_->claimLockReady != kMagic) return;  // start initialises the table
  ClaimLock lock(*this);
  std::memset(static_cast<void*>(block_->claims), 0, sizeof block_->claims);
  block_->claimCount.store(0);
}

std::int64_t SharedArea::claimCount(const std::string& queue) const {
  std::uint32_t entry = entryIndex(queue);
  if (entry == 0 || !anyClaims()) return 0;
  ClaimLock lock(*this);
  std::int64_t n = 0;
  for (const auto& c : block_->claims) n += c.row != 0 && c.entry == entry;
  return n;
}

void SharedArea::beginFallback(std::int64_t owner) {
  ClaimLock lock(*this);
  block_->fallbacks.fetch_add(1);
  step();
  // The mark names the owner, so that whoever recovers a dead owner takes its
  // fallback back with its claims (release). The table always has room for
  // it: claims stop at three quarters of it.
  insertClaim(ClaimEntry{-owner, owner, 0, 0});
}

void SharedArea::dieAtStep(int n) { stepsToDeath.store(n); }

void SharedArea::endFallback(std::int64_t owner) { release(-owner, owner); }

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
  if (block_->slots[slot].load() == seen) {
    if (timeoutMs < 0) {
      futex(&block_->slots[slot], FUTEX_WAIT, seen, nullptr);
    } else {
      struct timespec ts;
      ts.tv_sec = timeoutMs / 1000;
      ts.tv_nsec = (timeoutMs % 1000) * 1000000L;
      futex(&block_->slots[slot], FUTEX_WAIT, seen, &ts);
    }
  }
  block_->waiters.fetch_sub(1);
}

}  // namespace vzqm
