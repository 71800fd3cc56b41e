// qm_pg_indoubt.cpp - units of work in doubt on a queue manager kept on
// PostgreSQL: the server's own prepared transactions.
//
// prepare() turns the connection's open unit of work (its server
// transaction, see qm_pg_connection.h) into a prepared transaction of the
// server, named after the database, the queue manager and the unit's number.
// The server keeps it, with its row locks, through the end of the process
// and a restart of the server, until COMMIT PREPARED or ROLLBACK PREPARED
// from any connection on any machine. Before it is prepared, the transaction
// takes the advisory lock of a token of its own, which the prepared
// transaction then holds: the unit's uncommitted puts (pending) and gets
// (claims) are moved to that token, so every machine goes on counting them
// while the unit is in doubt.
//
// What a commit changes outside the transaction's own rows (depths,
// triggering, wake-ups) is done right after COMMIT PREPARED, in a second
// transaction (finishUnit). A row the prepared transaction wrote
// (indoubt_done) tells, once the transaction is gone, whether it was
// committed, so that whoever finds a unit whose resolver died between the two
// finishes it the same way.
#include <cstring>
#include <set>
#include <sstream>

#include "qm_checks.h"
#include "qm_paths.h"
#include "qm_pg_connection.h"
#include "qm_trigger.h"
#include "vzxa.h"

namespace vzqm {

namespace {

constexpr std::int64_t kPrepared = static_cast<std::int64_t>(TxState::kPrepared);
static_assert(kPrepared == 1, "VZ_PG_IN_DOUBT names the state of units in doubt");
constexpr std::int64_t kCommitted = static_cast<std::int64_t>(TxState::kCommitted);
constexpr std::int64_t kBackedOut = static_cast<std::int64_t>(TxState::kBackedOut);

// The server error of a prepared transaction name that names none.
constexpr const char* kUndefinedObject = "42704";

// Units whose prepared transaction still holds its token: the ones in doubt.
constexpr const char* kLiveUnits =
    "SELECT id, formatid, gtrid, bqual, prepared, program, puts, gets FROM indoubt i WHERE "
    "state=$1 AND " VZ_PG_LIVE_TOKEN("i.token") " ORDER BY id";

std::string joined(const std::vector<Int32>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + std::to_string(values[i]);
  return out + "}";
}

std::vector<Int32> splitNumbers(const std::string& text) {
  std::vector<Int32> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) out.push_back(static_cast<Int32>(std::stol(item)));
  return out;
}

}  // namespace

std::vector<InDoubtUnit> pgListInDoubt(PgLink& link) {
  PgResult r = link.run(kLiveUnits, {kPrepared});
  std::vector<InDoubtUnit> units;
  for (int i = 0; i < r.rows(); ++i) {
    InDoubtUnit u;
    u.number = r.integer(i, 0);
    u.xid.formatId = static_cast<std::int32_t>(r.integer(i, 1));
    u.xid.gtrid = r.text(i, 2);
    u.xid.bqual = r.text(i, 3);
    u.prepared = r.text(i, 4);
    u.program = r.text(i, 5);
    u.puts = r.integer(i, 6);
    u.gets = r.integer(i, 7);
    units.push_back(std::move(u));
  }
  return units;
}

std::string PgStore::transactionName(std::int64_t number) {
  std::string database = main_->run("SELECT current_database()::text").text(0, 0);
  std::string name = "vzqm:" + database + ":" + qm_ + ":" + std::to_string(number);
  char* literal = PQescapeLiteral(main_->raw(), name.data(), name.size());
  if (!literal) main_->fail("quote a transaction name", nullptr);
  std::string out = literal;
  PQfreemem(literal);
  return out;
}

