// qm_indoubt.cpp - preparing a connection's unit of work for an outside
// transaction manager, and resolving units in doubt from any connection.
#include "qm_indoubt.h"

#include <cstdio>
#include <map>
#include <set>

#include "qm_sqlite_store.h"
#include "qm_paths.h"
#include "qm_pg_connection.h"
#include "qm_rows.h"
#include "vzxa.h"

namespace vzqm {

namespace {

// Hands a connection's unit of work to an owner derived from a row of the indoubt table, and later
// commits or backs out whatever that owner holds. The table row has to be inserted first, because
// its id yields the owner that the message rows are then given. Resolving by transaction id only
// looks up the number; the call that takes a number changes the messages, the unit's state and the
// depths in one write transaction, and wakes getters only after it. The listings read the same two
// tables, or ask PostgreSQL when the queue manager's store is there.
constexpr const char* kInDoubtSchema = R"SQL(
CREATE TABLE IF NOT EXISTS indoubt(
  id INTEGER PRIMARY KEY AUTOINCREMENT, formatid INTEGER NOT NULL, gtrid BLOB NOT NULL,
  bqual BLOB NOT NULL, state INTEGER NOT NULL, prepared TEXT NOT NULL, resolved TEXT,
  program TEXT);
CREATE INDEX IF NOT EXISTS indoubt_xid ON indoubt(formatid, gtrid, bqual);
)SQL";

// The number and state of the unit known by `xid`: the one in doubt if
// there is one, else the latest resolved. False when none is known.
bool findUnit(Database& db, const TransactionId& xid, std::int64_t* number, TxState* state) {
  // One id may have several rows, since prepare accepts an id again once its earlier units are
  // resolved. The comparison state=?4 is 1 or 0, so descending order puts a prepared row first;
  // with units 4 and 6 both resolved, 6 is found.
  Query q = db.query(
      "SELECT id, state FROM indoubt WHERE formatid=?1 AND gtrid=?2 AND bqual=?3 "
      "ORDER BY state=?4 DESC, id DESC LIMIT 1");
  q.bind(1, xid.formatId)
      .bindBlob(2, xid.gtrid.data(), xid.gtrid.size())
      .bindBlob(3, xid.bqual.data(), xid.bqual.size())
      .bind(4, static_cast<std::int64_t>(TxState::kPrepared));
  if (!q.step()) return false;
  *number = q.integer(0);
  *state = static_cast<TxState>(q.integer(1));
  return true;
}

// False, with *state untouched, when the number has no row, which is also so for a resolved unit
// that is no longer remembered.
bool unitState(Database& db, std::int64_t number, TxState* state) {
  Query q = db.query("SELECT state FROM indoubt WHERE id=?1");
  q.bind(1, number);
  if (!q.step()) return false;
  *state = static_cast<TxState>(q.integer(0));
  return true;
}

std::string blobText(const Query& q, int column) {
  const char* p = static_cast<const char*>(q.blob(column));
  // SQLite gives a null pointer for a blob of length zero, such as an empty branch qualifier. The
  // length comes from the column, so zero bytes inside an id are kept.
  return p ? std::string(p, static_cast<std::size_t>(q.bytes(column))) : std::string();
}

std::string hexOf(const std::string& bytes) {
  std::string out;
  char buf[3];
  // Unsigned, so that a byte such as 0x9F prints as 9F and is not sign-extended to FFFFFF9F, which
  // would not fit buf.
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    out += buf;
  }
  return out;
}

}  // namespace

void createInDoubtSchema(Database& db) { db.exec(kInDoubtSchema); }

std::string unitNumberText(std::int64_t number) {
  // Unsigned, so that the shift and the mask split plain bits: 4294967298 (2^32 + 2) becomes
  // "1,2".
  auto n = static_cast<std::uint64_t>(number);
  return std::to_string(n >> 32) + "," + std::to_string(n & 0xFFFFFFFFu);
}

std::string transactionIdText(const TransactionId& xid) {
  return std::to_string(xid.formatId) + ":" + hexOf(xid.gtrid) + ":" + hexOf(xid.bqual);
}

std::vector<InDoubtUnit> listInDoubt(Database& db) {
  std::vector<InDoubtUnit> units;
  // Holds one state of the store for both queries; otherwise a unit resolved between them would be
  // listed as in doubt with its messages already gone.
  Database::Snapshot snapshot(db);
  {
    Query q = db.query(
        "SELECT id, formatid, gtrid, bqual, prepared, program FROM indoubt WHERE state=?1 "
        "ORDER BY id");
    q.bind(1, static_cast<std::int64_t>(TxState::kPrepared));
    while (q.step()) {
      InDoubtUnit u;
      u.number = q.integer(0);
      u.xid.formatId = static_cast<std::int32_t>(q.integer(1));
      u.xid.gtrid = blobText(q, 2);
      u.xid.bqual = blobText(q, 3);
      u.prepared = q.text(4);
      u.program = q.text(5);
      units.push_back(std::move(u));
    }
  }
  for (auto& u : units) {
    // At most one row per state comes back. A state without messages gives none, and that count
    // keeps its initial value.
    Query q = db.query("SELECT state, count(*) FROM messages WHERE uow=?1 GROUP BY state");
    q.bindConnection(1, transactionOwner(u.number));
    while (q.step()) {
      if (q.integer(0) == static_cast<std::int64_t>(RowState::kPutPending)) u.puts = q.integer(1);
      if (q.integer(0) == static_cast<std::int64_t>(RowState::kGotPending)) u.gets = q.integer(1);
    }
  }
  return units;
}

