// qm_pg_connection.h - one connection to a queue manager kept on a
// PostgreSQL server, which processes on several machines share.
//
// The connection holds one link to the server for everything outside a unit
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
// dies); remote queues and queues of other queue managers resolve to their
// transmission queues, and distribution lists to one put per destination,
// as on the SQLite store (the resolution is shared: qm_destinations.h).
// That part of the connection is in qm_pg_destinations.cpp.
//
// Threads: a PgConnection is used by one thread at a time.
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

namespace vzqm {

class PgConnection : public Session {
 public:
  // Connects to the queue manager `name` whose store `conninfo` names.
  // Throws QmError: 2059 when the server cannot be reached or holds no such
  // queue manager.
  PgConnection(const std::string& name, const std::string& conninfo);
  ~PgConnection() override;

  const std::string& queueManager() const override { return qm_; }
  void abandon() override;
  Outcome disconnect() override;
  Outcome open(vz::ObjectDescriptor* descriptor, Int32 options, vz::ObjectHandle* object) override;
  Outcome close(vz::ObjectHandle* object, Int32 options) override;
  Outcome get(vz::ObjectHandle object, vz::MessageDescriptor* md, vz::GetMessageOptions* gmo,
              Int32 bufferLength, void* buffer, Int32* dataLength) override;
  Outcome put(vz::ObjectHandle object, vz::MessageDescriptor* md, vz::PutMessageOptions* pmo,
              Int32 dataLength, const void* data) override;
  Outcome put1(vz::ObjectDescriptor* descriptor, vz::MessageDescriptor* md,
               vz::PutMessageOptions* pmo, Int32 dataLength, const void* data) override;
  Outcome inquire(vz::ObjectHandle object, Int32 selectorCount, const Int32* selectors,
                  Int32 integerCount, Int32* integers, Int32 characterLength,
                  char* characters) override;
  Outcome set(vz::ObjectHandle object, Int32 selectorCount, const Int32* selectors,
              Int32 integerCount, const Int32* integers, Int32 characterLength,
              const char* characters) override;
  Outcome commit() override;
  Outcome backout() override;
  Outcome begin(vz::BeginOptions* options) override;

  // Units of work in doubt (qm_pg_indoubt.cpp), with the outcomes of
  // Connection's: prepare() makes the unit of work a prepared transaction of
  // the server and leaves the connection without one; resolve() commits or
  // rolls it back from any connection on any machine. A server whose
  // max_prepared_transactions is 0 keeps none: prepare gives 2072 and says so
  // in the error log.
  Outcome prepare(const TransactionId& xid);
  Outcome resolve(const TransactionId& xid, bool commit);
  Outcome resolve(std::int64_t number, bool commit);
  std::vector<InDoubtUnit> inDoubt();

 private:
  using Handle = HandleRecord;
  using Found = FoundMessage;
  struct GetRequest;

  // Every call starts here: a broken connection stays broken (2009),
  // definitions changed by anybody are read afresh, and so is the run state
  // when a stop or start was announced (see checkRunState).
  void startCall();
  // As on the SQLite store: while the queue manager quiesces, a call that
  // asks to fail then gets 2161; once it is stopping or stopped (or started
  // again: another run), the first call gets 2162 and later ones 2009. The
  // state is read from the server only after an announcement of a change.
  void checkRunState(bool failIfQuiescing);
  // After the link was lost: true, once, when a stop ended it (the first
  // call then gets 2162 rather than 2009). Looks through a new link.
  bool stoppedMeanwhile();
  // Runs `f` and turns a lost link into 2009 for this and every later call.
  template <typename F>
  Outcome guard(F&& f);
  std::shared_ptr<ObjectDef> definition(Int32 objectType, const std::string& name);
  const ObjectDef& qmgr();
  Handle& handle(vz::ObjectHandle object);
  // Reads the notifications that arrived; true when one named `queue`.
  bool drainNotifications(const std::string& queue);
  // The link of the unit of work, with its transaction begun.
  PgLink& unitOfWork();
  void newIdentifier(unsigned char* id);

  // One look at the definitions for an open (see open).
  Outcome openOnce(vz::ObjectDescriptor* caller, Int32 options, vz::ObjectHandle* object);
  Outcome openQueue(vz::ObjectDescriptor& od, Int32 options, Handle& h);
  // Fills the handle of a queue open (a model makes its dynamic queue) and
  // checks the options against the kind of queue, without registering it.
  void resolveQueue(vz::ObjectDescriptor& od, Int32 options, Handle& h);
  Outcome openList(vz::ObjectDescriptor& od, vz::ObjectDescriptor* caller, Int32 options,
                   Handle& h);
  std::string createDynamicQueue(const ObjectDef& model, const std::string& pattern,
                                 bool* temporary);
  QueueLookup queueLookup();
  void registerHandle(const Handle& h);
  // Closes the handle: its rows go, and its queue too when it is a
  // temporary dynamic queue or `options` ask to delete it.
  void closeHandle(Handle& h, Int32 options);
  // Deletes a queue with its messages, this connection's uncommitted puts
  // to it included.
  void dropQueue(const std::string& queue);
  // Deletes the temporary dynamic queues whose server session ended.
  void dropOrphanedTemporaries();
  Outcome putToList(Handle& h, vz::MessageDescriptor* callerMd, vz::PutMessageOptions* callerPmo,
                    Int32 dataLength, const void* data);

  Outcome putTo(Handle& h, vz::MessageDescriptor* callerMd, vz::PutMessageOptions* callerPmo,
                Int32 dataLength, const void* data);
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

  bool tryGet(Handle& h, const GetRequest& r, Int32 bufferLength, void* buffer, Found* found);
  std::int64_t currentDepth(const std::string& queue);
  std::int64_t openCount(const std::string& queue, bool input);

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

  std::string qm_;
  std::string conninfo_;
  std::unique_ptr<PgLink> main_;
  std::unique_ptr<PgLink> uow_;
  RunState state_ = RunState::kRunning;  // as last read (see checkRunState)
  std::int64_t epoch_ = 0;               // the run this connection belongs to
  bool stateDue_ = false;                // a change was announced, not read yet
  bool told_ = false;                    // 2161 or 2162 given already
  std::int64_t uowToken_ = 0;  // names the session of uow_ (see pending in qm_pg_store.h)
  // The server waits for its disk at commit (its synchronous_commit is not
  // off): the rows written outside the unit of work ask it not to.
  bool flushWait_ = true;
  bool closed_ = false;
  std::map<vz::ObjectHandle, Handle> handles_;
  vz::ObjectHandle nextHandle_ = 1;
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
Outcome PgConnection::guard(F&& f) {
  try {
    startCall();
    return f();
  } catch (const QmError& e) {
    if (e.reason() == vz::kRcConnectionBroken) {
      closed_ = true;
      if (stoppedMeanwhile()) throw QmError(vz::kRcQueueManagerStopping);
    }
    throw;
  }
}

// The units in doubt of the queue manager on `link`, oldest first.
std::vector<InDoubtUnit> pgListInDoubt(PgLink& link);

}  // namespace vzqm
