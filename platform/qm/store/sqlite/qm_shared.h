// qm_shared.h - the small shared mapping through which the processes of one
// queue manager see its run state and wake each other.
//
// The mapping is the file qm.shm in the queue manager's directory, mapped
// MAP_SHARED by every process that uses the queue manager. It holds:
//   - the run state (running, quiescing, stopping, stopped) and a run epoch
//     that grows at every start, so a connection made before a stop can tell
//     that the queue manager it knew has gone;
//   - a definitions generation, raised after every change of an object's
//     attributes, so each process knows when to reload its cached definitions;
//   - the counter from which message and correlation identifiers are made,
//     unique across processes;
//   - the current depth of each local queue (a table of counters by queue
//     name). The depth changes only while a process holds the store's write
//     lock: it adds its changes just before it commits (and takes them back if
//     the commit fails), so the counters always match the committed store,
//     except after a process died in that instant; whoever recovers a dead
//     connection, and every start, recounts them from the store. A queue
//     without a counter (a full table) is counted in the store instead;
//   - the puts that units of work hold but have not committed yet. A
//     connection keeps such messages in its own memory until it commits, and
//     counts them here so that every process sees them in the queue's current
//     depth (and its uncommitted count) and in the queue-full check. One slot
//     per connection and queue: the owner (a connection id), the queue's depth
//     entry and the count. Only the owner changes a slot's count, without the
//     store's lock; whoever recovers a dead connection frees its slots, and
//     deleting a queue cancels the slots that name it, so their messages are
//     dropped at commit as the queue's own messages were;
//   - the messages got in units of work not yet committed ("claims"): a table
//     keyed by the message's row id, each entry naming its owner (a
//     connection id) and the queue's depth entry. (A row id is never given
//     to a new row while a claim may still name it: see insertMessage.) A get under syncpoint
//     claims the row here instead of writing to the store, so every other
//     process skips it at once; commit deletes the claimed rows in its one
//     transaction and then drops the claims, backout raises their backout
//     counts and drops them. Whoever deletes a row (a get outside a unit of
//     work, a commit) holds its claim until the deletion is committed, then
//     raises the queue's removal counter (64 of them, by queue hash), then
//     drops the claim. A getter reads the counter before it reads the row
//     and again after its claim: unchanged, no deletion it could have missed
//     was committed, so the row it read is still there; changed, it reads
//     the row afresh.
//     The table is guarded by a robust process-shared mutex, so a process
//     that dies holding it does not stop the others. Whoever recovers a dead
//     connection drops its claims; a start drops them all. The store alone
//     stays the truth: after a crash of every process the rows are simply
//     there again. When the table is full, gets under syncpoint fall back to
//     marking the row in the store (state "got, not committed"); while such
//     a get is in flight nobody claims, so the two ways never take the same
//     message;
//   - the handles open for output only (no input), one slot per handle and
//     queue: the owner (a connection id) and the queue's depth entry. An
//     open or close of such a handle, which a program may make around every
//     put, changes only its slot and writes nothing to the store; the open
//     output count of a queue and the refusal to delete an open queue add
//     the slots to the store's handles rows. Whoever recovers a dead
//     connection frees its slots, deleting a queue cancels the slots naming
//     it, a start clears them all (so nothing of them needs to survive the
//     processes). A queue without a depth entry, or a full table, puts the
//     handle into the store as before;
//   - the puts and gets of each queue since the queue manager started (a
//     table beside the depths, one entry per depth entry): raised with the
//     depth, in the same instant, by whoever commits messages onto or off the
//     queue, and read without any lock by whoever reports on the queue
//     manager (the console). Cleared at every start, and for a queue when its
//     depth entry is made;
//   - 64 change counters (futex words). A queue hashes to one of them. Whoever
//     makes a message available on a queue (put, commit, backout, recovery)
//     raises the queue's counter after its SQLite commit and wakes the
//     waiters; a waiting get reads the counter before it looks at the store
//     and sleeps only while the counter still holds that value, so no wake-up
//     is lost between looking and sleeping.
//
// Threads: all members are safe from any thread of any process.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qm_run_state.h"

