// qm_pg_store.cpp - the link to a PostgreSQL store, its schema and its
// definitions.
#include "qm_pg_store.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "qm_paths.h"
#include "vzaccess.h"

namespace vzqm {

namespace {

// Layout of the tables; raised when they change.
constexpr const char* kLayoutVersion = "6";

std::atomic<std::int64_t> failCountdown{0};

// The server's reason for a failure, on one line.
std::string serverReason(PGconn* conn, PGresult* result) {
  std::string text = result ? PQresultErrorMessage(result) : "";
  if (text.empty() && conn) text = PQerrorMessage(conn);
  for (char& c : text)
    if (c == '\n') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.empty() ? "no reason given" : text;
}

}  // namespace

std::optional<std::string> postgresStore(const std::string& queueManager) {
  std::ifstream in(storeSettingPath(queueManager));
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.compare(0, kPostgresPrefix.size(), kPostgresPrefix) != 0) return std::nullopt;
  return text.substr(kPostgresPrefix.size());
}

void writePostgresStore(const std::string& queueManager, const std::string& conninfo) {
  std::string path = storeSettingPath(queueManager);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, vzaccess::kDataFileMode);
  if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  vzaccess::secure(fd, vzaccess::kDataFileMode);
  std::string text = std::string(kPostgresPrefix) + conninfo + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

std::string checkConninfo(const std::string& conninfo) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (!options) {
    std::string why = error ? error : "cannot be read";
    if (error) PQfreemem(error);
    while (!why.empty() && why.back() == '\n') why.pop_back();
    return "the connection string " + why;
  }
  std::string why;
  for (PQconninfoOption* o = options; o->keyword; ++o)
    if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val)
      why = "the connection string holds a password; keep it in a password file "
            "(passfile=FILE, or PGPASSFILE) instead";
  PQconninfoFree(options);
  return why;
}

std::int64_t PgResult::integer(int row, int column) const {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(PQgetvalue(r_, row, column));
  int n = PQgetlength(r_, row, column);
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  switch (n) {
    case 1: return static_cast<std::int8_t>(v);
    case 2: return static_cast<std::int16_t>(v);
    case 4: return static_cast<std::int32_t>(v);
    default: return static_cast<std::int64_t>(v);
  }
}

