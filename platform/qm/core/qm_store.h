// qm_store.h - what the queue manager's core asks of the store that keeps a
// queue manager, for one connection: the seam between the rules of the calls
// (Connection, qm_connection.h, written once) and the two stores that
// implement it (SqliteStore in store/sqlite/, PgStore in store/postgres/).
//
// A Store is one connection's view of one queue manager's store: it is made
// by connecting (its constructor) and owns whatever that takes (links,
// statements, lock files, the shared mapping, the server transaction of a
// unit of work, puts held in memory). The core owns the handle records and
// passes them in; a store may keep its own state per handle, keyed by the
// handle's id, from registerHandle to closeHandle.
//
// The calls are at the height of "store this prepared message" and "take the
// next message this get may have", not of single rows: that is the height at
// which each store keeps what makes it fast (SQLite: claims in the shared
// mapping, held puts in memory, group commit, a read snapshot kept across
// gets; PostgreSQL: the unit of work as one server transaction, SKIP LOCKED,
// advisory-lock counts, pipelined statements).
//
// Errors: every call throws QmError with the reason the caller gets. Common
// to all calls: 2009 when the store can no longer be reached (the link is
// lost, the queue manager stopped under the connection); 2195 when the store
// fails in a way the caller cannot mend (I/O error, damaged store or
// mapping); 2102 when the store ran out of room (full disk). Further reasons
// are named with each call.
//
// Threads: a Store is used by one thread at a time (its Connection's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qm_calls.h"
#include "qm_error.h"
#include "qm_handle.h"
#include "qm_objects.h"
#include "qm_run_state.h"
#include "qm_session.h"
#include "qm_units.h"
#include "vzcalls.h"

namespace vzqm {

// One get's look at a queue: what it looks for (from the handle and the
// caller's records), the caller's buffer, and the queue's delivery order.
struct GetRequest : GetSelection {
  const vz::MessageDescriptor* md = nullptr;  // the caller's match fields
  Int32 options = 0;                          // the get message options
  bool fifo = false;                          // the queue delivers in arrival order
  Int32 bufferLength = 0;
  void* buffer = nullptr;
};

// One destination of a put to a distribution list, as the store gets it:
// the local queue, the prepared message and its data. The store sets
// `stored` for each message it stored (or holds for the unit of work) and,
// for a destination it could not store, `outcome` to the failure; a reason
// that fails the whole put (destinationReason false) is thrown instead.
struct ListItem {
  std::string queue;
  Outgoing message;
  const void* data = nullptr;
  Int32 length = 0;
  bool stored = false;
  Outcome outcome;
};

// Waiting for messages on one queue, for the length of one get call. Made
// before the get's first look; let go as the get returns.
class GetWait {
 public:
  virtual ~GetWait() = default;
  // Just before each look at the queue: whatever changes on the queue after
  // this wakes the next sleep at once.
  virtual void beforeLook() = 0;
  // Between looks, before the get decides whether its wait is over: true
  // when messages may have come back without a wake-up (a process that died
  // holding them was recovered), so the get looks again.
  virtual bool recovered() = 0;
  // Sleeps until messages may have become available on the queue (true) or
  // `timeoutMs` passed (false; -1: no limit). May return early (false) for a
  // change of the run state, which the caller then checks.
  virtual bool sleep(long timeoutMs) = 0;
};

class Store {
 public:
  virtual ~Store() = default;

  // ---- The connection ------------------------------------------------------

  const std::string& queueManager() const { return qm_; }
  // The run state as this connection sees it: kStopped once the run the
  // connection was made in has ended (a later run is not its). At the start
  // of every call; `keepSnapshot` asks a store that keeps reads open across
  // gets under syncpoint to keep them (the call is such a get, commit or
  // backout). A damaged run state gives 2195.
  virtual RunState runState(bool keepSnapshot) = 0;
  // The run has ended (stopping or stopped): lets go of the unit of work,
  // which the store backs out (or has backed out) on its own.
  virtual void runEnded() = 0;
  // After a call failed with 2009: whether a stop of the queue manager ended
  // the connection (the first call then learns of the stop, 2162). Looked up
  // afresh; false when that cannot be told.
  virtual bool stoppedMeanwhile() = 0;
  // Ends the connection in the store: its handle rows, its temporary dynamic
  // queues and its record go. The unit of work is already over. What a
  // failure leaves is recovered as a dead connection's (a store may throw
  // the failure or keep it to itself).
  virtual void disconnect() = 0;
  // In a child made by fork(): lets go of what belongs to the parent's
  // connection (descriptors, links) without a word to the store.
  virtual void abandon() = 0;

  // ---- Definitions ---------------------------------------------------------

