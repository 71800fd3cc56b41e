// qm_admin.cpp - creating, starting, stopping queue managers and defining
// their objects.
#include "qm_admin.h"
#include "qm_admin_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "qm_attributes.h"
#include "qm_database.h"
#include "qm_checks.h"
#include "qm_error.h"
#include "qm_objects.h"
#include "qm_paths.h"
#include "qm_pg_admin.h"
#include "qm_pg_store.h"
#include "qm_recovery.h"
#include "qm_space.h"
#include "vzaccess.h"

namespace vzqm::admin {

namespace {
// Puts held in memory by units of work of running connections (see
// qm_connection.h), which the store does not show.
std::int64_t heldPuts(const std::string& qm, const std::string& queue) {
  SharedArea shared;
  if (!shared.map(sharedPath(qm), false) || !shared.valid() ||
      shared.state() == RunState::kStopped)
    return 0;
  return shared.pendingCount(queue);
}

// Gets of units of work claimed in the shared mapping (see qm_shared.h),
// which the store shows as available.
std::int64_t claimedGets(const std::string& qm, const std::string& queue) {
  SharedArea shared;
  if (!shared.map(sharedPath(qm), false) || !shared.valid() ||
      shared.state() == RunState::kStopped)
    return 0;
  return shared.claimCount(queue);
}

// Handles open for output only, counted in the shared mapping (see
// qm_shared.h), which the store's handles table does not show.
std::int64_t outputHandles(const std::string& qm, const std::string& queue) {
  SharedArea shared;
  if (!shared.map(sharedPath(qm), false) || !shared.valid() ||
      shared.state() == RunState::kStopped)
    return 0;
  return shared.outputCount(queue);
}
}  // namespace

namespace {

constexpr Int32 kMinimumCommandLevel = 100;
constexpr Int32 kDefaultCommandLevel = 530;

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

// Refuses (2035) a caller who may not use queue managers.
void requireAccess() {
  std::string why;
  if (!vzaccess::mayUse(qmgrsDirectory(), &why))
    throw AdminError("not authorised: " + why, vz::kRcNotAuthorized);
}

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

void requireExisting(const std::string& qm) {
  if (!validName(qm)) throw AdminError("'" + qm + "' is not a valid queue manager name",
                                    vz::kRcQueueManagerNameError);
  requireAccess();
  if (!queueManagerExists(qm))
    throw AdminError("queue manager " + qm + " does not exist", vz::kRcQueueManagerNotAvailable);
}

std::unique_ptr<Database> openStore(const std::string& qm) {
  requireExisting(qm);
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

const char* kindName(unsigned kind) {
  switch (kind) {
    case kLocal: return "local queue";
    case kModel: return "model queue";
    case kAlias: return "alias queue";
    case kRemote: return "remote queue";
    case kProcess: return "process definition";
    case kQmgr: return "queue manager";
  }
  return "object";
}

void checkValue(const AttributeDef& a, const Setting& s, std::int64_t qmMaxLength) {
  auto bad = [&](const std::string& why) {
    throw AdminError(std::string("bad value for ") + a.name + ": " + why);
  };
  if (a.width) {
    if (!s.isText) bad("text expected");
    if (s.text.size() > static_cast<std::size_t>(a.width))
      bad("longer than " + std::to_string(a.width) + " characters");
    bool isName = a.selector == vz::kSelBaseQueueName || a.selector == vz::kSelInitiationQueueName ||
                  a.selector == vz::kSelProcessName || a.selector == vz::kSelDeadLetterQueueName ||
                  a.selector == vz::kSelBackoutRequeueName ||
                  a.selector == vz::kSelRemoteQueueName ||
                  a.selector == vz::kSelTransmissionQueueName;
    if (isName && !s.text.empty() && !validName(s.text)) bad("'" + s.text + "' is not a valid name");
    return;
  }
  if (s.isText) bad("number expected");
  std::int64_t v = s.number;
  auto range = [&](std::int64_t lo, std::int64_t hi) {
    if (v < lo || v > hi) bad(std::to_string(v) + " is not in " + std::to_string(lo) + ".." + std::to_string(hi));
  };
  switch (a.selector) {
    case vz::kSelTriggerControl:
    case vz::kSelInhibitGet:
    case vz::kSelInhibitPut:
    case vz::kSelShareability:
    case vz::kSelDistributionLists:
    case vz::kSelMessageDeliverySequence:
    case vz::kSelHardenGetBackout:
    case vz::kSelUsage: range(0, 1); break;
    case vz::kSelTriggerType: range(0, 3); break;
    case vz::kSelTriggerDepth: range(1, 999999999); break;
    case vz::kSelTriggerMessagePriority:
    case vz::kSelDefaultPriority: range(0, 9); break;
    case vz::kSelDefaultPersistence: range(0, 1); break;
    case vz::kSelMaximumDepth: range(0, 999999999); break;
    case vz::kSelMaximumMessageLength: range(0, qmMaxLength); break;
    case vz::kSelDefaultInputOpenOption:
      if (v != vz::kDefaultInputShared && v != vz::kDefaultInputExclusive) bad("shared or exclusive");
      break;
    case vz::kSelDefinitionType:
      if (v != vz::kDefinitionPermanentDynamic && v != vz::kDefinitionTemporaryDynamic)
        bad("permdyn or tempdyn");
      break;
    case vz::kSelCommandLevel: range(kMinimumCommandLevel, 999); break;
    case vz::kSelBackoutThreshold:
    case vz::kSelRetentionInterval:
    case vz::kSelApplicationType: range(0, 999999999); break;
  }
}

void apply(ObjectDef& def, const std::vector<Setting>& settings, std::int64_t qmMaxLength) {
  unsigned kind = def.kind();
  for (const auto& s : settings) {
    const AttributeDef* a = findAttribute(s.selector, kind);
    if (!a || a->computed)
      throw AdminError(std::string("attribute ") + std::to_string(s.selector) +
                       " does not belong to a " + kindName(kind));
    if (a->selector == vz::kSelDefinitionType && kind != kModel)
      throw AdminError("only a model queue has a definition type to choose");
    checkValue(*a, s, qmMaxLength);
    if (a->width) {
      def.texts[a->selector] = s.text;
    } else {
      def.ints[a->selector] = s.number;
    }
  }
}

std::int64_t queueManagerMaxLength(Database& db, const std::string& qm) {
  auto q = loadObject(db, vz::kObjectTypeQueueManager, qm);
  return q ? q->i(vz::kSelMaximumMessageLength) : 4194304;
}

ObjectDef newQueue(const std::string& name, Int32 queueType) {
  ObjectDef def;
  def.objectType = vz::kObjectTypeQueue;
  def.name = name;
  def.queueType = queueType;
  def.fillDefaults();
  if (queueType == vz::kQueueTypeModel) def.ints[vz::kSelDefinitionType] = vz::kDefinitionTemporaryDynamic;
  if (queueType == vz::kQueueTypeLocal || queueType == vz::kQueueTypeModel) {
    std::string date, time;
    creationStamp(&date, &time);
    def.texts[vz::kSelCreationDate] = date;
    def.texts[vz::kSelCreationTime] = time;
  }
  return def;
}

}  // namespace

void applySettings(ObjectDef& def, const std::vector<Setting>& settings, std::int64_t qmMaxLength) {
  apply(def, settings, qmMaxLength);
}

ObjectDef newQueueDefinition(const std::string& name, Int32 queueType) {
  return newQueue(name, queueType);
}

// The PostgreSQL connection string of a queue manager kept there, after
// the checks every command makes.
static std::optional<std::string> postgresQueueManager(const std::string& qm) {
  if (!validName(qm) || !queueManagerExists(qm)) return std::nullopt;
  requireAccess();
  return postgresStore(qm);
}

void createQueueManager(const std::string& name, const CreateOptions& options) {
  if (!validName(name)) throw AdminError("'" + name + "' is not a valid queue manager name",
                                    vz::kRcQueueManagerNameError);
  std::string conninfo;
  if (!options.store.empty() && options.store != "sqlite") conninfo = pg::storeOption(options.store);
  std::string dir = queueManagerDirectory(name);
  makeDirectories(qmgrsDirectory());
  requireAccess();
  if (::mkdir(dir.c_str(), vzaccess::kDataDirectoryMode) != 0) {
    if (errno == EEXIST) throw AdminError("queue manager " + name + " already exists",
                                             vz::kRcObjectAlreadyExists);
    throw AdminError("cannot create " + dir + ": " + std::strerror(errno));
  }
  try {
    if (!vzaccess::securePath(dir, vzaccess::kDataDirectoryMode))
      throw AdminError("cannot set the access of " + dir + ": " + std::strerror(errno));
    makeDirectories(dir + "/conn");
    makeDirectories(dir + "/errors");
    ObjectDef qm;
    qm.objectType = vz::kObjectTypeQueueManager;
    qm.name = name;
    qm.fillDefaults();
    qm.ints[vz::kSelCommandLevel] = kDefaultCommandLevel;
    std::vector<Setting> settings;
    if (!options.deadLetterQueue.empty())
      settings.push_back({vz::kSelDeadLetterQueueName, true, 0, options.deadLetterQueue});
    if (options.maximumMessageLength >= 0)
      settings.push_back({vz::kSelMaximumMessageLength, false, options.maximumMessageLength, ""});
    if (options.commandLevel >= 0)
      settings.push_back({vz::kSelCommandLevel, false, options.commandLevel, ""});
    if (!options.description.empty())
      settings.push_back({vz::kSelQueueManagerDescription, true, 0, options.description});
    apply(qm, settings, 100 * 1024 * 1024);

    if (!conninfo.empty()) {
      std::vector<ObjectDef> defaults;
      for (const char* q : {"SYSTEM.DEFAULT.LOCAL.QUEUE", "SYSTEM.DEFAULT.INITIATION.QUEUE",
                            "SYSTEM.ADMIN.COMMAND.QUEUE"})
        defaults.push_back(newQueue(q, vz::kQueueTypeLocal));
      defaults.push_back(newQueue("SYSTEM.DEFAULT.MODEL.QUEUE", vz::kQueueTypeModel));
      pg::createQueueManager(name, conninfo, qm, defaults);
      if (options.makeDefault) setDefaultQueueManager(name);
      logEvent(name, "queue manager created on a PostgreSQL store");
      return;
    }
    makeStoreFile(name);
    Database db(databasePath(name), true);
    Database::Transaction t(db, true);
    db.query("INSERT INTO meta(key, value) VALUES('name', ?1)").bind(1, name).run();
    storeObject(db, qm, true);
    for (const char* q : {"SYSTEM.DEFAULT.LOCAL.QUEUE", "SYSTEM.DEFAULT.INITIATION.QUEUE",
                          "SYSTEM.ADMIN.COMMAND.QUEUE"})
      storeObject(db, newQueue(q, vz::kQueueTypeLocal), true);
    storeObject(db, newQueue("SYSTEM.DEFAULT.MODEL.QUEUE", vz::kQueueTypeModel), true);
    t.commit();

    keepReserve(databasePath(name));
    SharedArea shared;
    mapShared(shared, name);
    shared.start();
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    throw;
  }
  if (options.makeDefault) setDefaultQueueManager(name);
  logEvent(name, "queue manager created and started");
}

void deleteQueueManager(const std::string& name) {
  requireExisting(name);
  if (postgresStore(name)) {
    // Only this platform root forgets it; the server keeps its schema for
    // the other machines.
    std::error_code ec;
    std::filesystem::remove_all(queueManagerDirectory(name), ec);
    if (ec) throw AdminError("cannot remove " + queueManagerDirectory(name) + ": " + ec.message());
    if (defaultQueueManager() == name) setDefaultQueueManager("");
    return;
  }
  {
    AdminLock lock(name);
    RunState s = queueManagerState(name);
    if (s != RunState::kStopped)
      throw AdminError("queue manager " + name + " is " + stateName(s) + "; stop it first");
    std::error_code ec;
    std::filesystem::remove_all(queueManagerDirectory(name), ec);
    if (ec) throw AdminError("cannot remove " + queueManagerDirectory(name) + ": " + ec.message());
  }
  if (defaultQueueManager() == name) setDefaultQueueManager("");
}

RunState queueManagerState(const std::string& name) {
  if (validName(name)) {
    if (auto pgStore = postgresStore(name)) {
      // A server that cannot be reached runs nothing for this machine.
      try {
        return pg::runState(name, *pgStore);
      } catch (const AdminError&) {
        return RunState::kStopped;
      }
    }
  }
  SharedArea shared;
  if (!shared.map(sharedPath(name), false) || !shared.valid()) return RunState::kStopped;
  return shared.state();
}

// A damaged mapping (see SharedArea::damage) is logged and zero-filled, so
// that what follows sets it up as new; true when it was damaged.
static bool rebuildIfDamaged(SharedArea& shared, const std::string& name) {
  std::string what = shared.damage();
  if (what.empty()) return false;
  logEvent(name, "the shared mapping " + sharedPath(name) + " is damaged (" + what +
                     "); it is rebuilt");
  shared.rebuild();
  return true;
}

bool startQueueManager(const std::string& name) {
  if (auto pgStore = postgresQueueManager(name)) return pg::startQueueManager(name, *pgStore);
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
                               "was ") + stateName(shared.state()) + "; the stop is completed");
  }
  {
    // Nothing of an earlier run survives: its connections are all gone.
    Database::Transaction t(*db, true);
    discardAllConnections(*db, shared);
    t.commit();
  }
  removeLockFiles(name);
  keepReserve(databasePath(name));
  shared.start();
  logEvent(name, "queue manager started");
  return true;
}

