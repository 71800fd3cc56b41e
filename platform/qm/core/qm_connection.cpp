// qm_connection.cpp - the calls of one connection, over its store.
#include "qm_connection.h"

#include <cstring>

#include "qm_checks.h"
#include "qm_descriptor.h"
#include "qm_inquire.h"
#include "qm_paths.h"

namespace vzqm {

using vz::MessageDescriptor;
using vz::ObjectDescriptor;
using vz::ObjectHandle;
using vz::PutMessageOptions;

static_assert(vz::kPutPassIdentityContext == vz::kOpenPassIdentityContext &&
              vz::kPutPassAllContext == vz::kOpenPassAllContext &&
              vz::kPutSetIdentityContext == vz::kOpenSetIdentityContext &&
              vz::kPutSetAllContext == vz::kOpenSetAllContext);

Connection::Connection(std::unique_ptr<Store> store) : store_(std::move(store)) {}

Connection::~Connection() = default;

template <typename F>
auto Connection::call(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const QmError& e) {
    if (e.reason() != vz::kRcConnectionBroken) throw;
    closed_ = true;
    if (!told_) {
      told_ = true;
      if (store_->stoppedMeanwhile()) throw QmError(vz::kRcQueueManagerStopping);
    }
    throw;
  }
}

void Connection::checkRunning(bool failIfQuiescing, bool keepSnapshot) {
  if (closed_) throw QmError(vz::kRcConnectionBroken);
  RunState st = store_->runState(keepSnapshot);
  if (st == RunState::kRunning) return;
  if (st != RunState::kQuiescing) {
    // The unit of work goes with the run; the call learns of the stop.
    closed_ = true;
    store_->runEnded();
  }
  checkCallRunState(st, failIfQuiescing, &told_);
}

Connection::Handle& Connection::handle(ObjectHandle object) {
  auto it = handles_.find(object);
  if (it == handles_.end()) throw QmError(vz::kRcObjectHandleError);
  return it->second;
}

QueueLookup Connection::queueLookup() {
  return [this](const std::string& name) { return definition(vz::kObjectTypeQueue, name); };
}

// ---------------------------------------------------------------------------
// Disconnecting.
// ---------------------------------------------------------------------------

Outcome Connection::disconnect() {
  Outcome out;
  try {
    call([&] {
      checkRunning(false);
      return 0;
    });
  } catch (...) {
    closed_ = true;
    throw;
  }
  if (store_->unitActive()) {
    try {
      commitUnit();
    } catch (const QmError&) {
      out = {vz::kCompWarning, vz::kRcBackedOut};
    }
  }
  store_->disconnect();
  handles_.clear();
  closed_ = true;
  return out;
}

// ---------------------------------------------------------------------------
// Opening and closing.
// ---------------------------------------------------------------------------

Outcome Connection::open(ObjectDescriptor* caller, Int32 options, ObjectHandle* object) {
  return call([&] {
    requireStructure(caller, 2, vz::kRcObjectDescriptorError);
    checkRunning(options & vz::kOpenFailIfQuiescing);
    try {
      return openOnce(caller, options, object);
    } catch (const QmError& e) {
      if (!definitionReason(e.reason())) throw;
      // A definition changed by another process a moment ago may not have
      // reached this connection's cache yet: a refusal that rests on
      // definitions looks once more at fresh ones.
      store_->forgetDefinitions();
      return openOnce(caller, options, object);
    }
  });
}

Outcome Connection::openOnce(ObjectDescriptor* caller, Int32 options, ObjectHandle* object) {
  OpenRequest r = beginOpen(caller, object, qmgr(), handles_.size());
  Handle h;
  h.id = nextHandle_;
  Outcome out = openObject(
      caller, r, options, queueManager(), h,
      [&](ObjectDescriptor& od, Handle& h) { return openList(od, caller, options, h); },
      [&](ObjectDescriptor& od, Handle& h) { return openQueue(od, options, h); },
      [&](const std::string& name) { return definition(vz::kObjectTypeProcess, name) != nullptr; });
  ++nextHandle_;
  *object = h.id;
  handles_.emplace(h.id, std::move(h));
  return out;
}

