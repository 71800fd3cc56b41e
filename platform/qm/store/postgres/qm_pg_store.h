// qm_pg_store.h - a queue manager's store on a PostgreSQL server: where it
// is, the link to it, its schema and its object definitions.
//
// A queue manager created with `--store postgresql:CONNINFO` keeps the
// connection string in the file qm.store of its directory, so every process
// that finds the queue manager by name reaches the same server; processes of
// several machines share one schema, named as the queue manager. The tables
// and what each row means are described in DESIGN.md beside this folder.
//
// Every statement binds its values as parameters; the one identifier that
// comes from outside, the schema's name, is quoted with libpq's escaping.
// The connection string is never logged or shown: it may hold a password
// (see checkConninfo).
//
// Threads: a PgLink belongs to one thread at a time.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qm_error.h"
#include "qm_objects.h"
#include "qm_run_state.h"

namespace vzqm {

// The text before the connection string in a store option.
inline constexpr std::string_view kPostgresPrefix = "postgresql:";

// The connection string of a queue manager kept on PostgreSQL, or nothing
// when it keeps an SQLite store.
std::optional<std::string> postgresStore(const std::string& queueManager);
// Records the connection string in the queue manager's directory.
void writePostgresStore(const std::string& queueManager, const std::string& conninfo);
// "" when the connection string can be used; else why not. A password in
// it is refused: the setting is a file on every machine, so the password
// belongs in the user's password file (passfile=, PGPASSFILE).
std::string checkConninfo(const std::string& conninfo);

// One parameter of a statement: text, or bytes sent as binary (bytea).
struct PgParam {
  PgParam(std::int64_t v) : value(std::to_string(v)) {}
  PgParam(int v) : value(std::to_string(v)) {}
  PgParam(const std::string& v) : value(v) {}
  PgParam(const char* v) : value(v) {}
  static PgParam bytes(const void* data, std::size_t n) {
    PgParam p("");
    p.value.assign(static_cast<const char*>(data), n);
    p.binary = true;
    return p;
  }
  std::string value;
  bool binary = false;
};

// A statement sent behind another in the same round trip (see
// PgLink::run): its text, a literal kept for the link's life, and values.
struct PgFollow {
  const char* sql;
  std::vector<PgParam> params;
};

// The rows of a statement, in binary format.
class PgResult {
 public:
  explicit PgResult(PGresult* r) : r_(r) {}
  PgResult(PgResult&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  PgResult(const PgResult&) = delete;
  ~PgResult() { if (r_) PQclear(r_); }
  int rows() const { return PQntuples(r_); }
  // An integer column of any width (int2, int4, int8, bool).
  std::int64_t integer(int row, int column) const;
  bool isNull(int row, int column) const { return PQgetisnull(r_, row, column); }
  std::string text(int row, int column) const {
    return std::string(PQgetvalue(r_, row, column), PQgetlength(r_, row, column));
  }
  const char* bytes(int row, int column) const { return PQgetvalue(r_, row, column); }
  int length(int row, int column) const { return PQgetlength(r_, row, column); }

 private:
  PGresult* r_;
};

class PgLink {
 public:
  // Connects and selects the queue manager's schema. Throws QmError 2059
  // when the server cannot be reached, with its reason in the error log.
  PgLink(const std::string& queueManager, const std::string& conninfo);
  PgLink(const PgLink&) = delete;
  PgLink& operator=(const PgLink&) = delete;
  ~PgLink();

  PGconn* raw() { return conn_; }
  const std::string& queueManager() const { return qm_; }
  // The schema's name as a quoted identifier.
  std::string quoted(const std::string& identifier);

