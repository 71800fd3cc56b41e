// qm_connection.h - one connection to a queue manager kept in SQLite: the
// work behind every queue interface call made with its handle.
//
// A Connection owns its own SQLite connection (with its prepared
// statements), its lock file (see qm_recovery.h), its open object handles
// and the bookkeeping of its unit of work. The store is the only truth shared
// with other processes; the shared mapping (qm_shared.h) carries the run
// state, depths, uncommitted puts and claims. How units of work hold their
// puts and gets is described in DESIGN.md beside this folder.
//
// Every call first checks the run state: while the queue manager quiesces,
// calls that ask to fail if quiescing (and new connections) get 2161; once it
// is stopping or stopped, the next call of a connection made before gets
// 2162 (2161 if it already got that), every later call 2009. A damaged shared
// mapping gives 2195.
//
// Failures are thrown as QmError; warnings come back as an Outcome with
// completion 1.
//
// Threads: a Connection is used by one thread at a time (the thread that
// made it; the call layer enforces this).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "qm_attributes.h"
#include "qm_database.h"
#include "qm_destinations.h"
#include "qm_calls.h"
#include "qm_error.h"
#include "qm_handle.h"
#include "qm_indoubt.h"
#include "qm_objects.h"
#include "qm_session.h"
#include "qm_shared.h"
#include "vzcalls.h"

namespace vzqm {

using vz::BeginOptions;
using vz::GetMessageOptions;
using vz::MessageDescriptor;
using vz::ObjectDescriptor;
using vz::ObjectHandle;
using vz::PutMessageOptions;

class Connection : public Session {
 public:
  // Connects to the named queue manager (name already trimmed; "" means the
  // default). Throws QmError: 2058 bad or missing name, 2059 unknown or
  // stopped, 2161 quiescing, 2162 stopping.
  explicit Connection(const std::string& queueManagerName);
  // Releases local resources only; the store is left as it is (a connection
  // that is dropped without disconnect is recovered like a dead one).
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& queueManager() const { return qmName_; }
  // In a child made by fork(): lets go of the lock file descriptor without
  // touching the store, which belongs to the parent's connection.
  void abandon();

  // Commits what is open (backs out if the commit fails), closes every handle
  // and ends the connection.
  Outcome disconnect();
  Outcome open(ObjectDescriptor* descriptor, Int32 options, ObjectHandle* object);
  Outcome close(ObjectHandle* object, Int32 options);
  Outcome get(ObjectHandle object, MessageDescriptor* md, GetMessageOptions* gmo,
              Int32 bufferLength, void* buffer, Int32* dataLength);
  Outcome put(ObjectHandle object, MessageDescriptor* md, PutMessageOptions* pmo,
              Int32 dataLength, const void* data);
  Outcome put1(ObjectDescriptor* descriptor, MessageDescriptor* md, PutMessageOptions* pmo,
               Int32 dataLength, const void* data);
  Outcome inquire(ObjectHandle object, Int32 selectorCount, const Int32* selectors,
                  Int32 integerCount, Int32* integers, Int32 characterLength, char* characters);
  Outcome set(ObjectHandle object, Int32 selectorCount, const Int32* selectors,
              Int32 integerCount, const Int32* integers, Int32 characterLength,
              const char* characters);
  Outcome commit();
  Outcome backout();
  Outcome begin(BeginOptions* options);

  // Units of work in doubt (qm_indoubt.cpp). prepare() writes the unit of
  // work to the store under the transaction and leaves the connection
  // without one; resolve() commits or backs out a unit in doubt, whichever
  // connection prepared it. Reasons: see vzxa.h.
  Outcome prepare(const TransactionId& xid);
  Outcome resolve(const TransactionId& xid, bool commit);
  Outcome resolve(std::int64_t number, bool commit);
  std::vector<InDoubtUnit> inDoubt();

