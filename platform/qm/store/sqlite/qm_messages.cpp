// qm_messages.cpp - taking messages for gets and waiting for them, storing
// puts and distribution-list puts, identifiers and triggering, on a queue
// manager kept in SQLite.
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

constexpr long kRecoveryIntervalMs = 500;
// Oldest read snapshot a get under syncpoint reuses (see useSnapshot).
constexpr long kSnapshotMs = 200;

}  // namespace

void SqliteStore::newIdentifier(unsigned char* id) {
  std::memcpy(id, "VZQ ", 4);
  vz::writeField(reinterpret_cast<char*>(id + 4), 12, qmName_, ' ');
  std::uint64_t n = shared_.nextIdentifier();
  vzbytes::putBe64(id + 16, n);
}

// ---------------------------------------------------------------------------
// Get.
// ---------------------------------------------------------------------------

// What one get looks for, made once per call.
struct SqliteStore::GetCriteria : GetSelection {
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
  // stepped on across gets (see SqliteStore::readOn); empty in FIFO order,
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

// Waiting for a get: on the queue's change counter in the shared mapping,
// woken by whoever makes messages available there. Every half second, look
// for a consumer that died holding messages in its unit of work; recovering
// it makes them available.
class SqliteStore::Wait : public GetWait {
 public:
  Wait(SqliteStore& s, const std::string& queue) : s_(s), slot_(SharedArea::slotOf(queue)) {}
  void beforeLook() override {
    // The counter is read before the store, so a put that commits after the
    // look changes it and the wait returns at once.
    seen_ = s_.shared_.counter(slot_);
  }
  bool recovered() override {
    long now = nowMs();
    if (now - s_.lastRecoveryMs_ < kRecoveryIntervalMs) return false;
    s_.lastRecoveryMs_ = now;
    return recoverDeadConnections(*s_.db_, s_.shared_, s_.qmName_, s_.id_) > 0;
  }
  bool sleep(long timeoutMs) override {
    long sleep = kRecoveryIntervalMs;
    if (timeoutMs >= 0) sleep = std::min<long>(sleep, timeoutMs);
    s_.endSnapshot();
    s_.shared_.wait(slot_, seen_, sleep);
    return s_.shared_.counter(slot_) != seen_;
  }