PgLink::PgLink(const std::string& queueManager, const std::string& conninfo)
    : qm_(queueManager) {
  // The server's reason goes to the log; the connection string never does.
  // A lost network must end a call with 2009 within seconds, not after the
  // kernel's retransmissions give up (a quarter of an hour): the link gets
  // keepalives and a send timeout of 5 s unless the connection string sets
  // its own.
  static const char* const keys[] = {"connect_timeout", "keepalives", "keepalives_idle",
                                     "keepalives_interval", "keepalives_count",
                                     "tcp_user_timeout", "dbname", nullptr};
  const char* values[] = {"10", "1", "3", "1", "2", "5000", conninfo.c_str(), nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  if (PQstatus(conn_) != CONNECTION_OK) {
    std::string why = serverReason(conn_, nullptr);
    PQfinish(conn_);
    conn_ = nullptr;
    logEvent(qm_, "cannot reach the PostgreSQL server of the queue manager: " + why);
    throw QmError(vz::kRcQueueManagerNotAvailable, vz::kCompFailed,
                  "PostgreSQL server not reachable: " + why);
  }
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  std::string schema = quoted(qm_);
  // In one round trip. The server, too, must find out within seconds that
  // this side is gone (a machine dead or cut off sends no end of the
  // connection): until then the session's unit of work keeps the messages it
  // got locked; over a local socket the server ignores the keepalives. No
  // statement of the store is worth compiling to machine code: the server
  // would do it afresh at every run of a statement it thinks costly (one
  // that must read a whole table, such as those run as a link starts),
  // which takes longer than the statement itself.
  exec("SET search_path TO " + schema +
       "; SET client_min_messages TO warning; SET jit = off; SET tcp_keepalives_idle = 5; "
       "SET tcp_keepalives_interval = 1; SET tcp_keepalives_count = 3");
}

PgLink::~PgLink() {
  if (conn_) PQfinish(conn_);
}

std::string PgLink::quoted(const std::string& identifier) {
  char* q = PQescapeIdentifier(conn_, identifier.data(), identifier.size());
  if (!q) fail("quote a name", nullptr);
  std::string out = q;
  PQfreemem(q);
  return out;
}

void PgLink::failNthCall(std::int64_t n) { failCountdown = n; }

void PgLink::fail(const char* what, PGresult* result) {
  std::string why = serverReason(conn_, result);
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  ReasonCode reason = vz::kRcUnexpectedError;
  // Connection failures (class 08) and the server ending the session as it
  // shuts down or recovers from a crash (57P01-57P03) lose the link as its
  // closing does; so does a failure in the middle of statements sent
  // together (their answers can no longer be told apart).
  bool ended = state && (std::strncmp(state, "08", 2) == 0 || std::strncmp(state, "57P0", 4) == 0);
  if (ended || PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) broken_ = true;
  if (lost()) {
    reason = vz::kRcConnectionBroken;
  } else if (state && std::strncmp(state, "53", 2) == 0) {
    reason = vz::kRcStorageNotAvailable;  // disk full, out of memory, too many connections
  }
  if (result) PQclear(result);
  std::string text = std::string("PostgreSQL store: cannot ") + what + ": " + why;
  logEvent(qm_, text);
  throw QmError(reason, vz::kCompFailed, text);
}

PgResult PgLink::run(const char* sql, std::initializer_list<PgParam> params) {
  return run(sql, std::vector<PgParam>(params));
}

PgResult PgLink::run(const char* sql, const std::vector<PgParam>& params) {
  send(sql, params);
  return receive();
}

PgResult PgLink::run(const char* sql, const std::vector<PgParam>& params,
                     const std::vector<PgFollow>& then) {
  send(sql, params, then);
  return receive();
}

const std::string& PgLink::prepare(const char* sql) {
  auto it = prepared_.find(sql);
  if (it == prepared_.end()) {
    std::string name = "s" + std::to_string(prepared_.size());
    PGresult* r = PQprepare(conn_, name.c_str(), sql, 0, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) fail("prepare a statement", r);
    PQclear(r);
    it = prepared_.emplace(sql, name).first;
  }
  return it->second;
}

void PgLink::post(const char* sql, const std::vector<PgParam>& params) {
  send(sql, params);
  awaiting_ = true;
}

void PgLink::settle() {
  if (!awaiting_) return;
  awaiting_ = false;
  receive();
}

namespace {

// Values, lengths and formats of bound parameters, as libpq takes them.
struct PgValues {
  explicit PgValues(const std::vector<PgParam>& params)
      : values(params.size()), lengths(params.size()), formats(params.size()) {
    for (std::size_t i = 0; i < params.size(); ++i) {
      values[i] = params[i].value.data();
      lengths[i] = static_cast<int>(params[i].value.size());
      formats[i] = params[i].binary ? 1 : 0;
    }
  }
  int count() const { return static_cast<int>(values.size()); }
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
};

bool isCommit(const char* sql) { return std::strcmp(sql, "COMMIT") == 0; }

// True when `r` is the answer to a COMMIT of a transaction that had failed:
// the server rolled it back.
bool commitRolledBack(PGresult* r) { return std::strcmp(PQcmdStatus(r), "ROLLBACK") == 0; }

}  // namespace

void PgLink::send(const char* sql, const std::vector<PgParam>& params,
                  const std::vector<PgFollow>& then, const std::vector<PgFollow>& first) {
  if (broken_) {
    awaiting_ = false;
    fail("send a statement", nullptr);
  }
  settle();
  if (failCountdown > 0 && --failCountdown == 0) {
    // As if the server went away: the link is cut for good.
    ::shutdown(PQsocket(conn_), SHUT_RDWR);
  }
  const std::string& name = prepare(sql);
  // Statements with values that follow are prepared too (before the link
  // enters pipeline mode, where it cannot wait for the server's answer).
  for (const auto* list : {&then, &first})
    for (const PgFollow& f : *list)
      if (!f.params.empty()) prepare(f.sql);
  // libpq copies the values into its buffer as the statement is sent.
  PgValues mine(params);
  // A BEGIN before the statement, or statements after it, go in the same
  // round trip: the link speaks in pipeline mode until their results are in.
  // What runs ahead of the BEGIN is a transaction of its own: explicit, so
  // that the server does not make it part of the one the BEGIN opens.
  pipelineBefore_.clear();
  if (beginDue_ && !first.empty()) {
    pipelineBefore_.push_back(false);
    pipelineBefore_.insert(pipelineBefore_.end(), first.size(), false);
    pipelineBefore_.push_back(true);
  }
  if (beginDue_) pipelineBefore_.push_back(false);
  pipelineAfter_.clear();
  for (const PgFollow& f : then) pipelineAfter_.push_back(isCommit(f.sql));
  inPipeline_ = beginDue_ || !then.empty();
  if (inPipeline_ && !PQenterPipelineMode(conn_)) fail("send statements together", nullptr);
  auto sendOne = [&](const PgFollow& f) {
    if (f.params.empty())
      return PQsendQueryParams(conn_, f.sql, 0, nullptr, nullptr, nullptr, nullptr, 1) == 1;
    PgValues v(f.params);
    return PQsendQueryPrepared(conn_, prepared_[f.sql].c_str(), v.count(), v.values.data(),
                               v.lengths.data(), v.formats.data(), 1) == 1;
  };
  bool ok = true;
  if (beginDue_ && !first.empty()) {
    ok = sendOne({"BEGIN", {}});
    for (const PgFollow& f : first) ok = ok && sendOne(f);
    ok = ok && sendOne({"COMMIT", {}});
  }
  if (beginDue_) ok = ok && sendOne({"BEGIN", {}});
  beginDue_ = false;
  ok = ok && PQsendQueryPrepared(conn_, name.c_str(), mine.count(), mine.values.data(),
                                 mine.lengths.data(), mine.formats.data(), 1);
  for (const PgFollow& f : then) ok = ok && sendOne(f);
  if (inPipeline_) ok = ok && PQpipelineSync(conn_);
  if (!ok) fail("send a statement", nullptr);
}

namespace {

// The results of one statement: the first is kept, the rest dropped.
PGresult* statementResult(PGconn* conn) {
  PGresult* first = nullptr;
  while (PGresult* r = PQgetResult(conn)) {
    if (!first) {
      first = r;
    } else {
      PQclear(r);
    }
  }
  return first;
}

bool succeeded(PGresult* r) {
  ExecStatusType st = PQresultStatus(r);
  return st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK;
}

}  // namespace

PgResult PgLink::receive() {
  if (!inPipeline_) {
    PGresult* r = statementResult(conn_);
    if (!succeeded(r)) fail("run a statement", r);
    return PgResult(r);
  }
  // In pipeline mode each statement's results end with a null one, and the
  // sync comes last. A failure makes the server skip the rest (aborted).
  inPipeline_ = false;
  PGresult* failed = nullptr;
  auto check = [&](PGresult* r) {
    if (succeeded(r)) return true;
    if (!failed && PQresultStatus(r) != PGRES_PIPELINE_ABORTED) {
      failed = r;
    } else {
      PQclear(r);
    }
    return false;
  };
  bool rolledBack = false;
  auto others = [&](std::vector<bool>& commits) {
    for (bool commit : commits) {
      PGresult* r = statementResult(conn_);
      if (check(r)) {
        rolledBack = rolledBack || (commit && commitRolledBack(r));
        PQclear(r);
      }
    }
    commits.clear();
  };
  others(pipelineBefore_);
  PGresult* mine = statementResult(conn_);
  if (!check(mine)) mine = nullptr;
  others(pipelineAfter_);
  PGresult* sync = PQgetResult(conn_);
  bool synced = sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
  if (sync) PQclear(sync);
  if (synced) PQexitPipelineMode(conn_);
  if (failed || !mine || !synced) {
    if (mine) PQclear(mine);
    fail("run a statement", failed);
  }
  if (rolledBack) {
    PQclear(mine);
    refuseCommit();
  }
  return PgResult(mine);
}

void PgLink::refuseCommit() {
  std::string text = "PostgreSQL store: cannot commit: the server rolled the transaction back";
  logEvent(qm_, text);
  throw QmError(vz::kRcUnexpectedError, vz::kCompFailed, text);
}

void PgLink::exec(const std::string& sql) {
  if (broken_) {
    awaiting_ = false;
    fail("run a statement", nullptr);
  }
  settle();
  // A transaction asked for goes first, in the same round trip.
  std::string text = beginDue_ ? "BEGIN; " + sql : sql;
  beginDue_ = false;
  PGresult* r = PQexec(conn_, text.c_str());
  ExecStatusType st = PQresultStatus(r);
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) fail("run a statement", r);
  bool rolledBack = isCommit(sql.c_str()) && commitRolledBack(r);
  PQclear(r);
  if (rolledBack) refuseCommit();
}