Outcome PgStore::prepare(const TransactionId& xid) {
  return guard([&]() -> Outcome {
    if (main_->run("SELECT current_setting('max_prepared_transactions')::int").integer(0, 0) == 0) {
      logEvent(qm_,
               "units of work in doubt need prepared transactions on the PostgreSQL server: set "
               "max_prepared_transactions above 0 in its configuration and restart it");
      throw QmError(vz::kRcSyncpointNotAvailable);
    }
    PgLink& link = unitOfWork();
    // Every count and claim of the unit of work is in before it moves.
    main_->settle();
    std::int64_t token = main_->run(VZ_PG_NEW_TOKEN).integer(0, 0);
    // From here on the token is held: by this transaction, then by the
    // prepared one.
    link.run("SELECT pg_advisory_xact_lock($1::bigint)", {token});
    std::int64_t puts = 0;
    for (const auto& [queue, priorities] : unit_.puts)
      puts += static_cast<std::int64_t>(priorities.size());
    PgResult row = main_->run(
        "INSERT INTO indoubt(formatid, gtrid, bqual, state, prepared, program, token, puts, gets) "
        "VALUES($1, $2, $3, $4, to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS'), $5, "
        "$6, $7, $8) ON CONFLICT (formatid, gtrid, bqual) WHERE state=" VZ_PG_IN_DOUBT " DO NOTHING "
        "RETURNING id",
        {xid.formatId, PgParam::bytes(xid.gtrid.data(), xid.gtrid.size()),
         PgParam::bytes(xid.bqual.data(), xid.bqual.size()), kPrepared,
         std::string(program_invocation_short_name), token, puts,
         static_cast<std::int64_t>(unit_.gets.size())});
    if (row.rows() == 0) throw QmError(vz::kRcObjectAlreadyExists);
    std::int64_t number = row.integer(0, 0);
    try {
      // What the commit changes on each queue, done when it is resolved.
      std::map<std::string, std::int64_t> delta;
      for (const auto& [queue, priorities] : unit_.puts)
        delta[queue] += static_cast<std::int64_t>(priorities.size());
      for (const auto& got : unit_.gets) delta[got.second] -= 1;
      for (const auto& [queue, d] : delta) {
        auto put = unit_.puts.find(queue);
        main_->run("INSERT INTO indoubt_queues(id, queue, delta, priorities) VALUES($1, $2, $3, "
                   "$4::int[])",
                   {number, queue, d, joined(put == unit_.puts.end() ? std::vector<Int32>{}
                                                                     : put->second)});
      }
      link.run("INSERT INTO indoubt_done(id) VALUES($1)", {number});
      link.exec("PREPARE TRANSACTION " + transactionName(number));
    } catch (const QmError& e) {
      // The unit that was not prepared goes.
      try {
        main_->run("DELETE FROM indoubt_queues WHERE id=$1", {number});
        main_->run("DELETE FROM indoubt WHERE id=$1", {number});
      } catch (const QmError&) {
      }
      if (e.reason() == vz::kRcConnectionBroken || uow_->lost() || uow_->inTransaction()) throw;
      // A prepare that fails ends the server transaction as a rollback: the
      // unit of work was backed out.
      endUnitOfWork(false);
      throw QmError(vz::kRcBackedOut);
    }
    // The counts of its puts go from the session's locks into its pending
    // rows (before the locks go), since a prepared transaction holds no
    // session locks.
    for (const auto& [queue, priorities] : unit_.puts)
      main_->run("UPDATE pending SET n=$3 WHERE token=$1 AND queue=$2",
                 {uowToken_, queue, static_cast<std::int64_t>(priorities.size())});
    releaseCounts(unit_);
    unit_ = UnitOfWork{};
    // The unit's counts and claims now belong to the prepared transaction.
    pgTransaction(*main_, [&] {
      main_->run("UPDATE pending SET token=$2 WHERE token=$1 AND open", {uowToken_, token});
      main_->run("UPDATE claims SET token=$2 WHERE token=$1", {uowToken_, token});
    });
    logEvent(qm_, "unit of work " + unitNumberText(number) + " (transaction " +
                      transactionIdText(xid) + ") prepared; it is in doubt");
    return {};
  });
}

Outcome PgStore::resolve(const TransactionId& xid, bool commit) {
  std::int64_t number = 0;
  guard([&]() -> Outcome {
    PgResult r = main_->run(
        "SELECT id FROM indoubt WHERE formatid=$1 AND gtrid=$2 AND bqual=$3 ORDER BY state=$4 "
        "DESC, id DESC LIMIT 1",
        {xid.formatId, PgParam::bytes(xid.gtrid.data(), xid.gtrid.size()),
         PgParam::bytes(xid.bqual.data(), xid.bqual.size()), kPrepared});
    if (r.rows() == 0) throw QmError(VZ_RC_TX_NOT_KNOWN);
    number = r.integer(0, 0);
    return {};
  });
  return resolve(number, commit);
}

