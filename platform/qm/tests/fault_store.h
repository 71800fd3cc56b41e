// fault_store.h - a store that makes one chosen call of another store
// fail, for tests of what the core does when its store fails: wraps any
// Store (qm_store.h) and forwards every call to it, except that the Nth
// counted call, across every FaultStore sharing one FaultPlan, fails.
//
// A failing call fails as a store's would, leaving the store as it was: it
// is not forwarded, so nothing it would have done is done. Backout is the
// one exception: a store's backout ends the unit of work whatever happens,
// so the failing backout is forwarded and then reports the fault.
//
// The faults, and the reason the failing call gives:
//   kIo        2195 (an I/O error); the store works again from the next call
//   kFull      2102 (the disk is full); likewise
//   kLostLink  2009 (the link to the store is lost); the unit of work is
//              backed out, as a server rolls back the transaction of a link
//              that went, and every later call of that store fails with 2009
//              too, without being forwarded
//
// Counted: every call that reaches the store, those of its GetWait
// included; not the accessors without I/O (queueManager, unitActive,
// unitCount), nor abandon, runEnded or stoppedMeanwhile. With `workOnly`,
// neither the calls that most often read what the store keeps in memory
// (runState, definition, qmgr, newIdentifier), so that a loop over a slow
// store runs fewer rounds.
//
// Threads: as the store wrapped; a FaultPlan shared by stores of several
// threads must be used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qm_store.h"

namespace vzqm {

struct FaultPlan {
  enum class Fault { kIo, kFull, kLostLink };
  Fault fault = Fault::kIo;
  std::int64_t failAt = 0;  // the counted call that fails (1 the first; 0 none)
  std::int64_t calls = 0;   // counted calls so far
  bool workOnly = false;    // see above
  bool fired = false;
  std::string firedAt;      // the name of the call that failed

  ReasonCode reason() const;
};

class FaultStore : public Store {
 public:
  FaultStore(std::unique_ptr<Store> inner, std::shared_ptr<FaultPlan> plan);

  RunState runState(bool keepSnapshot) override;
  void runEnded() override { inner_->runEnded(); }
  bool stoppedMeanwhile() override { return inner_->stoppedMeanwhile(); }
  void disconnect() override;
  void abandon() override { inner_->abandon(); }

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

  bool unitActive() const override { return inner_->unitActive(); }
  int unitCount() const override { return inner_->unitCount(); }
  void commit() override;
  void backout() override;
  Outcome prepare(const TransactionId& xid) override;
  Outcome resolve(const TransactionId& xid, bool commit) override;
  Outcome resolve(std::int64_t number, bool commit) override;
  std::vector<InDoubtUnit> inDoubt() override;

 private:
  class Wait;
  // Counts one call named `what`; throws when it is the one to fail (or the
  // link is lost).
  void hit(const char* what, bool work = true);

  std::unique_ptr<Store> inner_;
  std::shared_ptr<FaultPlan> plan_;
  bool lost_ = false;
};

}  // namespace vzqm