bool PgLink::inTransaction() const {
  PGTransactionStatusType t = PQtransactionStatus(conn_);
  return t == PQTRANS_INTRANS || t == PQTRANS_INERROR;
}

namespace {

// Tables added by layout 2: temporary dynamic queues and units in doubt.
const char* const kLayout2Tables =
    "CREATE TABLE temporaries(queue text PRIMARY KEY, backend int NOT NULL,"
    "  started timestamptz NOT NULL);"
    "CREATE TABLE indoubt(id bigserial PRIMARY KEY, formatid int NOT NULL, gtrid bytea NOT NULL,"
    "  bqual bytea NOT NULL, state int NOT NULL, prepared text NOT NULL, resolved text,"
    "  program text NOT NULL, token bigint NOT NULL, puts int NOT NULL, gets int NOT NULL);"
    "CREATE UNIQUE INDEX indoubt_open ON indoubt(formatid, gtrid, bqual) WHERE state="
    VZ_PG_IN_DOUBT ";"
    "CREATE TABLE indoubt_queues(id bigint NOT NULL, queue text NOT NULL, delta bigint NOT NULL,"
    "  priorities int[] NOT NULL, PRIMARY KEY(id, queue));"
    "CREATE TABLE indoubt_done(id bigint PRIMARY KEY);";

// Layout 3: each local queue's own number (`depths.key`), never given to
// another queue, which keys the locks that count its uncommitted puts (the
// hash of a name could be another name's too). Rows that are there get
// theirs as the column is added.
const char* const kLayout3Changes =
    "CREATE SEQUENCE queue_keys AS integer;"
    "ALTER TABLE depths ADD COLUMN key int NOT NULL DEFAULT nextval('queue_keys') UNIQUE;";

// Layout 4: functions for what statements seldom need, so that the server
// prepares their work only when it is to be done (see VZ_PG_LOAD). Their
// tables are the schema's own, whichever schema the caller names.
// vz_queue_load reads the lock table first, in a statement of its own, and
// the depth and pending rows after it, in a later snapshot: a unit of work
// that commits in between is then in the depth, and one that has not yet
// still holds its count lock (let go only after its commit).
#define VZ_PG_HELD_LIVE(t)                                                                 \
  "EXISTS (SELECT 1 FROM unnest(cls, objs, subs) AS l(classid, objid, objsubid) WHERE "    \
  "l.objsubid=1 AND l.classid=((" t ")>>32) AND l.objid=((" t ")&4294967295))"
// The function's text; the layouts differ in how they read the committed
// depth (`depth`, of the depths row dq) and which pending rows count
// (`pending`, a condition on p followed by AND, or nothing).
#define VZ_PG_QUEUE_LOAD_FUNCTION(depth, pending)                                           \
  "CREATE OR REPLACE FUNCTION vz_queue_load(q text, own bigint) RETURNS bigint "            \
  "LANGUAGE plpgsql SET search_path FROM CURRENT AS $f$ "                                   \
  "DECLARE pids int[]; cls bigint[]; objs bigint[]; subs int[]; "                           \
  "BEGIN "                                                                                  \
  "SELECT array_agg(l.pid), array_agg(l.classid::bigint), array_agg(l.objid::bigint), "     \
  "array_agg(l.objsubid::int) INTO pids, cls, objs, subs FROM pg_locks l WHERE "            \
  "l.locktype='advisory' AND l.granted; "                                                   \
  "RETURN coalesce((SELECT " depth " FROM depths dq WHERE dq.queue=q), 0) + "               \
  "(SELECT coalesce(sum(CASE WHEN " VZ_PG_HELD_LIVE("p.token")                             \
  " THEN greatest(p.n, coalesce((SELECT max(l.objid) FILTER "                               \
  "(WHERE l.objsubid=2 AND l.classid=(SELECT d.key FROM depths d WHERE d.queue=p.queue)) "  \
  "FROM unnest(pids, cls, objs, subs) AS l(pid, classid, objid, objsubid) GROUP BY l.pid "  \
  "HAVING bool_or(l.objsubid=1 AND l.classid=(p.token>>32) AND "                            \
  "l.objid=(p.token&4294967295))), 0)) ELSE 0 END), 0) FROM pending p WHERE p.queue=q AND " \
  pending "p.token<>own); "                                                                 \
  "END $f$;"
const char* const kLayout4Functions =
    VZ_PG_QUEUE_LOAD_FUNCTION("dq.n", "")
    "CREATE FUNCTION vz_forget_claims(message bigint) RETURNS bigint LANGUAGE plpgsql "
    "SET search_path FROM CURRENT AS $f$DECLARE n bigint; BEGIN WITH gone AS (DELETE FROM "
    "claims k WHERE k.id=message AND NOT " VZ_PG_LIVE_TOKEN("k.token") " RETURNING 1) "
    "SELECT count(*) INTO n FROM gone; RETURN n; END$f$;";

// Layout 5: the committed depth and the traffic of each queue are counted
// per server session (counters), not in one row of the queue that every put,
// get and commit would wait for; the depths row keeps what ended sessions
// counted (see pgFoldCounters). vz_queue_load reads them so.
const char* const kLayout5Changes =
    "CREATE TABLE counters(key int NOT NULL, slot int NOT NULL, n bigint NOT NULL DEFAULT 0,"
    "  puts bigint NOT NULL DEFAULT 0, gets bigint NOT NULL DEFAULT 0, PRIMARY KEY(key, slot));"
    "ALTER TABLE depths ADD COLUMN puts bigint NOT NULL DEFAULT 0,"
    "  ADD COLUMN gets bigint NOT NULL DEFAULT 0;"
    VZ_PG_QUEUE_LOAD_FUNCTION(VZ_PG_DEPTH("dq"), "");

// Layout 6: a session keeps its pending row of a queue from one unit of work
// to the next and only marks it open or closed (pending.open), so that the
// table and its indexes hold one row per session and queue rather than one
// dead row per unit of work, which every put's look at the pending rows of its
// queue would step over until the next vacuum. Rows of pending and counters
// change many times a second in place: pages kept mostly empty let the server
// drop their old versions as it passes, so a look follows a short chain.
// vz_queue_load counts open rows only. A row also holds the most uncommitted
// messages its unit of work can hold (see VZ_PG_BELOW).
const char* const kLayout6Changes =
    "ALTER TABLE pending ADD COLUMN open boolean NOT NULL DEFAULT true, ADD COLUMN most int;"
    "ALTER TABLE pending SET (fillfactor=10);"
    "ALTER TABLE counters SET (fillfactor=10);"
    VZ_PG_QUEUE_LOAD_FUNCTION(VZ_PG_DEPTH("dq"), "p.open AND ");
#undef VZ_PG_QUEUE_LOAD_FUNCTION
#undef VZ_PG_HELD_LIVE

// Inside the transaction that holds the queue manager's creation lock: a
// store of an earlier layout gains what the later ones added; a store of any
// other layout is refused (the caller's transaction rolled back) rather than
// misread.
void upgradeLayout(PgLink& link) {
  PgResult layout = link.run("SELECT value FROM meta WHERE key='layout'");
  std::string found = layout.rows() == 1 ? layout.text(0, 0) : "";
  if (found == kLayoutVersion) return;
  if (found == "1" || found == "2" || found == "3" || found == "4" || found == "5") {
    if (found == "1") link.exec(kLayout2Tables);
    if (found == "1" || found == "2") link.exec(kLayout3Changes);
    if (found == "1" || found == "2" || found == "3") link.exec(kLayout4Functions);
    if (found != "5") link.exec(kLayout5Changes);
    link.exec(kLayout6Changes);
    link.run("UPDATE meta SET value=$1 WHERE key='layout'", {kLayoutVersion});
    return;
  }
  throw QmError(vz::kRcQueueManagerNotAvailable, vz::kCompFailed,
                "the schema " + link.queueManager() +
                    " on the server is not a queue manager store of this version");
}

}  // namespace

