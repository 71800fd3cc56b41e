// qm_recovery.h - finding connections whose process has gone, and undoing
// what they left.
//
// Each connection holds an exclusive flock on its own lock file in the queue
// manager's conn/ directory for as long as its process lives; the kernel drops
// the lock when the process ends in any way. A process that can take that lock
// therefore knows the owner is gone, without trusting a process id that may
// have been reused. It then backs out the connection's unit of work (messages
// got under syncpoint become available again with their backout count raised,
// uncommitted puts disappear), deletes the temporary dynamic queues the
// connection owned, forgets its open handles and its row, and wakes waiting
// gets, all in one transaction.
//
// Threads: functions use the caller's Database.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "qm_database.h"
#include "qm_shared.h"

namespace vzqm {

// Lock files live in <queue manager directory>/conn/.
std::string connectionLockDirectory(const std::string& queueManager);

// Creates the lock file `path` already holding its exclusive lock: the file
// is made unnamed, locked, and only then given its name, so no other process
// ever sees a named lock file that its owner has not locked yet. (Where the
// file system cannot make unnamed files, it is created and then locked.)
// Returns the descriptor, or -1 with errno set.
int createLockedFile(const std::string& path);

// Recovers every dead connection other than `self`; returns how many. Lock
// files that no connection names and nobody holds (their process was killed
// while it connected) are removed too.
int recoverDeadConnections(Database& db, SharedArea& shared, const std::string& queueManager,
                           std::int64_t self);

// Inside a transaction: backs out the work of connection `conn` and removes
// what it owned. Queues whose messages became available are added to
// `restored` (may be null).
void discardConnection(Database& db, SharedArea& shared, std::int64_t conn,
                       std::set<std::string>* restored);

// Inside a transaction: backs out the work of every connection and forgets
// them all (used when a queue manager stops or starts).
void discardAllConnections(Database& db, SharedArea& shared);

// Inside a transaction: recounts every queue's depth from the store.
void rebuildDepths(Database& db, SharedArea& shared);

// Removes every lock file of the queue manager.
void removeLockFiles(const std::string& queueManager);

// Live connections: rows whose lock is still held (the dead are recovered).
int liveConnections(Database& db, SharedArea& shared, const std::string& queueManager);

}  // namespace vzqm
