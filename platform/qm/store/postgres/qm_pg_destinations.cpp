// qm_pg_destinations.cpp - the dynamic queues models make on a queue manager
// kept on PostgreSQL, puts to distribution lists, and closes that delete a
// queue.
//
// A dynamic queue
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

std::string PgStore::createDynamicQueue(const ObjectDef& model, const std::string& pattern,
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

void PgStore::putList(std::vector<ListItem>& items, bool syncpoint) {
  // One put per destination, each its own statement.
  for (ListItem& item : items) {
    try {
      if (syncpoint && unit_.count >= qmgr().i(vz::kSelMaximumUncommittedMessages))
        throw QmError(vz::kRcSyncpointLimitReached);
      put(item.queue, item.message, syncpoint, item.data, item.length);
      item.stored = true;
    } catch (const QmError& e) {
      if (!destinationReason(e.reason())) throw;
      item.outcome = {vz::kCompFailed, e.reason()};
    }
  }
}

void PgStore::closeHandle(const HandleRecord& h, Int32 options, bool remove) {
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
  handles_.erase(h.id);
  if (remove) dropQueue(h.base);
}

void PgStore::dropQueue(const std::string& queue) {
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

void PgStore::dropOrphanedTemporaries() {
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