namespace {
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
}  // namespace

bool stopQueueManager(const std::string& name, bool immediate, int timeoutMs,
                      const WaitingFor& waiting) {
  if (auto pgStore = postgresQueueManager(name))
    return pg::stopQueueManager(name, *pgStore, immediate, timeoutMs, waiting);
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

std::vector<std::string> listQueueManagers() {
  std::vector<std::string> names;
  DIR* d = ::opendir(qmgrsDirectory().c_str());
  if (!d) return names;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == ".." || n[0] == '@') continue;
    for (char& c : n)
      if (c == '&') c = '/';
    if (validName(n) && queueManagerExists(n)) names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

void defineObject(const std::string& qm, Int32 objectType, const std::string& name,
                  Int32 queueType, const std::vector<Setting>& settings) {
  auto pgStore = postgresQueueManager(qm);
  auto db = pgStore ? nullptr : openStore(qm);
  if (!validName(name)) throw AdminError("'" + name + "' is not a valid object name",
                                    vz::kRcObjectNameError);
  ObjectDef def;
  if (objectType == vz::kObjectTypeQueue) {
    if (queueType != vz::kQueueTypeLocal && queueType != vz::kQueueTypeModel &&
        queueType != vz::kQueueTypeAlias && queueType != vz::kQueueTypeRemote)
      throw AdminError("unknown queue type");
    def = newQueue(name, queueType);
  } else if (objectType == vz::kObjectTypeProcess) {
    def.objectType = objectType;
    def.name = name;
    def.fillDefaults();
  } else {
    throw AdminError("only queues and process definitions can be defined");
  }
  if (pgStore) return pg::defineObject(qm, *pgStore, def, settings);
  Database::Transaction t(*db, true);
  apply(def, settings, queueManagerMaxLength(*db, qm));
  if (loadObject(*db, objectType, name))
    throw AdminError(std::string(objectType == 1 ? "queue " : "process ") + name +
                         " already exists",
                     vz::kRcObjectAlreadyExists);
  storeObject(*db, def, true);
  SharedArea shared;
  if (def.queueType == vz::kQueueTypeLocal && shared.map(sharedPath(qm), false) && shared.valid())
    shared.setDepth(name, 0);
  t.commit();
  announceDefinitions(qm);
}

void alterObject(const std::string& qm, Int32 objectType, const std::string& name,
                 const std::vector<Setting>& settings) {
  if (auto pgStore = postgresQueueManager(qm))
    return pg::alterObject(qm, *pgStore, objectType, name, settings);
  auto db = openStore(qm);
  std::string target = objectType == vz::kObjectTypeQueueManager ? qm : name;
  Database::Transaction t(*db, true);
  auto def = loadObject(*db, objectType, target);
  if (!def) throw AdminError("no object named " + name, vz::kRcUnknownObjectName);
  for (const auto& s : settings)
    if (s.selector == vz::kSelDefinitionType && def->queueType != vz::kQueueTypeModel)
      throw AdminError("the definition type of a " + std::string(kindName(def->kind())) +
                       " cannot change");
  apply(*def, settings,
        objectType == vz::kObjectTypeQueueManager ? 100 * 1024 * 1024
                                                  : queueManagerMaxLength(*db, qm));
  storeObject(*db, *def, false);
  t.commit();
  announceDefinitions(qm);
}

void deleteObject(const std::string& qm, Int32 objectType, const std::string& name, bool purge) {
  if (auto pgStore = postgresQueueManager(qm))
    return pg::deleteObject(qm, *pgStore, objectType, name, purge);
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

// What is shown counts nothing of processes that died: their work is backed
// out first, as the next connect would.
static void recoverBeforeShowing(const std::string& qm, Database& db) {
  SharedArea shared;
  if (!shared.map(sharedPath(qm), false) || !shared.valid() ||
      shared.state() != RunState::kRunning)
    return;
  try {
    recoverDeadConnections(db, shared, qm, 0);
  } catch (const QmError& e) {
    throw AdminError(std::string("cannot recover the work of ended processes: ") + e.what(),
                     e.reason());
  }
}

std::vector<Line> describeObject(const std::string& qm, Int32 objectType, const std::string& name) {
  if (auto pgStore = postgresQueueManager(qm))
    return pg::describeObject(qm, *pgStore, objectType, name);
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
    shown.state = queueManagerState(qm);
  }
  return describeLines(qm, shown);
}

std::vector<QueueSummary> listQueues(const std::string& qm) {
  if (auto pgStore = postgresQueueManager(qm)) return pg::listQueues(qm, *pgStore);
  auto db = openStore(qm);
  recoverBeforeShowing(qm, *db);
  Database::Snapshot snap(*db);
  std::vector<QueueSummary> out;
  Query q = db->query(
      "SELECT o.name, o.qtype, (SELECT count(*) FROM messages m WHERE m.queue = o.name) "
      "FROM objects o WHERE o.type=?1 ORDER BY o.name");
  q.bind(1, vz::kObjectTypeQueue);
  while (q.step())
    out.push_back({q.text(0), static_cast<Int32>(q.integer(1)), q.integer(2) + heldPuts(qm, q.text(0))});
  return out;
}

std::vector<ConnectionInfo> listConnections(const std::string& qm) {
  if (auto pgStore = postgresQueueManager(qm)) return pg::listConnections(qm, *pgStore);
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

std::vector<std::string> listProcesses(const std::string& qm) {
  if (auto pgStore = postgresQueueManager(qm)) return pg::listProcesses(qm, *pgStore);
  auto db = openStore(qm);
  return objectNames(*db, vz::kObjectTypeProcess);
}

}  // namespace vzqm::admin