void Connection::resolveQueue(ObjectDescriptor& od, Int32 options, Handle& h) {
  auto [qm, name] = queueToOpen(od, options);
  if (!qm.empty() && qm != queueManager()) {
    // A queue of another queue manager: only output, through a transmission queue.
    if (options & (kAccessOptions & ~vz::kOpenOutput)) throw QmError(vz::kRcOptionNotValidForType);
    h.base = h.name = findTransmissionQueue(queueLookup(), qmgr(), "", qm);
    h.queueType = vz::kQueueTypeLocal;
    h.remoteName = name;
    h.remoteQm = qm;
    return;
  }
  auto def = definition(vz::kObjectTypeQueue, name);
  if (!def) throw QmError(vz::kRcUnknownObjectName);
  resolveQueueOfThisManager(
      queueLookup(), qmgr(),
      [this](const ObjectDef& model, const std::string& pattern, bool* temporary) {
        return store_->createDynamicQueue(model, pattern, temporary);
      },
      *def, name, od, options, kInputOptions, h);
}

Outcome Connection::openQueue(ObjectDescriptor& od, Int32 options, Handle& h) {
  resolveQueue(od, options, h);
  std::vector<std::string> outputs;
  if ((options & vz::kOpenOutput) && !h.base.empty()) outputs.push_back(h.base);
  try {
    store_->registerHandle(h, outputs);
  } catch (...) {
    if (h.tempDynamic) store_->dropQueue(h.base);
    throw;
  }
  return {};
}

Outcome Connection::openList(ObjectDescriptor& od, ObjectDescriptor* caller, Int32 options,
                             Handle& h) {
  checkListOpen(od, options);
  const vz::ObjectRecord* records = listObjectRecords(od, caller);
  vz::ResponseRecord* responses = listResponseRecords(od, caller);

  h.list = true;
  std::vector<Outcome> outcomes;
  std::vector<std::string> outputs;
  for (Int32 i = 0; i < od.recordsPresent; ++i) {
    ListDestination d;
    d.name = nameField(records[i].objectName, sizeof records[i].objectName);
    std::string qm = nameField(records[i].objectQueueManagerName,
                               sizeof records[i].objectQueueManagerName);
    try {
      OutputTarget t =
          resolveOutputQueue(queueLookup(), qmgr(), queueManager(), d.name, qm, &d.queueType);
      d.base = t.base;
      d.remoteName = t.remoteName;
      d.remoteQm = t.remoteQm;
      // A queue of another queue manager takes the defaults of its transmission queue.
      if (!qm.empty() && qm != queueManager()) d.name = d.base;
      outputs.push_back(d.base);
    } catch (const QmError& e) {
      if (e.reason() == vz::kRcConnectionBroken) throw;
      d.openReason = e.reason();
    }
    Outcome o = d.openReason ? Outcome{vz::kCompFailed, d.openReason} : Outcome{};
    if (responses) responses[i] = {o.completion, o.reason};
    outcomes.push_back(o);
    h.destinations.push_back(std::move(d));
  }
  Int32 good = static_cast<Int32>(outputs.size());
  Outcome all = finishListOpen(od, caller, outcomes, good);
  store_->registerHandle(h, outputs);
  return all;
}

Outcome Connection::close(ObjectHandle* object, Int32 options) {
  return call([&]() -> Outcome {
    checkRunning(false);
    if (!object) throw QmError(vz::kRcObjectHandleError);
    Handle& h = handle(*object);
    closeHandle(h, options);
    handles_.erase(*object);
    *object = -1;
    return {};
  });
}