 private:
  using Destination = ListDestination;
  // What the store adds to the handle record.
  struct Handle : HandleRecord {
    bool lastGetPersistent = false;
    bool inStore = false;          // rows in the store's handles table
    std::vector<int> outputSlots;  // output-only opens counted in the shared mapping
  };
  // A put held in memory until commit.
  struct HeldPut {
    std::string queue;
    Outgoing message;
    std::string data;
  };
  struct UnitOfWork {
    enum Kind { kPutRow, kClaimedGet, kMarkedGet };
    bool active = false;
    bool persistent = false;
    int count = 0;
    std::map<std::string, std::vector<Int32>> puts;  // queue -> priorities put
    std::set<std::string> gets;  // queues got from
    // Row and queue of: puts stored as rows, gets claimed in the shared
    // mapping, gets marked in the store.
    std::vector<std::pair<std::int64_t, std::string>> putRows, claims, getRows;
    std::vector<HeldPut> held;          // in the order put
    std::map<std::string, int> slots;   // queue -> shared slot counting its held puts
    std::size_t heldBytes = 0;
    bool rows = false;                  // puts are stored as rows from now on
  };
  // Depth changes of one transaction, made to the shared counters just
  // before it commits (see qm_shared.h). A change with a limit is a new
  // message: the commit is refused (2053) if, with other connections'
  // uncommitted puts made meanwhile, the queue would hold more than the limit.
  // Committed puts and gets also go to the queue's traffic counters: put()
  // for a message that becomes available as the change commits, published()
  // for one already counted in the depth as an uncommitted row, got() for
  // one taken away; add() changes the depth alone.
  struct DepthChanges {
    struct Item {
      std::string queue;
      std::int64_t delta;
      std::int64_t limit;
      std::int64_t puts = 0, gets = 0;
    };
    std::vector<Item> items;
    // A change to the same queue with the same limit as the last one joins
    // it: a unit of work's ten gets from one queue make one entry.
    void add(const std::string& queue, std::int64_t delta, std::int64_t limit = -1,
             std::int64_t puts = 0, std::int64_t gets = 0) {
      if (!items.empty() && items.back().limit == limit && items.back().queue == queue) {
        items.back().delta += delta;
        items.back().puts += puts;
        items.back().gets += gets;
        return;
      }
      items.push_back({queue, delta, limit, puts, gets});
    }
    void put(const std::string& queue, std::int64_t n = 1, std::int64_t limit = -1) {
      add(queue, n, limit, n, 0);
    }
    void published(const std::string& queue, std::int64_t n = 1) { add(queue, 0, -1, n, 0); }
    void got(const std::string& queue, std::int64_t n = 1) { add(queue, -n, -1, 0, n); }
    std::int64_t pending(const std::string& queue) const;
  };

  // Held puts of a unit of work beyond this many bytes are stored as rows.
  static constexpr std::size_t kHeldBytesLimit = 16u << 20;

  // Run-state check at the start of a call. Every call but a get under
  // syncpoint, commit and backout ends the read snapshot (see useSnapshot).
  void checkRunning(bool failIfQuiescing, bool keepSnapshot = false);
  // Marks the connection broken for every later call.
  [[noreturn]] void broken();
  Handle& handle(ObjectHandle object);
  // Cached definitions, dropped whenever any process changes a definition.
  std::shared_ptr<ObjectDef> definition(Int32 objectType, const std::string& name);
  void refreshCache();
  const ObjectDef& qmgr();

  // open() pieces.
  Outcome openQueue(ObjectDescriptor& od, Int32 options, Handle& h);
  Outcome openList(ObjectDescriptor& od, ObjectDescriptor* caller, Int32 options, Handle& h);
  std::string createDynamicQueue(const ObjectDef& model, const std::string& pattern,
                                 bool* temporary);
  // Resolves a queue name (on this or another queue manager) to the local
  // queue that output goes to (d's base, remoteName, remoteQm and
  // queueType); throws the reason.
  void resolveForOutput(const std::string& name, const std::string& qm, Destination* d);
  // The transmission queue for messages to another queue manager: the one
  // named, else a local queue named as that queue manager, else the
  // default transmission queue. Throws 2087 when there is none.
  std::string transmissionQueue(const std::string& named, const std::string& remoteQm);
  // Queue definitions as the shared resolutions read them.
  QueueLookup queueLookup();
  void registerHandle(Handle& h, std::vector<std::string> outputQueues);
  // The handle's rows in the store: input modes are checked against other
  // handles under the store's lock.
  void storeHandle(Handle& h, const std::vector<std::string>& outputQueues);

  void closeHandle(Handle& h, Int32 options);

