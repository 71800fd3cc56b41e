// qm_messages.cpp - gets, puts, distribution-list puts, put-one, message
// context and triggering.
#include <bit>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>

#include "qm_checks.h"
#include "qm_sqlite_store.h"
#include "qm_descriptor.h"
#include "qm_paths.h"
#include "qm_recovery.h"
#include "qm_rows.h"
#include "qm_sqlite_trigger.h"
#include "vzbytes.h"
#include "xcs.h"

namespace vzqm {

namespace {

static_assert(vz::kPutPassIdentityContext == vz::kOpenPassIdentityContext &&
              vz::kPutPassAllContext == vz::kOpenPassAllContext &&
              vz::kPutSetIdentityContext == vz::kOpenSetIdentityContext &&
              vz::kPutSetAllContext == vz::kOpenSetAllContext);
constexpr long kRecoveryIntervalMs = 500;
// Oldest read snapshot a get under syncpoint reuses (see useSnapshot).
constexpr long kSnapshotMs = 200;

}  // namespace

void Connection::newIdentifier(unsigned char* id) {
  std::memcpy(id, "VZQ ", 4);
  vz::writeField(reinterpret_cast<char*>(id + 4), 12, qmName_, ' ');
  std::uint64_t n = shared_.nextIdentifier();
  vzbytes::putBe64(id + 16, n);
}

// ---------------------------------------------------------------------------
// Get.
// ---------------------------------------------------------------------------

// What one get looks for, made once per call.
struct Connection::GetCriteria : GetSelection {
  const Handle* handle = nullptr;
  const MessageDescriptor* md = nullptr;
  Int32 options = 0;
  bool fifo = false;
  const std::string* first = nullptr;   // see GetStatements
  const std::string* pinned = nullptr;
  const std::string* scan = nullptr;
  // With `next`: the position the first match lies after.
  std::int64_t afterId = 0;
  Int32 afterPriority = 0;
};


namespace {

// The selects of a get. Parameters: ?1 queue, ?2 message id, ?3 correlation
// id, ?4 group id, ?5 cursor row, ?6 cursor priority, ?7 pinned row, ?8 row
// state.
struct GetStatements {
  std::string first;   // the first match nobody claims
  std::string pinned;  // the match at one row, claimed or not
  // Every match nobody claims, in the order of the index, for a select
  // stepped on across gets (see Connection::readOn); empty in FIFO order,
  // which the index does not give, so that a select without a limit would
  // sort the whole queue.
  std::string scan;
};

// Made once for every combination of what a get looks for.
const GetStatements& getStatements(bool underCursor, bool next, bool fifo, bool msgId,
                                   bool correlId, bool groupId) {
  static const std::vector<GetStatements> all = [] {
    std::vector<GetStatements> v(64);
    for (unsigned k = 0; k < 64; ++k) {
      bool cursor = k & 1, nxt = k & 2, ff = k & 4;
      std::string match;
      if (k & 8) match += " AND msgid=?2";
      if (k & 16) match += " AND correlid=?3";
      if (k & 32) match += " AND groupid=?4";
      const std::string columns = "SELECT id, priority, persistent, backouts, md, data";
      std::string where = " FROM messages WHERE queue=?1 AND state=?8";
      // Terms are tested in the order written: the position first (it needs
      // only the index), the claim last (it takes the claim table's lock).
      std::string first = " FROM messages WHERE queue=?1";
      if (cursor) {
        first += " AND id=?5 AND state=?8";
      } else {
        if (nxt) first += ff ? " AND id>?5" : " AND (priority<?6 OR (priority=?6 AND id>?5))";
        first += " AND state=?8" + match;
      }
      first += " AND NOT claimed(id)";
      first += ff ? " ORDER BY id" : " ORDER BY priority DESC, id";
      if (!ff) v[k].scan = columns + first;
      v[k].first = columns + first + " LIMIT 1";
      v[k].pinned = columns + where + " AND id=?7" + (cursor ? "" : match);
    }
    return v;
  }();
  return all[(underCursor ? 1 : 0) | (next ? 2 : 0) | (fifo ? 4 : 0) | (msgId ? 8 : 0) |
             (correlId ? 16 : 0) | (groupId ? 32 : 0)];
}

}  // namespace

Outcome Connection::get(ObjectHandle object, MessageDescriptor* callerMd,
                        GetMessageOptions* callerGmo, Int32 bufferLength, void* buffer,
                        Int32* dataLength) {
  requireStructure(callerGmo, 2, vz::kRcGetMessageOptionsError);
  requireStructure(callerMd, 2, vz::kRcDescriptorError);
  GetMessageOptions gmo = readGetOptions(callerGmo);
  Int32 opts = gmo.options;
  checkRunning(opts & vz::kGetFailIfQuiescing, opts & vz::kGetSyncpoint);
  releaseStrays();
  checkGetVersions(callerMd, callerGmo, qmgr());
  MessageDescriptor md;
  std::memcpy(&md, callerMd, mdLength(callerMd->version));

  Handle& h = handle(object);
  checkGetArguments(h.options, h.inputMode != 0, gmo, bufferLength, buffer, dataLength);
  bool wait = opts & vz::kGetWait;

  long start = nowMs();
  for (;;) {
    auto base = gettableQueue(
        [&](const std::string& name) { return definition(vz::kObjectTypeQueue, name); }, h.base,
        h.name, h.queueType == vz::kQueueTypeAlias);
    // The counter is read before the store, so a put that commits after the
    // look below changes it and the wait returns at once.
    unsigned slot = SharedArea::slotOf(h.base);
    std::uint32_t seen = shared_.counter(slot);
    Outcome out;
    if (tryGet(h, md, gmo, bufferLength, buffer, dataLength, &out)) {
      writeBackGot(callerMd, md, callerGmo, h.base);
      return out;
    }
    // Nothing there: sleep until something changes on the queue or the wait
    // interval ends. Every half second, look for a consumer that died holding
    // messages in its unit of work; recovering it makes them available.
    for (;;) {
      long now = nowMs();
      if (now - lastRecoveryMs_ >= kRecoveryIntervalMs) {
        lastRecoveryMs_ = now;
        if (recoverDeadConnections(*db_, shared_, qmName_, id_) > 0) break;
      }
      long elapsed = now - start;
      if (!wait || (gmo.waitInterval >= 0 && elapsed >= gmo.waitInterval))
        throw QmError(vz::kRcNoMessageAvailable);
      long sleep = kRecoveryIntervalMs;
      if (gmo.waitInterval >= 0) sleep = std::min<long>(sleep, gmo.waitInterval - elapsed);
      endSnapshot();
      shared_.wait(slot, seen, sleep);
      checkRunning(opts & vz::kGetFailIfQuiescing);
      if (shared_.counter(slot) != seen) break;
    }
  }
}

Connection::GetCriteria Connection::getCriteria(const Handle& h, const MessageDescriptor& md,
                                                const GetMessageOptions& gmo) {
  GetCriteria c;
  static_cast<GetSelection&>(c) = selectGet(h, md, gmo);
  c.handle = &h;
  c.md = &md;
  c.options = gmo.options;
  auto base = definition(vz::kObjectTypeQueue, h.base);
  c.fifo = base && base->i(vz::kSelMessageDeliverySequence) == kDeliveryFifo;
  c.afterId = h.cursorId;
  c.afterPriority = h.cursorPriority;

  const GetStatements& sql = getStatements(c.underCursor, c.next, c.fifo, c.matchMsgId,
                                           c.matchCorrelId, c.matchGroupId);
  c.first = &sql.first;
  c.pinned = &sql.pinned;
  c.scan = &sql.scan;
  return c;
}

bool Connection::readMessage(const GetCriteria& c, std::int64_t pinned, RowState state,
                             Int32 bufferLength, void* buffer, Found* found) {
  // The statements' text lives as long as the program: found by address.
  Query q = db_->query(pinned ? c.pinned->c_str() : c.first->c_str());
  const MessageDescriptor& md = *c.md;
  q.bindStable(1, c.handle->base).bind(8, state);
  if (!c.underCursor) {
    if (c.matchMsgId) q.bindBlob(2, md.messageId, sizeof md.messageId);
    if (c.matchCorrelId) q.bindBlob(3, md.correlationId, sizeof md.correlationId);
    if (c.matchGroupId) q.bindBlob(4, md.groupId, sizeof md.groupId);
  }
  if (pinned) {
    q.bind(7, pinned);
  } else {
    if (c.underCursor || c.next) q.bind(5, c.afterId);
    if (c.next && !c.underCursor && !c.fifo) q.bind(6, c.afterPriority);
  }
  if (!q.step()) return false;
  readFound(q, c.options, bufferLength, buffer, found);
  return true;
}

bool Connection::readOn(const GetCriteria& c, bool reused, Int32 bufferLength, void* buffer,
                        Found* found) {
  GetCriteria r = reused ? resumeCriteria(c) : c;
  if (r.scan->empty() || r.underCursor || r.matchMsgId || r.matchCorrelId || r.matchGroupId)
    return readMessage(r, 0, RowState::kAvailable, bufferLength, buffer, found);
  std::optional<Query> kept = reused && snapshot_.scanQueue == c.handle->base
                                  ? db_->resume(*r.scan)
                                  : std::nullopt;
  if (!kept) {
    // Opened where the last get in this snapshot left off, or at the start.
    kept.emplace(db_->keep(*r.scan));
    kept->bind(1, c.handle->base).bind(8, RowState::kAvailable);
    if (r.next) kept->bind(5, r.afterId).bind(6, r.afterPriority);
    snapshot_.scanQueue = c.handle->base;
  }
  if (!kept->step()) return false;
  readFound(*kept, c.options, bufferLength, buffer, found);
  return true;
}

void Connection::readFound(const Query& q, Int32 options, Int32 bufferLength, void* buffer,
                           Found* found) {
  found->id = q.integer(0);
  found->priority = static_cast<Int32>(q.integer(1));
  found->persistent = q.integer(2) != 0;
  std::memcpy(&found->stored, q.blob(4),
              std::min<std::size_t>(static_cast<std::size_t>(q.bytes(4)), sizeof found->stored));
  found->stored.backoutCount = static_cast<Int32>(q.integer(3));
  found->length = q.bytes(5);
  found->fits = found->length <= bufferLength || (options & vz::kGetAcceptTruncated);
  if (found->fits && found->length > 0 && bufferLength > 0)
    std::memcpy(buffer, q.blob(5),
                static_cast<std::size_t>(std::min<std::int64_t>(found->length, bufferLength)));
}

namespace {

// A row taken by one get: claimed in the shared mapping or, when the claim
// table has no room, with new claims held off while the store marks or
// deletes it under its write lock. Let go at the end of the scope unless the
// unit of work keeps the claim. A claim let go on a row that is still there
// (the message did not fit, or the deletion failed) raises the queue's change
// counter, so that getters reading on past it in a kept snapshot look again.
class RowTake {
 public:
  RowTake(SharedArea& shared, std::int64_t owner) : shared_(shared), owner_(owner) {}
  RowTake(const RowTake&) = delete;
  RowTake& operator=(const RowTake&) = delete;
  ~RowTake() {
    if (kind_ == kClaim) {
      shared_.release(row_, owner_);
      if (!gone_) shared_.signal(SharedArea::slotOf(*queue_));
    }
    if (kind_ == kFallback) shared_.endFallback(owner_);
  }
  // False when somebody else has the row.
  bool take(std::int64_t row, const std::string& queue) {
    row_ = row;
    queue_ = &queue;
    switch (shared_.claim(row, queue, owner_)) {
      case SharedArea::Claim::kTaken: kind_ = kClaim; return true;
      case SharedArea::Claim::kHeld: return false;
      case SharedArea::Claim::kNoRoom: break;
    }
    shared_.beginFallback(owner_);
    kind_ = kFallback;
    return !shared_.claimed(row);
  }
  bool claimed() const { return kind_ == kClaim; }
  // The unit of work owns the claim from now on.
  void keep() { kind_ = kNone; }
  // The row's deletion is committed.
  void gone() { gone_ = true; }