void Connection::closeHandle(Handle& h, Int32 options) {
  auto def = options && !h.base.empty() ? definition(vz::kObjectTypeQueue, h.base) : nullptr;
  bool remove = closeRemovesQueue(options, h.queueType, def.get(), h.tempDynamic);
  store_->closeHandle(h, options, remove);
}

// ---------------------------------------------------------------------------
// Put.
// ---------------------------------------------------------------------------

Outgoing Connection::prepareMessage(const MessageDescriptor& md, const PutMessageOptions& pmo,
                                    const ObjectDef* opened) {
  return vzqm::prepareMessage(md, pmo, opened, qmgr(), lookupIn(handles_),
                              [this](unsigned char* id) { store_->newIdentifier(id); });
}

namespace {

void checkPutRecords(const MessageDescriptor* md, const PutMessageOptions* pmo) {
  requireStructure(pmo, 2, vz::kRcPutMessageOptionsError);
  requireStructure(md, 2, vz::kRcDescriptorError);
}

}  // namespace

Outcome Connection::put(ObjectHandle object, MessageDescriptor* callerMd,
                        PutMessageOptions* callerPmo, Int32 dataLength, const void* data) {
  return call([&] {
    checkPutRecords(callerMd, callerPmo);
    checkRunning(callerPmo->options & vz::kPutFailIfQuiescing);
    checkPutVersions(callerMd, callerPmo, qmgr());
    Handle& h = handle(object);
    if (!(h.options & vz::kOpenOutput)) throw QmError(vz::kRcNotOpenForOutput);
    return putTo(h, callerMd, callerPmo, dataLength, data);
  });
}

Outcome Connection::put1(ObjectDescriptor* descriptor, MessageDescriptor* callerMd,
                         PutMessageOptions* callerPmo, Int32 dataLength, const void* data) {
  return call([&] {
    requireStructure(descriptor, 2, vz::kRcObjectDescriptorError);
    checkPutRecords(callerMd, callerPmo);
    Int32 opts = callerPmo->options;
    checkRunning(opts & vz::kPutFailIfQuiescing);
    checkPutOptions(opts);
    checkPutVersions(callerMd, callerPmo, qmgr());
    // The put's context options have the values of the open options that allow them.
    Int32 options =
        vz::kOpenOutput | (opts & kContextOpenOptions) | (opts & vz::kPutFailIfQuiescing);
    ObjectDescriptor od;
    std::size_t length = descriptor->version == 1 ? vz::kObjectDescriptorV1Length : sizeof od;
    std::memcpy(&od, descriptor, length);
    // Only a queue (or a list of them) takes a put.
    if (od.objectType != vz::kObjectTypeQueue) throw QmError(vz::kRcObjectTypeError);
    bool list = descriptor->version == 2 && od.recordsPresent != 0;
    auto opened = list ? nullptr
                       : definition(vz::kObjectTypeQueue, nameField(od.objectName, sizeof od.objectName));
    if (list || (opened && opened->queueType == vz::kQueueTypeModel)) {
      // A list or a model: opened, put to and closed as the calls would.
      return putThroughOwnHandle(
          [&](ObjectHandle* object) { return open(descriptor, options, object); },
          [&](ObjectHandle object) { return put(object, callerMd, callerPmo, dataLength, data); },
          [&](ObjectHandle object) { closeHandle(handle(object), 0); },
          [&](ObjectHandle object) { handles_.erase(object); });
    }
    // Any other queue is open only for the length of the call: its handle
    // is not registered.
    Handle h;
    h.options = options;
    h.objectType = od.objectType;
    resolveQueue(od, options, h);
    Outcome out = putTo(h, callerMd, callerPmo, dataLength, data);
    vz::writeField(od.objectQueueManagerName, queueManager(), ' ');
    std::memcpy(descriptor, &od, length);
    return out;
  });
}

