// qm_unit_of_work.cpp - units of work: what a connection's syncpoint puts
// and gets leave until commit or backout, the puts held in memory, and the
// depth counters every store write keeps in step.
#include <cstring>

#include "qm_checks.h"
#include "qm_sqlite_store.h"
#include "qm_paths.h"
#include "qm_recovery.h"
#include "qm_rows.h"
#include "qm_trigger.h"

namespace vzqm {

void SqliteStore::recordUnitOfWork(bool persistent, std::int64_t row, const std::string& queue,
                                  UnitOfWork::Kind kind) {
  uow_.active = true;
  uow_.persistent = uow_.persistent || persistent;
  ++uow_.count;
  switch (kind) {
    case UnitOfWork::kPutRow: uow_.putRows.emplace_back(row, queue); break;
    case UnitOfWork::kClaimedGet: uow_.claims.emplace_back(row, queue); break;
    case UnitOfWork::kMarkedGet: uow_.getRows.emplace_back(row, queue); break;
  }
  if (kind != UnitOfWork::kPutRow) uow_.gets.insert(queue);
}

std::int64_t SqliteStore::DepthChanges::pending(const std::string& queue) const {
  std::int64_t n = 0;
  for (const auto& item : items)
    if (item.queue == queue) n += item.delta;
  return n;
}

std::int64_t SqliteStore::currentDepth(const std::string& queue) {
  std::int64_t d = 0;
  if (!shared_.depth(queue, &d)) return countMessages(*db_, queue);
  return d + shared_.pendingCount(queue);
}

std::int64_t SqliteStore::queueDepth(const std::string& queue, const DepthChanges& changes) {
  std::int64_t d = 0;
  if (shared_.depth(queue, &d)) return d + changes.pending(queue);
  // The store already shows this transaction's own changes; the counter must
  // hold the committed depth, to which they are added at commit.
  d = countMessages(*db_, queue);
  shared_.setDepth(queue, d - changes.pending(queue));
  return d;
}

void SqliteStore::commitWith(Database::Transaction& t, const DepthChanges& changes) {
  for (const auto& item : changes.items)
    shared_.addDepth(item.queue, item.delta, item.puts, item.gets);
  try {
    // Uncommitted puts of other connections are counted without the store's
    // lock: one made since storeMessage looked is seen now (or that put sees
    // these messages), so together they never pass the limit.
    for (const auto& item : changes.items) {
      std::int64_t d = 0;
      if (item.limit >= 0 && shared_.depth(item.queue, &d) &&
          d + shared_.pendingCount(item.queue) > item.limit)
        throw QmError(vz::kRcQueueFull);
    }
    t.commit();
  } catch (...) {
    for (const auto& item : changes.items)
      shared_.addDepth(item.queue, -item.delta, -item.puts, -item.gets);
    throw;
  }
}

void SqliteStore::commit() {
  Outcome ignored;
  endUnitOfWork(true, &ignored);
}

void SqliteStore::backout() {
  Outcome ignored;
  endUnitOfWork(false, &ignored);
}

void SqliteStore::releaseStrays() {
  if (strays_.putRows.empty() && strays_.getRows.empty()) return;
  std::set<std::string> signalled;
  try {
    Database::Transaction t(*db_, false);
    DepthChanges changes;
    for (const auto& [row, queue] : strays_.getRows) {
      releaseGot(*db_, row, id_);
      signalled.insert(queue);
    }
    for (const auto& [row, queue] : strays_.putRows)
      if (dropPut(*db_, row, id_)) changes.add(queue, -1);
    commitWith(t, changes);
  } catch (const QmError& e) {
    logEvent(qmName_, std::string("rows of a unit of work backed out earlier are still held: ") +
                          e.what());
    return;
  }
  strays_ = UnitOfWork();
  for (const auto& queue : signalled) shared_.signal(SharedArea::slotOf(queue));
}

void SqliteStore::endUnitOfWork(bool commit, Outcome* outcome) {
  *outcome = {};
  releaseStrays();
  if (!uow_.active) return;
  if (commit) {
    commitUnitOfWork();
  } else {
    backOutUnitOfWork();
  }
}

void SqliteStore::requireConnectionRow() {
  Query q = db_->query("SELECT 1 FROM connections WHERE id=?1");
  q.bind(1, id_);
  if (q.step()) return;
  // The queue manager was stopped under us and has backed out our work.
  finishUnitOfWork();
  broken();
}

void SqliteStore::commitUnitOfWork() {
  std::set<std::string> signalled;
  bool definitionsChanged = false;
  DepthChanges changes;
  {
    Database::Transaction t(*db_, uow_.persistent);
    requireConnectionRow();
    std::map<std::string, bool> wasEmpty;
    for (const auto& [queue, priorities] : uow_.puts)
      if (triggerCandidate(queue)) wasEmpty[queue] = !queueHoldsMessages(queue);
    publishHeldPuts(changes);
    for (const auto& [row, queue] : uow_.putRows) {
      publishPut(*db_, row, id_);
      changes.published(queue);
    }
    for (const auto& [row, queue] : uow_.claims)
      if (removeGot(*db_, row, RowState::kAvailable, id_)) changes.got(queue);
    for (const auto& [row, queue] : uow_.getRows)
      if (removeGot(*db_, row, RowState::kGotPending, id_)) changes.got(queue);
    for (const auto& [queue, empty] : wasEmpty)
      fireTrigger(queue, uow_.puts[queue], empty, &signalled, &definitionsChanged, changes);
    for (const auto& [queue, priorities] : uow_.puts) signalled.insert(queue);
    // The held puts are now in the committed depths; their shared counts go
    // only after the commit, so for a moment other processes may count them
    // twice, but never not at all. The claims go after the commit too: until
    // then nobody else may take the rows being deleted.
    commitWith(t, changes);
  }
  // Getters that read these rows before the commit look again (see qm_shared.h).
  for (const auto& queue : uow_.gets) shared_.removed(SharedArea::slotOf(queue));
  finishUnitOfWork();
  if (definitionsChanged) shared_.definitionsChanged();
  for (const auto& queue : signalled) shared_.signal(SharedArea::slotOf(queue));
}

void SqliteStore::publishHeldPuts(DepthChanges& changes) {
  // Held puts to a queue deleted since they were put go with it. Under the
  // store's lock nobody deletes a queue, so the check holds until the commit.
  std::map<std::string, bool> stillThere;
  for (const auto& [queue, slot] : uow_.slots)
    stillThere[queue] = shared_.pendingValid(slot, queue, id_);
  for (const auto& p : uow_.held) {
    if (!stillThere[p.queue]) continue;
    insertMessage(p.queue, p.message, RowState::kAvailable, p.data.data(),
                  static_cast<Int32>(p.data.size()));
    changes.put(p.queue);
  }
}

void SqliteStore::backOutUnitOfWork() {
  std::set<std::string> signalled = uow_.gets;
  if (!uow_.putRows.empty() || !uow_.getRows.empty() || !uow_.claims.empty()) {
    // One store write: marked gets and put rows change state, claimed gets
    // get their backout counts raised. Whatever happens to it, the claims
    // go: the claimed messages never left the store.
    try {
      Database::Transaction t(*db_, false);
      requireConnectionRow();
      DepthChanges changes;
      for (const auto& [row, queue] : uow_.getRows) releaseGot(*db_, row, id_);
      for (const auto& [row, queue] : uow_.putRows)
        if (dropPut(*db_, row, id_)) changes.add(queue, -1);
      std::vector<std::int64_t> claimed;
      for (const auto& [row, queue] : uow_.claims) claimed.push_back(row);
      raiseBackouts(*db_, claimed, nullptr);
      commitWith(t, changes);
    } catch (...) {
      // The rows the store still shows as in this unit of work are released
      // at this connection's next call (or its end).
      strays_.putRows.insert(strays_.putRows.end(), uow_.putRows.begin(), uow_.putRows.end());
      strays_.getRows.insert(strays_.getRows.end(), uow_.getRows.begin(), uow_.getRows.end());
      finishUnitOfWork();
      for (const auto& queue : signalled) shared_.signal(SharedArea::slotOf(queue));
      throw;
    }
  }
  finishUnitOfWork();
  for (const auto& queue : signalled) shared_.signal(SharedArea::slotOf(queue));
}

void SqliteStore::finishUnitOfWork() {
  releaseHeldPuts();
  for (const auto& [row, queue] : uow_.claims) shared_.release(row, id_);
  uow_ = UnitOfWork();
}

bool SqliteStore::holdPut(const std::string& queue, const Outgoing& m, const void* data,
                         Int32 dataLength) {
  if (uow_.rows) return false;
  if (uow_.heldBytes + static_cast<std::size_t>(dataLength) > kHeldBytesLimit) {
    storeHeldPuts();
    return false;
  }
  auto def = definition(vz::kObjectTypeQueue, queue);
  if (!def) throw QmError(vz::kRcQueueDeleted);
  auto known = uow_.slots.find(queue);
  if (known != uow_.slots.end() && !shared_.pendingValid(known->second, queue, id_)) {
    // The queue was deleted since this unit of work first put to it: what it
    // held for it went with it. The name may stand for a new queue now.
    shared_.releasePending(known->second, id_);
    std::erase_if(uow_.held, [&](const HeldPut& p) { return p.queue == queue; });
    uow_.heldBytes = 0;
    for (const auto& p : uow_.held) uow_.heldBytes += p.data.size();
    uow_.slots.erase(known);
    known = uow_.slots.end();
  }
  int slot = known != uow_.slots.end() ? known->second : shared_.claimPending(queue, id_);
  if (slot < 0) {
    // No counter for the queue or no free slot: rows, as the store counts them.
    storeHeldPuts();
    return false;
  }
  uow_.slots.emplace(queue, slot);
  // Counted first, then compared: of two connections putting at once, each
  // sees the other's count or the other sees its own (see commitWith).
  shared_.addPending(slot, 1);
  std::int64_t committed = 0;
  if (!shared_.depth(queue, &committed)) {
    // Deleted just now: checked as a row, as before the unit of work held puts.
    shared_.addPending(slot, -1);
    storeHeldPuts();
    return false;
  }
  if (committed + shared_.pendingCount(queue) > def->i(vz::kSelMaximumDepth)) {
    shared_.addPending(slot, -1);
    throw QmError(vz::kRcQueueFull);
  }
  uow_.held.push_back(
      {queue, m, std::string(static_cast<const char*>(data), static_cast<std::size_t>(dataLength))});
  uow_.heldBytes += static_cast<std::size_t>(dataLength);
  uow_.active = true;
  uow_.persistent = uow_.persistent || m.persistent;
  ++uow_.count;
  uow_.puts[queue].push_back(m.priority);
  return true;
}

void SqliteStore::storeHeldPuts() {
  if (!uow_.held.empty()) {
    DepthChanges changes;
    std::vector<std::pair<std::int64_t, std::string>> rows;
    {
      Database::Transaction t(*db_, false);
      std::map<std::string, bool> stillThere;
      for (const auto& [queue, slot] : uow_.slots)
        stillThere[queue] = shared_.pendingValid(slot, queue, id_);
      for (const auto& p : uow_.held) {
        if (!stillThere[p.queue]) continue;
        rows.emplace_back(insertMessage(p.queue, p.message, RowState::kPutPending, p.data.data(),
                                        static_cast<Int32>(p.data.size())),
                          p.queue);
        changes.add(p.queue, 1);
      }
      commitWith(t, changes);
    }
    uow_.putRows.insert(uow_.putRows.end(), rows.begin(), rows.end());
  }
  releaseHeldPuts();
  uow_.rows = true;
}

void SqliteStore::releaseHeldPuts() {
  for (const auto& [queue, slot] : uow_.slots) shared_.releasePending(slot, id_);
  uow_.slots.clear();
  uow_.held.clear();
  uow_.heldBytes = 0;
}

}  // namespace vzqm
