// fault_store.cpp - the store that fails its Nth call.
#include "fault_store.h"

namespace vzqm {

// Only the full-disk and lost-link faults have their own case; kIo leaves the switch and shares
// the final return, which also gives a value outside the enum a result.
ReasonCode FaultPlan::reason() const {
  switch (fault) {
    case Fault::kFull: return vz::kRcStorageNotAvailable;
    case Fault::kLostLink: return vz::kRcConnectionBroken;
    case Fault::kIo: break;
  }
  return vz::kRcUnexpectedError;
}

// The base class is initialised before the members, so inner->queueManager() still reads the
// pointer before it is moved into inner_. inner must therefore not be null.
FaultStore::FaultStore(std::unique_ptr<Store> inner, std::shared_ptr<FaultPlan> plan)
    : Store(inner->queueManager()), inner_(std::move(inner)), plan_(std::move(plan)) {}

// Forwarding methods call this before touching inner_, so a throw here keeps the call from
// reaching it. With failAt 3, calls 1 and 2 return, the third throws, and the fourth raises the
// count to 4 and passes. Counting before comparing means a failAt of 0 never matches a count that
// starts at 0.
void FaultStore::hit(const char* what, bool work) {
  if (lost_) throw QmError(vz::kRcConnectionBroken, vz::kCompFailed, "the link is lost");
  // Tested after lost_, so a lost link also fails the calls that workOnly leaves uncounted.
  if (!work && plan_->workOnly) return;
  if (++plan_->calls != plan_->failAt) return;
  plan_->fired = true;
  plan_->firedAt = what;
  if (plan_->fault == FaultPlan::Fault::kLostLink) {
    // A store whose link is lost lets go of the unit of work, as a server
    // rolls back the transaction of a link that went.
    lost_ = true;
    // A QmError from this backout is swallowed so that the caller gets the injected reason
    // instead.
    try {
      inner_->backout();
    } catch (const QmError&) {
    }
  }
  throw QmError(plan_->reason(), vz::kCompFailed, std::string("injected fault in ") + what);
}

// Shares the store's count and its lost_ flag through s_, so the FaultStore must outlive every
// wait it hands out.
class FaultStore::Wait : public GetWait {
 public:
  Wait(FaultStore& s, std::unique_ptr<GetWait> inner) : s_(s), inner_(std::move(inner)) {}
  void beforeLook() override {
    s_.hit("beforeLook");
    inner_->beforeLook();
  }
  bool recovered() override {
    s_.hit("recovered");
    return inner_->recovered();
  }
  bool sleep(long timeoutMs) override {
    s_.hit("sleep");
    return inner_->sleep(timeoutMs);
  }

 private:
  FaultStore& s_;
  std::unique_ptr<GetWait> inner_;
};

RunState FaultStore::runState(bool keepSnapshot) {
  hit("runState", false);
  return inner_->runState(keepSnapshot);
}

void FaultStore::disconnect() {
  hit("disconnect");
  inner_->disconnect();
}

std::shared_ptr<ObjectDef> FaultStore::definition(Int32 objectType, const std::string& name) {
  hit("definition", false);
  return inner_->definition(objectType, name);
}

const ObjectDef& FaultStore::qmgr() {
  hit("qmgr", false);
  return inner_->qmgr();
}

void FaultStore::forgetDefinitions() {
  hit("forgetDefinitions");
  inner_->forgetDefinitions();
}

void FaultStore::changeDefinition(Int32 objectType, const std::string& name,
                                  const std::function<void(ObjectDef&)>& change) {
  hit("changeDefinition");
  inner_->changeDefinition(objectType, name, change);
}

std::string FaultStore::createDynamicQueue(const ObjectDef& model, const std::string& pattern,
                                           bool* temporary) {
  hit("createDynamicQueue");
  return inner_->createDynamicQueue(model, pattern, temporary);
}

void FaultStore::newIdentifier(unsigned char* id) {
  hit("newIdentifier", false);
  inner_->newIdentifier(id);
}

void FaultStore::registerHandle(const HandleRecord& h, const std::vector<std::string>& outputs) {
  hit("registerHandle");
  inner_->registerHandle(h, outputs);
}

void FaultStore::closeHandle(const HandleRecord& h, Int32 options, bool removeQueue) {
  hit("closeHandle");
  inner_->closeHandle(h, options, removeQueue);
}

void FaultStore::dropQueue(const std::string& queue) {
  hit("dropQueue");
  inner_->dropQueue(queue);
}

std::int64_t FaultStore::currentDepth(const std::string& queue) {
  hit("currentDepth");
  return inner_->currentDepth(queue);
}

std::int64_t FaultStore::openCount(const std::string& queue, bool input) {
  hit("openCount");
  return inner_->openCount(queue, input);
}

void FaultStore::put(const std::string& queue, const Outgoing& m, bool syncpoint,
                     const void* data, Int32 length) {
  hit("put");
  inner_->put(queue, m, syncpoint, data, length);
}

void FaultStore::putList(std::vector<ListItem>& items, bool syncpoint) {
  hit("putList");
  inner_->putList(items, syncpoint);
}

// On an injected fault the throw comes before forwarding, so found is left untouched.
bool FaultStore::take(const HandleRecord& h, const GetRequest& r, FoundMessage* found) {
  hit("take");
  return inner_->take(h, r, found);
}

// The watch itself counts too: if it is call 5, the first beforeLook on the result is call 6,
// provided nothing else is counted between.
std::unique_ptr<GetWait> FaultStore::watch(const HandleRecord& h, Int32 getOptions) {
  hit("watch");
  return std::make_unique<Wait>(*this, inner_->watch(h, getOptions));
}

void FaultStore::commit() {
  hit("commit");
  inner_->commit();
}

void FaultStore::backout() {
  // A store's backout ends the unit of work whatever happens: the unit is
  // backed out first, then the fault is reported.
  if (lost_ || plan_->calls + 1 != plan_->failAt) {
    // Here hit either throws because the link is lost or just counts the call, since the next
    // count is not failAt.
    hit("backout");
    inner_->backout();
    return;
  }
  // With failAt 4 and calls 3, the inner backout runs first, then hit raises the count to 4 and
  // throws. If the inner backout itself throws, the call stays uncounted and the fault waits for
  // the next counted one.
  inner_->backout();
  hit("backout");
}

Outcome FaultStore::prepare(const TransactionId& xid) {
  hit("prepare");
  return inner_->prepare(xid);
}

Outcome FaultStore::resolve(const TransactionId& xid, bool commit) {
  hit("resolve");
  return inner_->resolve(xid, commit);
}

// Both overloads report the same name, so firedAt does not tell which one failed.
Outcome FaultStore::resolve(std::int64_t number, bool commit) {
  hit("resolve");
  return inner_->resolve(number, commit);
}

// Counted even under workOnly, although it returns a list and takes no change to make.
std::vector<InDoubtUnit> FaultStore::inDoubt() {
  hit("inDoubt");
  return inner_->inDoubt();
}

}  // namespace vzqm