Outcome Connection::putTo(Handle& h, MessageDescriptor* callerMd, PutMessageOptions* callerPmo,
                          Int32 dataLength, const void* data) {
  if (!h.remoteQm.empty()) {
    return putForTransmission(h, callerMd, callerPmo, dataLength, data,
                              [&](Handle& here, MessageDescriptor* md, Int32 n, const void* d) {
                                return putTo(here, md, callerPmo, n, d);
                              });
  }
  MessageDescriptor md = readDescriptor(callerMd);
  PutMessageOptions pmo = readPutOptions(callerPmo);
  Int32 opts = pmo.options;
  checkPutArguments(opts, h.options, dataLength, data);

  if (h.list) {
    Outcome out = putToList(h, md, pmo, callerPmo, dataLength, data);
    writeBackDescriptor(callerMd, md);
    return out;
  }
  auto opened = definition(vz::kObjectTypeQueue, h.name);
  Outgoing m = prepareMessage(md, pmo, opened.get());
  checkPutAllowed(opened.get(), definition(vz::kObjectTypeQueue, h.base).get(), qmgr(), m,
                  dataLength);
  bool syncpoint = opts & vz::kPutSyncpoint;
  if (syncpoint && store_->unitCount() >= qmgr().i(vz::kSelMaximumUncommittedMessages))
    throw QmError(vz::kRcSyncpointLimitReached);
  store_->put(h.base, m, syncpoint, data, dataLength);
  return finishPut(callerMd, callerPmo, m, h, queueManager());
}

Outcome Connection::putToList(Handle& h, MessageDescriptor& md, PutMessageOptions& pmo,
                              PutMessageOptions* callerPmo, Int32 dataLength, const void* data) {
  Int32 n = static_cast<Int32>(h.destinations.size());
  PutRecords records;
  records.read(callerPmo, n);
  std::size_t count = static_cast<std::size_t>(n);
  std::vector<ListItem> items(count);
  // The data of destinations on other queue managers, with their
  // transmission headers.
  std::vector<std::string> wrapped(count);
  std::vector<Outcome> outcomes(count);
  // Each destination gets its own descriptor: the record's fields override
  // the message's, and a new identifier is made per destination.
  std::vector<std::size_t> toStore;
  for (Int32 i = 0; i < n; ++i) {
    const ListDestination& d = h.destinations[i];
    ListItem& item = items[i];
    if (d.openReason) {
      outcomes[i] = {vz::kCompFailed, d.openReason};
      continue;
    }
    MessageDescriptor dmd = md;
    records.apply(i, dmd);
    try {
      auto opened = definition(vz::kObjectTypeQueue, d.name);
      item.message = prepareMessage(dmd, pmo, opened.get());
      item.queue = d.base;
      item.data = data;
      item.length = dataLength;
      if (!d.remoteQm.empty()) {
        wrapped[i] = transmissionData(d.remoteName, d.remoteQm, item.message.md, data, dataLength);
        item.data = wrapped[i].data();
        item.length = static_cast<Int32>(wrapped[i].size());
      }
      checkPutAllowed(opened.get(), definition(vz::kObjectTypeQueue, d.base).get(), qmgr(),
                      item.message, item.length);
      toStore.push_back(static_cast<std::size_t>(i));
    } catch (const QmError& e) {
      // What fails every destination alike fails the put.
      if (e.reason() == vz::kRcUnexpectedError || e.reason() == vz::kRcStorageNotAvailable ||
          e.reason() == vz::kRcContextHandleError || e.reason() == vz::kRcContextNotAvailable ||
          e.reason() == vz::kRcConnectionBroken)
        throw;
      outcomes[i] = {vz::kCompFailed, e.reason()};
    }
  }
  std::vector<ListItem> batch;
  batch.reserve(toStore.size());
  for (std::size_t i : toStore) batch.push_back(std::move(items[i]));
  store_->putList(batch, pmo.options & vz::kPutSyncpoint);
  for (std::size_t k = 0; k < toStore.size(); ++k) items[toStore[k]] = std::move(batch[k]);

  Int32 good = 0;
  bool first = true;
  for (std::size_t k : toStore) {
    ListItem& item = items[k];
    if (!item.stored) {
      outcomes[k] = item.outcome;
      continue;
    }
    if (item.message.priorityCapped)
      outcomes[k] = {vz::kCompWarning, vz::kRcPriorityExceedsMaximum};
    ++good;
    records.writeBack(static_cast<Int32>(k), item.message.md);
    if (first) {
      md = item.message.md;
      first = false;
    }
  }
  if (records.responses)
    for (Int32 i = 0; i < n; ++i) records.responses[i] = {outcomes[i].completion, outcomes[i].reason};
  callerPmo->knownDestinationCount = good;
  callerPmo->unknownDestinationCount = 0;
  callerPmo->invalidDestinationCount = n - good;
  std::memset(callerPmo->resolvedQueueName, ' ', sizeof callerPmo->resolvedQueueName);
  vz::writeField(callerPmo->resolvedQueueManagerName, queueManager(), ' ');
  Outcome all = combine(outcomes);
  if (good == 0) throw QmError(all.reason, vz::kCompFailed);
  return all;
}

