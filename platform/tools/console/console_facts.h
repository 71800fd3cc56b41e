// console_facts.h - what the console reports about the queue managers, the
// channels and the long-running programs of one platform root, read without
// ever holding up the queue managers.
//
// A queue manager kept in SQLite is read through a read-only connection to
// its store (in WAL mode a reader never blocks a writer, and nothing here
// writes) and through its shared mapping (depths, traffic counters, held
// puts, claimed gets and output handles, read without any lock). No
// recovery of ended processes is started from here: the next connection of
// an application does that. A queue manager kept on PostgreSQL is read
// through the administration functions, whose reads take no lock either.
// Channels and the other programs are read from the status files they write
// under <root>/data (and the data directory, where the registry names
// another): channels/<CHANNEL>.json and status/<PROGRAM>-<QM>.json.
//
// The values are those `vzqm ... --json` shows, computed the same way, so
// that the console's JSON and `vzqm`'s agree (qm_json.h turns them into the
// same objects).
//
// Threads: every function may be called from any thread at once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vzconsole {

struct QueueFacts {
  std::string name;
  std::int32_t queueType = 0;  // 1 local, 2 model, 3 alias, 6 remote
  bool local = false;          // the counts below are known only for local queues
  std::int64_t depth = 0;      // every message, uncommitted puts included
  std::optional<std::int64_t> maxDepth;  // local and model queues
  std::int64_t openInput = 0, openOutput = 0;
  std::int64_t uncommittedPuts = 0, uncommittedGets = 0;
  bool hasTraffic = false;  // puts and gets since start are known
  std::int64_t puts = 0, gets = 0;
  std::optional<double> oldestAgeSeconds;  // local queue holding messages
  bool putInhibited = false, getInhibited = false;
  std::string trigger = "-";  // off, first, every, depth; "-" where none applies
  std::string description;
};

struct ConnectionFacts {
  std::int64_t id = 0, pid = 0;
  std::string program;
  std::string started;  // "YYYY-MM-DD HH:MM:SS", UTC
};

struct InDoubtFacts {
  std::string number;       // "N1,N2", as txresolve takes it
  std::string transaction;  // the transaction id as text
  std::int64_t puts = 0, gets = 0;
  std::string prepared;  // "YYYY-MM-DD HH:MM:SS", UTC
  std::string program;
};

struct QueueManagerFacts {
  std::string name;
  bool isDefault = false;
  std::string state = "stopped";  // running, quiescing, stopping, stopped
  std::string store = "sqlite";   // or "postgresql"
  std::string description;
  std::string deadLetterQueue;
  std::vector<QueueFacts> queues;  // by name
  std::vector<ConnectionFacts> connections;
  std::vector<InDoubtFacts> inDoubt;
  std::string error;  // set when the queue manager could not be read
};

struct ChannelFacts {
  std::string channel, role, qmgr, module, state, partner, partnerSubject;
  std::int64_t pid = 0;
  bool tls = false;
  std::int64_t messages = 0, batches = 0, bytes = 0, retries = 0;
  std::optional<std::int64_t> inDoubtBatch;
  std::optional<double> lastBatchTime;  // seconds since 1970
  std::string lastBatchTimeText;        // as the file has it
  std::optional<std::int32_t> lastErrorReason;
  std::string lastErrorText;
  std::string started, updated;
};

// A long-running program that keeps counters: the mail link or the trigger
// monitor, as its status file says.
struct ProgramFacts {
  std::string program;  // "maillink" or "trigserv"
  std::string qmgr;
  std::int64_t pid = 0;
  bool running = false;
  std::map<std::string, std::int64_t> counters;  // name -> value since the program started
  std::string started, updated;
};

struct Snapshot {
  std::vector<QueueManagerFacts> qmgrs;
  std::vector<ChannelFacts> channels;
  std::vector<ProgramFacts> programs;
};

// The queue managers of the platform root, by name.
std::vector<std::string> queueManagerNames();
// True when the name is that of an existing queue manager (a hostile or
// malformed name is simply not one).
bool queueManagerKnown(const std::string& name);
// One queue manager; withQueues false leaves its queues out.
QueueManagerFacts readQueueManager(const std::string& name, bool withQueues = true);
std::vector<ChannelFacts> readChannels();
std::vector<ProgramFacts> readPrograms();
Snapshot readAll();

// One message of a queue, as a browse shows it, read from the store.
struct MessageFacts {
  std::int64_t position = 0;
  std::string descriptor;  // the whole descriptor, raw bytes
  std::string data;
};
// The first `count` messages of a local queue in the order a get takes them,
// none removed. Throws std::runtime_error for a queue manager on PostgreSQL
// (browsed through the queue interface instead, see console_actions.h).
std::vector<MessageFacts> readMessages(const std::string& qm, const std::string& queue,
                                       std::int64_t count);

// True when the process runs (a pid of 0 or below never does).
bool processRuns(std::int64_t pid);

}  // namespace vzconsole
