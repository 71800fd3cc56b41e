// qm_pg_connection.cpp - the store of a queue manager kept on PostgreSQL:
// connecting, the run state, puts, gets and their waiting, units of work.
#include "qm_pg_connection.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "qm_checks.h"
#include "qm_descriptor.h"
#include "qm_inquire.h"
#include "qm_paths.h"
#include "qm_trigger.h"
#include "vzbytes.h"
#include "xcs.h"

namespace vzqm {

using vz::MessageDescriptor;
using vz::ObjectDescriptor;

namespace {

// Identifiers handed out per number taken from the server's sequence.
constexpr std::uint32_t kIdentifiersPerBase = 1u << 20;
// How often a waiting get looks again while other units of work hold
// matching messages.
constexpr long kHeldRetryMs = 500;
// How often, and how far apart, an open that finds the queue held looks
// again (see registerOne).
constexpr int kOpenRetries = 10;
constexpr int kOpenRetryMs = 50;

// A text as an element of an array value sent as a bound parameter
// ("{a,b}"): quoted, with quotes and backslashes escaped.
std::string arrayElement(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The selects and deletes of a get, made once for every combination of what
// it looks for. Parameters: $1 queue, $2 message id, $3 correlation id,
// $4 group id, $5 cursor row, $6 cursor priority, $7 most bytes that fit.
struct GetStatements {
  std::string browse;  // the first match, skipping rows units of work hold
  std::string take;    // deletes the first match that fits, returning it
  std::string takeCounted;  // the same, lowering the committed depth
  std::string peek;    // the first match, whoever holds it (its length)
  // take and peek for a unit of work that has put to the queue: passing
  // over its own puts, which no get sees before they are committed.
  std::string takeOthers, peekOthers;
};

const GetStatements& getStatements(bool underCursor, bool next, bool fifo, bool msgId,
                                   bool correlId, bool groupId) {
  static const std::vector<GetStatements> all = [] {
    std::vector<GetStatements> v(64);
    for (unsigned k = 0; k < 64; ++k) {
      bool cursor = k & 1, nxt = k & 2, ff = k & 4;
      std::string where = " FROM messages WHERE queue=$1";
      if (cursor) {
        where += " AND id=$5";
      } else {
        if (k & 8) where += " AND msgid=$2";
        if (k & 16) where += " AND correlid=$3";
        if (k & 32) where += " AND groupid=$4";
        if (nxt) where += ff ? " AND id>$5" : " AND (priority<$6 OR (priority=$6 AND id>$5))";
      }
      std::string order = ff ? " ORDER BY id LIMIT 1" : " ORDER BY priority DESC, id LIMIT 1";
      const std::string columns = "id, priority, persistent, backouts, md, octet_length(data)";
      // Unused parameters are still named so that every variant takes the
      // same seven.
      std::string unused = " AND $2::bytea IS NOT DISTINCT FROM $2 AND $3::bytea IS NOT DISTINCT "
                           "FROM $3 AND $4::bytea IS NOT DISTINCT FROM $4 AND $5::bigint IS NOT "
                           "DISTINCT FROM $5 AND $6::int IS NOT DISTINCT FROM $6 AND $7::int "
                           "IS NOT DISTINCT FROM $7";
      v[k].browse = "SELECT " + columns + ", data" + where + unused + order + " FOR SHARE SKIP LOCKED";
      // Claims on the message taken by units of work whose process died
      // count as the backouts they were, and go (see claims in
      // qm_pg_store.h); the store's function that does it is called only
      // when the message has claims.
      const std::string backouts =
          "m.backouts + CASE WHEN EXISTS (SELECT 1 FROM claims k WHERE k.id=m.id) THEN "
          "vz_forget_claims(m.id) ELSE 0 END";
      const std::string head = "WITH c AS (SELECT id" + where + unused + order +
                               " FOR UPDATE SKIP LOCKED) ";
      const std::string taking =
          "DELETE FROM messages m USING c WHERE m.id=c.id AND octet_length(m.data)<=$7 "
          "RETURNING m.id, m.priority, m.persistent, " + backouts +
          ", m.md, octet_length(m.data), m.data";
      v[k].take = head + taking;
      // The rows this transaction inserted are its unit of work's puts.
      const std::string others =
          where + " AND xmin::text <> (txid_current() % 4294967296)::text" + unused;
      v[k].takeOthers = "WITH c AS (SELECT id" + others + order + " FOR UPDATE SKIP LOCKED) " +
                        taking;
      v[k].peekOthers = "SELECT " + columns + others + order;
      v[k].takeCounted = head +
          ", t AS (DELETE FROM messages m USING c WHERE m.id=c.id AND octet_length(m.data)<=$7 "
          "RETURNING m.id, m.priority, m.persistent, " + backouts + " AS "
          "b, m.md, octet_length(m.data) AS len, m.data), "
          "r AS (SELECT key, -1::bigint AS n, 0::bigint AS puts, 1::bigint AS gets FROM depths "
          "WHERE queue=$1 AND EXISTS (SELECT 1 FROM t)), " VZ_PG_COUNT("d", "r") " "
          "SELECT * FROM t";
      v[k].peek = "SELECT " + columns + where + unused + order;
    }
    return v;
  }();
  return all[(underCursor ? 1 : 0) | (next ? 2 : 0) | (fifo ? 4 : 0) | (msgId ? 8 : 0) |
             (correlId ? 16 : 0) | (groupId ? 32 : 0)];
}

}  // namespace

namespace {

// The message of the result's first row, into `f` and, with `withData`,
// the buffer.
void readFound(const PgResult& r, Int32 bufferLength, void* buffer, bool acceptTruncated,
               bool withData, FoundMessage* f) {
  f->id = r.integer(0, 0);
  f->priority = static_cast<Int32>(r.integer(0, 1));
  f->persistent = r.integer(0, 2) != 0;
  std::memcpy(&f->stored, r.bytes(0, 4),
              std::min<std::size_t>(static_cast<std::size_t>(r.length(0, 4)), sizeof f->stored));
  f->stored.backoutCount = static_cast<Int32>(r.integer(0, 3));
  f->length = r.integer(0, 5);
  f->fits = f->length <= bufferLength || acceptTruncated;
  if (withData && f->fits && f->length > 0 && bufferLength > 0)
    std::memcpy(buffer, r.bytes(0, 6),
                static_cast<std::size_t>(std::min<std::int64_t>(f->length, bufferLength)));
}

}  // namespace

// ---------------------------------------------------------------------------
// Connecting.
// ---------------------------------------------------------------------------

PgStore::PgStore(const std::string& name, const std::string& conninfo)
    : Store(name), conninfo_(conninfo) {
  main_ = std::make_unique<PgLink>(name, conninfo);
  PgResult m = main_->run("SELECT value FROM meta WHERE key='name'");
  if (m.rows() != 1 || m.text(0, 0) != name) {
    logEvent(qm_, "the PostgreSQL server holds no queue manager " + name);
    throw QmError(vz::kRcQueueManagerNotAvailable);
  }
  try {
    ensurePgLayout(*main_);
  } catch (const QmError& e) {
    if (e.reason() == vz::kRcQueueManagerNotAvailable) logEvent(qm_, e.what());
    throw;
  }
  main_->exec("LISTEN " + main_->quoted(pgChannel(qm_)));
  // Marked as this queue manager's, so that a stop can end it; the run
  // state read after that, so that a stop made meanwhile finds it.
  // Whether the server waits for its disk at commit (see VZ_PG_NO_FLUSH_WAIT).
  // The tables of messages, claims and counts grow and shrink all the time:
  // a statement's plan, made once and kept, must not scan a whole table
  // because it was empty when the plan was made (every table has the index
  // its statements need).
  flushWait_ = main_->run("SELECT set_config('application_name', $1, false), "
                          "current_setting('synchronous_commit') <> 'off', "
                          "set_config('enable_seqscan', 'off', false)",
                          {pgSessionName(qm_)})
                   .integer(0, 1) != 0;
  PgRunState run = pgRunState(*main_);
  requireConnectable(run.state);
  epoch_ = run.epoch;
  main_->run(
      "INSERT INTO sessions(backend, started, pid, program) SELECT pid, backend_start, $1, $2 "
      "FROM pg_stat_activity WHERE pid=pg_backend_pid()",
      {static_cast<std::int64_t>(::getpid()), std::string(program_invocation_short_name)});
  main_->run(
      "DELETE FROM sessions s WHERE NOT EXISTS (SELECT 1 FROM pg_stat_activity a "
      "WHERE a.pid=s.backend AND a.backend_start=s.started)");
  // Handles left by server sessions that ended (a process that died) go.
  main_->run(
      "DELETE FROM handles h WHERE NOT EXISTS (SELECT 1 FROM pg_stat_activity a "
      "WHERE a.pid=h.backend AND a.backend_start=h.started)");
  main_->run("DELETE FROM pending p WHERE NOT " VZ_PG_LIVE_TOKEN("p.token"));
  pgFoldCounters(*main_);
  pgRecoverClaims(*main_);
  dropOrphanedTemporaries();
}

PgStore::~PgStore() = default;

void PgStore::abandon() {
  // The child of a fork must not speak on the parent's links: it lets go of
  // them without a word to the server. They are never freed (freeing would
  // say goodbye), only kept where they stay reachable, so that a leak check
  // does not report what is left on purpose.
  static auto* abandoned = new std::vector<PgLink*>;
  for (auto* link : {&main_, &uow_}) {
    if (*link) {
      ::close(PQsocket((*link)->raw()));
      abandoned->push_back(link->release());
    }
  }
  closed_ = true;
}

RunState PgStore::runState(bool) {
  if (closed_ || !main_) throw QmError(vz::kRcConnectionBroken);
  // Definitions changed by anybody are read afresh, and so is the run state
  // when a stop or start was announced: the state is read from the server
  // only after an announcement of a change.
  drainNotifications("");
  if (stateDue_) {
    stateDue_ = false;
    PgRunState run = pgRunState(*main_);
    // A later run (stopped and started again meanwhile) is not this
    // connection's.
    state_ = run.epoch == epoch_ ? run.state : RunState::kStopped;
  }
  return state_;
}

void PgStore::runEnded() {
  // Stopping or stopped: the unit of work goes (the server rolls it back
  // as its link closes).
  closed_ = true;
  uow_.reset();
  unit_ = UnitOfWork{};
}

bool PgStore::stoppedMeanwhile() {
  try {
    PgLink look(qm_, conninfo_);
    PgRunState run = pgRunState(look);
    return run.epoch != epoch_ || run.state == RunState::kStopping ||
           run.state == RunState::kStopped;
  } catch (const QmError&) {
    return false;
  }
}

bool PgStore::drainNotifications(const std::string& queue) {
  PGconn* c = main_->raw();
  if (!PQconsumeInput(c)) {
    closed_ = true;
    logEvent(qm_, std::string("PostgreSQL store: the link to the server is lost: ") +
                      PQerrorMessage(c));
    throw QmError(vz::kRcConnectionBroken);
  }
  bool named = false;
  while (PGnotify* n = PQnotifies(c)) {
    std::string payload = n->extra ? n->extra : "";
    PQfreemem(n);
    if (payload == "d:") {
      cache_.clear();
      qmgr_.reset();
    } else if (payload == kRunStateNotice) {
      stateDue_ = true;
    } else if (!queue.empty() && payload == "q:" + queue) {
      named = true;
    }
  }
  return named;
}

std::shared_ptr<ObjectDef> PgStore::definition(Int32 objectType, const std::string& name) {
  auto& byName = cache_[objectType];
  auto it = byName.find(name);
  if (it != byName.end()) return it->second;
  auto def = pgLoadObject(*main_, objectType, name);
  byName.emplace(name, def);
  return def;
}

const ObjectDef& PgStore::qmgr() {
  if (!qmgr_) {
    qmgr_ = pgLoadObject(*main_, vz::kObjectTypeQueueManager, qm_);
    if (!qmgr_) throw QmError(vz::kRcUnexpectedError, vz::kCompFailed, "queue manager object missing");
  }
  return *qmgr_;
}

void PgStore::forgetDefinitions() {
  cache_.clear();
  qmgr_.reset();
}

PgLink& PgStore::unitOfWork() {
  if (!uow_) {
    uow_ = std::make_unique<PgLink>(qm_, conninfo_);
    // The session's token, locked for as long as it lives (see pending in
    // qm_pg_store.h).
    uowToken_ = uow_->run(VZ_PG_NEW_TOKEN).integer(0, 0);
    // Its statements are planned once: the commit's (arrays of queues) would
    // otherwise be planned afresh at every commit. So that a plan made while a
    // table was empty does not scan the whole table once it has grown, no
    // plan scans a table its indexes can find the rows of.
    uow_->run("SELECT pg_advisory_lock($1::bigint), set_config('vz.token', $1::text, false), "
              "set_config('plan_cache_mode', 'force_generic_plan', false), "
              "set_config('enable_seqscan', 'off', false), "
              "set_config('application_name', $2, false)",
              {uowToken_, pgSessionName(qm_)});
  }
  if (!unit_.active) {
    // BEGIN goes to the server with the unit's first statement.
    uow_->beginLater();
    unit_.active = true;
    unit_.most = qmgr().i(vz::kSelMaximumUncommittedMessages);
  }
  return *uow_;
}

void PgStore::newIdentifier(unsigned char* id) {
  if (idBase_ == 0 || idCount_ >= kIdentifiersPerBase) {
    PgResult r = main_->run("SELECT nextval('identifiers')");
    idBase_ = static_cast<std::uint64_t>(r.integer(0, 0));
    idCount_ = 0;
  }
  std::uint64_t n = (idBase_ << 20) | idCount_++;
  std::memcpy(id, "VZQ ", 4);
  vz::writeField(reinterpret_cast<char*>(id + 4), 12, qm_, ' ');
  vzbytes::putBe64(id + 16, n);
}

void PgStore::disconnect() {
  try {
    // Temporary dynamic queues go with the connection that made them.
    for (auto& [id, h] : handles_)
      if (h.tempDynamic) dropQueue(h.base);
    main_->run("DELETE FROM handles WHERE backend=pg_backend_pid()");
    main_->run("DELETE FROM sessions WHERE backend=pg_backend_pid()");
  } catch (const QmError&) {
    // The server drops nothing else of ours; stale handles are removed by the
    // next connection.
  }
  handles_.clear();
  closed_ = true;
  main_.reset();
  uow_.reset();
}

// ---------------------------------------------------------------------------
// Handles.
// ---------------------------------------------------------------------------

void PgStore::registerHandle(const HandleRecord& h, const std::vector<std::string>& outputs) {
  if (!h.list) {
    registerOne(h);
    handles_[h.id] = h;
    return;
  }
  // One row per queue the list puts to, so that open counts and deletes see it.
  std::set<std::string> queues(outputs.begin(), outputs.end());
  try {
    for (const auto& q : queues) {
      Handle one = h;
      one.base = q;
      registerOne(one);
    }
  } catch (...) {
    main_->run("DELETE FROM handles WHERE backend=pg_backend_pid() AND hobj=$1", {h.id});
    throw;
  }
  handles_[h.id] = h;
}

void PgStore::registerOne(const Handle& h) {
  bool output = h.options & vz::kOpenOutput;
  if (h.inputMode == 0 && !output) return;
  // A holder whose process has just died keeps its server session for the
  // moment the server takes to notice: a conflict is looked at again a few
  // times before it is refused.
  for (int attempt = 0;; ++attempt) {
    {
      PgTransaction t(*main_);
      // Opens of one queue take turns, so two exclusive opens never both win.
      main_->run("SELECT pg_advisory_xact_lock(hashtext('open ' || $1::text))", {h.base});
      bool conflict = false;
      if (h.inputMode) {
        PgResult r = main_->run(
            "SELECT count(*) FROM handles h WHERE queue=$1 AND input>0 AND ($2::int=$3::int OR "
            "input=$3) AND EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.pid=h.backend AND "
            "a.backend_start=h.started)",
            {h.base, h.inputMode, vz::kDefaultInputExclusive});
        conflict = r.integer(0, 0) > 0;
      }
      if (!conflict) {
        main_->run(
            "INSERT INTO handles(backend, started, hobj, queue, input, output) SELECT pid, "
            "backend_start, $1, $2, $3, $4 FROM pg_stat_activity WHERE pid=pg_backend_pid()",
            {h.id, h.base, h.inputMode, output ? "true" : "false"});
        t.commit();
        return;
      }
    }
    if (attempt >= kOpenRetries) throw QmError(vz::kRcObjectInUse);
    ::usleep(kOpenRetryMs * 1000);
  }
}

void PgStore::put(const std::string& queue, const Outgoing& out, bool syncpoint,
                  const void* data, Int32 dataLength) {
  auto def = definition(vz::kObjectTypeQueue, queue);
  if (!def) throw QmError(vz::kRcQueueDeleted);
  const MessageDescriptor& m = out.md;
  bool persistent = out.persistent;
  Int32 priority = out.priority;
  if (syncpoint && unit_.active && unit_.count >= unit_.most) {
    // The maximum was raised since the unit of work began: its pending rows
    // say so before it holds more than they said (a lowered maximum leaves
    // them as they are: the unit may hold that many already).
    unit_.most = qmgr().i(vz::kSelMaximumUncommittedMessages);
    main_->run("UPDATE pending SET most=$2 WHERE token=$1 AND open", {uowToken_, unit_.most});
  }
  std::int64_t limit = def->i(vz::kSelMaximumDepth);
  // The queue-full check and the insert are one statement; the notification
  // reaches waiting gets when the row is committed (only when a get waits:
  // see VZ_PG_WAKE_WAITERS). Outside a unit of work the committed depth goes up
  // with it; inside one it goes up at commit, and the unit of work's own
  // earlier puts ($11) count meanwhile.
  static const char* const kInsert =
      "WITH d AS (SELECT q.key FROM depths q WHERE q.queue=$1 AND "
      VZ_PG_BELOW("$1", VZ_PG_DEPTH("q"), "$9", "$12") " AND $11::bigint=0), "
      "r AS (SELECT key, 1::bigint AS n, 1::bigint AS puts, 0::bigint AS gets FROM d), "
      VZ_PG_COUNT("c", "r") ", "
      "i AS (INSERT INTO messages(queue, priority, persistent, msgid, correlid, groupid, md, "
      "data) SELECT $1::text, $2, $3, $4, $5, $6, $7, $8 FROM d RETURNING id) "
      "SELECT i.id, " VZ_PG_WAKE_WAITERS("d.key", "$10", "$1::text") " FROM i, d";
  // (Inside a unit of work, the commit announces the messages.) The unit's
  // count of puts on the queue moves from $11 to $11 + 1 as the row goes in
  // (the new count is locked before the old one is let go, so that a reader
  // never sees less than the count). The queue's number comes back, so that
  // the unit lets go of the count by it at its end.
  static const char* const kInsertInUnit =
      "WITH d AS (SELECT " VZ_PG_DEPTH("q") " AS n, q.key FROM depths q WHERE q.queue=$1), "
      "i AS (INSERT INTO messages(queue, priority, persistent, msgid, correlid, groupid, md, "
      "data) SELECT $1::text, $2, $3, $4, $5, $6, $7, $8 FROM d WHERE "
      VZ_PG_BELOW("$1", "d.n", "$9 - $11::bigint", "$12") " AND $10::text IS NOT NULL RETURNING id) "
      "SELECT i.id, d.key, pg_advisory_lock_shared(d.key, $11::int + 1), CASE WHEN $11::int > 0 "
      "THEN pg_advisory_unlock_shared(d.key, $11::int) END FROM i, d";
  // The row, opened (the session's row of the queue, closed by its last
  // unit of work, is opened again); where the server waits for its disk at
  // commit, the same asking it not to (see VZ_PG_NO_FLUSH_WAIT).
  // $3: the most messages the unit can hold (see VZ_PG_BELOW).
  static const char* const kCountPendingAsIs =
      "INSERT INTO pending(token, queue, n, most) VALUES($1, $2, 0, $3) ON CONFLICT (token, "
      "queue) DO UPDATE SET open=true, most=excluded.most WHERE NOT pending.open";
  static const char* const kCountPendingNoWait =
      "WITH s AS (SELECT " VZ_PG_NO_FLUSH_WAIT ") INSERT INTO pending(token, queue, n, most) "
      "SELECT $1, $2, 0, $3 FROM s ON CONFLICT (token, queue) DO UPDATE SET open=true, "
      "most=excluded.most WHERE NOT pending.open";
  const char* const kCountPending = flushWait_ ? kCountPendingNoWait : kCountPendingAsIs;
  std::vector<PgParam> params{
      queue,
      priority,
      persistent ? "true" : "false",
      PgParam::bytes(m.messageId, sizeof m.messageId),
      PgParam::bytes(m.correlationId, sizeof m.correlationId),
      PgParam::bytes(m.groupId, sizeof m.groupId),
      PgParam::bytes(&m, sizeof m),
      PgParam::bytes(data ? data : "", static_cast<std::size_t>(dataLength)),
      limit - kNearFullMargin,  // far from full; nearer, see putNearFull
      pgMessageChannel(qm_),
      std::int64_t{0},
      qmgr().i(vz::kSelMaximumUncommittedMessages)};
  bool fast = !nearFull(queue, limit);
  if (syncpoint) {
    PgLink& link = unitOfWork();
    auto& mine = unit_.puts[queue];
    bool first = mine.empty();
    params[10] = PgParam(static_cast<std::int64_t>(mine.size()));
    unit_.counted.insert(queue);
    // The number of the queue whose count lock the put moved (0: none).
    std::int64_t key = 0;
    if (fast) {
      // The unit's first put on the queue tells everybody, committed outside
      // the unit of work, that the unit's count there is to be read, in
      // before the put returns: when the put opens the unit, ahead of it in
      // the same round trip; else sent beside the insert on the other link
      // (the two run at once). Later puts only move the count, in the
      // insert's statement.
      bool ahead = first && link.beginDue();
      link.send(kInsertInUnit, params, {},
                ahead ? std::vector<PgFollow>{{kCountPending, {uowToken_, queue, unit_.most}}}
                      : std::vector<PgFollow>{});
      if (first && !ahead) main_->post(kCountPending, {uowToken_, queue, unit_.most});
      PgResult r = link.receive();
      if (r.rows() == 1) key = r.integer(0, 1);
      if (key == 0) nearFull_.insert(queue);
    }
    if (key == 0) putNearFull(link, kInsertInUnit, kCountPending, params, limit, &key);
    if (key != 0) {
      // Counted as the server counts it before anything else can fail.
      unit_.keys[queue] = static_cast<Int32>(key);
      ++unit_.count;
      mine.push_back(priority);
    } else if (mine.empty()) {
      unit_.puts.erase(queue);
    }
    main_->settle();
    if (key == 0) throw QmError(vz::kRcQueueFull);
  } else if (triggerWanted(def.get())) {
    // Triggering is decided in the transaction that makes the message
    // available.
    pgTransaction(*main_, [&] {
      if ((!fast || main_->run(kInsert, params).rows() == 0) &&
          !putNearFull(*main_, kInsert, nullptr, params, limit))
        throw QmError(vz::kRcQueueFull);
      fireTrigger(*main_, queue, {priority}, true);
    });
  } else if (!fast || main_->run(kInsert, params).rows() == 0) {
    pgTransaction(*main_, [&] {
      if (!putNearFull(*main_, kInsert, nullptr, params, limit)) throw QmError(vz::kRcQueueFull);
    });
  }

}

// ---------------------------------------------------------------------------
// Triggering.
// ---------------------------------------------------------------------------


void PgStore::fireTrigger(PgLink& link, const std::string& queue,
                               const std::vector<Int32>& priorities, bool ownPutsVisible) {
  // Read afresh under a lock of the queue's definition: a depth trigger
  // switches triggering off, and two committers must not both see it on.
  link.run("SELECT 1 FROM objects WHERE type=$1 AND name=$2 FOR UPDATE",
           {vz::kObjectTypeQueue, queue});
  struct Store : TriggerStore {
    PgStore& c;
    PgLink& link;
    Store(PgStore& c, PgLink& link) : c(c), link(link) {}
    std::shared_ptr<ObjectDef> freshDefinition(Int32 objectType, const std::string& name) override {
      return pgLoadObject(link, objectType, name);
    }
    void storeDefinition(const ObjectDef& def) override {
      pgStoreObject(link, def, false);
      pgNotifyDefinitions(link);
    }
    bool openForInput(const std::string& queue) override { return c.openCount(queue, true) > 0; }
    std::int64_t triggerMessages(const std::string& queue, Int32 minimum) override {
      // This transaction's own puts included.
      return link.run("SELECT count(*) FROM messages WHERE queue=$1 AND priority>=$2",
                      {queue, minimum})
          .integer(0, 0);
    }
  } store(*this, link);
  auto def = store.freshDefinition(vz::kObjectTypeQueue, queue);
  if (!triggerWanted(def.get())) return;
  // Whether the queue held messages that count before these. Where this
  // transaction's puts are visible they are counted and taken off; else the
  // messages are counted as committed, those of units of work not committed
  // (their gets still there, their puts not yet) through the main link.
  // Only a "first" trigger asks.
  bool wasEmpty = false;
  if (def->i(vz::kSelTriggerType) == vz::kTriggerTypeFirst) {
    Int32 minimum = static_cast<Int32>(def->i(vz::kSelTriggerMessagePriority));
    std::int64_t own = ownPutsVisible ? eligibleMessages(*def, priorities) : 0;
    std::int64_t held =
        (ownPutsVisible ? link : *main_)
            .run("SELECT count(*) FROM (SELECT 1 FROM messages WHERE queue=$1 AND priority>=$2 "
                 "LIMIT $3) s",
                 {queue, minimum, own + 1})
            .integer(0, 0);
    wasEmpty = held <= own;
  }
  bool definitionsChanged = false;
  auto order = evaluateTrigger(store, qm_, queue, priorities, wasEmpty, &definitionsChanged);
  if (!order) return;
  // No more than the initiation queue's maximum depth, counted with the
  // uncommitted puts of others.
  const std::string& initName = order->initiationQueue;
  auto init = store.freshDefinition(vz::kObjectTypeQueue, initName);
  std::int64_t room =
      init->i(vz::kSelMaximumDepth) -
      link.run("SELECT " VZ_PG_QUEUE_LOAD("$1"), {initName}).integer(0, 0);
  int orders = static_cast<int>(
      std::min<std::int64_t>(order->count, std::max<std::int64_t>(room, 0)));
  if (orders < order->count) logTriggerNotPut(qm_, queue, *order, vz::kRcQueueFull);
  if (orders == 0) return;
  MessageDescriptor md = triggerDescriptor(*order, qm_);
  for (int i = 0; i < orders; ++i) {
    newIdentifier(md.messageId);
    link.run(
        "INSERT INTO messages(queue, priority, persistent, msgid, correlid, groupid, md, data) "
        "VALUES($1, $2, false, $3, $4, $5, $6, $7)",
        {initName, md.priority, PgParam::bytes(md.messageId, 24),
         PgParam::bytes(md.correlationId, 24), PgParam::bytes(md.groupId, 24),
         PgParam::bytes(&md, sizeof md), PgParam::bytes(&order->message, sizeof order->message)});
  }
  link.run("INSERT INTO counters(key, slot, n, puts, gets) SELECT key, pg_backend_pid(), $2, $2, "
           "0 FROM depths WHERE queue=$1" VZ_PG_ADD_COUNTS,
           {initName, orders});
  link.run("SELECT pg_notify($1, 'q:' || $2::text)", {pgMessageChannel(qm_), initName});
}

// ---------------------------------------------------------------------------
// Get.
// ---------------------------------------------------------------------------

// Waiting for a get: the queue manager's channel says when messages became
// available on the queue. While units of work of others hold matching
// messages, the get looks again every so often too: the server gives them
// back without a word when their process dies.
class PgStore::Wait : public GetWait {
 public:
  Wait(PgStore& s, const std::string& queue) : s_(s), queue_(queue) {}
  // Held while the get waits (see VZ_PG_WAKE_WAITERS), let go as it
  // returns.
  ~Wait() override {
    if (key_ == 0 || !s_.main_ || s_.main_->lost()) return;
    try {
      s_.main_->run("SELECT pg_advisory_unlock_shared($1::int, 0)", {key_});
    } catch (const QmError&) {
      // The link failed: the server lets go of it as the session ends.
    }
  }
  void beforeLook() override {
    // Notifications that came before this look are stale: whatever they
    // announced, the look sees. (Before the first look, the start of the
    // call has just read them.)
    if (looked_) s_.drainNotifications("");
    looked_ = true;
    lookAgain_ = kUnknown;
  }
  bool recovered() override {
    long now = nowMs();
    if (lookAgain_ == kUnknown) lookAgain_ = s_.heldByOthers_ ? now + kHeldRetryMs : -1;
    if (lookAgain_ < 0 || now < lookAgain_) return false;
    pgRecoverClaims(*s_.main_);
    return true;
  }
  bool sleep(long timeout) override {
    // Messages are announced on their own channel, heard only by
    // connections that have waited once, and only while a get waits (it
    // says so with its lock); the look is made again once this one hears
    // them.
    if (!registered_) {
      if (!s_.listeningForMessages_) {
        s_.main_->exec("LISTEN " + s_.main_->quoted(pgMessageChannel(s_.qm_)));
        s_.listeningForMessages_ = true;
      }
      PgResult k = s_.main_->run("SELECT " VZ_PG_WAITER " FROM depths WHERE queue=$1", {queue_});
      if (k.rows() == 1) key_ = k.integer(0, 0);
      registered_ = true;
      return true;
    }
    // A notification read along with the results of the look is already
    // waiting in the link, not on its socket. A change of the run state is
    // for the caller to check.
    if (s_.drainNotifications(queue_)) return true;
    if (s_.stateDue_) return false;
    long now = nowMs();
    if (lookAgain_ >= 0) timeout = timeout < 0 ? lookAgain_ - now : std::min(timeout, lookAgain_ - now);
    struct pollfd p{PQsocket(s_.main_->raw()), POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(timeout));
    if (n < 0 && errno != EINTR) throw QmError(errnoReason(errno));
    return n > 0 && s_.drainNotifications(queue_);
  }