// ---------------------------------------------------------------------------
// Get.
// ---------------------------------------------------------------------------

Outcome Connection::get(ObjectHandle object, MessageDescriptor* callerMd,
                        vz::GetMessageOptions* callerGmo, Int32 bufferLength, void* buffer,
                        Int32* dataLength) {
  return call([&] {
    requireStructure(callerGmo, 2, vz::kRcGetMessageOptionsError);
    requireStructure(callerMd, 2, vz::kRcDescriptorError);
    vz::GetMessageOptions gmo = readGetOptions(callerGmo);
    Int32 opts = gmo.options;
    bool failIfQuiescing = opts & vz::kGetFailIfQuiescing;
    // Only a get under syncpoint reads on in a snapshot kept from the last.
    checkRunning(failIfQuiescing, opts & vz::kGetSyncpoint);
    checkGetVersions(callerMd, callerGmo, qmgr());
    MessageDescriptor md;
    std::memcpy(&md, callerMd, mdLength(callerMd->version));
    Handle& h = handle(object);
    checkGetArguments(h.options, h.inputMode != 0, gmo, bufferLength, buffer, dataLength);

    GetRequest r;
    static_cast<GetSelection&>(r) = selectGet(h, md, gmo);
    r.md = &md;
    r.options = opts;
    r.bufferLength = bufferLength;
    r.buffer = buffer;
    if (r.underCursor && !h.cursor) throw QmError(vz::kRcNoMessageUnderCursor);

    bool wait = opts & vz::kGetWait;
    std::unique_ptr<GetWait> waiting = store_->watch(h, opts);
    long start = nowMs();
    for (;;) {
      auto base = gettableQueue(
          [&](const std::string& name) { return definition(vz::kObjectTypeQueue, name); },
          h.base, h.name, h.queueType == vz::kQueueTypeAlias);
      r.fifo = base->i(vz::kSelMessageDeliverySequence) == kDeliveryFifo;
      waiting->beforeLook();
      FoundMessage f;
      if (store_->take(h, r, &f)) {
        Outcome out = finishGet(h, r, f, bufferLength, md, dataLength);
        writeBackGot(callerMd, md, callerGmo, h.base);
        return out;
      }
      if (r.underCursor) throw QmError(vz::kRcNoMessageUnderCursor);
      // Nothing there: sleep until something changes on the queue or the
      // wait interval ends.
      for (;;) {
        if (waiting->recovered()) break;
        long elapsed = nowMs() - start;
        if (!wait || (gmo.waitInterval >= 0 && elapsed >= gmo.waitInterval))
          throw QmError(vz::kRcNoMessageAvailable);
        bool woken = waiting->sleep(gmo.waitInterval >= 0 ? gmo.waitInterval - elapsed : -1);
        checkRunning(failIfQuiescing);
        if (woken) break;
      }
    }
  });
}

