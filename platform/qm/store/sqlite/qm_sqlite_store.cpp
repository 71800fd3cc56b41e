// qm_connection.cpp - connecting, opening and closing objects, inquiring and
// setting attributes, and units of work. Gets, puts and triggering are in
// qm_messages.cpp.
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

std::string nowStamp() {
  std::time_t now = std::time(nullptr);
  struct tm tmv;
  gmtime_r(&now, &tmv);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
  return buf;
}

constexpr long kPeriodicRecoveryMs = 2000;

}  // namespace

// ---------------------------------------------------------------------------
// Connecting and the run state.
// ---------------------------------------------------------------------------

Connection::Connection(const std::string& queueManagerName) {
  std::string name = queueManagerName.empty() ? defaultQueueManager() : queueManagerName;
  if (name.empty() || !validName(name)) throw QmError(vz::kRcQueueManagerNameError);
  qmName_ = name;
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
  std::snprintf(suffix, sizeof suffix, "%llx",
                static_cast<unsigned long long>(shared_.nextIdentifier()));
  lockFile_ = std::to_string(::getpid()) + "-" + suffix + ".lck";
  std::string path = dir + "/" + lockFile_;
  lockFd_ = createLockedFile(path);
  if (lockFd_ < 0) {
    int err = errno;
    logEvent(name, "cannot create " + path + ": " + std::strerror(err));
    throw QmError(errnoReason(err));
  }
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

Connection::~Connection() {
  if (lockFd_ >= 0) ::close(lockFd_);
}

void Connection::abandon() {
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
}

void Connection::checkRunning(bool failIfQuiescing, bool keepSnapshot) {
  if (closed_) throw QmError(vz::kRcConnectionBroken);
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
      lastRecoveryMs_ = now;
      recoverDeadConnections(*db_, shared_, qmName_, id_);
    }
    return;
  }
  checkCallRunState(st, failIfQuiescing, &told_);
}

void Connection::broken() {
  told_ = true;
  throw QmError(vz::kRcConnectionBroken);
}

Connection::Handle& Connection::handle(ObjectHandle object) {
  auto it = handles_.find(object);
  if (it == handles_.end()) throw QmError(vz::kRcObjectHandleError);
  return it->second;
}

void Connection::refreshCache() {
  std::uint32_t g = shared_.definitions();
  if (g != cacheGeneration_) {
    cache_.clear();
    qmgr_.reset();
    cacheGeneration_ = g;
  }
}

std::shared_ptr<ObjectDef> Connection::definition(Int32 objectType, const std::string& name) {
  refreshCache();
  auto& byName = cache_[objectType];
  auto it = byName.find(name);
  if (it != byName.end()) return it->second;
  endSnapshot();  // definitions are read afresh
  auto def = loadObject(*db_, objectType, name);
  byName.emplace(name, def);
  return def;
}

const ObjectDef& Connection::qmgr() {
  refreshCache();
  if (!qmgr_) {
    endSnapshot();
    qmgr_ = loadObject(*db_, vz::kObjectTypeQueueManager, qmName_);
    if (!qmgr_) throw QmError(vz::kRcUnexpectedError, vz::kCompFailed, "queue manager object missing");
  }
  return *qmgr_;
}

Outcome Connection::disconnect() {
  Outcome out;
  if (!closed_) shared_.check();
  bool ours = !closed_ && shared_.runEpoch() == epoch_ &&
              (shared_.state() == RunState::kRunning || shared_.state() == RunState::kQuiescing);
  if (!ours) {
    // The first call after a stop learns of it (2162); later ones get 2009.
    bool tell = !closed_ && !told_;
    closed_ = told_ = true;
    throw QmError(tell ? vz::kRcQueueManagerStopping : vz::kRcConnectionBroken);
  }
  try {
    endUnitOfWork(true, &out);
  } catch (const QmError&) {
    out = {vz::kCompWarning, vz::kRcBackedOut};
  }
  deleteConnectionState();
  closed_ = true;
  std::string path = connectionLockDirectory(qmName_) + "/" + lockFile_;
  ::unlink(path.c_str());
  ::close(lockFd_);
  lockFd_ = -1;
  return out;
}

void Connection::deleteConnectionState() {
  std::set<std::string> restored;
  bool dynamic = false;
  for (const auto& [id, h] : handles_) dynamic = dynamic || h.tempDynamic;
  {
    Database::Transaction t(*db_, false);
    discardConnection(*db_, shared_, id_, &restored);
    t.commit();
  }
  handles_.clear();
  if (dynamic) shared_.definitionsChanged();
  for (const auto& q : restored) shared_.signal(SharedArea::slotOf(q));
}