 private:
  enum Kind { kNone, kClaim, kFallback };
  SharedArea& shared_;
  std::int64_t owner_;
  std::int64_t row_ = 0;
  const std::string* queue_ = nullptr;
  Kind kind_ = kNone;
  bool gone_ = false;
};

}  // namespace

bool Connection::browseMessage(const GetCriteria& c, Int32 bufferLength, void* buffer,
                               Found* found) {
  endSnapshot();
  return readMessage(c, 0, RowState::kAvailable, bufferLength, buffer, found);
}

bool Connection::removeMessage(Handle& h, const GetCriteria& c, Int32 bufferLength, void* buffer,
                               Found* found) {
  // The transaction is made durable when the last get took a persistent
  // message; a wrong guess is tried again.
  bool durable = h.lastGetPersistent;
  for (;;) {
    Database::Transaction t(*db_, durable);
    if (!readMessage(c, 0, RowState::kAvailable, bufferLength, buffer, found)) return false;
    if (found->persistent && !durable) {
      durable = h.lastGetPersistent = true;
      continue;
    }
    if (!found->fits) return true;  // the message stays where it is
    // Claimed for the instant of the deletion, so that no unit of work
    // takes it meanwhile.
    RowTake take(shared_, id_);
    if (!take.take(found->id, h.base)) continue;
    removeGot(*db_, found->id, RowState::kAvailable, 0);
    DepthChanges changes;
    changes.got(h.base);
    commitWith(t, changes);
    take.gone();
    shared_.removed(SharedArea::slotOf(h.base));
    return true;
  }
}

void Connection::checkSyncpointRoom() {
  if (uow_.count >= qmgr().i(vz::kSelMaximumUncommittedMessages))
    throw QmError(vz::kRcSyncpointLimitReached);
}

bool Connection::useSnapshot(unsigned slot, bool durable) {
  if (db_->reading() && snapshot_.slot == slot && shared_.counter(slot) == snapshot_.changes &&
      shared_.removals(slot) == snapshot_.removals && nowMs() - snapshot_.since < kSnapshotMs)
    return true;
  db_->endRead();
  // The counters are read before the snapshot's first read.
  snapshot_ = {slot, shared_.counter(slot), shared_.removals(slot), nowMs(), {}, false, 0, 0, {}};
  db_->beginRead(durable);
  return false;
}

Connection::GetCriteria Connection::resumeCriteria(const GetCriteria& c) const {
  if (c.underCursor || c.next || c.matchMsgId || c.matchCorrelId || c.matchGroupId ||
      snapshot_.resumeQueue.empty() || snapshot_.resumeQueue != c.handle->base ||
      snapshot_.resumeFifo != c.fifo)
    return c;
  GetCriteria r = c;
  r.next = true;
  r.afterId = snapshot_.resumeId;
  r.afterPriority = snapshot_.resumePriority;
  const GetStatements& sql = getStatements(false, true, c.fifo, false, false, false);
  r.first = &sql.first;
  r.scan = &sql.scan;
  return r;
}

bool Connection::claimMessage(Handle& h, const GetCriteria& c, Int32 bufferLength, void* buffer,
                              Found* found) {
  bool always = c.options & vz::kGetSyncpoint;
  unsigned slot = SharedArea::slotOf(h.base);
  for (;;) {
    // The commit takes the snapshot over as its write transaction when its
    // durability is the one chosen here: that of the unit of work so far,
    // else of the handle's last get.
    bool reused = useSnapshot(slot, uow_.persistent || h.lastGetPersistent);
    std::uint32_t removals = snapshot_.removals;
    if (!readOn(c, reused, bufferLength, buffer, found)) {
      endSnapshot();
      if (reused) continue;  // look again in a fresh one
      return false;
    }
    RowTake take(shared_, id_);
    if (!take.take(found->id, h.base)) continue;  // taken meanwhile: look again
    if (take.claimed()) {
      // A removal since the snapshot began may have been this row's: look
      // again in a fresh one.
      if (shared_.removals(slot) != removals) {
        endSnapshot();
        continue;
      }
      if (!found->fits) {
        // The message stays where it is, for the next get to find again.
        db_->dropKept();
        return true;
      }
      if (always || found->persistent) {
        checkSyncpointRoom();
        take.keep();
        recordUnitOfWork(found->persistent, found->id, h.base, UnitOfWork::kClaimedGet);
        // Only a get that took the first message nobody claimed leaves
        // everything before it claimed or unavailable; one that matched an
        // identifier may have passed over messages the next get wants.
        if (!c.matchMsgId && !c.matchCorrelId && !c.matchGroupId && !c.underCursor) {
          snapshot_.resumeQueue = h.base;
          snapshot_.resumeFifo = c.fifo;
          snapshot_.resumePriority = found->priority;
          snapshot_.resumeId = found->id;
        }
        return true;
      }
      Database::Transaction t(*db_, false);
      if (!removeGot(*db_, found->id, RowState::kAvailable, 0)) continue;
      DepthChanges changes;
      changes.got(h.base);
      commitWith(t, changes);
      take.gone();
      shared_.removed(slot);
      return true;
    }
    // No room for claims: the row is marked (or deleted) in the store.
    Database::Transaction t(*db_, false);
    if (!readMessage(c, found->id, RowState::kAvailable, bufferLength, buffer, found))
      continue;
    if (!found->fits) return true;
    DepthChanges changes;
    bool syncpoint = always || found->persistent;
    if (syncpoint) {
      checkSyncpointRoom();
      markGot(*db_, found->id, id_);
    } else {
      removeGot(*db_, found->id, RowState::kAvailable, 0);
      changes.got(h.base);
    }
    commitWith(t, changes);
    shared_.removed(slot);
    if (syncpoint)
      recordUnitOfWork(found->persistent, found->id, h.base, UnitOfWork::kMarkedGet);
    return true;
  }
}

bool Connection::tryGet(Handle& h, MessageDescriptor& md, const GetMessageOptions& gmo,
                        Int32 bufferLength, void* buffer, Int32* dataLength, Outcome* outcome) {
  GetCriteria c = getCriteria(h, md, gmo);
  if (c.underCursor && !h.cursor) throw QmError(vz::kRcNoMessageUnderCursor);
  Found f;
  bool got = c.browse ? browseMessage(c, bufferLength, buffer, &f)
             : (c.options & (vz::kGetSyncpoint | vz::kGetSyncpointIfPersistent))
                 ? claimMessage(h, c, bufferLength, buffer, &f)
                 : removeMessage(h, c, bufferLength, buffer, &f);
  if (!got) {
    if (c.underCursor) throw QmError(vz::kRcNoMessageUnderCursor);
    return false;
  }
  if (!c.browse) h.lastGetPersistent = f.persistent;
  *outcome = finishGet(h, c, f, bufferLength, md, dataLength);
  return true;
}

// ---------------------------------------------------------------------------
// Put.
// ---------------------------------------------------------------------------

namespace {

void checkPutRecords(const MessageDescriptor* md, const PutMessageOptions* pmo) {
  requireStructure(pmo, 2, vz::kRcPutMessageOptionsError);
  requireStructure(md, 2, vz::kRcDescriptorError);
}

}  // namespace

Outcome Connection::put(ObjectHandle object, MessageDescriptor* callerMd,
                        PutMessageOptions* callerPmo, Int32 dataLength, const void* data) {
  checkPutRecords(callerMd, callerPmo);
  checkRunning(callerPmo->options & vz::kPutFailIfQuiescing);
  releaseStrays();
  checkPutVersions(callerMd, callerPmo, qmgr());
  Handle& h = handle(object);
  if (!(h.options & vz::kOpenOutput)) throw QmError(vz::kRcNotOpenForOutput);
  return putOne(h, callerMd, callerPmo, dataLength, data);
}

Outcome Connection::putOne(Handle& h, MessageDescriptor* callerMd, PutMessageOptions* callerPmo,
                           Int32 dataLength, const void* data) {
  if (!h.remoteQm.empty()) {
    return putForTransmission(h, callerMd, callerPmo, dataLength, data,
                              [&](Handle& here, MessageDescriptor* md, Int32 n, const void* d) {
                                return putOne(here, md, callerPmo, n, d);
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
  if (syncpoint && uow_.count >= qmgr().i(vz::kSelMaximumUncommittedMessages))
    throw QmError(vz::kRcSyncpointLimitReached);
  if (!syncpoint && uow_.slots.count(h.base)) {
    // Held puts to this queue go first: as rows they keep their place ahead.
    storeHeldPuts();
  }
  if (!syncpoint || !holdPut(h.base, m, data, dataLength)) {
    std::set<std::string> signalled;
    bool definitionsChanged = false;
    std::int64_t row = 0;
    {
      Database::Transaction t(*db_, m.persistent && !syncpoint);
      bool candidate = !syncpoint && triggerCandidate(h.base);
      bool wasEmpty = candidate && !queueHoldsMessages(h.base);
      DepthChanges changes;
      row = storeMessage(h.base, m, syncpoint, data, dataLength, changes);
      if (candidate)
        fireTrigger(h.base, {m.priority}, wasEmpty, &signalled, &definitionsChanged, changes);
      commitWith(t, changes);
    }
    if (syncpoint) {
      recordUnitOfWork(m.persistent, row, h.base, UnitOfWork::kPutRow);
      uow_.puts[h.base].push_back(m.priority);
    } else {
      signalled.insert(h.base);
    }
    if (definitionsChanged) shared_.definitionsChanged();
    for (const auto& q : signalled) shared_.signal(SharedArea::slotOf(q));
  }

  return finishPut(callerMd, callerPmo, m, h, qmName_);
}

std::int64_t Connection::storeMessage(const std::string& queue, const Outgoing& m,
                                      bool syncpoint, const void* data, Int32 dataLength,
                                      DepthChanges& changes, bool recheck) {
  auto def = definition(vz::kObjectTypeQueue, queue);
  if (!def) throw QmError(vz::kRcQueueDeleted);
  std::int64_t limit = def->i(vz::kSelMaximumDepth);
  if (queueDepth(queue, changes) + shared_.pendingCount(queue) >= limit)
    throw QmError(vz::kRcQueueFull);
  std::int64_t row = insertMessage(
      queue, m, syncpoint ? RowState::kPutPending : RowState::kAvailable, data, dataLength);
  if (syncpoint) changes.add(queue, 1, recheck ? limit : -1);
  else changes.put(queue, 1, recheck ? limit : -1);
  return row;
}

std::int64_t Connection::insertMessage(const std::string& queue, const Outgoing& m,
                                       RowState state, const void* data, Int32 dataLength) {
  // The row's id is its place in the queue's order and the key of its claim
  // (qm_shared.h), so it is never one that a row deleted earlier had: a unit
  // of work keeps the claims of the rows its commit deleted until the commit
  // returns (after the log's sync), and a row given such an id meanwhile
  // would count as claimed; every getter would pass over it and take the
  // messages behind it first. SQLite alone would give the highest id plus
  // one, which is the id of the row deleted last when it was the highest.
  // The queue manager's counter never goes back while its mapping lives
  // (which outlives every claim), and the highest id plus one keeps the new
  // row behind every row there, should the counter ever be behind them.
  Query q = db_->query(
      "INSERT INTO messages(id, queue, priority, state, uow, persistent, msgid, correlid, groupid, "
      "md, data) VALUES(max(?11, coalesce((SELECT max(id) FROM messages), 0) + 1), ?1, ?2, ?3, "
      "?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  q.bind(11, static_cast<std::int64_t>(shared_.nextIdentifier()));
  q.bindStable(1, queue).bind(2, m.priority).bind(3, state);
  q.bindConnection(4, state == RowState::kPutPending ? id_ : 0);
  q.bind(5, m.persistent ? 1 : 0)
      .bindBlob(6, m.md.messageId, sizeof m.md.messageId)
      .bindBlob(7, m.md.correlationId, sizeof m.md.correlationId)
      .bindBlob(8, m.md.groupId, sizeof m.md.groupId)
      .bindBlob(9, &m.md, sizeof m.md)
      .bindBlob(10, data, static_cast<std::size_t>(dataLength));
  q.run();
  return db_->lastInsertId();
}

// A put to a distribution list on its way: one entry per destination.
struct Connection::ListPut {
  Int32 n = 0;
  PutRecords put;                          // the caller's records
  bool syncpoint = false;
  bool anyPersistent = false;
  std::vector<Outgoing> outgoing;
  std::vector<std::string> wrapped;        // the data of destinations on other queue managers
  std::vector<Outcome> outcomes;
  std::vector<bool> stored, held;
  std::vector<std::int64_t> rows;
  std::set<std::string> signalled;
  bool definitionsChanged = false;
  bool failed(Int32 i) const { return outcomes[i].completion == vz::kCompFailed; }
  // The data destination `i` gets, and its length.
  const void* data(Int32 i, const void* own) const {
    return wrapped[i].empty() ? own : wrapped[i].data();
  }
  Int32 length(Int32 i, Int32 own) const {
    return wrapped[i].empty() ? own : static_cast<Int32>(wrapped[i].size());
  }
};

void Connection::readPutRecords(ListPut& lp, const Handle& h, PutMessageOptions* callerPmo) {
  lp.n = static_cast<Int32>(h.destinations.size());
  lp.put.read(callerPmo, lp.n);
  std::size_t count = static_cast<std::size_t>(lp.n);
  lp.outgoing.resize(count);
  lp.wrapped.resize(count);
  lp.outcomes.resize(count);
  lp.stored.assign(count, false);
  lp.held.assign(count, false);
  lp.rows.assign(count, 0);
}

void Connection::prepareDestinations(ListPut& lp, const Handle& h, const MessageDescriptor& md,
                                     const PutMessageOptions& pmo, const void* data,
                                     Int32 dataLength) {
  // Each destination gets its own descriptor: the record's fields override
  // the message's, and a new identifier is made per destination.
  for (Int32 i = 0; i < lp.n; ++i) {
    const Destination& d = h.destinations[i];
    if (d.openReason) {
      lp.outcomes[i] = {vz::kCompFailed, d.openReason};
      continue;
    }
    MessageDescriptor dmd = md;
    lp.put.apply(i, dmd);
    try {
      auto opened = definition(vz::kObjectTypeQueue, d.name);
      lp.outgoing[i] = prepareMessage(dmd, pmo, opened.get());
      if (!d.remoteQm.empty())
        lp.wrapped[i] = transmissionData(d.remoteName, d.remoteQm, lp.outgoing[i].md, data,
                                         dataLength);
      checkPutAllowed(opened.get(), definition(vz::kObjectTypeQueue, d.base).get(), qmgr(),
                      lp.outgoing[i], lp.length(i, dataLength));
      lp.anyPersistent = lp.anyPersistent || lp.outgoing[i].persistent;
    } catch (const QmError& e) {
      if (e.reason() == vz::kRcUnexpectedError || e.reason() == vz::kRcStorageNotAvailable ||
          e.reason() == vz::kRcContextHandleError || e.reason() == vz::kRcContextNotAvailable)
        throw;
      lp.outcomes[i] = {vz::kCompFailed, e.reason()};
    }
  }
}

void Connection::holdListPuts(ListPut& lp, const Handle& h, const void* data, Int32 dataLength) {
  if (!lp.syncpoint) {
    // Held puts to these queues go first: as rows they keep their place ahead.
    bool any = false;
    for (const auto& d : h.destinations) any = any || (!d.openReason && uow_.slots.count(d.base));
    if (any) storeHeldPuts();
    return;
  }
  if (!uow_.rows) {
    // Either every destination's put is held or, from the start, none.
    std::size_t bytes = uow_.heldBytes;
    for (Int32 i = 0; i < lp.n; ++i) bytes += static_cast<std::size_t>(lp.length(i, dataLength));
    bool room = bytes <= kHeldBytesLimit;
    for (Int32 i = 0; room && i < lp.n; ++i) {
      const std::string& base = h.destinations[i].base;
      if (lp.failed(i) || uow_.slots.count(base)) continue;
      int slot = shared_.claimPending(base, id_);
      if (slot < 0) {
        room = false;
      } else {
        uow_.slots.emplace(base, slot);
      }
    }
    if (!room) storeHeldPuts();
  }
  for (Int32 i = 0; i < lp.n; ++i) {
    if (lp.failed(i)) continue;
    try {
      checkSyncpointRoom();
      if (!holdPut(h.destinations[i].base, lp.outgoing[i], lp.data(i, data),
                   lp.length(i, dataLength)))
        break;
      lp.held[i] = lp.stored[i] = true;
      if (lp.outgoing[i].priorityCapped)
        lp.outcomes[i] = {vz::kCompWarning, vz::kRcPriorityExceedsMaximum};
    } catch (const QmError& e) {
      if (!destinationReason(e.reason())) throw;
      lp.outcomes[i] = {vz::kCompFailed, e.reason()};
    }
  }
}

void Connection::storeListPuts(ListPut& lp, const Handle& h, const void* data, Int32 dataLength) {
  Int32 asRows = 0;  // destinations stored as rows of the unit of work
  Database::Transaction t(*db_, lp.anyPersistent && !lp.syncpoint);
  DepthChanges changes;
  for (Int32 i = 0; i < lp.n; ++i) {
    if (lp.failed(i) || lp.held[i]) continue;
    const Destination& d = h.destinations[i];
    try {
      if (lp.syncpoint && uow_.count + asRows >= qmgr().i(vz::kSelMaximumUncommittedMessages))
        throw QmError(vz::kRcSyncpointLimitReached);
      bool candidate = !lp.syncpoint && triggerCandidate(d.base);
      bool wasEmpty = candidate && !queueHoldsMessages(d.base);
      lp.rows[i] = storeMessage(d.base, lp.outgoing[i], lp.syncpoint, lp.data(i, data),
                                lp.length(i, dataLength), changes);
      if (candidate)
        fireTrigger(d.base, {lp.outgoing[i].priority}, wasEmpty, &lp.signalled,
                    &lp.definitionsChanged, changes);
      lp.stored[i] = true;
      if (lp.syncpoint) ++asRows;
      if (lp.outgoing[i].priorityCapped)
        lp.outcomes[i] = {vz::kCompWarning, vz::kRcPriorityExceedsMaximum};
    } catch (const QmError& e) {
      if (!destinationReason(e.reason())) throw;
      lp.outcomes[i] = {vz::kCompFailed, e.reason()};
    }
  }
  commitWith(t, changes);
}

Outcome Connection::reportListPut(ListPut& lp, const Handle& h, MessageDescriptor& md,
                                  PutMessageOptions* callerPmo) {
  Int32 good = 0;
  bool first = true;
  for (Int32 i = 0; i < lp.n; ++i) {
    if (lp.put.responses) lp.put.responses[i] = {lp.outcomes[i].completion, lp.outcomes[i].reason};
    if (!lp.stored[i]) continue;
    ++good;
    const Destination& d = h.destinations[i];
    const Outgoing& m = lp.outgoing[i];
    if (lp.held[i]) {
      // Already counted in the unit of work by holdPut.
    } else if (lp.syncpoint) {
      recordUnitOfWork(m.persistent, lp.rows[i], d.base, UnitOfWork::kPutRow);
      uow_.puts[d.base].push_back(m.priority);
    } else {
      lp.signalled.insert(d.base);
    }
    lp.put.writeBack(i, m.md);
    if (first) {
      md = m.md;
      first = false;
    }
  }
  if (lp.definitionsChanged) shared_.definitionsChanged();
  for (const auto& q : lp.signalled) shared_.signal(SharedArea::slotOf(q));
  callerPmo->knownDestinationCount = good;
  callerPmo->unknownDestinationCount = 0;
  callerPmo->invalidDestinationCount = lp.n - good;
  std::memset(callerPmo->resolvedQueueName, ' ', sizeof callerPmo->resolvedQueueName);
  vz::writeField(callerPmo->resolvedQueueManagerName, qmName_, ' ');
  Outcome all = combine(lp.outcomes);
  if (good == 0) throw QmError(all.reason, vz::kCompFailed);
  return all;
}

Outcome Connection::putToList(Handle& h, MessageDescriptor& md, PutMessageOptions& pmo,
                              PutMessageOptions* callerPmo, Int32 dataLength, const void* data) {
  ListPut lp;
  lp.syncpoint = pmo.options & vz::kPutSyncpoint;
  readPutRecords(lp, h, callerPmo);
  prepareDestinations(lp, h, md, pmo, data, dataLength);
  holdListPuts(lp, h, data, dataLength);
  storeListPuts(lp, h, data, dataLength);
  return reportListPut(lp, h, md, callerPmo);
}

Outcome Connection::put1(ObjectDescriptor* descriptor, MessageDescriptor* callerMd,
                         PutMessageOptions* callerPmo, Int32 dataLength, const void* data) {
  checkPutRecords(callerMd, callerPmo);
  Int32 opts = callerPmo->options;
  checkPutOptions(opts);
  // The put's context options have the values of the open options that allow them.
  Int32 openOptions =
      vz::kOpenOutput | (opts & kContextOpenOptions) | (opts & vz::kPutFailIfQuiescing);
  return putThroughOwnHandle(
      [&](ObjectHandle* object) { return open(descriptor, openOptions, object); },
      [&](ObjectHandle object) { return put(object, callerMd, callerPmo, dataLength, data); },
      [&](ObjectHandle object) { closeHandle(handle(object), 0); },
      [&](ObjectHandle object) { handles_.erase(object); });
}

// ---------------------------------------------------------------------------
// Triggering (the decisions are in qm_trigger.cpp).
// ---------------------------------------------------------------------------

bool Connection::triggerCandidate(const std::string& queue) {
  return triggerWanted(definition(vz::kObjectTypeQueue, queue).get());
}

bool Connection::queueHoldsMessages(const std::string& queue) {
  // Only messages that count for triggering: those of the trigger priority or above.
  auto def = definition(vz::kObjectTypeQueue, queue);
  Int32 minimum = def ? static_cast<Int32>(def->i(vz::kSelTriggerMessagePriority)) : 0;
  return holdsTriggerMessages(*db_, queue, minimum);
}

void Connection::fireTrigger(const std::string& queue, const std::vector<Int32>& priorities,
                             bool wasEmpty, std::set<std::string>* signalled,
                             bool* definitionsChanged, DepthChanges& changes) {
  SqliteTriggerStore store(*db_);
  auto order = evaluateTrigger(store, qmName_, queue, priorities, wasEmpty, definitionsChanged);
  if (!order) return;
  Outgoing m;
  m.md = triggerDescriptor(*order, qmName_);
  m.priority = order->priority;
  for (int i = 0; i < order->count; ++i) {
    newIdentifier(m.md.messageId);
    try {
      storeMessage(order->initiationQueue, m, false, &order->message, sizeof order->message,
                   changes, false);
    } catch (const QmError& e) {
      if (e.reason() != vz::kRcQueueFull && e.reason() != vz::kRcQueueDeleted) throw;
      logTriggerNotPut(qmName_, queue, *order, e.reason());
      return;
    }
  }
  signalled->insert(order->initiationQueue);
}

}  // namespace vzqm
