// qm_pg_connection.h - the store of a queue manager kept on a PostgreSQL
// server, which processes on several machines share: one connection's side
// of it (see qm_store.h for what each call does).
//
// The store holds one link to the server for everything outside a unit
// of work (each call its own short transaction, committed before it returns)
// and, from the first call under syncpoint on, a second link whose open
// server transaction is the unit of work:
//   - a put under syncpoint inserts its row in that transaction, so nobody
//     else sees it before commit;
//   - a get under syncpoint deletes its row there (FOR UPDATE SKIP LOCKED,
//     DELETE ... RETURNING), so other getters on any machine skip it; commit
//     makes the deletion final, backout brings it back and raises its backout
//     count; a process that dies has its transaction rolled back by the
//     server, so nothing is lost or got twice;
//   - triggering for the puts of the unit of work is decided inside the
//     commit's transaction.
// Waiting gets LISTEN on the queue manager's channel; whoever makes messages
// available notifies it (inside its transaction, so the wake-up comes with
// the commit), so a waiting get wakes at once and never polls.
// Depths, queue-full checks and open counts are read from the server, so
// they hold across machines.
//
// Model queues make dynamic queues on the server (a temporary one goes with
// the handle that made it, or with its server session when the process
// dies); a distribution list is one put per destination. That part of the
// store is in qm_pg_destinations.cpp.
//
// Threads: a PgStore is used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "qm_calls.h"
#include "qm_destinations.h"
#include "qm_handle.h"
#include "qm_indoubt.h"
#include "qm_objects.h"
#include "qm_pg_store.h"
#include "qm_session.h"
#include "qm_store.h"

namespace vzqm {

class PgStore : public Store {
 public:
  // Connects to the queue manager `name` whose store `conninfo` names.
  // Throws QmError: 2059 when the server cannot be reached or holds no such
  // queue manager.
  PgStore(const std::string& name, const std::string& conninfo);
  ~PgStore() override;

  RunState runState(bool keepSnapshot) override;
  // The server rolls the unit of work back as its link closes.
  void runEnded() override;
  // Looks through a new link.
  bool stoppedMeanwhile() override;
  void disconnect() override;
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
  // Deletes a queue with its messages, this connection's uncommitted puts
  // to it included.
  void dropQueue(const std::string& queue) override;

  std::int64_t currentDepth(const std::string& queue) override;
  std::int64_t openCount(const std::string& queue, bool input) override;

  void put(const std::string& queue, const Outgoing& m, bool syncpoint, const void* data,
           Int32 length) override;
  void putList(std::vector<ListItem>& items, bool syncpoint) override;
  bool take(const HandleRecord& h, const GetRequest& r, FoundMessage* found) override;
  std::unique_ptr<GetWait> watch(const HandleRecord& h, Int32 getOptions) override;

  bool unitActive() const override { return unit_.active; }
  int unitCount() const override { return unit_.count; }
  void commit() override;
  void backout() override;

  // Units of work in doubt (qm_pg_indoubt.cpp): prepare() makes the unit of
  // work a prepared transaction of the server and leaves the connection
  // without one; resolve() commits or rolls it back from any connection on
  // any machine. A server whose max_prepared_transactions is 0 keeps none:
  // prepare gives 2072 and says so in the error log.
  Outcome prepare(const TransactionId& xid) override;
  Outcome resolve(const TransactionId& xid, bool commit) override;
  Outcome resolve(std::int64_t number, bool commit) override;
  std::vector<InDoubtUnit> inDoubt() override;

 private:
  using Handle = HandleRecord;
  using Found = FoundMessage;
  class Wait;

  // Runs `f`; a lost link (2009) leaves the store closed.
  template <typename F>
  Outcome guard(F&& f);
  // Reads the notifications that arrived; true when one named `queue`.
  bool drainNotifications(const std::string& queue);
  // The link of the unit of work, with its transaction begun.
  PgLink& unitOfWork();

  // The handle's row (one queue) in the server's handles table.
  void registerOne(const Handle& h);
  // Deletes the temporary dynamic queues whose server session ended.
  void dropOrphanedTemporaries();
  // Puts the trigger messages that making `priorities` available on `queue`
  // calls for, inside the transaction open on `link` (the decisions are in
  // qm_trigger.h). `ownPutsVisible`: the messages are in that transaction
  // already (else they are a unit of work's, published by its commit).
  void fireTrigger(PgLink& link, const std::string& queue, const std::vector<Int32>& priorities,
                   bool ownPutsVisible);

