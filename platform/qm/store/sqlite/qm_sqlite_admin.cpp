// qm_sqlite_admin.cpp - administration of a queue manager kept in SQLite
// (the AdminStore of qm_admin_store.h): the store file, the shared mapping,
// and the connections of this machine's processes.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "qm_admin_store.h"
#include "qm_compact.h"
#include "qm_database.h"
#include "qm_error.h"
#include "qm_objects.h"
#include "qm_paths.h"
#include "qm_recovery.h"
#include "qm_shared.h"
#include "qm_space.h"
#include "vzaccess.h"

namespace vzqm::admin {

namespace {
// Puts held in memory by units of work of running connections (see
// qm_connection.h), which the store does not show.
std::int64_t heldPuts(const std::string& qm, const std::string& queue) {
  SharedArea shared;
  if (!shared.map(sharedPath(qm), false) || !shared.valid() || shared.state() == RunState::kStopped)
    return 0;
  return shared.pendingCount(queue);
}

// Gets of units of work claimed in the shared mapping (see qm_shared.h),
// which the store shows as available.
std::int64_t claimedGets(const std::string& qm, const std::string& queue) {
  SharedArea shared;
  if (!shared.map(sharedPath(qm), false) || !shared.valid() || shared.state() == RunState::kStopped)
    return 0;
  return shared.claimCount(queue);
}

// Handles open for output only, counted in the shared mapping (see
// qm_shared.h), which the store's handles table does not show.
std::int64_t outputHandles(const std::string& qm, const std::string& queue) {
  SharedArea shared;
  if (!shared.map(sharedPath(qm), false) || !shared.valid() || shared.state() == RunState::kStopped)
    return 0;
  return shared.outputCount(queue);
}

// Serialises start, stop and delete of one queue manager across processes.
class AdminLock {
 public:
  explicit AdminLock(const std::string& qm) {
    std::string path = queueManagerDirectory(qm) + "/admin.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, vzaccess::kDataFileMode);
    if (fd_ < 0) throw AdminError("cannot open " + path + ": " + std::strerror(errno));
    vzaccess::secure(fd_, vzaccess::kDataFileMode);
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~AdminLock() { ::close(fd_); }

 private:
  int fd_ = -1;
};

// The shared mapping of the queue manager, made or opened, with the access
// of message data.
void mapShared(SharedArea& shared, const std::string& qm) {
  if (!shared.map(sharedPath(qm), true))
    throw AdminError("cannot map " + sharedPath(qm) + ": " + std::strerror(errno));
  if (!vzaccess::securePath(sharedPath(qm), vzaccess::kDataFileMode))
    throw AdminError("cannot set the access of " + sharedPath(qm) + ": " + std::strerror(errno));
}

// Makes the empty store file with the access of message data; SQLite gives
// its journal files the same mode and owner.
void makeStoreFile(const std::string& qm) {
  std::string path = databasePath(qm);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, vzaccess::kDataFileMode);
  if (fd < 0) throw AdminError("cannot create " + path + ": " + std::strerror(errno));
  bool ok = vzaccess::secure(fd, vzaccess::kDataFileMode);
  int err = errno;
  ::close(fd);
  if (!ok) throw AdminError("cannot set the access of " + path + ": " + std::strerror(err));
}

std::unique_ptr<Database> openStore(const std::string& qm) {
  try {
    return std::make_unique<Database>(databasePath(qm), false);
  } catch (const QmError& e) {
    throw AdminError(std::string("cannot open the store of ") + qm + ": " + e.what(), e.reason());
  }
}

// Tells running processes that definitions changed.
void announceDefinitions(const std::string& qm) {
  SharedArea shared;
  if (shared.map(sharedPath(qm), false) && shared.valid()) shared.definitionsChanged();
}

std::int64_t queueManagerMaxLength(Database& db, const std::string& qm) {
  auto q = loadObject(db, vz::kObjectTypeQueueManager, qm);
  return q ? q->i(vz::kSelMaximumMessageLength) : 4194304;
}

// A damaged mapping (see SharedArea::damage) is logged and zero-filled, so
// that what follows sets it up as new; true when it was damaged.
bool rebuildIfDamaged(SharedArea& shared, const std::string& name) {
  std::string what = shared.damage();
  if (what.empty()) return false;
  logEvent(name,
           "the shared mapping " + sharedPath(name) + " is damaged (" + what + "); it is rebuilt");
  shared.rebuild();
  return true;
}

// Inside or outside a transaction: recovers dead connections, then reads the
// live ones.
std::vector<ConnectionInfo> connectionsOf(Database& db, SharedArea& shared, const std::string& qm) {
  recoverDeadConnections(db, shared, qm, 0);
  std::vector<ConnectionInfo> out;
  Query q = db.query("SELECT id, pid, program, started FROM connections ORDER BY id");
  while (q.step()) out.push_back({q.integer(0), q.integer(1), q.text(2), q.text(3)});
  return out;
}

bool sameConnections(const std::vector<ConnectionInfo>& a, const std::vector<ConnectionInfo>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const ConnectionInfo& x, const ConnectionInfo& y) { return x.id == y.id; });
}