std::vector<InDoubtUnit> listInDoubt(const std::string& qm) {
  if (auto conninfo = postgresStore(qm)) {
    PgLink link(qm, *conninfo);
    return pgListInDoubt(link);
  }
  Database db(databasePath(qm), false);
  return listInDoubt(db);
}

Outcome SqliteStore::prepare(const TransactionId& xid) {
  releaseStrays();
  std::int64_t known = 0;
  TxState state{};
  std::set<std::string> got;
  DepthChanges changes;
  std::int64_t number = 0;
  {
    // Durable, because a transaction manager may decide to commit as soon as prepare has
    // succeeded, and the unit must then survive a crash.
    Database::Transaction t(*db_, true);
    requireConnectionRow();
    // Checked in the transaction that inserts the row, so two prepares of the same id cannot both
    // succeed. A resolved unit of that id is no obstacle.
    if (findUnit(*db_, xid, &known, &state) && state == TxState::kPrepared)
      throw QmError(vz::kRcObjectAlreadyExists);
    db_->query("INSERT INTO indoubt(formatid, gtrid, bqual, state, prepared, program) "
               "VALUES(?1, ?2, ?3, ?4, strftime('%Y-%m-%d %H:%M:%S', 'now'), ?5)")
        .bind(1, xid.formatId)
        .bindBlob(2, xid.gtrid.data(), xid.gtrid.size())
        .bindBlob(3, xid.bqual.data(), xid.bqual.size())
        .bind(4, static_cast<std::int64_t>(TxState::kPrepared))
        .bind(5, program_invocation_short_name)
        .run();
    // Read before any message is inserted, since each insert replaces the last row id. Unit 12
    // gets the owner -13.
    number = db_->lastInsertId();
    const std::int64_t owner = transactionOwner(number);
    // Puts held in memory become rows; then every row of the unit of work,
    // put or got, changes owner.
    std::map<std::string, bool> stillThere;
    // Asked once per queue, so the held puts to one queue are either all stored or all skipped.
    for (const auto& [queue, slot] : uow_.slots)
      stillThere[queue] = shared_.pendingValid(slot, queue, id_);
    for (const auto& p : uow_.held) {
      if (!stillThere[p.queue]) continue;
      // Stored under the connection's id like any pending put; the update below then moves these
      // rows along with the older ones. Only they add to the depth here, as older rows were
      // counted when they were put.
      insertMessage(p.queue, p.message, RowState::kPutPending, p.data.data(),
                    static_cast<Int32>(p.data.size()));
      changes.add(p.queue, 1);
    }
    db_->query("UPDATE messages SET uow=?2 WHERE uow=?1 AND state IN (?3, ?4)")
        .bindConnection(1, id_)
        .bindConnection(2, owner)
        .bind(3, RowState::kPutPending)
        .bind(4, RowState::kGotPending)
        .run();
    // Claims live only in the shared mapping: they become marks in the store.
    for (const auto& [row, queue] : uow_.claims) {
      markGot(*db_, row, owner);
      got.insert(queue);
    }
    // These rows are already marked in the store and the update has moved them; only their queues
    // are still needed.
    for (const auto& [row, queue] : uow_.getRows) got.insert(queue);
    commitWith(t, changes);
  }
  // Getters that read the marked rows as available look again before the
  // claims go (see qm_shared.h).
  for (const auto& queue : got) shared_.removed(SharedArea::slotOf(queue));
  // Reached only after the commit; if anything above throws, the unit of work is not finished
  // here.
  finishUnitOfWork();
  logEvent(qmName_, "unit of work " + unitNumberText(number) + " (transaction " +
                        transactionIdText(xid) + ") prepared; it is in doubt");
  return {};
}

Outcome SqliteStore::resolve(const TransactionId& xid, bool commit) {
  std::int64_t number = 0;
  TxState state{};
  {
    // Ends before the write transaction begins. The state read here is not relied on, as the other
    // resolve reads it again under its own transaction.
    Database::Snapshot s(*db_);
    if (!findUnit(*db_, xid, &number, &state)) throw QmError(VZ_RC_TX_NOT_KNOWN);
  }
  return resolve(number, commit);
}