  // Runs `sql`, prepared on this link at its first use (found again by the
  // literal's address). Throws QmError on failure (see fail).
  PgResult run(const char* sql, std::initializer_list<PgParam> params = {});
  PgResult run(const char* sql, const std::vector<PgParam>& params);
  // The same, followed in the same round trip by the statements `then`
  // (COMMIT, and what goes right after it): each runs only if those before
  // it succeed, and a failure of any of them fails the call.
  PgResult run(const char* sql, const std::vector<PgParam>& params,
               const std::vector<PgFollow>& then);
  // The same in two steps, so that statements on several links go to the
  // server together: send, then receive its result (throws as run does).
  // `first`, sent only while a transaction is due (beginLater), runs ahead of
  // it in a transaction of its own, committed before the BEGIN, in the same
  // round trip; its failure fails the call and leaves the link in a failed
  // transaction, which the unit of work then ends as it ends one where a
  // statement of its own failed (backed out).
  void send(const char* sql, const std::vector<PgParam>& params,
            const std::vector<PgFollow>& then = {}, const std::vector<PgFollow>& first = {});
  PgResult receive();
  // Opens a transaction with the next statement of the link, in its round
  // trip (BEGIN and the statement go to the server together).
  void beginLater() { beginDue_ = true; }
  // True while the transaction asked for by beginLater is not open yet;
  // forgets it when `cancel`.
  bool beginDue(bool cancel = false) {
    bool due = beginDue_;
    if (cancel) beginDue_ = false;
    return due;
  }
  // Sends a statement whose result is read (and checked) only before the
  // next statement of the link: once sent, the server runs it even if this
  // process dies the next instant.
  void post(const char* sql, const std::vector<PgParam>& params);
  // Reads the result of a posted statement, if one is awaited.
  void settle();
  // Runs a statement without parameters that is not kept (DDL, BEGIN...).
  // A COMMIT that the server answers with a rollback (the transaction had
  // failed) fails as a refused statement does.
  void exec(const std::string& sql);
  // True while a transaction is open on the link.
  bool inTransaction() const;
  // True once the link to the server is lost, or can no longer be used (see
  // fail); a lost link stays lost.
  bool lost() const { return broken_ || PQstatus(conn_) == CONNECTION_BAD; }

  // The failure of a statement as a QmError, logged with the server's
  // reason: 2009 when the link is lost, or the server ended the session
  // (it shuts down, or crashed), or the failure left statements sent
  // together without their answers (nothing more can be said on such a
  // link, so it counts as lost from then on); 2071 when the server has no
  // room; else 2195.
  [[noreturn]] void fail(const char* what, PGresult* result);
  // A COMMIT answered with a rollback, as a QmError 2195, logged.
  [[noreturn]] void refuseCommit();

  // Test hook: the Nth statement from now in this process (on any link)
  // fails as if the link had been cut; 0 disarms.
  static void failNthCall(std::int64_t n);

 private:
  std::string qm_;
  PGconn* conn_ = nullptr;
  std::unordered_map<const char*, std::string> prepared_;
  // Prepares `sql` at its first use on the link; the statement's name.
  const std::string& prepare(const char* sql);

  bool broken_ = false;        // see lost
  bool awaiting_ = false;      // a posted statement's result is still to read
  bool beginDue_ = false;      // see beginLater
  // The statements sent in pipeline mode whose results are still to read:
  // those before the statement (BEGIN, and `first` in a transaction of its
  // own) and those after it, each marked true when it is a COMMIT.
  bool inPipeline_ = false;
  std::vector<bool> pipelineBefore_, pipelineAfter_;
};

// A transaction of `link`, begun as it is made and rolled back as it goes
// unless committed or rolled back before (nothing is said to a lost link:
// the server has rolled the transaction back already). commit() throws as
// PgLink::exec does; a rollback never throws (a failing one loses the link,
// which ends the transaction too).
class PgTransaction {
 public:
  explicit PgTransaction(PgLink& link) : link_(link) { link_.exec("BEGIN"); }
  PgTransaction(const PgTransaction&) = delete;
  PgTransaction& operator=(const PgTransaction&) = delete;
  ~PgTransaction() { rollback(); }
  void commit() {
    open_ = false;
    link_.exec("COMMIT");
  }
  void rollback() noexcept {
    if (!open_) return;
    open_ = false;
    if (link_.lost() || !link_.inTransaction()) return;
    try {
      link_.exec("ROLLBACK");
    } catch (const QmError&) {
    }
  }