  // put() pieces.
  // The stored message (see vzqm::prepareMessage) with this connection's
  // handles and identifiers.
  Outgoing prepareMessage(const MessageDescriptor& md, const PutMessageOptions& pmo,
                          const ObjectDef* opened) {
    return vzqm::prepareMessage(md, pmo, opened, qmgr(), lookupIn(handles_),
                                [this](unsigned char* id) { newIdentifier(id); });
  }
  // Inside a transaction: stores one message (2053 when the queue is full).
  // Returns the new row's id. `recheck`: the limit is checked again at
  // commit (see DepthChanges).
  std::int64_t storeMessage(const std::string& queue, const Outgoing& m, bool syncpoint,
                            const void* data, Int32 dataLength, DepthChanges& changes,
                            bool recheck = true);
  // Inside a transaction: the row itself (available, or put in this
  // connection's unit of work).
  std::int64_t insertMessage(const std::string& queue, const Outgoing& m, RowState state,
                             const void* data, Int32 dataLength);
  // A put under syncpoint held in memory (see above): false when it must be
  // stored as a row instead. Throws 2053 when the queue is full.
  bool holdPut(const std::string& queue, const Outgoing& m, const void* data, Int32 dataLength);
  // Writes the held puts as rows of the unit of work; later puts are rows too.
  void storeHeldPuts();
  // Lets go of the shared slots of the held puts and forgets them.
  void releaseHeldPuts();
  // The queue's depth with every connection's uncommitted puts, as inquired.
  std::int64_t currentDepth(const std::string& queue);
  // Inside a write transaction: the queue's depth with this transaction's
  // changes so far.
  std::int64_t queueDepth(const std::string& queue, const DepthChanges& changes);
  // Applies the depth changes and commits; takes them back if the commit fails.
  void commitWith(Database::Transaction& t, const DepthChanges& changes);
  // A put to a distribution list, in steps: the caller's put message
  // records, one prepared message per destination, the held puts, the rows,
  // and what goes back to the caller.
  struct ListPut;
  Outcome putToList(Handle& h, MessageDescriptor& md, PutMessageOptions& pmo,
                    PutMessageOptions* callerPmo, Int32 dataLength, const void* data);
  void readPutRecords(ListPut& lp, const Handle& h, PutMessageOptions* callerPmo);
  void prepareDestinations(ListPut& lp, const Handle& h, const MessageDescriptor& md,
                           const PutMessageOptions& pmo, const void* data, Int32 dataLength);
  void holdListPuts(ListPut& lp, const Handle& h, const void* data, Int32 dataLength);
  void storeListPuts(ListPut& lp, const Handle& h, const void* data, Int32 dataLength);
  Outcome reportListPut(ListPut& lp, const Handle& h, MessageDescriptor& md,
                        PutMessageOptions* callerPmo);
  Outcome putOne(Handle& h, MessageDescriptor* callerMd, PutMessageOptions* callerPmo,
                 Int32 dataLength, const void* data);
  void newIdentifier(unsigned char* id);

  // Triggering, inside the transaction that makes messages available (the
  // decisions are in qm_trigger.h).
  bool triggerCandidate(const std::string& queue);
  bool queueHoldsMessages(const std::string& queue);
  // Puts the trigger messages that making `priorities` available on `queue`
  // calls for.
  void fireTrigger(const std::string& queue, const std::vector<Int32>& priorities, bool wasEmpty,
                   std::set<std::string>* signalled, bool* definitionsChanged,
                   DepthChanges& changes);

