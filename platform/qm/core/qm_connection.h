// qm_connection.h - one connection to a queue manager: the rules of every
// queue interface call made with its handle, written once over the store
// that keeps the queue manager (qm_store.h).
//
// A Connection owns its Store and its open object handles (with their browse
// cursors and saved context). It checks the callers' records and options,
// the run state, opens (names, destinations, lists), prepares puts, runs
// the get loop with its waiting, and reports units of work; the store keeps
// the definitions, messages and units of work.
//
// The run state: while the queue manager quiesces, calls that ask to fail if
// quiescing get 2161; once it is stopping or stopped, the next call of a
// connection made before gets 2162 (2161 if it already got that), every
// later call 2009. A call that loses the store (2009) breaks the connection
// for every later call; the first call after a stop learns of it (2162)
// whatever the store said.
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
#include <string>
#include <vector>

#include "qm_calls.h"
#include "qm_destinations.h"
#include "qm_handle.h"
#include "qm_session.h"
#include "qm_store.h"
#include "qm_units.h"
#include "vzcalls.h"

namespace vzqm {

class Connection : public Session {
 public:
  // Takes over the store of a connection just made (see connectStore).
  explicit Connection(std::unique_ptr<Store> store);
  // Connects to the queue manager named (trimmed; "" the default one).
  explicit Connection(const std::string& queueManagerName)
      : Connection(connectStore(queueManagerName)) {}
  // Releases local resources only; the store is left as it is (a connection
  // that is dropped without disconnect is recovered like a dead one).
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& queueManager() const override { return store_->queueManager(); }
  void abandon() override { store_->abandon(); }

  // Commits what is open (backs out if the commit fails: warning 2003),
  // closes every handle and ends the connection.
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

  // Units of work in doubt: prepare() writes the unit of work to the store
  // under the transaction and leaves the connection without one; resolve()
  // commits or backs out a unit in doubt, whichever connection prepared it.
  // Reasons: see vzxa.h.
  Outcome prepare(const TransactionId& xid);
  Outcome resolve(const TransactionId& xid, bool commit);
  Outcome resolve(std::int64_t number, bool commit);
  std::vector<InDoubtUnit> inDoubt();

  // The store, for tests that look below the calls.
  Store& store() { return *store_; }

 private:
  using Handle = HandleRecord;

  // Runs `f` as one call: a call that loses the store breaks the connection,
  // and the first call after a stop is told of it (2162).
  template <typename F>
  auto call(F&& f) -> decltype(f());
  // The run-state check at the start of a call (see the top of this file).
  void checkRunning(bool failIfQuiescing, bool keepSnapshot = false);
  Handle& handle(vz::ObjectHandle object);
  std::shared_ptr<ObjectDef> definition(Int32 objectType, const std::string& name) {
    return store_->definition(objectType, name);
  }
  const ObjectDef& qmgr() { return store_->qmgr(); }
  QueueLookup queueLookup();

  // open() pieces.
  Outcome openOnce(vz::ObjectDescriptor* caller, Int32 options, vz::ObjectHandle* object);
  Outcome openQueue(vz::ObjectDescriptor& od, Int32 options, Handle& h);
  // Fills the handle of a queue open (a model makes its dynamic queue) and
  // checks the options against the kind of queue, without registering it.
  void resolveQueue(vz::ObjectDescriptor& od, Int32 options, Handle& h);
  Outcome openList(vz::ObjectDescriptor& od, vz::ObjectDescriptor* caller, Int32 options,
                   Handle& h);
  void closeHandle(Handle& h, Int32 options);

  // put() pieces.
  Outgoing prepareMessage(const vz::MessageDescriptor& md, const vz::PutMessageOptions& pmo,
                          const ObjectDef* opened);
  Outcome putTo(Handle& h, vz::MessageDescriptor* callerMd, vz::PutMessageOptions* callerPmo,
                Int32 dataLength, const void* data);
  Outcome putToList(Handle& h, vz::MessageDescriptor& md, vz::PutMessageOptions& pmo,
                    vz::PutMessageOptions* callerPmo, Int32 dataLength, const void* data);

  // Commits the unit of work; one the store cannot commit is backed out
  // (2003).
  void commitUnit();

  std::unique_ptr<Store> store_;
  bool told_ = false;    // the stop has been reported to this connection
  bool closed_ = false;  // disconnected or broken
  std::map<vz::ObjectHandle, Handle> handles_;
  vz::ObjectHandle nextHandle_ = 1;
};

}  // namespace vzqm
