// qm_admin_store.h - what administration (qm_admin.h) asks of the store of
// a queue manager: one interface, implemented by the SQLite store
// (store/sqlite/qm_sqlite_admin.cpp) and the PostgreSQL store
// (store/postgres/qm_pg_admin.cpp).
//
// qm_admin.cpp checks names, access and values, builds the definitions and
// makes the lines shown; a store keeps and reads them. Every call of an
// AdminStore throws AdminError (with its reason code, see qm_admin.h) for a
// refusal or a store that cannot be used; the reasons a call may give are
// listed with it. A store opens what it needs per call and keeps nothing
// open between calls.
//
// Threads: an AdminStore is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qm_admin.h"
#include "qm_objects.h"

namespace vzqm::admin {

// What show reads of one object in one look (one snapshot, one server link).
struct ShownObject {
  std::shared_ptr<ObjectDef> def;  // REQUIRES: not null
  // The queue manager's command level (distribution lists follow it).
  std::int64_t commandLevel = 0;
  // For a local queue: messages (committed and put in units of work not yet
  // committed), open handles, and what units of work hold.
  std::int64_t depth = 0;
  std::int64_t openInput = 0;
  std::int64_t openOutput = 0;
  std::int64_t uncommittedPuts = 0;
  std::int64_t uncommittedGets = 0;
  // For the queue manager: its run state, and lines only this store shows.
  RunState state = RunState::kStopped;
  std::vector<Line> storeLines;
};

// Every attribute of the object in the table's order, then for a local
// queue its uncommitted counts, for the queue manager its state, whether it
// is the default, and the store's own lines.
std::vector<Line> describeLines(const std::string& qm, const ShownObject& shown);

// "running", "quiescing", "stopping" or "stopped".
const char* stateName(RunState s);

class AdminStore {
 public:
  virtual ~AdminStore() = default;

  // REQUIRES: the queue manager's directory exists (made by the caller) and
  // holds nothing of a store. Makes the store with the queue manager object
  // and the default queues, starts the queue manager, and logs it.
  virtual void create(const ObjectDef& qmgr, const std::vector<ObjectDef>& defaults) = 0;
  // Removes the queue manager from this platform root (the directory). The
  // SQLite store refuses one not stopped; a PostgreSQL store leaves the
  // server's schema to other machines.
  virtual void forget() = 0;

  // As seen by this machine; stopped when nothing can be read.
  virtual RunState runState() = 0;
  // False when it was already running / not running. stop: quiesces (unless
  // immediate) up to timeoutMs while `waiting` is told the connections left,
  // then ends every connection; their units of work are backed out.
  virtual bool start() = 0;
  virtual bool stop(bool immediate, int timeoutMs, const WaitingFor& waiting) = 0;

  // define: 2100 when the object exists. alter, remove, show: 2085 when it
  // does not. remove: 2042 for an open queue, 2055 for one that holds
  // messages unless `purge`. Running processes see the change at their next
  // call.
  virtual void define(ObjectDef def, const std::vector<Setting>& settings) = 0;
  virtual void alter(Int32 objectType, const std::string& name,
                     const std::vector<Setting>& settings) = 0;
  virtual void remove(Int32 objectType, const std::string& name, bool purge) = 0;
  // The work of processes that died is backed out first, so it counts nothing.
  virtual ShownObject show(Int32 objectType, const std::string& name) = 0;
  virtual std::vector<QueueSummary> queues() = 0;
  virtual std::vector<std::string> processes() = 0;
  // The live connections, oldest first (none while stopped).
  virtual std::vector<ConnectionInfo> connections() = 0;
};

// The store a queue manager's directory names. REQUIRES: the queue manager
// exists and the caller may use it.
std::unique_ptr<AdminStore> adminStoreOf(const std::string& qm);
// The store of a new queue manager, as its create option names it ("" or
// "sqlite", "postgresql:CONNINFO"); throws AdminError for another option.
std::unique_ptr<AdminStore> newAdminStore(const std::string& qm, const std::string& option);

std::unique_ptr<AdminStore> sqliteAdminStore(const std::string& qm);
std::unique_ptr<AdminStore> postgresAdminStore(const std::string& qm, const std::string& conninfo);

// Rules of qm_admin.cpp that the stores apply inside their transactions:
// the settings checked and applied to a definition (qmMaxLength: the queue
// manager's maximum message length, which bounds a queue's), a new queue's
// definition with its defaults, and the checks of an alter.
void applySettings(ObjectDef& def, const std::vector<Setting>& settings, std::int64_t qmMaxLength);
ObjectDef newQueueDefinition(const std::string& name, Int32 queueType);
void checkAlter(const ObjectDef& def, const std::vector<Setting>& settings);

}  // namespace vzqm::admin