// ---------------------------------------------------------------------------
// Attributes.
// ---------------------------------------------------------------------------

Outcome Connection::inquire(ObjectHandle object, Int32 selectorCount, const Int32* selectors,
                            Int32 integerCount, Int32* integers, Int32 characterLength,
                            char* characters) {
  return call([&] {
    checkRunning(false);
    Handle& h = handle(object);
    if (!(h.options & vz::kOpenInquire)) throw QmError(vz::kRcNotOpenForInquire);
    checkAttributeArguments(selectorCount, selectors, integerCount, integers, characterLength,
                            characters);
    auto def = definition(h.objectType, h.name);
    if (!def)
      throw QmError(h.objectType == vz::kObjectTypeQueue ? vz::kRcQueueDeleted
                                                         : vz::kRcUnknownObjectName);
    struct Values : AttributeValues {
      Store& s;
      explicit Values(Store& s) : s(s) {}
      std::int64_t currentDepth(const std::string& queue) override { return s.currentDepth(queue); }
      std::int64_t openCount(const std::string& queue, bool input) override {
        return s.openCount(queue, input);
      }
    } values(*store_);
    return inquireAttributes(*def, qmgr(), queueManager(), values, selectorCount, selectors,
                             integerCount, integers, characterLength, characters);
  });
}

Outcome Connection::set(ObjectHandle object, Int32 selectorCount, const Int32* selectors,
                        Int32 integerCount, const Int32* integers, Int32 characterLength,
                        const char* characters) {
  return call([&]() -> Outcome {
    checkRunning(false);
    Handle& h = handle(object);
    if (!(h.options & vz::kOpenSet)) throw QmError(vz::kRcNotOpenForSet);
    checkAttributeArguments(selectorCount, selectors, integerCount, integers, characterLength,
                            characters);
    std::int64_t maximumPriority = qmgr().i(vz::kSelMaximumPriority);
    store_->changeDefinition(h.objectType, h.name, [&](ObjectDef& def) {
      setAttributes(def, maximumPriority, selectorCount, selectors, integerCount, integers,
                    characterLength, characters);
    });
    return {};
  });
}

// ---------------------------------------------------------------------------
// Units of work.
// ---------------------------------------------------------------------------

void Connection::commitUnit() {
  try {
    store_->commit();
  } catch (const QmError& e) {
    if (e.reason() == vz::kRcConnectionBroken || !store_->unitActive()) throw;
    // The commit could not be made: what was done is undone instead.
    logEvent(queueManager(), std::string("commit failed, backing out: ") + e.what());
    store_->backout();
    throw QmError(vz::kRcBackedOut);
  }
}

Outcome Connection::commit() {
  return call([&]() -> Outcome {
    // The snapshot of the gets before may become the commit's transaction.
    checkRunning(false, true);
    commitUnit();
    return {};
  });
}

Outcome Connection::backout() {
  return call([&]() -> Outcome {
    checkRunning(false, true);
    store_->backout();
    return {};
  });
}

Outcome Connection::begin(vz::BeginOptions* options) {
  return call([&] {
    checkRunning(false);
    return beginUnitOfWork(options, store_->unitActive());
  });
}

Outcome Connection::prepare(const TransactionId& xid) {
  return call([&] {
    checkRunning(false);
    return store_->prepare(xid);
  });
}

Outcome Connection::resolve(const TransactionId& xid, bool commit) {
  return call([&] {
    checkRunning(false);
    return store_->resolve(xid, commit);
  });
}

Outcome Connection::resolve(std::int64_t number, bool commit) {
  return call([&] {
    checkRunning(false);
    return store_->resolve(number, commit);
  });
}

std::vector<InDoubtUnit> Connection::inDoubt() {
  return call([&] {
    checkRunning(false);
    return store_->inDoubt();
  });
}

}  // namespace vzqm
