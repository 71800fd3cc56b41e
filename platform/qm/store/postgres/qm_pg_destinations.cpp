// qm_pg_destinations.cpp - opens of queues beyond a local one on a queue
// manager kept on PostgreSQL: model queues and the dynamic queues they make,
// remote queues and queues of other queue managers (their transmission
// queues), distribution lists, and closes that delete a queue.
//
// Names resolve as on the SQLite store (qm_destinations.h). A dynamic queue
// is a definition on the server like any other; a temporary one is also
// recorded in `temporaries` with the server session of the connection that
// made it, so that it goes when its handle closes, when its connection
// disconnects, or, when its process dies, at the next connect of anybody.
#include <cstring>

#include "qm_checks.h"
#include "qm_descriptor.h"
#include "qm_paths.h"
#include "qm_pg_connection.h"

namespace vzqm {

using vz::MessageDescriptor;
using vz::ObjectDescriptor;

namespace {

// Reasons that fail a whole list put rather than one destination.
bool failsWholeList(ReasonCode r) {
  return r == vz::kRcUnexpectedError || r == vz::kRcStorageNotAvailable ||
         r == vz::kRcContextHandleError || r == vz::kRcContextNotAvailable ||
         r == vz::kRcConnectionBroken;
}

}  // namespace

QueueLookup PgConnection::queueLookup() {
  return [this](const std::string& name) { return definition(vz::kObjectTypeQueue, name); };
}

Outcome PgConnection::openQueue(ObjectDescriptor& od, Int32 options, Handle& h) {
  resolveQueue(od, options, h);
  try {
    registerHandle(h);
  } catch (...) {
    if (h.tempDynamic) dropQueue(h.base);
    throw;
  }
  return {};
}

void PgConnection::resolveQueue(ObjectDescriptor& od, Int32 options, Handle& h) {
  auto [qm, name] = queueToOpen(od, options);
  if (!qm.empty() && qm != qm_) {
    // A queue of another queue manager: only output, through a transmission queue.
    if (options & (kAccessOptions & ~vz::kOpenOutput)) throw QmError(vz::kRcOptionNotValidForType);
    h.base = h.name = findTransmissionQueue(queueLookup(), qmgr(), "", qm);
    h.queueType = vz::kQueueTypeLocal;
    h.remoteName = name;
    h.remoteQm = qm;
    return;
  }
  auto def = definition(vz::kObjectTypeQueue, name);
  if (!def) throw QmError(vz::kRcUnknownObjectName);
  resolveQueueOfThisManager(
      queueLookup(), qmgr(),
      [this](const ObjectDef& model, const std::string& pattern, bool* temporary) {
        return createDynamicQueue(model, pattern, temporary);
      },
      *def, name, od, options, kInputOptions, h);
}

std::string PgConnection::createDynamicQueue(const ObjectDef& model, const std::string& pattern,
                                             bool* temporary) {
  std::uint64_t unique =
      static_cast<std::uint64_t>(main_->run("SELECT nextval('identifiers')").integer(0, 0));
  std::string name = dynamicQueueName(pattern, unique);
  ObjectDef def = dynamicQueueDefinition(model, name, temporary);
  pgTransaction(*main_, [&] {
    // The name is taken by the insert itself, so two makers never both win.
    if (main_->run("INSERT INTO objects(type, name, qtype) VALUES($1, $2, $3) ON CONFLICT DO "
                   "NOTHING RETURNING 1",
                   {vz::kObjectTypeQueue, name, vz::kQueueTypeLocal})
            .rows() == 0)
      throw QmError(vz::kRcObjectAlreadyExists);
    pgClaimQueueName(*main_, name);
    pgStoreObject(*main_, def, false);
    main_->run("WITH z AS (DELETE FROM counters WHERE key=(SELECT key FROM depths WHERE "
               "queue=$1)) INSERT INTO depths(queue, n) VALUES($1, 0) ON CONFLICT (queue) DO "
               "UPDATE SET n=0, puts=0, gets=0",
               {name});
    if (*temporary)
      main_->run(
          "INSERT INTO temporaries(queue, backend, started) SELECT $1, pid, backend_start FROM "
          "pg_stat_activity WHERE pid=pg_backend_pid()",
          {name});
    pgNotifyDefinitions(*main_);
  });
  cache_[vz::kObjectTypeQueue].erase(name);
  return name;
}

Outcome PgConnection::openList(ObjectDescriptor& od, ObjectDescriptor* caller, Int32 options,
                               Handle& h) {
  checkListOpen(od, options);
  const vz::ObjectRecord* records = listObjectRecords(od, caller);
  vz::ResponseRecord* responses = listResponseRecords(od, caller);
  h.list = true;
  std::vector<Outcome> outcomes;
  std::set<std::string> outputs;
  for (Int32 i = 0; i < od.recordsPresent; ++i) {
    ListDestination d;
    d.name = nameField(records[i].objectName, sizeof records[i].objectName);
    std::string qm =
        nameField(records[i].objectQueueManagerName, sizeof records[i].objectQueueManagerName);
    try {
      Int32 queueType = 0;
      OutputTarget t = resolveOutputQueue(queueLookup(), qmgr(), qm_, d.name, qm, &queueType);
      d.base = t.base;
      d.remoteName = t.remoteName;
      d.remoteQm = t.remoteQm;
      // A queue of another queue manager takes the defaults of its transmission queue.
      if (!qm.empty() && qm != qm_) d.name = d.base;
      outputs.insert(d.base);
    } catch (const QmError& e) {
      if (e.reason() == vz::kRcConnectionBroken) throw;
      d.openReason = e.reason();
    }
    Outcome o = d.openReason ? Outcome{vz::kCompFailed, d.openReason} : Outcome{};
    if (responses) responses[i] = {o.completion, o.reason};
    outcomes.push_back(o);
    h.destinations.push_back(std::move(d));
  }
  Int32 good = 0;
  for (const auto& d : h.destinations) good += d.openReason == 0;
  Outcome all = finishListOpen(od, caller, outcomes, good);
  // One row per queue the list puts to, so that open counts and deletes see it.
  try {
    for (const auto& q : outputs) {
      Handle one = h;
      one.base = q;
      registerHandle(one);
    }
  } catch (...) {
    main_->run("DELETE FROM handles WHERE backend=pg_backend_pid() AND hobj=$1", {h.id});
    throw;
  }
  return all;
}

Outcome PgConnection::putToList(Handle& h, MessageDescriptor* callerMd,
                                vz::PutMessageOptions* callerPmo, Int32 dataLength,
                                const void* data) {
  MessageDescriptor md = readDescriptor(callerMd);
  vz::PutMessageOptions pmo = readPutOptions(callerPmo);
  checkPutArguments(pmo.options, h.options, dataLength, data);
  checkPutDescriptor(md);
  Int32 n = static_cast<Int32>(h.destinations.size());
  PutRecords records;
  records.read(callerPmo, n);
  // One put per destination, each with its own descriptor: the record's
  // fields override the message's, and identifiers are made per destination.
  std::vector<Outcome> outcomes(static_cast<std::size_t>(n));
  Int32 good = 0;
  MessageDescriptor first;
  for (Int32 i = 0; i < n; ++i) {
    const ListDestination& d = h.destinations[i];
    if (d.openReason) {
      outcomes[i] = {vz::kCompFailed, d.openReason};
      continue;
    }
    MessageDescriptor dmd = md;
    records.apply(i, dmd);
    vz::PutMessageOptions dpmo = pmo;
    Handle one;
    one.id = h.id;
    one.options = h.options;
    one.objectType = h.objectType;
    one.name = d.name;
    one.base = d.base;
    one.remoteName = d.remoteName;
    one.remoteQm = d.remoteQm;
    one.queueType = vz::kQueueTypeLocal;
    try {
      outcomes[i] = putTo(one, &dmd, &dpmo, dataLength, data);
    } catch (const QmError& e) {
      if (failsWholeList(e.reason())) throw;
      outcomes[i] = {vz::kCompFailed, e.reason()};
      continue;
    }
    records.writeBack(i, dmd);
    if (good++ == 0) first = dmd;
  }
  if (records.responses)
    for (Int32 i = 0; i < n; ++i) records.responses[i] = {outcomes[i].completion, outcomes[i].reason};
  callerPmo->knownDestinationCount = good;
  callerPmo->unknownDestinationCount = 0;
  callerPmo->invalidDestinationCount = n - good;
  std::memset(callerPmo->resolvedQueueName, ' ', sizeof callerPmo->resolvedQueueName);
  vz::writeField(callerPmo->resolvedQueueManagerName, qm_, ' ');
  Outcome all = combine(outcomes);
  if (good == 0) throw QmError(all.reason, vz::kCompFailed);
  writeBackDescriptor(callerMd, first);
  return all;
}

void PgConnection::closeHandle(Handle& h, Int32 options) {
  auto def = options && !h.base.empty() ? definition(vz::kObjectTypeQueue, h.base) : nullptr;
  bool remove = closeRemovesQueue(options, h.queueType, def.get(), h.tempDynamic);
  if (remove && !h.tempDynamic) {
    // This connection's own uncommitted puts count as messages too.
    auto mine = unit_.puts.find(h.base);
    std::int64_t own = mine == unit_.puts.end() ? 0 : static_cast<std::int64_t>(mine->second.size());
    if (!(options & vz::kCloseDeletePurge) && currentDepth(h.base) + own > 0)
      throw QmError(vz::kRcQueueNotEmpty);
    PgResult others = main_->run(
        "SELECT count(*) FROM handles h WHERE queue=$1 AND backend<>pg_backend_pid() AND EXISTS "
        "(SELECT 1 FROM pg_stat_activity a WHERE a.pid=h.backend AND a.backend_start=h.started)",
        {h.base});
    if (others.integer(0, 0) > 0) throw QmError(vz::kRcObjectInUse);
  }
  main_->run("DELETE FROM handles WHERE backend=pg_backend_pid() AND hobj=$1", {h.id});
  if (remove) dropQueue(h.base);
}

void PgConnection::dropQueue(const std::string& queue) {
  if (unit_.active && uow_ && unit_.puts.count(queue)) {
    // The unit of work's own puts go with the queue: deleted inside it (the
    // rows its transaction inserted), and counted no more.
    uow_->run(
        "DELETE FROM messages WHERE queue=$1 AND xmin::text=(txid_current() % 4294967296)::text",
        {queue});
    unit_.puts.erase(queue);
    main_->run("DELETE FROM pending WHERE token=$1 AND queue=$2", {uowToken_, queue});
  }
  pgTransaction(*main_, [&] {
    main_->run("SELECT 1 FROM objects WHERE type=$1 AND name=$2 FOR UPDATE",
               {vz::kObjectTypeQueue, queue});
    // Rows that units of work hold (this connection's own gets included)
    // are passed over rather than waited for: their unit of work deletes
    // them at commit, and its backout drops those of a queue that is gone.
    main_->run("DELETE FROM objects WHERE type=$1 AND name=$2", {vz::kObjectTypeQueue, queue});
    main_->run("DELETE FROM messages WHERE id IN (SELECT id FROM messages WHERE queue=$1 FOR "
               "UPDATE SKIP LOCKED)",
               {queue});
    main_->run("DELETE FROM depths WHERE queue=$1", {queue});
    main_->run("DELETE FROM temporaries WHERE queue=$1", {queue});
    pgNotifyDefinitions(*main_);
    // Waiting gets learn that their queue is gone.
    main_->run("SELECT pg_notify($1, 'q:' || $2::text)", {pgMessageChannel(qm_), queue});
  });
  cache_[vz::kObjectTypeQueue].erase(queue);
}

void PgConnection::dropOrphanedTemporaries() {
  PgResult r = main_->run(
      "WITH gone AS (DELETE FROM temporaries t WHERE NOT EXISTS (SELECT 1 FROM pg_stat_activity a "
      "WHERE a.pid=t.backend AND a.backend_start=t.started) RETURNING queue), "
      "o AS (DELETE FROM objects WHERE type=$1 AND name IN (SELECT queue FROM gone)), "
      "m AS (DELETE FROM messages WHERE id IN (SELECT id FROM messages WHERE queue IN (SELECT "
      "queue FROM gone) FOR UPDATE SKIP LOCKED)), "
      "d AS (DELETE FROM depths WHERE queue IN (SELECT queue FROM gone)) "
      "SELECT count(*) FROM gone",
      {vz::kObjectTypeQueue});
  if (r.integer(0, 0) > 0) pgNotifyDefinitions(*main_);
}

}  // namespace vzqm
