// qm_sqlite_store.cpp - connecting to a queue manager kept in SQLite, the run
// state, definitions and handles. Gets, puts and triggering are in
// qm_messages.cpp, units of work in qm_unit_of_work.cpp.
#include "qm_sqlite_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <ctime>

#include "qm_calls.h"
#include "qm_checks.h"
#include "qm_inquire.h"
#include "qm_paths.h"
#include "qm_recovery.h"

namespace vzqm {

namespace {

// UTC in a fixed-width form of 19 characters, so stored stamps compare as text in time order, and
// the 32-byte buffer always has room.
std::string nowStamp() {
  std::time_t now = std::time(nullptr);
  struct tm tmv;
  gmtime_r(&now, &tmv);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
  return buf;
}

// The least gap in milliseconds between two recovery passes that runState starts. The passes that
// storeHandle makes on a conflict are not held back by it and do not reset its clock.
constexpr long kPeriodicRecoveryMs = 2000;

}  // namespace

// ---------------------------------------------------------------------------
// Connecting and the run state.
// ---------------------------------------------------------------------------

SqliteStore::SqliteStore(const std::string& queueManagerName) : Store(std::string()) {
  std::string name = queueManagerName.empty() ? defaultQueueManager() : queueManagerName;
  if (name.empty() || !validName(name)) throw QmError(vz::kRcQueueManagerNameError);
  qm_ = qmName_ = name;
  if (!shared_.map(sharedPath(name), false)) {
    // A queue manager that exists but cannot be opened is a permission problem.
    if (errno == EACCES || errno == EPERM)
      throw QmError(vz::kRcNotAuthorized, vz::kCompFailed,
                    "cannot open " + sharedPath(name) + ": " + std::strerror(errno));
    throw QmError(vz::kRcQueueManagerNotAvailable);
  }
  shared_.check();
  if (!shared_.valid()) throw QmError(vz::kRcQueueManagerNotAvailable);
  requireConnectable(shared_.state());
  // Remembered to tell this run from later ones: runState and stoppedMeanwhile compare it with the
  // current epoch, and a difference means the run joined here is over, whatever the state says
  // now.
  epoch_ = shared_.runEpoch();
  db_ = std::make_unique<Database>(databasePath(name), false);
  // Gets and browses skip the rows that units of work have claimed.
  db_->defineClaimCheck(
      [](void* shared, std::int64_t row) { return static_cast<SharedArea*>(shared)->claimed(row); },
      &shared_);

  // The lock is taken before the row exists, so a row always has a held lock
  // while its process lives.
  std::string dir = connectionLockDirectory(name);
  char suffix[32];
  // The process id alone would not do, since one process may hold several connections; the
  // identifier keeps their files apart. Process 4321 with identifier 255 gets "4321-ff.lck".
  std::snprintf(suffix, sizeof suffix, "%llx",
                static_cast<unsigned long long>(shared_.nextIdentifier()));
  lockFile_ = std::to_string(::getpid()) + "-" + suffix + ".lck";
  std::string path = dir + "/" + lockFile_;
  lockFd_ = createLockedFile(path);
  if (lockFd_ < 0) {
    // Saved at once, because building the log text and writing it may change errno before
    // errnoReason reads it.
    int err = errno;
    logEvent(name, "cannot create " + path + ": " + std::strerror(err));
    throw QmError(errnoReason(err));
  }
  // A constructor that throws gets no destructor call, so the lock file and its descriptor must be
  // given back here. If the row was already committed when recovery failed, it is left without a
  // held lock and counts as a dead connection's.
  try {
    {
      Database::Transaction t(*db_, false);
      db_->query("INSERT INTO connections(pid, lockfile, epoch, program, started) "
                 "VALUES(?1, ?2, ?3, ?4, ?5)")
          .bind(1, ::getpid())
          .bind(2, lockFile_)
          .bind(3, epoch_)
          .bind(4, program_invocation_short_name)
          .bind(5, nowStamp())
          .run();
      id_ = db_->lastInsertId();
      t.commit();
    }
    recoverDeadConnections(*db_, shared_, qmName_, id_);
    lastRecoveryMs_ = nowMs();
  } catch (...) {
    ::unlink(path.c_str());
    ::close(lockFd_);
    lockFd_ = -1;
    throw;
  }
}

SqliteStore::~SqliteStore() {
  if (lockFd_ >= 0) ::close(lockFd_);
}

// Safe to call twice, and before the destructor: the descriptor is set to -1, so a number the
// process has since reused is not closed by mistake. The row and the lock file stay behind for
// recovery.
void SqliteStore::abandon() {
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
}

// The shared area is checked before anything is read from it. A connection made in epoch 7 that
// finds epoch 8 reports kStopped even though the queue manager is running again.
RunState SqliteStore::runState(bool keepSnapshot) {
  shared_.check();
  // Only gets under syncpoint read in the snapshot kept across calls; commit
  // and backout may take it over as their write transaction.
  if (!keepSnapshot) endSnapshot();
  // A later run (stopped and started again meanwhile) is not this
  // connection's.
  RunState st = shared_.runEpoch() == epoch_ ? shared_.state() : RunState::kStopped;
  if (st == RunState::kRunning) {
    // Now and then, even on a busy queue, give back what dead processes hold.
    long now = nowMs();
    if (now - lastRecoveryMs_ >= kPeriodicRecoveryMs) {
      // Set before the pass rather than after it, so that a pass that throws is not repeated by
      // the very next call but waits out the interval.
      lastRecoveryMs_ = now;
      recoverDeadConnections(*db_, shared_, qmName_, id_);
    }
  }
  return st;
}

// Unlike runState, this neither ends the snapshot nor starts recovery, and it does not throw
// QmError: a damaged shared area answers false. Quiescing does not count as stopped.
bool SqliteStore::stoppedMeanwhile() {
  try {
    shared_.check();
    return shared_.runEpoch() != epoch_ || shared_.state() == RunState::kStopping ||
           shared_.state() == RunState::kStopped;
  } catch (const QmError&) {
    return false;
  }
}

void SqliteStore::broken() { throw QmError(vz::kRcConnectionBroken); }

void SqliteStore::refreshCache() {
  // The counter is read before any definition is loaded. A change made during the load moves it
  // past the remembered value, so the next call drops what may be stale.
  std::uint32_t g = shared_.definitions();
  if (g != cacheGeneration_) {
    cache_.clear();
    qmgr_.reset();
    cacheGeneration_ = g;
  }
}

std::shared_ptr<ObjectDef> SqliteStore::definition(Int32 objectType, const std::string& name) {
  refreshCache();
  auto& byName = cache_[objectType];
  auto it = byName.find(name);
  if (it != byName.end()) return it->second;
  endSnapshot();  // definitions are read afresh
  auto def = loadObject(*db_, objectType, name);
  // A null result is cached as well, so repeated lookups of a missing object cost no query until
  // the definitions counter moves or the cache is forgotten.
  byName.emplace(name, def);
  return def;
}

// The reference points into the cached object. A later call that refreshes or forgets the cache
// may free it, so callers should not keep it across calls.
const ObjectDef& SqliteStore::qmgr() {
  refreshCache();
  if (!qmgr_) {
    endSnapshot();
    qmgr_ = loadObject(*db_, vz::kObjectTypeQueueManager, qmName_);
    if (!qmgr_) throw QmError(vz::kRcUnexpectedError, vz::kCompFailed, "queue manager object missing");
  }
  return *qmgr_;
}

void SqliteStore::forgetDefinitions() {
  cache_.clear();
  qmgr_.reset();
}

void SqliteStore::disconnect() {
  // Goes first because it can throw: the lock file and descriptor are then still in place, and the
  // destructor or abandon closes the descriptor.
  deleteConnectionState();
  std::string path = connectionLockDirectory(qmName_) + "/" + lockFile_;
  ::unlink(path.c_str());
  ::close(lockFd_);
  lockFd_ = -1;
}

void SqliteStore::deleteConnectionState() {
  std::set<std::string> restored;
  bool dynamic = false;
  // Noted before the handles are cleared, since afterwards nothing here tells whether a temporary
  // dynamic queue went away with them.
  for (const auto& [id, h] : handles_) dynamic = dynamic || h.tempDynamic;
  {
    Database::Transaction t(*db_, false);
    discardConnection(*db_, shared_, id_, &restored);
    t.commit();
  }
  handles_.clear();
  if (dynamic) shared_.definitionsChanged();
  // Signalled only after the commit, so that a process woken by it finds the restored messages in
  // the store.
  for (const auto& q : restored) shared_.signal(SharedArea::slotOf(q));
}

// ---------------------------------------------------------------------------
// Handles and dynamic queues.
// ---------------------------------------------------------------------------

void SqliteStore::dropQueue(const std::string& queue) {
  {
    Database::Transaction t(*db_, false);
    deleteObject(*db_, vz::kObjectTypeQueue, queue);
    shared_.removeDepth(queue);
    t.commit();
  }
  shared_.definitionsChanged();
}

void SqliteStore::registerHandle(const HandleRecord& record,
                                 const std::vector<std::string>& outputQueues) {
  Handle& h = handles_[record.id];
  // Assigns the base part only; the fields the store adds keep their defaults until they are set
  // below.
  static_cast<HandleRecord&>(h) = record;
  std::vector<std::string> outputs = outputQueues;
  // A handle with an input mode skips the shared slots and goes to the store with all its outputs.
  // For output only, if queue A gets slot 3 and B gets -1, A is counted in shared memory and just
  // B is passed to storeHandle.
  if (h.inputMode == 0) {
    // Output only: counted in the shared mapping, so that opening and
    // closing around every put costs no store write. What finds no slot
    // there goes into the store.
    std::vector<std::string> rest;
    for (const auto& q : outputs) {
      int slot = shared_.openOutput(q, id_);
      if (slot >= 0) {
        h.outputSlots.push_back(slot);
      } else {
        rest.push_back(q);
      }
    }
    outputs = std::move(rest);
    if (outputs.empty()) return;
  }
  try {
    storeHandle(h, outputs);
  } catch (...) {
    // Undoes the slots already taken, which would otherwise keep their queues looking open for
    // output with no handle left to close them.
    for (int slot : h.outputSlots) shared_.closeOutput(slot, id_);
    handles_.erase(record.id);
    throw;
  }
}

// The conflict check and the inserts share one transaction, so two processes cannot both pass the
// check. At most two attempts are made: the second comes only if recovery cleared something, and a
// conflict there is final.
void SqliteStore::storeHandle(Handle& h, const std::vector<std::string>& outputs) {
  for (int attempt = 0;; ++attempt) {
    {
      Database::Transaction t(*db_, false);
      bool conflict = false;
      // The count is not limited to other connections, so an input handle this connection already
      // holds on the queue conflicts too.
      if (h.inputMode) {
        // An exclusive open conflicts with any input handle, a shared one
        // with an exclusive handle.
        Query q = db_->query(h.inputMode == vz::kDefaultInputExclusive
                                 ? "SELECT count(*) FROM handles WHERE queue=?1 AND input>0"
                                 : "SELECT count(*) FROM handles WHERE queue=?1 AND input=?2");
        q.bind(1, h.base);
        if (h.inputMode != vz::kDefaultInputExclusive) q.bind(2, vz::kDefaultInputExclusive);
        q.step();
        conflict = q.integer(0) > 0;
      }
      if (!conflict) {
        if (h.inputMode)
          db_->query("INSERT OR REPLACE INTO handles(conn, hobj, queue, input, output) "
                     "VALUES(?1, ?2, ?3, ?4, ?5)")
              .bind(1, id_)
              .bind(2, h.id)
              .bind(3, h.base)
              .bind(4, h.inputMode)
              .bind(5, (h.options & vz::kOpenOutput) ? 1 : 0)
              .run();
        // OR IGNORE leaves a clashing row as it stands, so an output entry cannot reset the input
        // mode of the row written just above to 0.
        for (const auto& q : outputs)
          db_->query("INSERT OR IGNORE INTO handles(conn, hobj, queue, input, output) "
                     "VALUES(?1, ?2, ?3, 0, 1)")
              .bind(1, id_)
              .bind(2, h.id)
              .bind(3, q)
              .run();
        t.commit();
        h.inStore = true;
        return;
      }
    }
    // The holder may be a process that died; look once before refusing.
    if (attempt > 0 || recoverDeadConnections(*db_, shared_, qmName_, id_) == 0)
      throw QmError(vz::kRcObjectInUse);
  }
}

std::string SqliteStore::createDynamicQueue(const ObjectDef& model, const std::string& pattern,
                                           bool* temporary) {
  std::string name = dynamicQueueName(pattern, shared_.nextIdentifier());
  ObjectDef def = dynamicQueueDefinition(model, name, temporary);
  // A temporary queue carries its connection's id as owner, so it can be found and removed when
  // that connection ends; 0 marks a queue that outlives it.
  def.owner = *temporary ? id_ : 0;
  {
    Database::Transaction t(*db_, true);
    Query q = db_->query("SELECT 1 FROM objects WHERE type=?2 AND name=?1");
    q.bind(1, name).bind(2, vz::kObjectTypeQueue);
    if (q.step()) throw QmError(vz::kRcObjectAlreadyExists);
    storeObject(*db_, def, true);
    // The depth counter is set before the commit, so it is in place once other processes can see
    // the queue.
    shared_.setDepth(name, 0);
    t.commit();
  }
  shared_.definitionsChanged();
  return name;
}

void SqliteStore::closeHandle(const HandleRecord& record, Int32 options, bool remove) {
  auto known = handles_.find(record.id);
  Handle none;
  static_cast<HandleRecord&>(none) = record;
  Handle& h = known == handles_.end() ? none : known->second;
  if (h.inStore || remove) {
    Database::Transaction t(*db_, remove);
    // Temporary dynamic queues are removed without these checks. For others, purging waives the
    // test for messages but not the one for other users. Uncommitted puts count as messages: 0
    // stored and 1 pending still refuses.
    if (remove && !h.tempDynamic) {
      if (!(options & vz::kCloseDeletePurge) &&
          countMessages(*db_, h.base) + shared_.pendingCount(h.base) > 0)
        throw QmError(vz::kRcQueueNotEmpty);
      // Only other connections' handles block the removal, here and in the shared output counts;
      // further handles of this connection do not.
      Query o = db_->query("SELECT count(*) FROM handles WHERE queue=?1 AND conn<>?2");
      o.bind(1, h.base).bind(2, id_);
      o.step();
      if (o.integer(0) + shared_.outputCount(h.base, id_) > 0) throw QmError(vz::kRcObjectInUse);
    }
    db_->query("DELETE FROM handles WHERE conn=?1 AND hobj=?2").bind(1, id_).bind(2, h.id).run();
    if (remove) {
      deleteObject(*db_, vz::kObjectTypeQueue, h.base);
      shared_.removeDepth(h.base);
    }
    t.commit();
  }
  // Given back after the commit, so a refused or failed close leaves the handle registered and
  // still counted.
  for (int slot : h.outputSlots) shared_.closeOutput(slot, id_);
  h.outputSlots.clear();
  // Copied because h may refer to the map entry erased on the next line, and the name is needed
  // for the signal.
  std::string base = h.base;
  if (known != handles_.end()) handles_.erase(known);
  if (remove) {
    shared_.definitionsChanged();
    shared_.signal(SharedArea::slotOf(base));
  }
}

// ---------------------------------------------------------------------------
// Attributes.
// ---------------------------------------------------------------------------

std::int64_t SqliteStore::openCount(const std::string& queue, bool input) {
  Query q = db_->query(input ? "SELECT count(*) FROM handles WHERE queue=?1 AND input>0"
                             : "SELECT count(*) FROM handles WHERE queue=?1 AND output=1");
  q.bind(1, queue);
  q.step();
  // Output opens counted in shared slots have no row in the table, so adding the two counts none
  // of them twice. Input opens are always rows.
  return q.integer(0) + (input ? 0 : shared_.outputCount(queue));
}

void SqliteStore::changeDefinition(Int32 objectType, const std::string& name,
                                   const std::function<void(ObjectDef&)>& change) {
  {
    Database::Transaction t(*db_, true);
    // Loaded inside the transaction instead of taken from the cache, so the change applies to the
    // latest definition and does not overwrite another process's. If the callback throws, nothing
    // is stored.
    auto def = loadObject(*db_, objectType, name);
    if (!def) throw QmError(vz::kRcQueueDeleted);
    change(*def);
    storeObject(*db_, *def, false);
    t.commit();
  }
  shared_.definitionsChanged();
}

}  // namespace vzqm