 private:
  SqliteStore& s_;
  unsigned slot_;
  std::uint32_t seen_ = 0;
};

std::unique_ptr<GetWait> SqliteStore::watch(const HandleRecord& h, Int32) {
  return std::make_unique<Wait>(*this, h.base);
}

SqliteStore::GetCriteria SqliteStore::getCriteria(const Handle& h, const HandleRecord& record,
                                                  const GetRequest& r) {
  GetCriteria c;
  static_cast<GetSelection&>(c) = r;
  c.handle = &h;
  c.md = r.md;
  c.options = r.options;
  c.fifo = r.fifo;
  c.afterId = record.cursorId;
  c.afterPriority = record.cursorPriority;

  const GetStatements& sql = getStatements(c.underCursor, c.next, c.fifo, c.matchMsgId,
                                           c.matchCorrelId, c.matchGroupId);
  c.first = &sql.first;
  c.pinned = &sql.pinned;
  c.scan = &sql.scan;
  return c;
}

bool SqliteStore::readMessage(const GetCriteria& c, std::int64_t pinned, RowState state,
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

bool SqliteStore::readOn(const GetCriteria& c, bool reused, Int32 bufferLength, void* buffer,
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

void SqliteStore::readFound(const Query& q, Int32 options, Int32 bufferLength, void* buffer,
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

bool SqliteStore::browseMessage(const GetCriteria& c, Int32 bufferLength, void* buffer,
                               Found* found) {
  endSnapshot();
  return readMessage(c, 0, RowState::kAvailable, bufferLength, buffer, found);
}

bool SqliteStore::removeMessage(Handle& h, const GetCriteria& c, Int32 bufferLength, void* buffer,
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

void SqliteStore::checkSyncpointRoom() {
  if (uow_.count >= qmgr().i(vz::kSelMaximumUncommittedMessages))
    throw QmError(vz::kRcSyncpointLimitReached);
}

bool SqliteStore::useSnapshot(unsigned slot, bool durable) {
  if (db_->reading() && snapshot_.slot == slot && shared_.counter(slot) == snapshot_.changes &&
      shared_.removals(slot) == snapshot_.removals && nowMs() - snapshot_.since < kSnapshotMs)
    return true;
  db_->endRead();
  // The counters are read before the snapshot's first read.
  snapshot_ = {slot, shared_.counter(slot), shared_.removals(slot), nowMs(), {}, false, 0, 0, {}};
  db_->beginRead(durable);
  return false;
}

SqliteStore::GetCriteria SqliteStore::resumeCriteria(const GetCriteria& c) const {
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

bool SqliteStore::claimMessage(Handle& h, const GetCriteria& c, Int32 bufferLength, void* buffer,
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

bool SqliteStore::take(const HandleRecord& record, const GetRequest& r, FoundMessage* f) {
  releaseStrays();
  auto known = handles_.find(record.id);
  if (known == handles_.end()) throw QmError(vz::kRcObjectHandleError);
  Handle& h = known->second;
  GetCriteria c = getCriteria(h, record, r);
  bool got = c.browse ? browseMessage(c, r.bufferLength, r.buffer, f)
             : (c.options & (vz::kGetSyncpoint | vz::kGetSyncpointIfPersistent))
                 ? claimMessage(h, c, r.bufferLength, r.buffer, f)
                 : removeMessage(h, c, r.bufferLength, r.buffer, f);
  if (got && !c.browse) h.lastGetPersistent = f->persistent;
  return got;
}

// ---------------------------------------------------------------------------
// Put.
// ---------------------------------------------------------------------------

void SqliteStore::put(const std::string& queue, const Outgoing& m, bool syncpoint,
                      const void* data, Int32 dataLength) {
  releaseStrays();
  if (!syncpoint && uow_.slots.count(queue)) {
    // Held puts to this queue go first: as rows they keep their place ahead.
    storeHeldPuts();
  }
  if (!syncpoint || !holdPut(queue, m, data, dataLength)) {
    std::set<std::string> signalled;
    bool definitionsChanged = false;
    std::int64_t row = 0;
    {
      Database::Transaction t(*db_, m.persistent && !syncpoint);
      bool candidate = !syncpoint && triggerCandidate(queue);
      bool wasEmpty = candidate && !queueHoldsMessages(queue);
      DepthChanges changes;
      row = storeMessage(queue, m, syncpoint, data, dataLength, changes);
      if (candidate)
        fireTrigger(queue, {m.priority}, wasEmpty, &signalled, &definitionsChanged, changes);
      commitWith(t, changes);
    }
    if (syncpoint) {
      recordUnitOfWork(m.persistent, row, queue, UnitOfWork::kPutRow);
      uow_.puts[queue].push_back(m.priority);
    } else {
      signalled.insert(queue);
    }
    if (definitionsChanged) shared_.definitionsChanged();
    for (const auto& q : signalled) shared_.signal(SharedArea::slotOf(q));
  }
}

std::int64_t SqliteStore::storeMessage(const std::string& queue, const Outgoing& m,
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

std::int64_t SqliteStore::insertMessage(const std::string& queue, const Outgoing& m,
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

// A put to a distribution list on its way: the store's side of each
// destination.
struct SqliteStore::ListPut {
  explicit ListPut(std::vector<ListItem>& all) : items(all) {}
  std::vector<ListItem>& items;
  Int32 n = 0;
  bool syncpoint = false;
  bool anyPersistent = false;
  std::vector<bool> held;
  std::vector<std::int64_t> rows;
  std::set<std::string> signalled;
  bool definitionsChanged = false;
  bool failed(Int32 i) const { return items[i].outcome.completion == vz::kCompFailed; }
};

void SqliteStore::holdListPuts(ListPut& lp) {
  if (!lp.syncpoint) {
    // Held puts to these queues go first: as rows they keep their place ahead.
    bool any = false;
    for (const auto& item : lp.items) any = any || uow_.slots.count(item.queue);
    if (any) storeHeldPuts();
    return;
  }
  if (!uow_.rows) {
    // Either every destination's put is held or, from the start, none.
    std::size_t bytes = uow_.heldBytes;
    for (Int32 i = 0; i < lp.n; ++i) bytes += static_cast<std::size_t>(lp.items[i].length);
    bool room = bytes <= kHeldBytesLimit;
    for (Int32 i = 0; room && i < lp.n; ++i) {
      const std::string& base = lp.items[i].queue;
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
      ListItem& item = lp.items[i];
      if (!holdPut(item.queue, item.message, item.data, item.length)) break;
      lp.held[i] = item.stored = true;
    } catch (const QmError& e) {
      if (!destinationReason(e.reason())) throw;
      lp.items[i].outcome = {vz::kCompFailed, e.reason()};
    }
  }
}

void SqliteStore::storeListPuts(ListPut& lp) {
  Int32 asRows = 0;  // destinations stored as rows of the unit of work
  Database::Transaction t(*db_, lp.anyPersistent && !lp.syncpoint);
  DepthChanges changes;
  for (Int32 i = 0; i < lp.n; ++i) {
    if (lp.failed(i) || lp.held[i]) continue;
    ListItem& item = lp.items[i];
    try {
      if (lp.syncpoint && uow_.count + asRows >= qmgr().i(vz::kSelMaximumUncommittedMessages))
        throw QmError(vz::kRcSyncpointLimitReached);
      bool candidate = !lp.syncpoint && triggerCandidate(item.queue);
      bool wasEmpty = candidate && !queueHoldsMessages(item.queue);
      lp.rows[i] = storeMessage(item.queue, item.message, lp.syncpoint, item.data, item.length,
                                changes);
      if (candidate)
        fireTrigger(item.queue, {item.message.priority}, wasEmpty, &lp.signalled,
                    &lp.definitionsChanged, changes);
      item.stored = true;
      if (lp.syncpoint) ++asRows;
    } catch (const QmError& e) {
      if (!destinationReason(e.reason())) throw;
      item.outcome = {vz::kCompFailed, e.reason()};
    }
  }
  commitWith(t, changes);
}

void SqliteStore::putList(std::vector<ListItem>& items, bool syncpoint) {
  releaseStrays();
  ListPut lp(items);
  lp.n = static_cast<Int32>(items.size());
  lp.syncpoint = syncpoint;
  for (const auto& item : items) lp.anyPersistent = lp.anyPersistent || item.message.persistent;
  lp.held.assign(items.size(), false);
  lp.rows.assign(items.size(), 0);
  holdListPuts(lp);
  storeListPuts(lp);
  for (Int32 i = 0; i < lp.n; ++i) {
    const ListItem& item = items[i];
    if (!item.stored) continue;
    if (lp.held[i]) {
      // Already counted in the unit of work by holdPut.
    } else if (syncpoint) {
      recordUnitOfWork(item.message.persistent, lp.rows[i], item.queue, UnitOfWork::kPutRow);
      uow_.puts[item.queue].push_back(item.message.priority);
    } else {
      lp.signalled.insert(item.queue);
    }
  }
  if (lp.definitionsChanged) shared_.definitionsChanged();
  for (const auto& q : lp.signalled) shared_.signal(SharedArea::slotOf(q));
}

// ---------------------------------------------------------------------------
// Triggering (the decisions are in qm_trigger.cpp).
// ---------------------------------------------------------------------------

bool SqliteStore::triggerCandidate(const std::string& queue) {
  return triggerWanted(definition(vz::kObjectTypeQueue, queue).get());
}

bool SqliteStore::queueHoldsMessages(const std::string& queue) {
  // Only messages that count for triggering: those of the trigger priority or above.
  auto def = definition(vz::kObjectTypeQueue, queue);
  Int32 minimum = def ? static_cast<Int32>(def->i(vz::kSelTriggerMessagePriority)) : 0;
  return holdsTriggerMessages(*db_, queue, minimum);
}

void SqliteStore::fireTrigger(const std::string& queue, const std::vector<Int32>& priorities,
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