 private:
  static constexpr long kUnknown = -2;
  PgStore& s_;
  std::string queue_;
  bool looked_ = false;
  bool registered_ = false;
  std::int64_t key_ = 0;  // the queue's number, 0 when it has none (deleted)
  long lookAgain_ = kUnknown;
};

std::unique_ptr<GetWait> PgStore::watch(const HandleRecord& h, Int32) {
  return std::make_unique<Wait>(*this, h.base);
}

bool PgStore::take(const HandleRecord& h, const GetRequest& r, Found* found) {
  const MessageDescriptor& md = *r.md;
  Int32 bufferLength = r.bufferLength;
  void* buffer = r.buffer;
  const GetStatements& sql =
      getStatements(r.underCursor, r.next, r.fifo, r.matchMsgId, r.matchCorrelId, r.matchGroupId);
  bool acceptTruncated = r.options & vz::kGetAcceptTruncated;
  Int32 room = acceptTruncated ? std::numeric_limits<Int32>::max() : bufferLength;
  std::vector<PgParam> params{
      h.base,
      PgParam::bytes(md.messageId, 24),
      PgParam::bytes(md.correlationId, 24),
      PgParam::bytes(md.groupId, 24),
      (r.underCursor || r.next) ? h.cursorId : std::int64_t{0},
      h.cursorPriority,
      room};
  if (r.browse) {
    heldByOthers_ = false;
    PgResult res = main_->run(sql.browse.c_str(), params);
    if (res.rows() == 0) return false;
    readFound(res, bufferLength, buffer, acceptTruncated, true, found);
    return true;
  }
  bool syncpoint = r.options & (vz::kGetSyncpoint | vz::kGetSyncpointIfPersistent);
  if (syncpoint && unit_.count >= qmgr().i(vz::kSelMaximumUncommittedMessages))
    throw QmError(vz::kRcSyncpointLimitReached);
  PgLink& link = syncpoint ? unitOfWork() : *main_;
  // Whether the unit of work's transaction holds puts of its own there.
  bool ownPuts = syncpoint && unit_.puts.count(h.base) > 0;
  bool ifPersistent = r.options & vz::kGetSyncpointIfPersistent;
  for (;;) {
    // Whether the message joins the unit of work is known once it is
    // taken: a message that is not persistent is given back at once and
    // taken for good outside it.
    // The savepoint ends with the take, so that what the unit of work does
    // next belongs to its own transaction, not to a nested one.
    if (ifPersistent) link.exec("SAVEPOINT vz_get");
    PgResult res = link.run(!syncpoint ? sql.takeCounted.c_str()
                            : ownPuts  ? sql.takeOthers.c_str()
                                       : sql.take.c_str(),
                            params);
    if (res.rows() > 0) readFound(res, bufferLength, buffer, acceptTruncated, true, found);
    bool giveBack = res.rows() > 0 && ifPersistent && !found->persistent;
    if (ifPersistent)
      link.exec(giveBack ? "ROLLBACK TO SAVEPOINT vz_get; RELEASE SAVEPOINT vz_get"
                         : "RELEASE SAVEPOINT vz_get");
    if (res.rows() == 0) break;
    if (giveBack) {
      if (main_->run("WITH t AS (DELETE FROM messages WHERE id=$1 RETURNING queue) INSERT INTO "
                     "counters(key, slot, n, puts, gets) SELECT d.key, pg_backend_pid(), -1, 0, 1 "
                     "FROM t JOIN depths d ON d.queue=t.queue" VZ_PG_ADD_COUNTS " RETURNING n",
                     {found->id})
              .rows() == 0)
        continue;  // somebody else took it meanwhile
      return true;
    }
    if (syncpoint) {
      ++unit_.count;
      unit_.gets.emplace_back(found->id, h.base);
      // Known outside the unit of work, so that the backout count goes up
      // also when this process dies before it ends. On its way to the server
      // before the get returns; its result is read with the next statement.
      // Its commit does not wait for the server's disk (see
      // VZ_PG_NO_FLUSH_WAIT).
      main_->post(flushWait_ ? "WITH s AS (SELECT " VZ_PG_NO_FLUSH_WAIT ") INSERT INTO "
                               "claims(token, id) SELECT $1, $2 FROM s"
                             : "INSERT INTO claims(token, id) VALUES($1, $2)",
                  {uowToken_, found->id});
    }
    return true;
  }
  // Nothing taken: nothing there, or the first message does not fit (it
  // stays where it is; the caller learns its length).
  PgResult peek = link.run(ownPuts ? sql.peekOthers.c_str() : sql.peek.c_str(), params);
  heldByOthers_ = false;
  if (peek.rows() == 0) return false;
  readFound(peek, bufferLength, buffer, acceptTruncated, false, found);
  if (found->fits) {
    heldByOthers_ = true;  // in another unit of work, or taken meanwhile
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Units of work.
// ---------------------------------------------------------------------------

void PgStore::commit() { endUnitOfWork(true); }

void PgStore::backout() { endUnitOfWork(false); }

void PgStore::endUnitOfWork(bool commit) {
  // The session's pending rows, closed once its unit of work has ended.
  static const char* const kClosePending =
      "UPDATE pending SET open=false WHERE token=current_setting('vz.token')::bigint AND open";
  if (!unit_.active) return;
  // Every count and claim of the unit of work is in before it ends.
  main_->settle();
  UnitOfWork unit = std::move(unit_);
  unit_ = UnitOfWork{};
  // Nothing reached the server yet: there is no transaction to end.
  if (uow_->beginDue(true)) return;
  bool refused = false;  // a commit the server did not make
  if (commit) {
    try {
      for (const auto& [queue, priorities] : unit.puts) {
        auto def = definition(vz::kObjectTypeQueue, queue);
        if (triggerWanted(def.get())) fireTrigger(*uow_, queue, priorities, false);
      }
      // The committed depths change, and the puts stop counting as
      // uncommitted, at the instant the unit of work commits.
      // The unit's puts and gets on each queue count as traffic then too.
      struct Moved {
        std::int64_t puts = 0, gets = 0;
      };
      std::map<std::string, Moved> delta;
      for (const auto& [queue, priorities] : unit.puts)
        delta[queue].puts += static_cast<std::int64_t>(priorities.size());
      for (const auto& got : unit.gets) delta[got.second].gets += 1;
      if (!delta.empty()) {
        std::string queues = "{", counts = "{", puts = "{", gets = "{";
        for (const auto& [queue, d] : delta) {
          if (queues.size() > 1) queues += ",", counts += ",", puts += ",", gets += ",";
          queues += arrayElement(queue);
          counts += std::to_string(d.puts - d.gets);
          puts += std::to_string(d.puts);
          gets += std::to_string(d.gets);
        }
        queues += "}", counts += "}", puts += "}", gets += "}";
        // The claims go by their keys (message, token), so that a commit reads
        // only its own rows of the claim table.
        std::string ids = "{";
        for (const auto& got : unit.gets) {
          if (ids.size() > 1) ids += ",";
          ids += std::to_string(got.first);
        }
        ids += "}";
        // COMMIT, and the release of the count locks right after it, go in
        // the same round trip.
        std::vector<PgFollow> then{{"COMMIT", {}}};
        for (PgFollow& f : countReleases(unit)) then.push_back(std::move(f));
        // The unit's pending rows close when it has any (they stay for its
        // session's next unit of work), its claims go when it got messages:
        // the statement does only what the unit needs.
#define VZ_END_UNIT(pending, claims)                                                       \
  "WITH v AS (SELECT * FROM unnest($1::text[], $2::bigint[], $4::bigint[], $5::bigint[]) AS "  \
  "v(q, delta, puts, gets)), "                                                              \
  "r AS (SELECT d.key, v.delta AS n, v.puts, v.gets FROM v JOIN depths d ON d.queue=v.q), " \
  VZ_PG_COUNT("a", "r") pending claims " SELECT " VZ_PG_WAKE_WAITERS("k.key", "$3", "d.queue") \
  " FROM (SELECT key FROM a UNION ALL SELECT key FROM a_new) k JOIN depths d ON d.key=k.key"
#define VZ_END_PENDING                                                                     \
  ", b AS (UPDATE pending SET open=false WHERE token=current_setting('vz.token')::bigint AND " \
  "open)"
#define VZ_END_CLAIMS                                                                      \
  ", c AS (DELETE FROM claims WHERE id=ANY($6::bigint[]) AND "                              \
  "token=current_setting('vz.token')::bigint)"
        static const char* const kEnd[] = {
            VZ_END_UNIT("", ""), VZ_END_UNIT(VZ_END_PENDING, ""), VZ_END_UNIT("", VZ_END_CLAIMS),
            VZ_END_UNIT(VZ_END_PENDING, VZ_END_CLAIMS)};
#undef VZ_END_UNIT
#undef VZ_END_PENDING
#undef VZ_END_CLAIMS
        bool pending = !unit.counted.empty(), claims = !unit.gets.empty();
        std::vector<PgParam> params{queues, counts, pgMessageChannel(qm_), puts, gets};
        if (claims) params.emplace_back(ids);
        uow_->run(kEnd[(pending ? 1 : 0) | (claims ? 2 : 0)], params, then);
      } else {
        uow_->exec("COMMIT");
        // Only refused puts: their pending rows close (they counted nothing).
        if (!unit.counted.empty()) uow_->run(kClosePending);
      }
      return;
    } catch (const QmError& e) {
      if (e.reason() == vz::kRcConnectionBroken || uow_->lost()) {
        // Whether the server committed is not known; the link is gone.
        uow_.reset();
        throw QmError(vz::kRcConnectionBroken);
      }
      // The server did not commit: the unit of work is backed out (backout
      // counts are raised below) and reported so.
      if (uow_->inTransaction()) uow_->exec("ROLLBACK");
      refused = true;
    }
  } else {
    if (uow_->lost()) {
      uow_.reset();
      throw QmError(vz::kRcConnectionBroken);
    }
    uow_->exec("ROLLBACK");
  }
  if (!unit.counted.empty()) {
    releaseCounts(unit);
    uow_->run(kClosePending);
  }
  if (!unit.gets.empty()) {
    // Messages got come back with their backout counts raised, and whoever
    // waits for them is woken.
    std::string ids = "{";
    std::set<std::string> queues;
    for (const auto& [row, queue] : unit.gets) {
      if (ids.size() > 1) ids += ",";
      ids += std::to_string(row);
      queues.insert(queue);
    }
    ids += "}";
    PgTransaction t(*main_);
    main_->run("UPDATE messages SET backouts=backouts+1 WHERE id=ANY($1::bigint[])", {ids});
    // Those of a queue deleted meanwhile go with it.
    main_->run("DELETE FROM messages m WHERE id=ANY($1::bigint[]) AND NOT EXISTS (SELECT 1 FROM "
               "objects o WHERE o.type=$2 AND o.name=m.queue)", {ids, vz::kObjectTypeQueue});
    main_->run("DELETE FROM claims WHERE token=$1", {uowToken_});
    for (const auto& q : queues) main_->run("SELECT pg_notify($1, 'q:' || $2::text)", {pgMessageChannel(qm_), q});
    t.commit();
  }
  if (refused) throw QmError(vz::kRcBackedOut);
}

std::vector<PgFollow> PgStore::countReleases(const UnitOfWork& unit) const {
  // Each queue's lock is keyed by the queue's number, kept from the put that
  // moved it (so that the lock of a queue deleted meanwhile goes too), and
  // by the count of the unit's puts there. A put refused or failed took no
  // lock.
  std::string keys = "{", counts = "{";
  for (const auto& [queue, key] : unit.keys) {
    auto put = unit.puts.find(queue);
    if (put == unit.puts.end() || put->second.empty()) continue;
    if (keys.size() > 1) keys += ",", counts += ",";
    keys += std::to_string(key);
    counts += std::to_string(put->second.size());
  }
  if (keys.size() == 1) return {};
  return {{"SELECT count(*) FILTER (WHERE pg_advisory_unlock_shared(k, n)) FROM "
           "unnest($1::int[], $2::int[]) AS u(k, n)",
           {keys + "}", counts + "}"}}};
}

void PgStore::releaseCounts(const UnitOfWork& unit) {
  // Sent now, its result read with the link's next statement: the server
  // lets the locks go before it runs anything else of this link, so before
  // the next unit counts.
  for (const PgFollow& f : countReleases(unit)) uow_->post(f.sql, f.params);
}

// ---------------------------------------------------------------------------
// Attributes.
// ---------------------------------------------------------------------------

std::int64_t PgStore::currentDepth(const std::string& queue) {
  // Committed messages (those got in units of work not committed yet
  // included) and every live unit of work's uncommitted puts.
  PgResult r = main_->run(
      "SELECT " VZ_PG_QUEUE_LOAD("$1"),
      {queue});
  return r.integer(0, 0);
}

std::int64_t PgStore::openCount(const std::string& queue, bool input) {
  PgResult r = main_->run(
      "SELECT count(*) FROM handles h WHERE queue=$1 AND (CASE WHEN $2 THEN input>0 ELSE output "
      "END) AND EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.pid=h.backend AND "
      "a.backend_start=h.started)",
      {queue, input ? "true" : "false"});
  return r.integer(0, 0);
}

void PgStore::changeDefinition(Int32 objectType, const std::string& name,
                               const std::function<void(ObjectDef&)>& change) {
  pgTransaction(*main_, [&] {
    main_->run("SELECT 1 FROM objects WHERE type=$1 AND name=$2 FOR UPDATE", {objectType, name});
    auto def = pgLoadObject(*main_, objectType, name);
    if (!def) throw QmError(vz::kRcQueueDeleted);
    change(*def);
    pgStoreObject(*main_, *def, false);
    pgNotifyDefinitions(*main_);
  });
  cache_.clear();
  qmgr_.reset();
}

}  // namespace vzqm
