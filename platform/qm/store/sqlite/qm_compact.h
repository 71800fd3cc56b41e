// qm_compact.h - bringing a store made before it kept its page map up to
// one that gives space back as its queues drain.
//
// A store keeps a map of its pages (auto_vacuum=INCREMENTAL) so that free
// pages can be handed back to the file system (see Database::giveBackSpace).
// A store made before it did has no map and keeps every page it ever grew
// to. The map can only be added by rebuilding the file (VACUUM), which the
// queue manager's start does, while no application is connected:
// compactStore below. The rebuild is one SQLite transaction written into
// the log: a process killed in the middle leaves the store as it was, and
// the next start rebuilds it again.
//
// Threads: the caller owns the Database for the call.
#pragma once

#include <cstdint>
#include <string>

namespace vzqm {

class Database;

struct CompactOutcome {
  bool needed = false;  // the store had no page map
  bool done = false;    // it has one now
  std::int64_t before = 0, after = 0;  // the store file's size in bytes
  std::string why;                     // when needed and not done
};

// When the store of `qm` has no page map, rebuilds it with one, showing a
// numbered line before (AVZ6201) and after (AVZ6202) on standard output and
// in the queue manager's log; when that cannot be done (too little room on
// the disk for the rebuilt copy, or the rebuild failed) it shows AVZ6203 on
// standard error and in the log and leaves the store as it was: the queue
// manager then runs on it as before. Never throws for a failed rebuild.
// REQUIRES: no application is connected to the queue manager.
CompactOutcome compactStore(Database& db, const std::string& qm);

// Test hook: called now and then while the rebuild runs (null: nothing).
void setCompactionProgress(void (*hook)());

}  // namespace vzqm