// What is shown counts nothing of processes that died: their work is backed
// out first, as the next connect would.
void recoverBeforeShowing(const std::string& qm, Database& db) {
  SharedArea shared;
  if (!shared.map(sharedPath(qm), false) || !shared.valid() || shared.state() != RunState::kRunning)
    return;
  try {
    recoverDeadConnections(db, shared, qm, 0);
  } catch (const QmError& e) {
    throw AdminError(std::string("cannot recover the work of ended processes: ") + e.what(),
                     e.reason());
  }
}

class SqliteAdmin : public AdminStore {
 public:
  explicit SqliteAdmin(const std::string& qm) : qm_(qm) {}

  void create(const ObjectDef& qmgr, const std::vector<ObjectDef>& defaults) override {
    const std::string& name = qm_;
    makeStoreFile(name);
    Database db(databasePath(name), true);
    Database::Transaction t(db, true);
    db.query("INSERT INTO meta(key, value) VALUES('name', ?1)").bind(1, name).run();
    storeObject(db, qmgr, true);
    for (const auto& q : defaults) storeObject(db, q, true);
    t.commit();

    keepReserve(databasePath(name));
    SharedArea shared;
    mapShared(shared, name);
    shared.start();
    logEvent(name, "queue manager created and started");
  }

  void forget() override {
    const std::string& name = qm_;
    {
      AdminLock lock(name);
      RunState s = runState();
      if (s != RunState::kStopped)
        throw AdminError("queue manager " + name + " is " + stateName(s) + "; stop it first");
      std::error_code ec;
      std::filesystem::remove_all(queueManagerDirectory(name), ec);
      if (ec)
        throw AdminError("cannot remove " + queueManagerDirectory(name) + ": " + ec.message());
    }
  }

  RunState runState() override {
    const std::string& name = qm_;
    SharedArea shared;
    if (!shared.map(sharedPath(name), false) || !shared.valid()) return RunState::kStopped;
    return shared.state();
  }

  bool start() override {
    const std::string& name = qm_;
    auto db = openStore(name);
    AdminLock lock(name);
    SharedArea shared;
    mapShared(shared, name);
    rebuildIfDamaged(shared, name);
    if (shared.valid() && shared.state() == RunState::kRunning) return false;
    if (shared.valid() && shared.state() != RunState::kStopped) {
      // A stop holds the administration lock from its first step to its last,
      // so a queue manager left quiescing or stopping while we hold that lock
      // was left so by a stopper that ended early. Its stop is finished below.
      logEvent(name, std::string("the process that was stopping the queue manager ended while it "
                                 "was ") +
                         stateName(shared.state()) + "; the stop is completed");
    }
    {
      // Nothing of an earlier run survives: its connections are all gone.
      Database::Transaction t(*db, true);
      discardAllConnections(*db, shared);
      t.commit();
    }
    removeLockFiles(name);
    // A store made before stores kept their page map is rebuilt with one
    // now, while nobody can connect; a failure leaves it as it was.
    compactStore(*db, name);
    keepReserve(databasePath(name));
    shared.start();
    logEvent(name, "queue manager started");
    return true;
  }