  // The queue-full check near the maximum depth (qm_pg_depth.cpp). Far
  // from it, a put checks and stores in one statement with kNearFullMargin
  // to spare, so that puts of other sessions at the same instant cannot
  // pass the maximum together. Nearer (or when the maximum is no more than
  // the margin), the check and the count of the put are made under a lock
  // of the queue that every session near the maximum takes in turn.
  static constexpr std::int64_t kNearFullMargin = 64;
  bool nearFull(const std::string& queue, std::int64_t limit) const {
    return limit <= kNearFullMargin || nearFull_.count(queue) > 0;
  }
  // Stores the put of `params` (see putTo) under the queue's lock: `insert`
  // on `link`, and for a put in a unit of work `count` of it for everybody,
  // which is committed before the lock goes. Outside a unit of work `link`
  // is the main link with its transaction open. False when the queue is full.
  // For a put in a unit of work, `key` receives the number of the queue
  // whose count lock the put moved.
  bool putNearFull(PgLink& link, const char* insert, const char* count,
                   std::vector<PgParam> params, std::int64_t limit, std::int64_t* key = nullptr);


  void endUnitOfWork(bool commit);
  struct UnitOfWork;
  // The statement that lets go of the locks that count the unit's
  // uncommitted puts (none when it has no puts).
  std::vector<PgFollow> countReleases(const UnitOfWork& unit) const;
  // Lets go of them now (the result is read with the link's next statement).
  void releaseCounts(const UnitOfWork& unit);

  // The server's name of the prepared transaction of unit `number`.
  std::string transactionName(std::int64_t number);
  // Ends the bookkeeping of unit `number` once its prepared transaction is
  // gone: applies the commit (depths, triggers) or the backout (backout
  // counts), as the transaction ended; nothing when that was done already.
  void finishUnit(std::int64_t number);
  // finishUnit for every unit whose prepared transaction is gone while its
  // bookkeeping is not (the resolver died between the two).
  void finishOrphanedUnits();

  std::string conninfo_;
  std::unique_ptr<PgLink> main_;
  std::unique_ptr<PgLink> uow_;
  RunState state_ = RunState::kRunning;  // as last read (see runState)
  std::int64_t epoch_ = 0;               // the run this connection belongs to
  bool stateDue_ = false;                // a change was announced, not read yet
  std::int64_t uowToken_ = 0;  // names the session of uow_ (see pending in qm_pg_store.h)
  // The server waits for its disk at commit (its synchronous_commit is not
  // off): the rows written outside the unit of work ask it not to.
  bool flushWait_ = true;
  bool closed_ = false;  // the link is lost, or the run ended
  // The handles registered, by id (the core's records as they were opened).
  std::map<vz::ObjectHandle, Handle> handles_;
  std::unordered_map<Int32, std::unordered_map<std::string, std::shared_ptr<ObjectDef>>> cache_;
  std::shared_ptr<ObjectDef> qmgr_;
  bool listeningForMessages_ = false;  // LISTEN on the message channel done
  std::set<std::string> nearFull_;  // queues whose last put found them near full
  bool heldByOthers_ = false;  // the last get found matches only in others' units of work
  std::uint64_t idBase_ = 0;
  std::uint32_t idCount_ = 0;
  // The unit of work: its message count, the priorities put on each queue
  // (for triggering and depth), and the rows got with their queues.
  struct UnitOfWork {
    bool active = false;
    int count = 0;
    // The most messages it can hold, as its pending rows say (see
    // VZ_PG_BELOW): the queue manager's maximum as it began, or since raised.
    std::int64_t most = 0;
    std::map<std::string, std::vector<Int32>> puts;
    std::map<std::string, Int32> keys;  // numbers of the queues whose count locks it holds
    std::set<std::string> counted;  // queues the unit has a pending row on
    std::vector<std::pair<std::int64_t, std::string>> gets;
  } unit_;
};

template <typename F>
Outcome PgStore::guard(F&& f) {
  try {
    return f();
  } catch (const QmError& e) {
    if (e.reason() == vz::kRcConnectionBroken) closed_ = true;
    throw;
  }
}

// The units in doubt of the queue manager on `link`, oldest first.
std::vector<InDoubtUnit> pgListInDoubt(PgLink& link);

}  // namespace vzqm
