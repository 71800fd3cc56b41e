// qm_admin.h - administration of queue managers: create, delete, start,
// stop, define, alter and delete objects, and describe what is there. Used by
// the vzqm command and by tests.
//
// Every function works on the store directly, with or without connected
// applications: definitions changed here are seen by running processes at
// their next call (through the definitions generation of the shared mapping).
// Failures are thrown as AdminError with a text for users and, where one
// fits, the reason code a queue interface call would give.
//
// Threads: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qm_run_state.h"
#include "vzcalls.h"

namespace vzqm::admin {

using vz::Int32;

class AdminError : public std::runtime_error {
 public:
  AdminError(const std::string& text, vz::ReasonCode reason = 0)
      : std::runtime_error(text), reason_(reason) {}
  vz::ReasonCode reason() const { return reason_; }

 private:
  vz::ReasonCode reason_;
};

// One attribute value given by an administrator.
struct Setting {
  Int32 selector = 0;
  bool isText = false;
  std::int64_t number = 0;
  std::string text;
};

struct CreateOptions {
  bool makeDefault = false;
  std::string deadLetterQueue;
  std::int64_t maximumMessageLength = -1;  // -1: the default
  std::int64_t commandLevel = -1;          // -1: the default (530)
  std::string description;
  // "" or "sqlite": the store is a file in the queue manager's directory;
  // "postgresql:CONNINFO": a schema on that PostgreSQL server.
  std::string store;
};

// Creates the queue manager and its default objects and starts it. On a
// PostgreSQL server that already holds the queue manager (made from another
// machine), it attaches this platform root to it.
void createQueueManager(const std::string& name, const CreateOptions& options);
// Deletes a queue manager that is not running.
void deleteQueueManager(const std::string& name);
// False when it was already running.
bool startQueueManager(const std::string& name);
// One connection of a running application.
struct ConnectionInfo {
  std::int64_t id = 0;
  std::int64_t pid = 0;
  std::string program;
  std::string started;  // "YYYY-MM-DD HH:MM:SS", UTC
};
// The live connections, oldest first. The work of processes that ended is
// backed out first (as show does), so none of theirs is listed.
std::vector<ConnectionInfo> listConnections(const std::string& qm);

// Called by a quiescing stop with the connections it waits for, first and
// whenever that set changes.
using WaitingFor = std::function<void(const std::vector<ConnectionInfo>&)>;

// Quiesces (or, immediate, stops at once), waits up to timeoutMs for the
// connected applications to disconnect, then backs out what remains and
// stops. False when it was not running.
bool stopQueueManager(const std::string& name, bool immediate, int timeoutMs,
                      const WaitingFor& waiting = nullptr);
RunState queueManagerState(const std::string& name);
std::vector<std::string> listQueueManagers();

// objectType 1 (queue, with queueType 1, 2, 3 or 6) or 3 (process).
void defineObject(const std::string& qm, Int32 objectType, const std::string& name,
                  Int32 queueType, const std::vector<Setting>& settings);
// objectType 1, 3 or 5 (the queue manager; name ignored).
void alterObject(const std::string& qm, Int32 objectType, const std::string& name,
                 const std::vector<Setting>& settings);
void deleteObject(const std::string& qm, Int32 objectType, const std::string& name, bool purge);

struct Line {
  std::string name;
  std::string value;
  Int32 selector = 0;  // the attribute's selector; 0 for the counts and states added
};
// Every attribute of one object as "name: value" lines, with the current
// depth, open counts and uncommitted counts of a local queue, or the run
// state of the queue manager (objectType 5).
std::vector<Line> describeObject(const std::string& qm, Int32 objectType,
                                 const std::string& name);
struct QueueSummary {
  std::string name;
  Int32 queueType = 0;
  std::int64_t depth = 0;
  // Messages committed onto and off a local queue since the queue manager
  // started, where the store keeps them with the queues (PostgreSQL; the
  // SQLite store keeps them in its shared mapping instead).
  bool hasTraffic = false;
  std::int64_t puts = 0, gets = 0;
};
std::vector<QueueSummary> listQueues(const std::string& qm);
std::vector<std::string> listProcesses(const std::string& qm);

}  // namespace vzqm::admin
