// qm_sqlite_store.h - the store of a queue manager kept in one SQLite file,
// shared by the processes of one machine: one connection's side of it (see
// qm_store.h for what each call does).
//
// A SqliteStore owns its own SQLite connection (with its prepared
// statements), its lock file (see qm_recovery.h), what it adds to the open
// handles (output counts in the shared mapping, the durability of the last
// get) and the bookkeeping of its unit of work. The store is the only truth
// shared with other processes; the shared mapping (qm_shared.h) carries the
// run state, depths, uncommitted puts and claims. How units of work hold their
// puts and gets is described in DESIGN.md beside this folder. A damaged
// shared mapping gives 2195.
//
// Threads: a SqliteStore is used by one thread at a time.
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
#include "qm_store.h"
#include "vzcalls.h"

namespace vzqm {

using vz::BeginOptions;
using vz::GetMessageOptions;
using vz::MessageDescriptor;
using vz::ObjectDescriptor;
using vz::ObjectHandle;
using vz::PutMessageOptions;

class SqliteStore : public Store {
 public:
  // Connects to the named queue manager (name already trimmed; "" means the
  // default). Throws QmError: 2058 bad or missing name, 2059 unknown or
  // stopped, 2161 quiescing, 2162 stopping, 2035 not authorised.
  explicit SqliteStore(const std::string& queueManagerName);
  // Releases local resources only; the store is left as it is (a connection
  // that is dropped without disconnect is recovered like a dead one).
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  RunState runState(bool keepSnapshot) override;
  void runEnded() override {}
  bool stoppedMeanwhile() override;
  // Gives back what the connection holds in the store (its uncommitted rows,
  // handles, temporary dynamic queues) and lets go of its lock file. A
  // failure is thrown; what is left is then recovered as a dead connection's.
  void disconnect() override;
  // Lets go of the lock file descriptor without touching the store.
  void abandon() override;

  std::shared_ptr<ObjectDef> definition(Int32 objectType, const std::string& name) override;
  const ObjectDef& qmgr() override;
  void forgetDefinitions() override;
  void changeDefinition(Int32 objectType, const std::string& name,
                        const std::function<void(ObjectDef&)>& change) override;
  std::string createDynamicQueue(const ObjectDef& model, const std::string& pattern,
                                 bool* temporary) override;
  void newIdentifier(unsigned char* id) override;

  void registerHandle(const HandleRecord& h, const std::vector<std::string>& outputs) override;
  void closeHandle(const HandleRecord& h, Int32 options, bool removeQueue) override;
  void dropQueue(const std::string& queue) override;

  std::int64_t currentDepth(const std::string& queue) override;
  std::int64_t openCount(const std::string& queue, bool input) override;

  void put(const std::string& queue, const Outgoing& m, bool syncpoint, const void* data,
           Int32 length) override;
  void putList(std::vector<ListItem>& items, bool syncpoint) override;
  bool take(const HandleRecord& h, const GetRequest& r, FoundMessage* found) override;
  std::unique_ptr<GetWait> watch(const HandleRecord& h, Int32 getOptions) override;

  bool unitActive() const override { return uow_.active; }
  int unitCount() const override { return uow_.count; }
  void commit() override;
  void backout() override;
  // Units of work in doubt (qm_indoubt.cpp).
  Outcome prepare(const TransactionId& xid) override;
  Outcome resolve(const TransactionId& xid, bool commit) override;
  Outcome resolve(std::int64_t number, bool commit) override;
  std::vector<InDoubtUnit> inDoubt() override;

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

  class Wait;
  // Marks the connection broken for every later call.
  [[noreturn]] void broken();
  // Cached definitions, dropped whenever any process changes a definition.
  void refreshCache();

  // The handle's rows in the store: input modes are checked against other
  // handles under the store's lock.
  void storeHandle(Handle& h, const std::vector<std::string>& outputQueues);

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
  // Inside a write transaction: the queue's depth with this transaction's
  // changes so far.
  std::int64_t queueDepth(const std::string& queue, const DepthChanges& changes);
  // Applies the depth changes and commits; takes them back if the commit fails.
  void commitWith(Database::Transaction& t, const DepthChanges& changes);
  // A put to a distribution list, in steps: the held puts (of every
  // destination or of none), then the rows, in one transaction.
  struct ListPut;
  void holdListPuts(ListPut& lp);
  void storeListPuts(ListPut& lp);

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
  GetCriteria getCriteria(const Handle& h, const HandleRecord& record, const GetRequest& r);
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

  std::string qmName_;  // the queue manager's name (as Store::queueManager)
  std::unique_ptr<Database> db_;
  SharedArea shared_;
  std::int64_t id_ = 0;
  std::uint32_t epoch_ = 0;
  int lockFd_ = -1;
  std::string lockFile_;
  // The handles registered, by id: what the store adds to the core's records.
  std::map<ObjectHandle, Handle> handles_;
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