  bool stop(bool immediate, int timeoutMs, const WaitingFor& waiting) override {
    const std::string& name = qm_;
    auto db = openStore(name);
    AdminLock lock(name);
    SharedArea shared;
    if (!shared.map(sharedPath(name), false)) return false;
    if (rebuildIfDamaged(shared, name)) {
      // Every connection of the damaged run goes; the mapping stays stopped.
      Database::Transaction t(*db, true);
      discardAllConnections(*db, shared);
      t.commit();
      removeLockFiles(name);
      logEvent(name, "queue manager stopped");
      return true;
    }
    if (!shared.valid() || shared.state() == RunState::kStopped) return false;
    logEvent(name, immediate ? "queue manager stopping" : "queue manager quiescing");
    if (!immediate) {
      shared.setState(RunState::kQuiescing);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      std::vector<ConnectionInfo> told;
      for (;;) {
        auto live = connectionsOf(*db, shared, name);
        if (live.empty() || std::chrono::steady_clock::now() >= deadline) break;
        if (waiting && !sameConnections(live, told)) waiting(live);
        told = std::move(live);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    shared.setState(RunState::kStopping);
    {
      Database::Transaction t(*db, true);
      discardAllConnections(*db, shared);
      t.commit();
    }
    removeLockFiles(name);
    shared.setState(RunState::kStopped);
    logEvent(name, "queue manager stopped");
    return true;
  }

  void define(ObjectDef def, const std::vector<Setting>& settings) override {
    const std::string& qm = qm_;
    const std::string& name = def.name;
    Int32 objectType = def.objectType;
    auto db = openStore(qm);
    Database::Transaction t(*db, true);
    applySettings(def, settings, queueManagerMaxLength(*db, qm));
    if (loadObject(*db, objectType, name))
      throw AdminError(
          std::string(objectType == 1 ? "queue " : "process ") + name + " already exists",
          vz::kRcObjectAlreadyExists);
    storeObject(*db, def, true);
    SharedArea shared;
    if (def.queueType == vz::kQueueTypeLocal && shared.map(sharedPath(qm), false) && shared.valid())
      shared.setDepth(name, 0);
    t.commit();
    announceDefinitions(qm);
  }

  void alter(Int32 objectType, const std::string& name,
             const std::vector<Setting>& settings) override {
    const std::string& qm = qm_;
    auto db = openStore(qm);
    std::string target = objectType == vz::kObjectTypeQueueManager ? qm : name;
    Database::Transaction t(*db, true);
    auto def = loadObject(*db, objectType, target);
    if (!def) throw AdminError("no object named " + name, vz::kRcUnknownObjectName);
    checkAlter(*def, settings);
    applySettings(*def, settings,
                  objectType == vz::kObjectTypeQueueManager ? 100 * 1024 * 1024
                                                            : queueManagerMaxLength(*db, qm));
    storeObject(*db, *def, false);
    t.commit();
    announceDefinitions(qm);
  }

  void remove(Int32 objectType, const std::string& name, bool purge) override {
    const std::string& qm = qm_;
    auto db = openStore(qm);
    Database::Transaction t(*db, true);
    auto def = loadObject(*db, objectType, name);
    if (!def) throw AdminError("no object named " + name, vz::kRcUnknownObjectName);
    if (objectType == vz::kObjectTypeQueue) {
      Query h = db->query("SELECT count(*) FROM handles WHERE queue=?1");
      h.bind(1, name);
      h.step();
      if (h.integer(0) + outputHandles(qm, name) > 0)
        throw AdminError("queue " + name + " is open", vz::kRcObjectInUse);
      Query d = db->query("SELECT count(*) FROM messages WHERE queue=?1");
      d.bind(1, name);
      d.step();
      if (d.integer(0) + heldPuts(qm, name) > 0 && !purge)
        throw AdminError("queue " + name + " holds messages; --purge deletes them",
                         vz::kRcQueueNotEmpty);
    }
    vzqm::deleteObject(*db, objectType, name);
    SharedArea shared;
    if (objectType == vz::kObjectTypeQueue && shared.map(sharedPath(qm), false) && shared.valid())
      shared.removeDepth(name);
    t.commit();
    announceDefinitions(qm);
  }

  ShownObject show(Int32 objectType, const std::string& name) override {
    const std::string& qm = qm_;
    auto db = openStore(qm);
    recoverBeforeShowing(qm, *db);
    Database::Snapshot snap(*db);
    std::string target = objectType == vz::kObjectTypeQueueManager ? qm : name;
    ShownObject shown;
    shown.def = loadObject(*db, objectType, target);
    if (!shown.def) throw AdminError("no object named " + name, vz::kRcUnknownObjectName);
    const ObjectDef& def = *shown.def;
    auto count = [&](const char* sql) {
      Query q = db->query(sql);
      q.bind(1, def.name);
      q.step();
      return q.integer(0);
    };
    auto inState = [&](RowState state) {
      Query q = db->query("SELECT count(*) FROM messages WHERE queue=?1 AND state=?2");
      q.bind(1, def.name).bind(2, state);
      q.step();
      return q.integer(0);
    };
    if (def.kind() == kLocal) {
      shown.depth = count("SELECT count(*) FROM messages WHERE queue=?1") + heldPuts(qm, def.name);
      shown.openInput = count("SELECT count(*) FROM handles WHERE queue=?1 AND input>0");
      shown.openOutput = count("SELECT count(*) FROM handles WHERE queue=?1 AND output=1") +
                         outputHandles(qm, def.name);
      shown.uncommittedPuts = inState(RowState::kPutPending) + heldPuts(qm, def.name);
      shown.uncommittedGets = inState(RowState::kGotPending) + claimedGets(qm, def.name);
    }
    if (def.kind() == kQmgr) {
      shown.commandLevel = def.i(vz::kSelCommandLevel);
      shown.state = runState();
    }
    return shown;
  }

  std::vector<QueueSummary> queues() override {
    const std::string& qm = qm_;
    auto db = openStore(qm);
    recoverBeforeShowing(qm, *db);
    Database::Snapshot snap(*db);
    std::vector<QueueSummary> out;
    Query q = db->query(
        "SELECT o.name, o.qtype, (SELECT count(*) FROM "
        "messages m WHERE m.queue = o.name) "
        "FROM objects o WHERE o.type=?1 ORDER BY o.name");
    q.bind(1, vz::kObjectTypeQueue);
    while (q.step())
      out.push_back(
          {q.text(0), static_cast<Int32>(q.integer(1)), q.integer(2) + heldPuts(qm, q.text(0))});
    return out;
  }

  std::vector<std::string> processes() override {
    const std::string& qm = qm_;
    auto db = openStore(qm);
    return objectNames(*db, vz::kObjectTypeProcess);
  }

  std::vector<ConnectionInfo> connections() override {
    const std::string& qm = qm_;
    auto db = openStore(qm);
    SharedArea shared;
    if (!shared.map(sharedPath(qm), false) || !shared.valid() ||
        shared.state() == RunState::kStopped)
      return {};
    try {
      return connectionsOf(*db, shared, qm);
    } catch (const QmError& e) {
      throw AdminError(std::string("cannot recover the work of ended processes: ") + e.what(),
                       e.reason());
    }
  }

 private:
  std::string qm_;
};

}  // namespace

std::unique_ptr<AdminStore> sqliteAdminStore(const std::string& qm) {
  return std::make_unique<SqliteAdmin>(qm);
}

}  // namespace vzqm::admin