bool createPgSchema(PgLink& link) {
  std::string schema = link.quoted(link.queueManager());
  PgTransaction t(link);
  // Two machines creating the same queue manager at once take turns.
  link.run("SELECT pg_advisory_xact_lock(hashtext($1))", {link.queueManager()});
  PGresult* r = PQexecParams(link.raw(), "SELECT 1 FROM pg_namespace WHERE nspname=$1", 1,
                             nullptr, std::vector<const char*>{link.queueManager().c_str()}.data(),
                             nullptr, nullptr, 0);
  bool exists = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0;
  PQclear(r);
  if (!exists) {
    link.exec("CREATE SCHEMA " + schema);
    link.exec(
        "CREATE TABLE meta(key text PRIMARY KEY, value text NOT NULL);"
        "CREATE TABLE objects(type int NOT NULL, name text NOT NULL, qtype int NOT NULL,"
        "  PRIMARY KEY(type, name));"
        "CREATE TABLE attrs(type int NOT NULL, name text NOT NULL, sel int NOT NULL,"
        "  ival bigint, sval text, PRIMARY KEY(type, name, sel),"
        "  FOREIGN KEY(type, name) REFERENCES objects ON DELETE CASCADE);"
        "CREATE TABLE messages(id bigserial PRIMARY KEY, queue text NOT NULL,"
        "  priority int NOT NULL, persistent boolean NOT NULL, backouts int NOT NULL DEFAULT 0,"
        "  msgid bytea NOT NULL, correlid bytea NOT NULL, groupid bytea NOT NULL,"
        "  md bytea NOT NULL, data bytea NOT NULL);"
        "CREATE INDEX messages_order ON messages(queue, priority DESC, id);"
        "CREATE TABLE handles(backend int NOT NULL, started timestamptz NOT NULL,"
        "  hobj int NOT NULL, queue text NOT NULL, input int NOT NULL, output boolean NOT NULL,"
        "  PRIMARY KEY(backend, started, hobj, queue));"
        "CREATE TABLE pending(token bigint NOT NULL, queue text NOT NULL, n int NOT NULL,"
        "  PRIMARY KEY(token, queue));"
        "CREATE INDEX pending_queue ON pending(queue);"
        "CREATE TABLE depths(queue text PRIMARY KEY, n bigint NOT NULL DEFAULT 0);"
        "CREATE TABLE sessions(backend int NOT NULL, started timestamptz NOT NULL,"
        "  pid bigint NOT NULL, program text NOT NULL, PRIMARY KEY(backend, started));"
        "CREATE TABLE claims(id bigint NOT NULL, token bigint NOT NULL, PRIMARY KEY(id, token));"
        "CREATE SEQUENCE identifiers;");
    link.exec(kLayout2Tables);
    link.exec(kLayout3Changes);
    link.exec(kLayout4Functions);
    link.exec(kLayout5Changes);
    link.exec(kLayout6Changes);
    link.run("INSERT INTO meta(key, value) VALUES('layout', $1), ('name', $2)",
             {kLayoutVersion, link.queueManager()});
  } else {
    upgradeLayout(link);
  }
  t.commit();
  return !exists;
}