 private:
  PgLink& link_;
  bool open_ = true;
};

// Runs `f` in a transaction of `link`, committed when it returns and rolled
// back when it throws.
template <typename F>
void pgTransaction(PgLink& link, F&& f) {
  PgTransaction t(link);
  f();
  t.commit();
}

// Makes the schema and its tables when missing (create attaches to an
// existing one); true when it was made now.
bool createPgSchema(PgLink& link);
// Brings a store made by an earlier version to this version's layout (every
// machine's programs should be of the new version by then); throws when the
// store is of a layout this version does not know.
void ensurePgLayout(PgLink& link);

// SQL: TxState::kPrepared (qm_indoubt.h), the stored state of a unit in
// doubt, where a statement cannot take it as a value: in the predicate of
// the index of the units in doubt, and in the conflict clause that names
// that index. Bound as a value everywhere else.
#define VZ_PG_IN_DOUBT "1"

// SQL: a new token (see pending above). Random over 62 bits rather than
// drawn from the queue manager's sequence, so that the tokens of queue
// managers sharing one database (or one server: the server's lock table is
// one for all its databases) never meet; its high half is never 0, so a
// token's lock is never one of the one-key locks of a hashed name.
#define VZ_PG_NEW_TOKEN                                                                     \
  "SELECT ((floor(random() * 1073741823)::bigint + 1) << 32) | "                            \
  "floor(random() * 4294967296)::bigint"
// SQL: the uncommitted puts counted by the pending row `p` (see pending
// above): the count lock of p's queue held by the session that holds p's
// token; 0 once that session is gone. The server's lock table is read only
// for pending rows, that is while units of work have puts on the queue.
#define VZ_PG_LIVE_TOKEN(t)                                                                \
  "EXISTS (SELECT 1 FROM pg_locks l WHERE l.locktype='advisory' AND l.objsubid=1 AND "     \
  "l.classid=((" t ")>>32)::oid AND l.objid=((" t ")&4294967295)::oid)"
#define VZ_PG_UNCOMMITTED(p)                                                               \
  "(CASE WHEN " VZ_PG_LIVE_TOKEN(p ".token") " THEN greatest(" p ".n, coalesce((SELECT "     \
  "max(l.objid::bigint) FILTER (WHERE l.objsubid=2 AND l.classid="                          \
  "(SELECT d.key FROM depths d WHERE d.queue=" p ".queue)::oid) FROM pg_locks l WHERE "   \
  "l.locktype='advisory' AND "                                                              \
  "l.granted GROUP BY l.pid HAVING bool_or(l.objsubid=1 AND l.classid=((" p ".token)>>32)" \
  "::oid AND l.objid=((" p ".token)&4294967295)::oid)), 0)) ELSE 0 END)"
// SQL: the token of the session running the statement (its setting
// vz.token), 0 when it has none.
#define VZ_PG_OWN_TOKEN "coalesce(nullif(current_setting('vz.token', true), '')::bigint, 0)"
// SQL: the uncommitted puts on queue $1 of live sessions other than the
// one running the statement.
#define VZ_PG_PENDING_OTHERS                                                               \
  "(SELECT coalesce(sum(" VZ_PG_UNCOMMITTED("p") "), 0) FROM pending p WHERE p.queue=$1 "   \
  "AND p.open AND p.token<>" VZ_PG_OWN_TOKEN ")"
// SQL: `depth`, the committed depth of queue `queue` as the statement reads
// it, with the uncommitted puts of live sessions other than the one running
// the statement: while no other session has pending rows there, `depth`
// alone, so that a put reads no lock table. Else the store's function
// vz_queue_load (see qm_pg_store.cpp), which reads the server's lock table
// before it reads the depth and the pending rows, so that a unit of work
// committing meanwhile is counted once, as committed or as uncommitted,
// never in neither.
#define VZ_PG_LOAD(queue, depth)                                                           \
  "(CASE WHEN EXISTS (SELECT 1 FROM pending p WHERE p.queue=" queue " AND p.open AND "      \
  "p.token<>" VZ_PG_OWN_TOKEN ") THEN vz_queue_load(" queue ", " VZ_PG_OWN_TOKEN ") ELSE " depth " END)"
// SQL: the committed depth of the queue whose depths row is `d`: the row's
// own count (what ended sessions left) with the counts of the server
// sessions (see counters in DESIGN.md). Each session moves only its own
// counter rows, so puts, gets and commits of different sessions never wait
// for each other there, and never lock rows of two queues in opposite orders.
#define VZ_PG_DEPTH(d) \
  "(" d ".n + coalesce((SELECT sum(c.n) FROM counters c WHERE c.key=" d ".key), 0))"
// SQL: true when `depth` (as VZ_PG_LOAD) with the uncommitted puts of live
// sessions other than the one running the statement is below `limit`. Far
// below it, without reading the server's lock table: each unit of work with
// puts on the queue has one open pending row there, which holds the most
// uncommitted messages the unit can hold (pending.most: the queue manager's
// maximum as the unit began, or since raised), so while the depth with the
// most of every such row is below the limit, so is the exact count. A row
// written by an earlier version holds none: `most` (the maximum now) stands
// for it. Reading the lock table takes every partition of it in turn, which
// puts of many sessions would wait on.
#define VZ_PG_BELOW(queue, depth, limit, most)                                             \
  "(CASE WHEN " depth " + (SELECT coalesce(sum(coalesce(p.most, " most "::bigint)), 0) FROM "  \
  "pending p WHERE p.queue=" queue " AND p.open AND p.token<>" VZ_PG_OWN_TOKEN ") < " limit  \
  " THEN true ELSE " VZ_PG_LOAD(queue, depth) " < " limit " END)"
// SQL: VZ_PG_LOAD of queue `queue` with its committed depth read here.
#define VZ_PG_QUEUE_LOAD(queue) \
  VZ_PG_LOAD(queue, "coalesce((SELECT " VZ_PG_DEPTH("dq") " FROM depths dq WHERE dq.queue=" \
                    queue "), 0)")
// SQL (the end of an INSERT INTO counters(key, slot, n, puts, gets) whose rows
// name the running session's slot, pg_backend_pid()): adds them to that
// session's counters of each queue. A session's slot is its server process,
// which no other live session has; the row of an ended session that had the
// same process number is simply added to (see pgFoldCounters).
#define VZ_PG_ADD_COUNTS                                                                   \
  " ON CONFLICT (key, slot) DO UPDATE SET n=counters.n+excluded.n, "                       \
  "puts=counters.puts+excluded.puts, gets=counters.gets+excluded.gets"
// SQL (two CTEs, `name` and `name`_new, after a CTE `rows` with the columns
// key, n, puts and gets, one row per queue): adds them to the running
// session's counters rows of those queues, as an INSERT ending in
// VZ_PG_ADD_COUNTS does, but updates the row in place where the session has
// one already (nearly always), which spares the server the row lock and the
// look for a conflicting row that an insert meeting the row would cost;
// only a queue without a row of the session gets one inserted. Each lists the
// keys it counted.
#define VZ_PG_COUNT(name, rows)                                                            \
  name " AS (UPDATE counters k SET n=k.n+r.n, puts=k.puts+r.puts, gets=k.gets+r.gets FROM " \
  rows " r WHERE k.key=r.key AND k.slot=pg_backend_pid() RETURNING k.key), " name          \
  "_new AS (INSERT INTO counters(key, slot, n, puts, gets) SELECT r.key, pg_backend_pid(), " \
  "r.n, r.puts, r.gets FROM " rows " r WHERE NOT EXISTS (SELECT 1 FROM " name " u WHERE "  \
  "u.key=r.key)" VZ_PG_ADD_COUNTS " RETURNING key)"

// SQL (a select list): the statement's transaction commits without waiting
// for the server to write its commit to disk. For the rows that announce a
// unit of work's puts (pending) and gets (claims): they are written outside
// the unit of work, one transaction each, so that other sessions see them at
// once; waiting for the disk there would cost every put and get in a unit of
// work a flush of its own. Visible to others as soon as committed, they are
// lost only if the server itself crashes in the moment before its next
// flush, and a server crash ends every unit of work and session anyway: its
// puts are rolled back, its gets come back (only their backout counts are
// not raised for that crash). Where the server does not wait anyway (its
// synchronous_commit is off), the statements leave it out.
#define VZ_PG_NO_FLUSH_WAIT "set_config('synchronous_commit', 'off', true)"

// SQL: announces that messages became available on `queue` (the text 'q:'
// and its name on channel `channel`, at commit) when a get waits on it. A
// get that waits holds the shared lock of two keys (the queue's number `key`,
// 0) from before its last look until it returns; the statement tries that
// lock for a moment (taken and let go at once), and notifies only when it
// cannot have it. So nobody is woken (the server wakes every listening
// session of the database for each notification, and commits that notify
// take turns, each waiting for the disk) while nobody waits, and statements
// of many sessions never wait for each other here.
// A get that starts to wait after the try is covered too: the statement
// first takes the shared lock (-key, 0) until its transaction ends, and a get
// that has just begun to wait takes that lock exclusively for a moment
// before it looks (see VZ_PG_WAITER), so it looks only once every
// transaction that may have tried before it began to wait has ended. (The
// first key negative: no count of uncommitted puts is ever read from it.)
// Evaluated in order: CASE takes its branches in turn, AND its operands.
#define VZ_PG_WAKE_WAITERS(key, channel, queue)                                             \
  "CASE WHEN pg_advisory_xact_lock_shared(-(" key "), 0) IS NULL THEN NULL WHEN "            \
  "pg_try_advisory_lock(" key ", 0) AND pg_advisory_unlock(" key ", 0) THEN NULL ELSE "      \
  "pg_notify(" channel ", 'q:' || " queue ") END"
// SQL (a select list over depths): a get begins to wait on the queue of the
// row (see VZ_PG_WAKE_WAITERS): its number, with the get's lock held, once
// transactions that may have missed the get are over.
#define VZ_PG_WAITER                                                                       \
  "key, pg_advisory_lock_shared(key, 0), pg_advisory_lock(-key, 0), pg_advisory_unlock(-key, 0)"

// The run state every machine sees: meta rows 'state' (the words of
// kRunStateWords; none stored means running) and 'epoch' (raised by every
// start, so connections made before a stop know that they belong to an
// earlier run). A change is announced with "s:" on the definitions channel,
// which every connection hears with its next call or wake-up.
struct PgRunState {
  RunState state = RunState::kRunning;
  std::int64_t epoch = 0;
};
PgRunState pgRunState(PgLink& link);
// Sets the state (a start, `newRun`, also raises the epoch) and announces it.
void pgSetRunState(PgLink& link, RunState state, bool newRun = false);
// The name that marks the server sessions of this queue manager's
// connections (application_name), so that a stop can end them.
std::string pgSessionName(const std::string& queueManager);
// The payload of the announcement of a run state change.
inline constexpr std::string_view kRunStateNotice = "s:";

// Adds the counter rows of server sessions that ended to their queues'
// depths rows, and forgets the rows of queues that are gone, so that a
// depth is read from a few rows however many sessions came and went. One
// session folds at a time; another that finds it busy leaves it (rows of
// ended sessions count the same where they are). Rows another transaction
// has locked are left for a later fold.
void pgFoldCounters(PgLink& link);
// At a start: every queue's puts and gets count from zero again.
void pgRestartTraffic(PgLink& link);

// Raises the backout counts of messages claimed by sessions that ended,
// forgets those claims and wakes whoever waits on their queues; the number
// of queues that got messages back.
int pgRecoverClaims(PgLink& link);

// Definitions, as loadObject and storeObject do on SQLite.
std::shared_ptr<ObjectDef> pgLoadObject(PgLink& link, Int32 objectType, const std::string& name);
void pgStoreObject(PgLink& link, const ObjectDef& def, bool create);
void pgDeleteObject(PgLink& link, Int32 objectType, const std::string& name);
// Makes the name of a local queue being defined (inside the defining
// transaction) free of what an earlier queue of that name left: messages
// committed or given back after it was deleted go; while units of work still
// hold its messages or uncommitted puts to it, throws QmError 2042 (object in
// use), since those would reach the new queue when their unit ends.
void pgClaimQueueName(PgLink& link, const std::string& queue);
std::vector<std::string> pgObjectNames(PgLink& link, Int32 objectType);

// The channels on which the queue manager's processes tell each other of
// changes: definitions ("d:", heard by every connection, which then reads
// them afresh) and messages ("q:<queue>": messages became available there,
// heard by connections that have waited for messages).
std::string pgChannel(const std::string& queueManager);
std::string pgMessageChannel(const std::string& queueManager);
void pgNotifyDefinitions(PgLink& link);

}  // namespace vzqm