Outcome PgStore::resolve(std::int64_t number, bool commit) {
  return guard([&]() -> Outcome {
    finishOrphanedUnits();
    const std::int64_t wanted = commit ? kCommitted : kBackedOut;
    auto state = [&] {
      PgResult r = main_->run("SELECT state FROM indoubt WHERE id=$1", {number});
      if (r.rows() == 0) throw QmError(VZ_RC_TX_NOT_KNOWN);
      return r.integer(0, 0);
    };
    auto answer = [&](std::int64_t s) -> Outcome {
      if (s == wanted) return {vz::kCompWarning, VZ_RC_TX_ALREADY_RESOLVED};
      throw QmError(VZ_RC_TX_RESOLVED_OTHERWISE);
    };
    std::int64_t now = state();
    if (now != kPrepared) return answer(now);
    main_->settle();
    std::string sql = (commit ? "COMMIT PREPARED " : "ROLLBACK PREPARED ") + transactionName(number);
    PGresult* r = PQexec(main_->raw(), sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
      if (!code || std::strcmp(code, kUndefinedObject) != 0) main_->fail("resolve a unit of work", r);
      PQclear(r);
      // Resolved meanwhile by somebody else: as they did it.
      finishUnit(number);
      now = state();
      return now == kPrepared ? throw QmError(VZ_RC_TX_NOT_KNOWN) : answer(now);
    }
    PQclear(r);
    finishUnit(number);
    logEvent(qm_, "unit of work " + unitNumberText(number) +
                      (commit ? " in doubt was committed" : " in doubt was backed out"));
    return {};
  });
}

void PgStore::finishUnit(std::int64_t number) {
  PgTransaction t(*main_);
  {
    PgResult unit = main_->run(
        "SELECT token, EXISTS (SELECT 1 FROM indoubt_done d WHERE d.id=i.id) FROM indoubt i "
        "WHERE id=$1 AND state=$2 FOR UPDATE",
        {number, kPrepared});
    if (unit.rows() == 0) return;  // finished already
    std::int64_t token = unit.integer(0, 0);
    bool committed = unit.integer(0, 1) != 0;
    std::set<std::string> wake;
    if (committed) {
      PgResult queues = main_->run(
          "SELECT queue, delta, array_to_string(priorities, ',') FROM indoubt_queues WHERE id=$1 "
          "ORDER BY queue",
          {number});
      for (int i = 0; i < queues.rows(); ++i) {
        std::string queue = queues.text(i, 0);
        std::vector<Int32> priorities = splitNumbers(queues.text(i, 2));
        // The unit's puts there are its priorities; its gets what they do
        // not account for of the change.
        std::int64_t delta = queues.integer(i, 1);
        std::int64_t puts = static_cast<std::int64_t>(priorities.size());
        main_->run("INSERT INTO counters(key, slot, n, puts, gets) SELECT key, pg_backend_pid(), "
                   "$2, $3, $4 FROM depths WHERE queue=$1" VZ_PG_ADD_COUNTS,
                   {queue, delta, puts, puts - delta});
        if (!priorities.empty()) {
          auto def = pgLoadObject(*main_, vz::kObjectTypeQueue, queue);
          if (triggerWanted(def.get())) fireTrigger(*main_, queue, priorities, true);
          wake.insert(queue);
        }
      }
    } else {
      // The messages got come back with their backout counts raised.
      PgResult back = main_->run(
          "UPDATE messages m SET backouts=backouts+1 FROM claims c WHERE c.token=$1 AND m.id=c.id "
          "RETURNING m.queue",
          {token});
      for (int i = 0; i < back.rows(); ++i) wake.insert(back.text(i, 0));
    }
    main_->run("DELETE FROM pending WHERE token=$1", {token});
    main_->run("DELETE FROM claims WHERE token=$1", {token});
    main_->run("DELETE FROM indoubt_done WHERE id=$1", {number});
    main_->run("DELETE FROM indoubt_queues WHERE id=$1", {number});
    main_->run(
        "UPDATE indoubt SET state=$2, resolved=to_char(now() AT TIME ZONE 'UTC', "
        "'YYYY-MM-DD HH24:MI:SS') WHERE id=$1",
        {number, committed ? kCommitted : kBackedOut});
    // Only the latest resolved units are remembered.
    main_->run(
        "DELETE FROM indoubt WHERE state<>$1 AND id NOT IN (SELECT id FROM indoubt WHERE "
        "state<>$1 ORDER BY id DESC LIMIT $2)",
        {kPrepared, kRememberedUnits});
    for (const auto& q : wake)
      main_->run("SELECT pg_notify($1, 'q:' || $2::text)", {pgMessageChannel(qm_), q});
    t.commit();
  }
}

void PgStore::finishOrphanedUnits() {
  PgResult r = main_->run(
      "SELECT id FROM indoubt i WHERE state=$1 AND NOT " VZ_PG_LIVE_TOKEN("i.token"), {kPrepared});
  for (int i = 0; i < r.rows(); ++i) finishUnit(r.integer(i, 0));
}

std::vector<InDoubtUnit> PgStore::inDoubt() {
  std::vector<InDoubtUnit> units;
  guard([&]() -> Outcome {
    finishOrphanedUnits();
    units = pgListInDoubt(*main_);
    return {};
  });
  return units;
}

}  // namespace vzqm