namespace vzqm {

// One queue's depth. state: 0 never used, 1 in use, 2 removed.
struct DepthEntry {
  std::atomic<std::uint32_t> state;
  std::uint32_t length;
  char name[48];  // a queue name at its full width
  std::atomic<std::int64_t> depth;
};
static_assert(sizeof(DepthEntry) == 64);

// One queue's traffic since start, beside its depth entry (same index).
struct TrafficEntry {
  std::atomic<std::int64_t> puts;
  std::atomic<std::int64_t> gets;
};
static_assert(sizeof(TrafficEntry) == 16);

// One connection's uncommitted puts to one queue. entry: the depth entry's
// index + 1 (0 none, kCancelled after the queue was deleted).
struct PendingSlot {
  std::atomic<std::int64_t> owner;
  std::atomic<std::uint32_t> entry;
  std::uint32_t unused;
  std::atomic<std::int64_t> count;
  std::int64_t unused2;
};
static_assert(sizeof(PendingSlot) == 32);

// One claimed row (see above). row 0: free.
struct ClaimEntry {
  std::int64_t row;
  std::int64_t owner;
  std::uint32_t entry;  // the queue's depth entry index + 1 (0 none, kCancelled deleted)
  std::uint32_t unused;
};
static_assert(sizeof(ClaimEntry) == 24);

// The exit status of a process ended by SharedArea::dieAtStep.
inline constexpr int kDiedInClaimTable = 86;

struct SharedBlock {
  std::uint32_t magic;
  std::uint32_t layout;
  std::atomic<std::uint32_t> state;
  std::atomic<std::uint32_t> runEpoch;
  std::atomic<std::uint32_t> definitions;
  std::atomic<std::uint32_t> waiters;
  std::atomic<std::uint64_t> identifiers;
  std::atomic<std::uint32_t> slots[64];
  DepthEntry depths[2048];
  std::atomic<std::uint32_t> pendingHigh;  // slots ever claimed since start
  std::uint32_t unused;
  PendingSlot pending[1024];
  pthread_mutex_t claimLock;
  std::uint32_t claimLockReady;  // kMagic once the mutex is initialised
  std::atomic<std::uint32_t> claimCount;
  std::atomic<std::uint32_t> fallbacks;  // gets marking rows in the store right now
  std::uint32_t unused3;
  std::atomic<std::uint32_t> removals[64];
  ClaimEntry claims[65536];
  std::atomic<std::uint32_t> outputHigh;  // output slots ever taken since start
  std::uint32_t unused4;
  PendingSlot outputs[4096];  // count unused: one handle per slot
  TrafficEntry traffic[2048];  // beside depths[], same index
};

class SharedArea {
 public:
  static constexpr std::uint32_t kMagic = 0x565a514d;  // "VZQM"
  static constexpr std::uint32_t kLayout = 6;
  static constexpr std::uint32_t kCancelled = 0xffffffff;

  SharedArea() = default;
  SharedArea(const SharedArea&) = delete;
  SharedArea& operator=(const SharedArea&) = delete;
  ~SharedArea();

  // Maps the file, creating it (zero-filled, so "stopped") when `create`.
  // False when it does not exist and may not be created, or cannot be mapped.
  bool map(const std::string& path, bool create);
  bool mapped() const { return block_ != nullptr; }
  // True when the mapping has been initialised by a create or start and
  // nothing read from its header is out of range.
  bool valid() const {
    return block_ && block_->magic == kMagic && block_->layout == kLayout && damage().empty();
  }

  // Damage: the mapping is an ordinary file any process of the queue
  // manager's group may write, so what is read from it is checked before it
  // steers a loop. damage() is empty for a sound mapping and for one never
  // initialised (all zero), else says what is wrong. check() throws QmError
  // 2195 (unexpected error) naming the file and the damage; so do the claim
  // table's calls when they meet a table no sound process could have left,
  // and its lock when it cannot be had within kLockBoundMs. A stop or start
  // rebuilds a damaged mapping (rebuild): zero-filled, then started afresh.
  std::string damage() const;
  void check() const;
  void rebuild();
  static constexpr long kLockBoundMs = 30000;

  RunState state() const { return static_cast<RunState>(block_->state.load()); }
  std::uint32_t runEpoch() const { return block_->runEpoch.load(); }
  std::uint32_t definitions() const { return block_->definitions.load(); }

  // Start: initialise the header, raise the epoch, seed the identifier
  // counter from the clock so identifiers never repeat, and set running.
  void start();
  void setState(RunState s);
  void definitionsChanged();

  // A fresh 64-bit number, never handed out before by this queue manager.
  std::uint64_t nextIdentifier();

  // Queue depths. REQUIRES for the changing calls: the caller holds the
  // store's write lock. depth() is false when the queue has no counter.
  bool depth(const std::string& queue, std::int64_t* value) const;
  // Creates the counter if needed; false when the table is full.
  bool setDepth(const std::string& queue, std::int64_t value);
  // No effect on a queue without a counter. puts and gets: the messages the
  // change brings and takes away, added to the queue's traffic counts.
  void addDepth(const std::string& queue, std::int64_t delta, std::int64_t puts = 0,
                std::int64_t gets = 0);
  // The queue's puts and gets since start; false when it has no counter.
  bool traffic(const std::string& queue, std::int64_t* puts, std::int64_t* gets) const;
  // Every queue with a counter: its committed depth, puts and gets since
  // start, uncommitted puts held in memory (pending), claimed gets and
  // output-only handles. Read in one pass without any lock, the claim table's
  // included, so that a reader never holds up a put or get: each value is
  // one that held a moment ago.
  struct QueueCounters {
    std::string name;
    std::int64_t depth = 0, puts = 0, gets = 0, pending = 0, claims = 0, outputs = 0;
  };
  std::vector<QueueCounters> allCounters() const;
  // Also cancels the queue's uncommitted-put slots.
  void removeDepth(const std::string& queue);
  void clearDepths();
  // Recounted depths: sets each queue's counter (keeping its entry, so that
  // slots still name it) and removes the counters of queues not listed.
  void resetDepths(const std::vector<std::pair<std::string, std::int64_t>>& depths);