void ensurePgLayout(PgLink& link) {
  PgResult layout = link.run("SELECT value FROM meta WHERE key='layout'");
  if (layout.rows() == 1 && layout.text(0, 0) == kLayoutVersion) return;
  pgTransaction(link, [&] {
    link.run("SELECT pg_advisory_xact_lock(hashtext($1))", {link.queueManager()});
    upgradeLayout(link);
  });
}

std::shared_ptr<ObjectDef> pgLoadObject(PgLink& link, Int32 objectType, const std::string& name) {
  PgResult o = link.run("SELECT qtype FROM objects WHERE type=$1 AND name=$2", {objectType, name});
  if (o.rows() == 0) return nullptr;
  auto def = std::make_shared<ObjectDef>();
  def->objectType = objectType;
  def->name = name;
  def->queueType = static_cast<Int32>(o.integer(0, 0));
  PgResult a = link.run("SELECT sel, ival, sval FROM attrs WHERE type=$1 AND name=$2",
                        {objectType, name});
  for (int i = 0; i < a.rows(); ++i) {
    Int32 sel = static_cast<Int32>(a.integer(i, 0));
    if (!a.isNull(i, 2)) {
      def->texts[sel] = a.text(i, 2);
    } else if (!a.isNull(i, 1)) {
      def->ints[sel] = a.integer(i, 1);
    }
  }
  return def;
}