// ---------------------------------------------------------------------------
// Opening and closing.
// ---------------------------------------------------------------------------

Outcome Connection::open(ObjectDescriptor* caller, Int32 options, ObjectHandle* object) {
  requireStructure(caller, 2, vz::kRcObjectDescriptorError);
  checkRunning(options & vz::kOpenFailIfQuiescing);
  OpenRequest r = beginOpen(caller, object, qmgr(), handles_.size());
  Handle h;
  h.id = nextHandle_;
  Outcome out = openObject(
      caller, r, options, qmName_, h,
      [&](ObjectDescriptor& od, Handle& h) { return openList(od, caller, options, h); },
      [&](ObjectDescriptor& od, Handle& h) { return openQueue(od, options, h); },
      [&](const std::string& name) { return definition(vz::kObjectTypeProcess, name) != nullptr; });
  ++nextHandle_;
  *object = h.id;
  handles_.emplace(h.id, std::move(h));
  return out;
}

Outcome Connection::openQueue(ObjectDescriptor& od, Int32 options, Handle& h) {
  auto [qm, name] = queueToOpen(od, options);
  if (!qm.empty() && qm != qmName_) {
    // A queue of another queue manager: only output, through a transmission queue.
    if (options & (kAccessOptions & ~vz::kOpenOutput)) throw QmError(vz::kRcOptionNotValidForType);
    h.base = h.name = transmissionQueue("", qm);
    h.queueType = vz::kQueueTypeLocal;
    h.remoteName = name;
    h.remoteQm = qm;
    registerHandle(h, {h.base});
    return {};
  }
  auto def = definition(vz::kObjectTypeQueue, name);
  if (!def) throw QmError(vz::kRcUnknownObjectName);
  resolveQueueOfThisManager(
      queueLookup(), qmgr(),
      [this](const ObjectDef& model, const std::string& pattern, bool* temporary) {
        return createDynamicQueue(model, pattern, temporary);
      },
      *def, name, od, options, kInputOptions, h);
  std::vector<std::string> outputs;
  if ((options & vz::kOpenOutput) && !h.base.empty()) outputs.push_back(h.base);
  try {
    registerHandle(h, outputs);
  } catch (...) {
    if (h.tempDynamic) {
      Database::Transaction t(*db_, false);
      deleteObject(*db_, vz::kObjectTypeQueue, h.base);
      shared_.removeDepth(h.base);
      t.commit();
      shared_.definitionsChanged();
    }
    throw;
  }
  return {};
}

void Connection::registerHandle(Handle& h, std::vector<std::string> outputs) {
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
    for (int slot : h.outputSlots) shared_.closeOutput(slot, id_);
    h.outputSlots.clear();
    throw;
  }
}