  // Uncommitted puts (see above). claimPending takes a free slot for the
  // connection's puts to the queue: its index, or -1 when the queue has no
  // counter or no slot is free. Only the owner calls addPending and
  // releasePending; releaseConnection frees every slot of a connection (the
  // dead one being recovered, or the caller's own).
  int claimPending(const std::string& queue, std::int64_t owner);
  void addPending(int slot, std::int64_t delta);
  void releasePending(int slot, std::int64_t owner);
  void releaseConnection(std::int64_t owner);
  // True while the slot still belongs to `owner` and names the queue's
  // current counter (the queue has not been deleted since the claim).
  bool pendingValid(int slot, const std::string& queue, std::int64_t owner) const;
  // Uncommitted puts of every connection to the queue.
  std::int64_t pendingCount(const std::string& queue) const;
  // Also clears the output handles' slots.
  void clearPending();

  // Handles open for output only (see above). openOutput takes a slot for
  // one handle of `owner` on the queue: its index, or -1 when the queue has
  // no depth entry or no slot is free (the caller records the handle in the
  // store instead). closeOutput frees it; releaseConnection frees them all.
  int openOutput(const std::string& queue, std::int64_t owner);
  void closeOutput(int slot, std::int64_t owner);
  // Output-only handles open on the queue, not counting those of `except`.
  std::int64_t outputCount(const std::string& queue, std::int64_t except = 0) const;

  // Claims of got messages (see above). REQUIRES: valid().
  enum class Claim { kTaken, kHeld, kNoRoom };
  // kHeld: somebody (perhaps `owner` itself) claims the row already. kNoRoom:
  // the table is full or a fallback get is in flight; the caller marks the
  // row in the store instead (between beginFallback and endFallback).
  Claim claim(std::int64_t row, const std::string& queue, std::int64_t owner);
  bool claimed(std::int64_t row) const;
  void release(std::int64_t row, std::int64_t owner);
  // Every row claimed by `owner` (0: by anybody).
  std::vector<std::int64_t> claimsOf(std::int64_t owner) const;
  // Lets go every claim and the fallback mark of `owner`.
  void releaseClaims(std::int64_t owner);
  void clearClaims();
  std::int64_t claimCount(const std::string& queue) const;
  // Without the lock: the count is raised before an entry is added and
  // lowered after one is removed, so it is never below the entries.
  bool anyClaims() const { return block_->claimCount.load(std::memory_order_acquire) > 0; }
  // A fallback get of `owner` (a connection, one at a time) begins and ends.
  // The fallback is marked in the claim table as row -owner, so that a
  // process killed inside one holds claims off only until it is recovered.
  void beginFallback(std::int64_t owner);
  void endFallback(std::int64_t owner);

  // Test hook: the Nth step of a claim table change from now in this process
  // ends the process (exit status kDiedInClaimTable) with the claim lock
  // held, as a kill at that point would; 0 disarms.
  static void dieAtStep(int n);
  // The removal counter of a queue's slot (slotOf), and raising it.
  std::uint32_t removals(unsigned slot) const { return block_->removals[slot].load(); }
  void removed(unsigned slot) { block_->removals[slot].fetch_add(1); }

  // The change counter of a queue.
  static unsigned slotOf(const std::string& queue);
  std::uint32_t counter(unsigned slot) const { return block_->slots[slot].load(); }
  // Raises one counter (or all) and wakes whoever waits on it.
  void signal(unsigned slot);
  void signalAll();
  // Sleeps while the counter still holds `seen`, at most timeoutMs
  // (negative: no limit). Returns early on any signal.
  void wait(unsigned slot, std::uint32_t seen, long timeoutMs);

 private:
  DepthEntry* findDepth(const std::string& queue) const;
  std::uint32_t entryIndex(const std::string& queue) const;
  // Under the claim lock: the table index holding `row`, or -1.
  long findClaim(std::int64_t row) const;
  void eraseClaim(std::size_t at);
  // Under the claim lock: adds an entry for a row not in the table.
  void insertClaim(const ClaimEntry& c);
  friend class ClaimLock;

  [[noreturn]] void damaged(const std::string& what) const;

  SharedBlock* block_ = nullptr;
  std::string path_;
};

}  // namespace vzqm