void pgStoreObject(PgLink& link, const ObjectDef& def, bool create) {
  if (create) {
    link.run("INSERT INTO objects(type, name, qtype) VALUES($1, $2, $3)",
             {def.objectType, def.name, def.queueType});
    if (def.objectType == vz::kObjectTypeQueue && def.queueType == vz::kQueueTypeLocal) {
      pgClaimQueueName(link, def.name);
      link.run("INSERT INTO depths(queue, n) VALUES($1, 0) ON CONFLICT DO NOTHING", {def.name});
    }
  } else {
    link.run("DELETE FROM attrs WHERE type=$1 AND name=$2", {def.objectType, def.name});
  }
  for (const auto& [sel, v] : def.ints)
    link.run("INSERT INTO attrs(type, name, sel, ival) VALUES($1, $2, $3, $4)",
             {def.objectType, def.name, sel, v});
  for (const auto& [sel, v] : def.texts)
    link.run("INSERT INTO attrs(type, name, sel, sval) VALUES($1, $2, $3, $4)",
             {def.objectType, def.name, sel, v});
}

void pgDeleteObject(PgLink& link, Int32 objectType, const std::string& name) {
  link.run("DELETE FROM objects WHERE type=$1 AND name=$2", {objectType, name});
  if (objectType == vz::kObjectTypeQueue) {
    // Rows that units of work hold are passed over rather than waited for
    // (see pgClaimQueueName).
    link.run("DELETE FROM messages WHERE id IN (SELECT id FROM messages WHERE queue=$1 FOR "
             "UPDATE SKIP LOCKED)",
             {name});
    link.run("DELETE FROM depths WHERE queue=$1", {name});
  }
}

