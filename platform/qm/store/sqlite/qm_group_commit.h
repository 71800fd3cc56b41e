// qm_group_commit.h - one sync of the SQLite store's log for the commits of
// every process that waits at once, and a queue for the store's write lock.
//
// A store's connections commit without syncing (WAL with
// synchronous=NORMAL: the frames are written into the log, the commit is
// visible, nothing is synced yet). A commit that must be on disk when its
// call returns then waits in awaitDurable until a sync of the log that
// began after its commit has finished. One of the waiting processes makes
// that sync for all of them; the others sleep on a futex until it is done.
// So sixteen processes that commit at once pay for one or two syncs, not
// sixteen, and no commit returns before its frames are on disk.
//
// Why one sync of the log file covers a commit: its frames are in the log
// from the moment its COMMIT returned, until a checkpoint has copied them
// into the database file. A checkpoint of a connection with
// synchronous=NORMAL syncs the log before it copies and the database file
// after, and SQLite starts the log afresh (or deletes it, at the last
// close) only after a checkpoint copied everything; so when the sync finds
// the frames gone from the log they are already on disk in the database
// file. The sync is made through the syncing connection's own handle of
// the log (the file its frames went to; its open connection keeps the log
// from being deleted), by SQLite's own sync, which also syncs the directory
// of a log that was just made. A later commit's frames follow an earlier
// one's in the log, so the transaction that read another's change (a get of
// a message put a moment ago) is durable only after that change is.
//
// The mapping is the file beside the store named `<store>-sync`, made with
// the store's own mode and owner:
//   OFFSET SIZE FIELD
//   0      4    magic "VZgc"
//   4      4    layout (1)
//   8      40   writeLock: robust process-shared mutex, the write-lock queue
//   48     40   syncLock: robust process-shared mutex, held while syncing
//   88     8    committed: tickets handed out (one per waiting commit)
//   96     8    durable: every ticket up to this one is on disk
//   104    4    durableWord: futex word, raised after every sync
//   108    4    sleepers: waiters asleep on durableWord (the syncer wakes
//                 them only when there are any)
//   112    40   boot: the machine's boot id when the block was laid out
//   152    8    checkpointAt: the size of the log (in frames) at which the
//                 next checkpoint is due (see checkpointDue)
// Blocks laid out before sleepers and checkpointAt were had zeros there,
// which mean what they mean here.
// A block laid out before the machine last started is laid out afresh (its
// mutexes may show owners that went with the machine); nobody uses it then.
// A process that dies while it syncs leaves the sync lock to the next
// waiter (EOWNERDEAD), which syncs again; its waiters sleep in bounded
// slices, so they notice. A process that dies holding the write-lock queue
// leaves it to the next writer the same way (SQLite's own lock went with
// the process).
//
// Threads: a GroupCommit may be used by several threads at once; the write
// lock is taken by one thread at a time per store (see lockWriters).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace vzqm {

struct GroupCommitBlock {
  std::uint32_t magic;
  std::uint32_t layout;
  pthread_mutex_t writeLock;
  pthread_mutex_t syncLock;
  std::atomic<std::uint64_t> committed;
  std::atomic<std::uint64_t> durable;
  std::atomic<std::uint32_t> durableWord;
  std::atomic<std::uint32_t> sleepers;
  char boot[40];
  std::atomic<std::int64_t> checkpointAt;
};
static_assert(sizeof(pthread_mutex_t) == 40);
static_assert(offsetof(GroupCommitBlock, writeLock) == 8);
static_assert(offsetof(GroupCommitBlock, syncLock) == 48);
static_assert(offsetof(GroupCommitBlock, committed) == 88);
static_assert(offsetof(GroupCommitBlock, durable) == 96);
static_assert(offsetof(GroupCommitBlock, durableWord) == 104);
static_assert(offsetof(GroupCommitBlock, sleepers) == 108);
static_assert(offsetof(GroupCommitBlock, boot) == 112);
static_assert(offsetof(GroupCommitBlock, checkpointAt) == 152);
static_assert(sizeof(GroupCommitBlock) == 160);

class GroupCommit {
 public:
  // Maps the file beside the store at `storePath`, making it when missing.
  // Null when it cannot be made or mapped (the store's connection then
  // syncs each durable commit itself, as SQLite does with synchronous=FULL).
  static std::unique_ptr<GroupCommit> attach(const std::string& storePath);
  ~GroupCommit();
  GroupCommit(const GroupCommit&) = delete;
  GroupCommit& operator=(const GroupCommit&) = delete;

  // The write-lock queue: a writer takes it before it asks SQLite for the
  // write lock, and gives it back after its COMMIT or ROLLBACK, so that
  // writers wait in the kernel and are woken when it is free instead of
  // looking every millisecond. False (nothing held) when this thread holds
  // it already, or when it was not had within the store's busy timeout:
  // the writer then asks SQLite alone, as before.
  bool lockWriters();
  void unlockWriters();

  // Called after the COMMIT of a transaction that must be on disk: returns
  // once a sync of the log that began after that COMMIT returned has
  // finished. `sync` syncs the log through the caller's connection and
  // gives 0 or an errno; its failure is returned (the commit is then in
  // doubt: visible, but maybe not on disk).
  int awaitDurable(int (*sync)(void* context), void* context);

  // Called after a commit that left `frames` frames in the log: true for
  // the one commit, among those of every process, that is to checkpoint it
  // now, once the log has grown by `every` frames since the last checkpoint
  // began (or was started afresh since). A checkpoint that cannot copy
  // every frame (a reader still needs old ones) leaves the log as long as
  // it was, so without this every commit of every process from then on
  // would checkpoint again, each with two syncs.
  bool checkpointDue(std::int64_t frames, std::int64_t every);

  // Test hook: syncs made by this process.
  std::uint64_t syncsMade() const { return syncs_; }

 private:
  GroupCommit() = default;
  GroupCommitBlock* block_ = nullptr;
  std::pair<std::uint64_t, std::uint64_t> file_;  // device and inode of the mapping's file
  std::uint64_t syncs_ = 0;
};

}  // namespace vzqm