  // The definition of an object, null when there is none; cached until any
  // process changes a definition. The pointer stays valid while held.
  virtual std::shared_ptr<ObjectDef> definition(Int32 objectType, const std::string& name) = 0;
  // The queue manager's own definition (2195 when it is missing).
  virtual const ObjectDef& qmgr() = 0;
  // Drops the cached definitions, so that the next reads are fresh.
  virtual void forgetDefinitions() = 0;
  // Changes one definition under the store's lock: `change` gets the stored
  // definition read afresh (2052 when it is gone) and may throw; every
  // process sees the change from its next call on.
  virtual void changeDefinition(Int32 objectType, const std::string& name,
                                const std::function<void(ObjectDef&)>& change) = 0;
  // Makes a dynamic queue from `model` named by `pattern` (see
  // dynamicQueueName); `temporary` receives whether it goes with its handle.
  // Returns its name. 2100 when the name exists.
  virtual std::string createDynamicQueue(const ObjectDef& model, const std::string& pattern,
                                         bool* temporary) = 0;
  // A unique number for message identifiers (see newIdentifier).
  virtual void newIdentifier(unsigned char* id) = 0;

  // ---- Handles ---------------------------------------------------------------

  // Records an open handle for every process: its input mode on its queue
  // (2042 when an exclusive open meets any input handle, or a shared one an
  // exclusive handle) and the queues it puts to (`outputs`: the handle's
  // queue, or a list's destinations), so that open counts and deletes see it.
  virtual void registerHandle(const HandleRecord& h, const std::vector<std::string>& outputs) = 0;
  // Ends handle `h`; with `removeQueue` its queue goes too: 2055 when it
  // holds messages and `options` do not purge, 2042 while another
  // connection has it open (a temporary dynamic queue goes regardless).
  virtual void closeHandle(const HandleRecord& h, Int32 options, bool removeQueue) = 0;
  // Deletes a dynamic queue this connection just made for an open that
  // failed afterwards.
  virtual void dropQueue(const std::string& queue) = 0;

  // ---- Depths and counts -----------------------------------------------------

  // Messages on the queue, every unit of work's uncommitted puts included.
  virtual std::int64_t currentDepth(const std::string& queue) = 0;
  // Handles open on the queue for input (`input`) or output, by everybody.
  virtual std::int64_t openCount(const std::string& queue, bool input) = 0;

  // ---- Messages --------------------------------------------------------------

  // Stores message `m` with `length` bytes of `data` on local queue `queue`
  // (checked by the core: it exists and takes the message), available at
  // once or, with `syncpoint`, in the unit of work (seen by nobody until
  // commit). Triggers as making the message available calls for. Reasons:
  // 2053 the queue is full, 2052 it was deleted meanwhile.
  virtual void put(const std::string& queue, const Outgoing& m, bool syncpoint, const void* data,
                   Int32 length) = 0;
  // Stores the messages of a put to a distribution list, each as put()
  // would (see ListItem for how each comes back), outside or, with
  // `syncpoint`, inside the unit of work, which counts each against its
  // limit (2024 for a destination beyond it).
  virtual void putList(std::vector<ListItem>& items, bool syncpoint) = 0;
  // One look for the message get `r` through handle `h` may have: the first
  // that matches, in the queue's order, that no unit of work holds. Browsing
  // leaves it; otherwise it is taken (under syncpoint, or under syncpoint if
  // persistent and it is, into the unit of work: 2024 when that is full).
  // A message that does not fit the buffer and may not be truncated stays
  // where it is and comes back with `fits` false. The data goes into the
  // request's buffer. False when there is none.
  virtual bool take(const HandleRecord& h, const GetRequest& r, FoundMessage* found) = 0;
  // For a get through `h` that may wait.
  virtual std::unique_ptr<GetWait> watch(const HandleRecord& h, Int32 getOptions) = 0;

  // ---- Units of work ----------------------------------------------------------

  // Whether a unit of work is open, and how many messages it has put and got.
  virtual bool unitActive() const = 0;
  virtual int unitCount() const = 0;
  // Commits the unit of work (nothing when none is open). Makes its puts
  // available (triggering as they call for) and its gets final. A commit the
  // store refuses leaves the unit open, for the core to back out (or backs it
  // out itself and throws 2003).
  virtual void commit() = 0;
  // Backs out the unit of work: its puts go, its gets come back with their
  // backout counts raised. The unit of work ends whatever happens: what a
  // failure leaves in the store is given back later (at the next call, or
  // as a dead connection's), and the failure is thrown.
  virtual void backout() = 0;
  // Units for an outside transaction manager: prepare writes the open unit
  // of work under `xid` and leaves the connection without one; resolve
  // commits or backs out a unit in doubt, whichever connection prepared it;
  // inDoubt lists them, oldest first. Reasons: see vzxa.h.
  virtual Outcome prepare(const TransactionId& xid) = 0;
  virtual Outcome resolve(const TransactionId& xid, bool commit) = 0;
  virtual Outcome resolve(std::int64_t number, bool commit) = 0;
  virtual std::vector<InDoubtUnit> inDoubt() = 0;

 protected:
  explicit Store(std::string queueManager) : qm_(std::move(queueManager)) {}
  std::string qm_;
};

// The store of the queue manager named (trimmed; "" the default one): its
// PostgreSQL server when its directory names one, else its SQLite file.
// Throws QmError: 2058 bad or missing name, 2059 unknown or stopped, 2161
// quiescing, 2162 stopping, 2035 not authorised.
std::unique_ptr<Store> connectStore(const std::string& queueManagerName);

}  // namespace vzqm