void pgClaimQueueName(PgLink& link, const std::string& queue) {
  // Rows that units of work hold (got, or put and not committed yet) are
  // passed over by the deletion of their queue and would reach a new queue of
  // the same name at their unit's end; rows let go since then (committed by
  // such a unit, or given back by the server when its process died) are
  // still there. Those go now; the name waits for the others.
  PgResult r = link.run(
      "WITH gone AS (DELETE FROM messages WHERE id IN (SELECT id FROM messages WHERE queue=$1 "
      "FOR UPDATE SKIP LOCKED) RETURNING 1) "
      "SELECT (SELECT count(*) FROM messages WHERE queue=$1) - (SELECT count(*) FROM gone) + "
      "(SELECT count(*) FROM pending p WHERE p.queue=$1 AND p.open AND "
      VZ_PG_LIVE_TOKEN("p.token") ")",
      {queue});
  if (r.integer(0, 0) > 0)
    throw QmError(vz::kRcObjectInUse, vz::kCompFailed,
                  "units of work still hold messages of an earlier queue named " + queue +
                      "; it can be defined again once they have ended");
}

std::vector<std::string> pgObjectNames(PgLink& link, Int32 objectType) {
  PgResult r = link.run("SELECT name FROM objects WHERE type=$1 ORDER BY name", {objectType});
  std::vector<std::string> names;
  for (int i = 0; i < r.rows(); ++i) names.push_back(r.text(i, 0));
  return names;
}

void pgFoldCounters(PgLink& link) {
  // The lock is the statement's own (its transaction ends with it). A
  // server process number seen nowhere in the server's list of sessions
  // belongs to no live session; should a new session take the same number
  // meanwhile, its next count makes a new row (counts are added with an
  // upsert), so nothing it counts is lost.
  link.run(
      "WITH l AS (SELECT pg_try_advisory_xact_lock(hashtext('fold ' || current_schema())) AS got), "
      "k AS (SELECT c.key, c.slot FROM counters c, l WHERE l.got AND (NOT EXISTS (SELECT 1 FROM "
      "pg_stat_activity a WHERE a.pid=c.slot) OR NOT EXISTS (SELECT 1 FROM depths d WHERE "
      "d.key=c.key)) FOR UPDATE OF c SKIP LOCKED), "
      "gone AS (DELETE FROM counters c USING k WHERE c.key=k.key AND c.slot=k.slot "
      "RETURNING c.key, c.n, c.puts, c.gets), "
      "s AS (SELECT key, sum(n) AS n, sum(puts) AS puts, sum(gets) AS gets FROM gone GROUP BY key) "
      "UPDATE depths d SET n=d.n+s.n, puts=d.puts+s.puts, gets=d.gets+s.gets FROM s "
      "WHERE d.key=s.key");
}

