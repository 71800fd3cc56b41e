// qm_pg_admin.h - administration of queue managers kept on PostgreSQL: the
// functions behind this store's AdminStore (qm_admin_store.h), made when the
// queue manager's directory names a PostgreSQL server.
//
// A queue manager on PostgreSQL keeps its run state on the server, so that
// a stop or start from one machine holds for every machine. `create` makes the
// schema on the server, or attaches this platform root to the one another
// machine made; `delete` forgets it here and leaves the server's schema (and
// its messages) to the other machines.
#pragma once

#include <string>
#include <vector>

#include "qm_admin.h"
#include "qm_admin_store.h"
#include "qm_objects.h"

namespace vzqm::admin {

namespace pg {

// The connection string of a store option "postgresql:CONNINFO"; throws
// AdminError for another store or a connection string that cannot be used.
std::string storeOption(const std::string& option);

// Inside the new queue manager's directory: records the server and makes
// (or attaches to) its schema with the queue manager object and the
// default queues.
void createQueueManager(const std::string& name, const std::string& conninfo, const ObjectDef& qmgr,
                        const std::vector<ObjectDef>& defaults);
void defineObject(const std::string& qm, const std::string& conninfo, const ObjectDef& def,
                  const std::vector<Setting>& settings);
void alterObject(const std::string& qm, const std::string& conninfo, Int32 objectType,
                 const std::string& name, const std::vector<Setting>& settings);
void deleteObject(const std::string& qm, const std::string& conninfo, Int32 objectType,
                  const std::string& name, bool purge);
ShownObject showObject(const std::string& qm, const std::string& conninfo, Int32 objectType,
                       const std::string& name);
std::vector<QueueSummary> listQueues(const std::string& qm, const std::string& conninfo);
std::vector<std::string> listProcesses(const std::string& qm, const std::string& conninfo);
// The run state every machine sees (kept on the server).
RunState runState(const std::string& qm, const std::string& conninfo);
// As startQueueManager and stopQueueManager (qm_admin.h) for every machine:
// the state is kept on the server, and the stop ends the server sessions of
// the connections of every machine (so their units of work are backed out).
bool startQueueManager(const std::string& qm, const std::string& conninfo);
bool stopQueueManager(const std::string& qm, const std::string& conninfo, bool immediate,
                      int timeoutMs, const WaitingFor& waiting);
// The live connections of every machine, oldest first.
std::vector<ConnectionInfo> listConnections(const std::string& qm, const std::string& conninfo);

}  // namespace pg
}  // namespace vzqm::admin