void Connection::storeHandle(Handle& h, const std::vector<std::string>& outputs) {
  for (int attempt = 0;; ++attempt) {
    {
      Database::Transaction t(*db_, false);
      bool conflict = false;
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

std::string Connection::createDynamicQueue(const ObjectDef& model, const std::string& pattern,
                                           bool* temporary) {
  std::string name = dynamicQueueName(pattern, shared_.nextIdentifier());
  ObjectDef def = dynamicQueueDefinition(model, name, temporary);
  def.owner = *temporary ? id_ : 0;
  {
    Database::Transaction t(*db_, true);
    Query q = db_->query("SELECT 1 FROM objects WHERE type=?2 AND name=?1");
    q.bind(1, name).bind(2, vz::kObjectTypeQueue);
    if (q.step()) throw QmError(vz::kRcObjectAlreadyExists);
    storeObject(*db_, def, true);
    shared_.setDepth(name, 0);
    t.commit();
  }
  shared_.definitionsChanged();
  return name;
}

QueueLookup Connection::queueLookup() {
  return [this](const std::string& name) { return definition(vz::kObjectTypeQueue, name); };
}

std::string Connection::transmissionQueue(const std::string& named, const std::string& remoteQm) {
  return findTransmissionQueue(queueLookup(), qmgr(), named, remoteQm);
}

void Connection::resolveForOutput(const std::string& name, const std::string& qm, Destination* d) {
  OutputTarget t = resolveOutputQueue(queueLookup(), qmgr(), qmName_, name, qm, &d->queueType);
  d->base = t.base;
  d->remoteName = t.remoteName;
  d->remoteQm = t.remoteQm;
}

Outcome Connection::openList(ObjectDescriptor& od, ObjectDescriptor* caller, Int32 options,
                             Handle& h) {
  checkListOpen(od, options);
  const vz::ObjectRecord* records = listObjectRecords(od, caller);
  vz::ResponseRecord* responses = listResponseRecords(od, caller);

  h.list = true;
  std::vector<Outcome> outcomes;
  std::vector<std::string> outputs;
  for (Int32 i = 0; i < od.recordsPresent; ++i) {
    Destination d;
    d.name = nameField(records[i].objectName, sizeof records[i].objectName);
    std::string qm = nameField(records[i].objectQueueManagerName,
                               sizeof records[i].objectQueueManagerName);
    try {
      resolveForOutput(d.name, qm, &d);
      // A queue of another queue manager takes the defaults of its transmission queue.
      if (!qm.empty() && qm != qmName_) d.name = d.base;
      outputs.push_back(d.base);
    } catch (const QmError& e) {
      d.openReason = e.reason();
    }
    Outcome o = d.openReason ? Outcome{vz::kCompFailed, d.openReason} : Outcome{};
    if (responses) responses[i] = {o.completion, o.reason};
    outcomes.push_back(o);
    h.destinations.push_back(std::move(d));
  }
  Int32 good = static_cast<Int32>(outputs.size());
  Outcome all = finishListOpen(od, caller, outcomes, good);
  registerHandle(h, outputs);
  return all;
}

Outcome Connection::close(ObjectHandle* object, Int32 options) {
  checkRunning(false);
  if (!object) throw QmError(vz::kRcObjectHandleError);
  Handle& h = handle(*object);
  closeHandle(h, options);
  handles_.erase(*object);
  *object = -1;
  return {};
}

void Connection::closeHandle(Handle& h, Int32 options) {
  auto def = options && !h.base.empty() ? definition(vz::kObjectTypeQueue, h.base) : nullptr;
  bool remove = closeRemovesQueue(options, h.queueType, def.get(), h.tempDynamic);
  if (h.inStore || remove) {
    Database::Transaction t(*db_, remove);
    if (remove && !h.tempDynamic) {
      if (!(options & vz::kCloseDeletePurge) &&
          countMessages(*db_, h.base) + shared_.pendingCount(h.base) > 0)
        throw QmError(vz::kRcQueueNotEmpty);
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
  for (int slot : h.outputSlots) shared_.closeOutput(slot, id_);
  h.outputSlots.clear();
  if (remove) {
    shared_.definitionsChanged();
    shared_.signal(SharedArea::slotOf(h.base));
  }
}

// ---------------------------------------------------------------------------
// Attributes.
// ---------------------------------------------------------------------------

Outcome Connection::inquire(ObjectHandle object, Int32 selectorCount, const Int32* selectors,
                            Int32 integerCount, Int32* integers, Int32 characterLength,
                            char* characters) {
  checkRunning(false);
  Handle& h = handle(object);
  if (!(h.options & vz::kOpenInquire)) throw QmError(vz::kRcNotOpenForInquire);
  checkAttributeArguments(selectorCount, selectors, integerCount, integers, characterLength,
                          characters);
  auto def = definition(h.objectType, h.name);
  if (!def)
    throw QmError(h.objectType == vz::kObjectTypeQueue ? vz::kRcQueueDeleted
                                                       : vz::kRcUnknownObjectName);
  struct Values : AttributeValues {
    Connection& c;
    explicit Values(Connection& c) : c(c) {}
    std::int64_t currentDepth(const std::string& queue) override { return c.currentDepth(queue); }
    std::int64_t openCount(const std::string& queue, bool input) override {
      Query q = c.db_->query(input ? "SELECT count(*) FROM handles WHERE queue=?1 AND input>0"
                                   : "SELECT count(*) FROM handles WHERE queue=?1 AND output=1");
      q.bind(1, queue);
      q.step();
      return q.integer(0) + (input ? 0 : c.shared_.outputCount(queue));
    }
  } values(*this);
  return inquireAttributes(*def, qmgr(), qmName_, values, selectorCount, selectors, integerCount,
                           integers, characterLength, characters);
}

Outcome Connection::set(ObjectHandle object, Int32 selectorCount, const Int32* selectors,
                        Int32 integerCount, const Int32* integers, Int32 characterLength,
                        const char* characters) {
  checkRunning(false);
  Handle& h = handle(object);
  if (!(h.options & vz::kOpenSet)) throw QmError(vz::kRcNotOpenForSet);
  checkAttributeArguments(selectorCount, selectors, integerCount, integers, characterLength,
                          characters);

  Database::Transaction t(*db_, true);
  auto def = loadObject(*db_, h.objectType, h.name);
  if (!def) throw QmError(vz::kRcQueueDeleted);
  setAttributes(*def, qmgr().i(vz::kSelMaximumPriority), selectorCount, selectors, integerCount,
                integers, characterLength, characters);
  storeObject(*db_, *def, false);
  t.commit();
  shared_.definitionsChanged();
  return {};
}

}  // namespace vzqm