void pgRestartTraffic(PgLink& link) {
  pgFoldCounters(link);
  // Rows still there (of sessions not ended yet) are balanced in the
  // queue's own row.
  link.run(
      "UPDATE depths d SET puts=-coalesce(c.puts, 0), gets=-coalesce(c.gets, 0) FROM depths x "
      "LEFT JOIN (SELECT key, sum(puts) AS puts, sum(gets) AS gets FROM counters GROUP BY key) c "
      "ON c.key=x.key WHERE d.key=x.key");
}

int pgRecoverClaims(PgLink& link) {
  // Claims, and messages, that a running unit of work holds are left alone:
  // that unit settles them (a get that takes a message forgets its dead
  // claims and counts them in the same statement; a backout brings them
  // back). Waiting for it here would wait on this very process when the
  // unit is its own, and on whoever else holds them otherwise. A message
  // claimed by several dead units gets a backout for each.
  PgResult r = link.run(
      "WITH k AS (SELECT c.id, c.token FROM claims c WHERE NOT " VZ_PG_LIVE_TOKEN("c.token")
      " FOR UPDATE SKIP LOCKED), "
      "m AS (SELECT id FROM messages WHERE id IN (SELECT id FROM k) FOR UPDATE SKIP LOCKED), "
      "d AS (DELETE FROM claims c USING k WHERE c.id=k.id AND c.token=k.token AND (k.id IN "
      "(SELECT id FROM m) OR NOT EXISTS (SELECT 1 FROM messages x WHERE x.id=k.id)) "
      "RETURNING c.id), "
      "u AS (UPDATE messages m SET backouts=m.backouts+g.n FROM (SELECT id, count(*) AS n "
      "FROM d GROUP BY id) g WHERE m.id=g.id RETURNING m.queue) "
      "SELECT pg_notify($1, 'q:' || q) FROM (SELECT DISTINCT queue AS q FROM u) s",
      {pgMessageChannel(link.queueManager())});
  return r.rows();
}

namespace {

// The words stored for the run states; stored in every store, so they must
// not change.
constexpr std::pair<RunState, const char*> kRunStateWords[] = {
    {RunState::kRunning, "running"},
    {RunState::kQuiescing, "quiescing"},
    {RunState::kStopping, "stopping"},
    {RunState::kStopped, "stopped"},
};

}  // namespace

PgRunState pgRunState(PgLink& link) {
  PgResult r = link.run(
      "SELECT coalesce((SELECT value FROM meta WHERE key='state'), $1), "
      "coalesce((SELECT value FROM meta WHERE key='epoch'), '0')::bigint",
      {kRunStateWords[0].second});
  PgRunState out;
  std::string word = r.text(0, 0);
  out.state = RunState::kStopped;  // a word of a later version: not running
  for (const auto& [state, w] : kRunStateWords)
    if (word == w) out.state = state;
  out.epoch = r.integer(0, 1);
  return out;
}

void pgSetRunState(PgLink& link, RunState state, bool newRun) {
  const char* word = nullptr;
  for (const auto& [s, w] : kRunStateWords)
    if (s == state) word = w;
  link.run(
      "WITH s AS (INSERT INTO meta(key, value) VALUES('state', $1) ON CONFLICT (key) DO UPDATE "
      "SET value=$1), "
      "e AS (INSERT INTO meta(key, value) SELECT 'epoch', '1' WHERE $2 ON CONFLICT (key) DO "
      "UPDATE SET value=(meta.value::bigint + 1)::text) "
      "SELECT pg_notify($3, $4)",
      {word, newRun ? "true" : "false", pgChannel(link.queueManager()),
       std::string(kRunStateNotice)});
}

std::string pgSessionName(const std::string& queueManager) { return "vzqm " + queueManager; }

std::string pgChannel(const std::string& queueManager) { return "vzqm " + queueManager; }

std::string pgMessageChannel(const std::string& queueManager) {
  return "vzqm " + queueManager + " messages";
}

void pgNotifyDefinitions(PgLink& link) {
  link.run("SELECT pg_notify($1, 'd:')", {pgChannel(link.queueManager())});
}

}  // namespace vzqm
