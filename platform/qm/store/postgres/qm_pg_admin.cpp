// qm_pg_admin.cpp - administration of queue managers kept on PostgreSQL.
#include "qm_pg_admin.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <chrono>
#include <thread>

#include "qm_admin_store.h"
#include "qm_attributes.h"
#include "qm_paths.h"
#include "qm_pg_store.h"

namespace vzqm::admin::pg {

namespace {

// A link for one administrative command; a store failure becomes an
// AdminError with the server's reason (the connection string is never shown).
// A store of an earlier layout is brought to this version's first (unless
// `upgrade` is false: create makes or upgrades the schema itself).
template <typename F>
auto withLink(const std::string& qm, const std::string& conninfo, F&& f, bool upgrade = true) {
  try {
    PgLink link(qm, conninfo);
    if (upgrade) ensurePgLayout(link);
    return f(link);
  } catch (const QmError& e) {
    throw AdminError(std::string("the PostgreSQL store of ") + qm + ": " + e.what(), e.reason());
  }
}


std::int64_t queueManagerMaxLength(PgLink& link, const std::string& qm) {
  auto q = pgLoadObject(link, vz::kObjectTypeQueueManager, qm);
  return q ? q->i(vz::kSelMaximumMessageLength) : 4194304;
}

std::int64_t count(PgLink& link, const char* sql, const std::string& queue) {
  return link.run(sql, {queue}).integer(0, 0);
}


constexpr const char* kLiveHandles =
    "SELECT count(*) FROM handles h WHERE queue=$1 AND EXISTS (SELECT 1 FROM pg_stat_activity a "
    "WHERE a.pid=h.backend AND a.backend_start=h.started)";
// The committed depth of queue $1 with every live session's uncommitted puts
// there, counted as a put's own check counts them.
constexpr const char* kQueueLoad =
    "SELECT " VZ_PG_QUEUE_LOAD("$1");

}  // namespace

std::string storeOption(const std::string& option) {
  if (option.compare(0, kPostgresPrefix.size(), kPostgresPrefix) != 0)
    throw AdminError("unknown store '" + option.substr(0, option.find(':')) +
                     "': give sqlite or postgresql:CONNINFO");
  std::string conninfo = option.substr(kPostgresPrefix.size());
  std::string why = checkConninfo(conninfo);
  if (!why.empty()) throw AdminError(why);
  return conninfo;
}

void createQueueManager(const std::string& name, const std::string& conninfo, const ObjectDef& qmgr,
                        const std::vector<ObjectDef>& defaults) {
  withLink(name, conninfo, [&](PgLink& link) {
    createPgSchema(link);
    pgTransaction(link, [&] {
      link.run("SELECT pg_advisory_xact_lock(hashtext($1))", {name});
      // Another machine may have made the queue manager already: what it
      // defined stays as it is.
      if (!pgLoadObject(link, vz::kObjectTypeQueueManager, name)) pgStoreObject(link, qmgr, true);
      for (const auto& d : defaults)
        if (!pgLoadObject(link, d.objectType, d.name)) pgStoreObject(link, d, true);
    });
    return 0;
  }, false);
  writePostgresStore(name, conninfo);
}

void defineObject(const std::string& qm, const std::string& conninfo, const ObjectDef& def,
                  const std::vector<Setting>& settings) {
  withLink(qm, conninfo, [&](PgLink& link) {
    pgTransaction(link, [&] {
      ObjectDef d = def;
      applySettings(d, settings, queueManagerMaxLength(link, qm));
      if (pgLoadObject(link, d.objectType, d.name))
        throw AdminError(std::string(d.objectType == vz::kObjectTypeQueue ? "queue " : "process ") + d.name +
                             " already exists",
                         vz::kRcObjectAlreadyExists);
      pgStoreObject(link, d, true);
      pgNotifyDefinitions(link);
    });
    return 0;
  });
}

void alterObject(const std::string& qm, const std::string& conninfo, Int32 objectType,
                 const std::string& name, const std::vector<Setting>& settings) {
  withLink(qm, conninfo, [&](PgLink& link) {
    std::string target = objectType == vz::kObjectTypeQueueManager ? qm : name;
    pgTransaction(link, [&] {
      link.run("SELECT 1 FROM objects WHERE type=$1 AND name=$2 FOR UPDATE", {objectType, target});
      auto def = pgLoadObject(link, objectType, target);
      if (!def) throw AdminError("no object named " + name, vz::kRcUnknownObjectName);
      checkAlter(*def, settings);
      applySettings(*def, settings,
                    objectType == vz::kObjectTypeQueueManager ? 100 * 1024 * 1024
                                                              : queueManagerMaxLength(link, qm));
      pgStoreObject(link, *def, false);
      pgNotifyDefinitions(link);
    });
    return 0;
  });
}

void deleteObject(const std::string& qm, const std::string& conninfo, Int32 objectType,
                  const std::string& name, bool purge) {
  withLink(qm, conninfo, [&](PgLink& link) {
    pgTransaction(link, [&] {
      link.run("SELECT 1 FROM objects WHERE type=$1 AND name=$2 FOR UPDATE", {objectType, name});
      auto def = pgLoadObject(link, objectType, name);
      if (!def) throw AdminError("no object named " + name, vz::kRcUnknownObjectName);
      if (objectType == vz::kObjectTypeQueue) {
        if (count(link, kLiveHandles, name) > 0)
          throw AdminError("queue " + name + " is open", vz::kRcObjectInUse);
        // Uncommitted puts of every session count as messages too, read as
        // the puts' own check reads them (a unit committing meanwhile is
        // counted once).
        if (count(link, kQueueLoad, name) > 0 && !purge)
          throw AdminError("queue " + name + " holds messages; --purge deletes them",
                           vz::kRcQueueNotEmpty);
      }
      pgDeleteObject(link, objectType, name);
      pgNotifyDefinitions(link);
    });
    return 0;
  });
}

ShownObject showObject(const std::string& qm, const std::string& conninfo, Int32 objectType,
                       const std::string& name) {
  return withLink(qm, conninfo, [&](PgLink& link) {
    std::string target = objectType == vz::kObjectTypeQueueManager ? qm : name;
    ShownObject shown;
    shown.def = pgLoadObject(link, objectType, target);
    if (!shown.def) throw AdminError("no object named " + name, vz::kRcUnknownObjectName);
    const ObjectDef& def = *shown.def;
    if (def.kind() == kLocal) {
      shown.depth = count(link, kQueueLoad, def.name);
      // Handles count while the server session that opened them lives.
      shown.openInput = count(
          link,
          "SELECT count(*) FROM handles h WHERE queue=$1 AND input>0 AND EXISTS "
          "(SELECT 1 FROM pg_stat_activity a WHERE a.pid=h.backend AND a.backend_start=h.started)",
          def.name);
      shown.openOutput = count(
          link,
          "SELECT count(*) FROM handles h WHERE queue=$1 AND output AND EXISTS "
          "(SELECT 1 FROM pg_stat_activity a WHERE a.pid=h.backend AND a.backend_start=h.started)",
          def.name);
      shown.uncommittedPuts = count(link, "SELECT " VZ_PG_PENDING_OTHERS, def.name);
      // Rows that units of work hold are the ones a lock-skipping read
      // passes over.
      shown.uncommittedGets = count(link,
                                    "SELECT (SELECT count(*) FROM messages WHERE queue=$1) - "
                                    "(SELECT count(*) FROM (SELECT 1 FROM messages WHERE queue=$1 "
                                    "FOR SHARE SKIP LOCKED) s)",
                                    def.name);
    }
    if (def.kind() == kQmgr) {
      shown.commandLevel = def.i(vz::kSelCommandLevel);
      shown.state = pgRunState(link).state;
      shown.storeLines.push_back({"store", "postgresql"});
    }
    return shown;
  });
}

std::vector<QueueSummary> listQueues(const std::string& qm, const std::string& conninfo) {
  return withLink(qm, conninfo, [&](PgLink& link) {
    // A local queue's traffic is its depths row's with the counts of every
    // session (see counters in DESIGN.md).
    PgResult r = link.run(
        "SELECT o.name, o.qtype, " VZ_PG_QUEUE_LOAD("o.name") ", d.key IS NOT NULL, "
        "coalesce(d.puts + (SELECT coalesce(sum(c.puts), 0) FROM counters c WHERE c.key=d.key), 0), "
        "coalesce(d.gets + (SELECT coalesce(sum(c.gets), 0) FROM counters c WHERE c.key=d.key), 0) "
        "FROM objects o LEFT JOIN depths d ON d.queue=o.name AND o.qtype=$2 WHERE o.type=$1 "
        "ORDER BY o.name",
        {vz::kObjectTypeQueue, vz::kQueueTypeLocal});
    std::vector<QueueSummary> out;
    for (int i = 0; i < r.rows(); ++i) {
      QueueSummary q{r.text(i, 0), static_cast<Int32>(r.integer(i, 1)), r.integer(i, 2)};
      q.hasTraffic = r.integer(i, 3) != 0;
      q.puts = r.integer(i, 4);
      q.gets = r.integer(i, 5);
      out.push_back(std::move(q));
    }
    return out;
  });
}

namespace {

std::vector<ConnectionInfo> liveConnections(PgLink& link) {
  PgResult r = link.run(
      "SELECT s.backend, s.pid, s.program, to_char(s.started AT TIME ZONE 'UTC', "
      "'YYYY-MM-DD HH24:MI:SS') FROM sessions s WHERE EXISTS (SELECT 1 FROM pg_stat_activity a "
      "WHERE a.pid=s.backend AND a.backend_start=s.started) ORDER BY s.started, s.backend");
  std::vector<ConnectionInfo> out;
  for (int i = 0; i < r.rows(); ++i)
    out.push_back({r.integer(i, 0), r.integer(i, 1), r.text(i, 2), r.text(i, 3)});
  return out;
}

// Ends the server sessions of the queue manager's connections on every
// machine (the server rolls back their units of work), and waits until they
// are gone. Sessions of other roles cannot be ended from here: they learn of
// the stop with their next call and end their units of work then.
void endConnections(PgLink& link, const std::string& qm) {
  static const char* const kOurs =
      "FROM pg_stat_activity WHERE datname=current_database() AND application_name=$1 AND "
      "pid<>pg_backend_pid() AND usename=current_user";
  static const std::string kEnd = std::string("SELECT count(pg_terminate_backend(pid)) ") + kOurs;
  static const std::string kLeft = std::string("SELECT count(*) ") + kOurs;
  link.run(kEnd.c_str(), {pgSessionName(qm)});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (link.run(kLeft.c_str(), {pgSessionName(qm)}).integer(0, 0) > 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool sameConnections(const std::vector<ConnectionInfo>& a, const std::vector<ConnectionInfo>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const ConnectionInfo& x, const ConnectionInfo& y) { return x.id == y.id; });
}

// One stop or start at a time, from any machine: held until the link ends.
void takeRunStateLock(PgLink& link) {
  link.run("SELECT pg_advisory_lock(hashtext('run ' || current_schema()))");
}

}  // namespace

RunState runState(const std::string& qm, const std::string& conninfo) {
  return withLink(qm, conninfo, [&](PgLink& link) { return pgRunState(link).state; });
}

bool startQueueManager(const std::string& qm, const std::string& conninfo) {
  return withLink(qm, conninfo, [&](PgLink& link) {
    takeRunStateLock(link);
    RunState was = pgRunState(link).state;
    if (was == RunState::kRunning) return false;
    if (was != RunState::kStopped) {
      // A stopper that ended early left it so; its stop is finished first.
      logEvent(qm, std::string("the process that was stopping the queue manager ended while it "
                               "was ") + stateName(was) + "; the stop is completed");
      endConnections(link, qm);
    }
    // Puts and gets are counted since the start, on every machine.
    pgRestartTraffic(link);
    pgSetRunState(link, RunState::kRunning, true);
    logEvent(qm, "queue manager started");
    return true;
  });
}

bool stopQueueManager(const std::string& qm, const std::string& conninfo, bool immediate,
                      int timeoutMs, const WaitingFor& waiting) {
  return withLink(qm, conninfo, [&](PgLink& link) {
    takeRunStateLock(link);
    if (pgRunState(link).state == RunState::kStopped) return false;
    logEvent(qm, immediate ? "queue manager stopping" : "queue manager quiescing");
    if (!immediate) {
      pgSetRunState(link, RunState::kQuiescing);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      std::vector<ConnectionInfo> told;
      for (;;) {
        auto live = liveConnections(link);
        if (live.empty() || std::chrono::steady_clock::now() >= deadline) break;
        if (waiting && !sameConnections(live, told)) waiting(live);
        told = std::move(live);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    pgSetRunState(link, RunState::kStopping);
    endConnections(link, qm);
    pgSetRunState(link, RunState::kStopped);
    logEvent(qm, "queue manager stopped");
    return true;
  });
}

std::vector<ConnectionInfo> listConnections(const std::string& qm, const std::string& conninfo) {
  return withLink(qm, conninfo, [&](PgLink& link) { return liveConnections(link); });
}

std::vector<std::string> listProcesses(const std::string& qm, const std::string& conninfo) {
  return withLink(qm, conninfo,
                  [&](PgLink& link) { return pgObjectNames(link, vz::kObjectTypeProcess); });
}


namespace {

// The PostgreSQL store behind the AdminStore interface.
class PgAdmin : public AdminStore {
 public:
  PgAdmin(const std::string& qm, const std::string& conninfo) : qm_(qm), conninfo_(conninfo) {}

  void create(const ObjectDef& qmgr, const std::vector<ObjectDef>& defaults) override {
    createQueueManager(qm_, conninfo_, qmgr, defaults);
    logEvent(qm_, "queue manager created on a PostgreSQL store");
  }
  void forget() override {
    // Only this platform root forgets it; the server keeps its schema for
    // the other machines.
    std::error_code ec;
    std::filesystem::remove_all(queueManagerDirectory(qm_), ec);
    if (ec) throw AdminError("cannot remove " + queueManagerDirectory(qm_) + ": " + ec.message());
  }
  RunState runState() override {
    // A server that cannot be reached runs nothing for this machine.
    try {
      return pg::runState(qm_, conninfo_);
    } catch (const AdminError&) {
      return RunState::kStopped;
    }
  }
  bool start() override { return startQueueManager(qm_, conninfo_); }
  bool stop(bool immediate, int timeoutMs, const WaitingFor& waiting) override {
    return stopQueueManager(qm_, conninfo_, immediate, timeoutMs, waiting);
  }
  void define(ObjectDef def, const std::vector<Setting>& settings) override {
    defineObject(qm_, conninfo_, def, settings);
  }
  void alter(Int32 objectType, const std::string& name,
             const std::vector<Setting>& settings) override {
    alterObject(qm_, conninfo_, objectType, name, settings);
  }
  void remove(Int32 objectType, const std::string& name, bool purge) override {
    deleteObject(qm_, conninfo_, objectType, name, purge);
  }
  ShownObject show(Int32 objectType, const std::string& name) override {
    return showObject(qm_, conninfo_, objectType, name);
  }
  std::vector<QueueSummary> queues() override { return listQueues(qm_, conninfo_); }
  std::vector<std::string> processes() override { return listProcesses(qm_, conninfo_); }
  std::vector<ConnectionInfo> connections() override { return listConnections(qm_, conninfo_); }

 private:
  std::string qm_;
  std::string conninfo_;
};

}  // namespace

}  // namespace vzqm::admin::pg

namespace vzqm::admin {

std::unique_ptr<AdminStore> postgresAdminStore(const std::string& qm,
                                               const std::string& conninfo) {
  return std::make_unique<pg::PgAdmin>(qm, conninfo);
}

}  // namespace vzqm::admin