Outcome SqliteStore::resolve(std::int64_t number, bool commit) {
  const std::int64_t owner = transactionOwner(number);
  const TxState wanted = commit ? TxState::kCommitted : TxState::kBackedOut;
  std::set<std::string> signalled, got;
  bool definitionsChanged = false;
  DepthChanges changes;
  {
    Database::Transaction t(*db_, true);
    TxState state{};
    if (!unitState(*db_, number, &state)) throw QmError(VZ_RC_TX_NOT_KNOWN);
    // Repeating the same decision is only a warning, while the opposite one is an error: for a
    // committed unit, commit warns and backout throws.
    if (state == wanted) return {vz::kCompWarning, VZ_RC_TX_ALREADY_RESOLVED};
    if (state != TxState::kPrepared) throw QmError(VZ_RC_TX_RESOLVED_OTHERWISE);
    {
      // Collected first, because a commit deletes these rows and the queues could not be found
      // afterwards.
      Query q = db_->query("SELECT DISTINCT queue FROM messages WHERE uow=?1 AND state=?2");
      q.bindConnection(1, owner).bind(2, RowState::kGotPending);
      while (q.step()) got.insert(q.text(0));
    }
    if (commit) {
      commitInDoubt(owner, changes, &signalled, &definitionsChanged);
    } else {
      // Pending puts were already counted in the depth, so dropping three takes three off.
      // Released gets change nothing, as a get under syncpoint lowers the depth only at its
      // commit.
      for (const auto& [queue, n] : dropPuts(*db_, owner)) changes.add(queue, -n);
      releaseGots(*db_, owner, &signalled);
    }
    db_->query("UPDATE indoubt SET state=?2, resolved=strftime('%Y-%m-%d %H:%M:%S', 'now') "
               "WHERE id=?1")
        .bind(1, number)
        .bind(2, static_cast<std::int64_t>(wanted))
        .run();
    // Only the latest resolved units are remembered.
    db_->query("DELETE FROM indoubt WHERE state!=?1 AND id NOT IN (SELECT id FROM indoubt "
               "WHERE state!=?1 ORDER BY id DESC LIMIT ?2)")
        .bind(1, static_cast<std::int64_t>(TxState::kPrepared))
        .bind(2, kRememberedUnits)
        .run();
    commitWith(t, changes);
  }
  if (commit)
    for (const auto& queue : got) shared_.removed(SharedArea::slotOf(queue));
  if (definitionsChanged) shared_.definitionsChanged();
  // After the commit, since a getter woken earlier would not see the messages yet and would go
  // back to sleep.
  for (const auto& queue : signalled) shared_.signal(SharedArea::slotOf(queue));
  logEvent(qmName_, "unit of work " + unitNumberText(number) +
                        (commit ? " in doubt was committed" : " in doubt was backed out"));
  return {};
}

void SqliteStore::commitInDoubt(std::int64_t owner, DepthChanges& changes,
                               std::set<std::string>* signalled, bool* definitionsChanged) {
  // Ids are gathered before anything changes, so that no select is stepped while the states it
  // filters on are being updated.
  std::vector<std::int64_t> putRows, gotRows;
  std::map<std::string, std::vector<Int32>> priorities;
  {
    // Ordered by id, so each queue's priorities are listed in the order of its rows. Puts of
    // priority 5 and 0 to one queue give {5, 0}, and the list's size, 2, is the number published.
    Query q = db_->query(
        "SELECT id, queue, priority FROM messages WHERE uow=?1 AND state=?2 ORDER BY id");
    q.bindConnection(1, owner).bind(2, RowState::kPutPending);
    while (q.step()) {
      putRows.push_back(q.integer(0));
      priorities[q.text(1)].push_back(static_cast<Int32>(q.integer(2)));
    }
  }
  {
    Query q = db_->query("SELECT id, queue FROM messages WHERE uow=?1 AND state=?2");
    q.bindConnection(1, owner).bind(2, RowState::kGotPending);
    while (q.step()) {
      gotRows.push_back(q.integer(0));
      changes.got(q.text(1));
    }
  }
  // Whether a queue was empty is judged before its new messages appear.
  std::map<std::string, bool> wasEmpty;
  for (const auto& [queue, p] : priorities)
    if (triggerCandidate(queue)) wasEmpty[queue] = !queueHoldsMessages(queue);
  for (std::int64_t row : putRows) publishPut(*db_, row, owner);
  for (const auto& [queue, p] : priorities)
    changes.published(queue, static_cast<std::int64_t>(p.size()));
  for (std::int64_t row : gotRows) removeGot(*db_, row, RowState::kGotPending, owner);
  // May store trigger messages on other queues, adding to both changes and signalled, so it must
  // run before the caller commits.
  for (const auto& [queue, empty] : wasEmpty)
    fireTrigger(queue, priorities[queue], empty, signalled, definitionsChanged, changes);
  for (const auto& [queue, p] : priorities) signalled->insert(queue);
}

std::vector<InDoubtUnit> SqliteStore::inDoubt() {
  return listInDoubt(*db_);
}

}  // namespace vzqm