  // get() pieces.
  struct GetCriteria;
  using Found = FoundMessage;
  bool tryGet(Handle& h, MessageDescriptor& md, const GetMessageOptions& gmo, Int32 bufferLength,
              void* buffer, Int32* dataLength, Outcome* outcome);
  GetCriteria getCriteria(const Handle& h, const MessageDescriptor& md,
                          const GetMessageOptions& gmo);
  // The first message that matches and nobody claims (pinned 0), or the
  // match at row `pinned`, claimed or not. The data goes to the buffer when
  // it fits (or may be truncated).
  bool readMessage(const GetCriteria& c, std::int64_t pinned, RowState state,
                   Int32 bufferLength, void* buffer, Found* found);
  // readMessage for a get under syncpoint in a kept snapshot (`reused`: not
  // new): steps on the select the last one left open when that still reads
  // in order on the same queue, else opens one there (see ReadSnapshot).
  bool readOn(const GetCriteria& c, bool reused, Int32 bufferLength, void* buffer, Found* found);
  // The message at the select's current row, into `found` and the buffer.
  static void readFound(const Query& q, Int32 options, Int32 bufferLength, void* buffer,
                        Found* found);
  // The three ways of getting: browsing, taking the message at once (one
  // transaction), and taking it for a unit of work (a claim; at once when
  // it is not persistent and the options ask for syncpoint only if so).
  bool browseMessage(const GetCriteria& c, Int32 bufferLength, void* buffer, Found* found);
  bool removeMessage(Handle& h, const GetCriteria& c, Int32 bufferLength, void* buffer,
                     Found* found);
  bool claimMessage(Handle& h, const GetCriteria& c, Int32 bufferLength, void* buffer,
                    Found* found);
  // The criteria of a get under syncpoint reading on after the message the
  // last one took in the same snapshot (see ReadSnapshot), or `c` itself.
  GetCriteria resumeCriteria(const GetCriteria& c) const;
  void checkSyncpointRoom();
  // Gets under syncpoint read in a read transaction kept open across them,
  // which spares taking the store's read lock for every one. It serves gets
  // from the queue whose counters it began with for as long as nothing was
  // made available there (change counter) or taken from there (removal
  // counter) and it is young; anything else ends it, as does every other
  // call but commit and backout. A write transaction takes it over when
  // nobody has written since it began (see Database::Transaction), ends it
  // otherwise. `durable`: the durability its commit most likely wants. True
  // when the open one is reused.
  bool useSnapshot(unsigned slot, bool durable);
  void endSnapshot() { db_->endRead(); }
  void recordUnitOfWork(bool persistent, std::int64_t row, const std::string& queue,
                        UnitOfWork::Kind kind);

  void endUnitOfWork(bool commit, Outcome* outcome);
  void commitUnitOfWork();
  void backOutUnitOfWork();
  // Inside the commit's transaction: the held puts become rows.
  void publishHeldPuts(DepthChanges& changes);
  // Forgets the unit of work: held puts, claims, bookkeeping.
  void finishUnitOfWork();
  // Rows of a unit of work whose backout could not be written (marked gets,
  // put rows) are released at the start of the next get, put or end of a
  // unit of work; a failure there is logged and tried again later.
  void releaseStrays();
  // Inside a transaction: breaks the connection when the queue manager was
  // stopped under it (its row is gone).
  void requireConnectionRow();
  void deleteConnectionState();
  // Inside the transaction that commits the unit in doubt whose rows
  // `owner` owns: its puts become available (and trigger), its gets go.
  void commitInDoubt(std::int64_t owner, DepthChanges& changes, std::set<std::string>* signalled,
                     bool* definitionsChanged);

  std::string qmName_;
  std::unique_ptr<Database> db_;
  SharedArea shared_;
  std::int64_t id_ = 0;
  std::uint32_t epoch_ = 0;
  int lockFd_ = -1;
  std::string lockFile_;
  bool told_ = false;     // the stop has been reported to this connection
  bool closed_ = false;   // disconnected or broken
  std::map<ObjectHandle, Handle> handles_;
  ObjectHandle nextHandle_ = 1;
  UnitOfWork uow_;
  UnitOfWork strays_;  // only putRows and getRows: see releaseStrays
  std::uint32_t cacheGeneration_ = 0;
  // Definitions by object type, then name.
  std::unordered_map<Int32, std::unordered_map<std::string, std::shared_ptr<ObjectDef>>> cache_;
  std::shared_ptr<ObjectDef> qmgr_;
  long lastRecoveryMs_ = 0;
  struct ReadSnapshot {
    unsigned slot = 0;
    std::uint32_t changes = 0, removals = 0;
    long since = 0;
    // Where the last get under syncpoint in this snapshot took its message
    // (queue empty: none). Everything before it on that queue was claimed
    // or unavailable, and stays so while the snapshot is reused, so the
    // next get without match criteria reads on from there instead of
    // stepping over this unit of work's own claims again.
    std::string resumeQueue;
    bool resumeFifo = false;
    Int32 resumePriority = 0;
    std::int64_t resumeId = 0;
    // The queue of the select left open for the next such get to step on
    // (Database::keep), while the store still has it open.
    std::string scanQueue;
  } snapshot_;
};

}  // namespace vzqm
