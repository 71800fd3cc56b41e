// console_facts.cpp - reading the queue managers, channels and programs of
// the platform root without holding any of them up (see console_facts.h).
#include "console_facts.h"

#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "qm_admin.h"
#include "qm_attributes.h"
#include "qm_database.h"
#include "qm_indoubt.h"
#include "qm_paths.h"
#include "qm_shared.h"
#include "vzcalls.h"
#include "vzrecords.h"
#include "vzregistry.h"
#include "xcs.h"

namespace vzconsole {

namespace fs = std::filesystem;

namespace {

// Turns a run state into the word shown for it. The default covers kStopped as well as a value the
// switch does not list, so the result is never null.
const char* stateName(vzqm::RunState s) {
  switch (s) {
    case vzqm::RunState::kRunning: return "running";
    case vzqm::RunState::kQuiescing: return "quiescing";
    case vzqm::RunState::kStopping: return "stopping";
    default: return "stopped";
  }
}

// A read-only connection to a queue manager's SQLite store: it can neither
// write nor take the write lock, and in WAL mode its reads wait for nobody.
class ReadOnlyStore {
 public:
  // Opens the store and starts its read transaction, or throws with SQLite's own reason.
  // SQLITE_OPEN_READONLY does not create a missing file, so that ends in the exception too.
  // NOMUTEX turns off SQLite's locking within a connection: one store must not be used by two
  // threads at once, which is why each read here opens its own.
  explicit ReadOnlyStore(const std::string& path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      // SQLite usually hands back a handle even when the open failed; it holds the message and
      // must still be closed. The text is copied first, as closing frees it.
      std::string why = db_ ? sqlite3_errmsg(db_) : "no memory";
      sqlite3_close(db_);
      db_ = nullptr;
      throw std::runtime_error("cannot read " + path + ": " + why);
    }
    // A checkpoint may hold the file for an instant; readers never wait long.
    sqlite3_busy_timeout(db_, 2000);
    // A plain BEGIN is deferred: the snapshot is fixed by the first SELECT that follows, and later
    // SELECTs on this connection see the same rows.
    exec("BEGIN");  // one read snapshot for everything read here
  }
  ~ReadOnlyStore() {
    if (!db_) return;
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    // The v2 form puts off the real close while a statement is still open, where sqlite3_close
    // would refuse and leave the connection behind.
    sqlite3_close_v2(db_);
  }
  // Not copyable: two objects with the same handle would close it twice.
  ReadOnlyStore(const ReadOnlyStore&) = delete;
  ReadOnlyStore& operator=(const ReadOnlyStore&) = delete;

  // Runs SQL that gives no rows back. The message is allocated by SQLite, so it is copied and
  // freed before the throw.
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string why = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(why);
    }
  }

  // A prepared statement, finalised at the end of its scope.
  class Statement {
   public:
    // Compiles the SQL; a missing table or column shows up here as an exception, not at the first
    // step. Reading units in doubt relies on that.
    Statement(sqlite3* db, const char* sql) {
      if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) {
        std::string why = sqlite3_errmsg(db);
        sqlite3_finalize(s_);
        throw std::runtime_error(why);
      }
    }
    ~Statement() { sqlite3_finalize(s_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    // Parameters count from 1, as in ?1, while the columns read below count from 0. Returning the
    // statement lets binds be chained.
    Statement& bind(int i, std::int64_t v) {
      sqlite3_bind_int64(s_, i, v);
      return *this;
    }
    Statement& bind(int i, const std::string& v) {
      // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's string may be a temporary
      // that is gone before step() runs.
      sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      return *this;
    }
    // True with a row to read, false at the end of the rows; anything else throws, including a
    // lock still held when the busy timeout runs out. An error is thus never taken for an empty
    // result.
    bool step() {
      int rc = sqlite3_step(s_);
      if (rc == SQLITE_ROW) return true;
      if (rc == SQLITE_DONE) return false;
      throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(s_)));
    }
    // Needed before the statement is bound again: SQLite refuses new bindings on a statement that
    // has been stepped and not reset, and bind() does not look at the result.
    void reset() {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
    std::int64_t integer(int c) const { return sqlite3_column_int64(s_, c); }
    bool isNull(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
    // Reads by pointer and length rather than as a C string, so that NUL bytes in descriptors and
    // message data survive. SQL NULL and a zero-length value both come back as "".
    std::string text(int c) const {
      const void* p = sqlite3_column_blob(s_, c);
      return p ? std::string(static_cast<const char*>(p),
                             static_cast<std::size_t>(sqlite3_column_bytes(s_, c)))
               : std::string();
    }

   private:
    sqlite3_stmt* s_ = nullptr;
  };
  // The result is built directly in the caller's variable, which is why this works although
  // Statement cannot be copied. Declare a statement after its store, so that it is finalised
  // before the store closes.
  Statement statement(const char* sql) { return Statement(db_, sql); }

 private:
  sqlite3* db_ = nullptr;
};

// The attributes the console shows, beside the queue's type.
struct Definition {
  std::int32_t queueType = 0;
  std::map<std::int32_t, std::int64_t> ints;
  std::map<std::int32_t, std::string> texts;
};

// Looks for the value stored for the object, then for the default of the attribute for that kind
// of queue, and gives 0 when the kind has no such attribute.
std::int64_t intAttribute(const Definition& d, unsigned kind, std::int32_t selector) {
  auto it = d.ints.find(selector);
  if (it != d.ints.end()) return it->second;
  const vzqm::AttributeDef* a = vzqm::findAttribute(selector, kind);
  return a ? a->intDefault : 0;
}

// One word for two attributes: "-" for kinds that are neither local nor model, "off" when trigger
// control is not on, else the type. With control on, type 2 gives "every", and a type outside 0 to
// 3 gives plain "on" instead of reading past the table.
std::string triggerWord(const Definition& d, unsigned kind) {
  if (!(kind & (vzqm::kLocal | vzqm::kModel))) return "-";
  static const char* kinds[] = {"none", "first", "every", "depth"};
  if (intAttribute(d, kind, vz::kSelTriggerControl) != vz::kTriggerOn) return "off";
  std::int64_t t = intAttribute(d, kind, vz::kSelTriggerType);
  return t >= 0 && t <= 3 ? kinds[t] : "on";
}

// Seconds since 1970 of a descriptor's put date and time (UTC), if set.
std::optional<double> putSeconds(const vz::MessageDescriptor& md) {
  // The descriptor's fields are 8 characters with no terminator of their own; the ninth, zeroed
  // byte ends the string for sscanf.
  char d[9] = {}, t[9] = {};
  std::memcpy(d, md.putDate, 8);
  std::memcpy(t, md.putTime, 8);
  int y, mo, da, h, mi, s, hs = 0;
  // Date "20270104" and time "18000050" give 18:00:00 and 50 hundredths, so the result ends in .5.
  // Blank fields convert nothing and give no time; the hundredths alone may be missing and then
  // count as 0.
  if (std::sscanf(d, "%4d%2d%2d", &y, &mo, &da) != 3 ||
      std::sscanf(t, "%2d%2d%2d%2d", &h, &mi, &s, &hs) < 3)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = da;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC; mktime would shift them by the local time zone of the
  // console's host.
  return static_cast<double>(::timegm(&tm)) + hs / 100.0;
}

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Queues, connections and units in doubt of a queue manager kept in SQLite.
void readSqliteQueueManager(QueueManagerFacts& f, bool withQueues) {
  vzqm::SharedArea shared;
  // An area that cannot be mapped, or is not valid, means a stopped queue manager and not an
  // error. The database is read all the same, so a stopped queue manager still shows its
  // description and queues.
  bool live = shared.map(vzqm::sharedPath(f.name), false) && shared.valid();
  f.state = live ? stateName(shared.state()) : "stopped";
  // Quiescing and stopping count as running here: connections and shared counters still mean
  // something until the state is kStopped.
  const bool running = live && shared.state() != vzqm::RunState::kStopped;

  ReadOnlyStore store(vzqm::databasePath(f.name));
  {
    auto q = store.statement("SELECT sel, ival, sval FROM attrs WHERE type=?1");
    q.bind(1, vz::kObjectTypeQueueManager);
    while (q.step()) {
      if (q.integer(0) == vz::kSelQueueManagerDescription) f.description = q.text(2);
      if (q.integer(0) == vz::kSelDeadLetterQueueName) f.deadLetterQueue = q.text(2);
    }
  }
  if (running) {
    // A connection whose process has ended is left for the next one that
    // connects to recover; it is not counted as live.
    auto q = store.statement("SELECT id, pid, program, started FROM connections ORDER BY id");
    while (q.step())
      if (processRuns(q.integer(1)))
        f.connections.push_back({q.integer(0), q.integer(1), q.text(2), q.text(3)});
  }
  {
    // The units in doubt: the table exists from the first prepare on.
    bool any = false;
    // Without the table, preparing the statement throws; that is swallowed and any stays false.
    // The count also spares the call to listInDoubt when no unit is in the prepared state.
    try {
      auto q = store.statement("SELECT count(*) FROM indoubt WHERE state=?1");
      q.bind(1, static_cast<std::int64_t>(vzqm::TxState::kPrepared));
      any = q.step() && q.integer(0) > 0;
    } catch (const std::runtime_error&) {
    }
    if (any)
      for (const auto& u : vzqm::listInDoubt(f.name))
        f.inDoubt.push_back({vzqm::unitNumberText(u.number), vzqm::transactionIdText(u.xid),
                             u.puts, u.gets, u.prepared, u.program});
  }
  if (!withQueues) return;

  // Definitions are gathered from two tables, objects for the type and attrs for the rest, and
  // joined here by queue name. The map's order is also the order in which the queues are reported.
  std::map<std::string, Definition> defs;
  {
    auto q = store.statement("SELECT name, qtype FROM objects WHERE type=?1");
    q.bind(1, vz::kObjectTypeQueue);
    while (q.step()) defs[q.text(0)].queueType = static_cast<std::int32_t>(q.integer(1));
  }
  {
    auto q = store.statement(
        "SELECT name, sel, ival, sval FROM attrs WHERE type=?1 AND sel IN (?2, ?3, ?4, ?5, ?6, ?7)");
    q.bind(1, vz::kObjectTypeQueue)
        .bind(2, vz::kSelMaximumDepth)
        .bind(3, vz::kSelInhibitPut)
        .bind(4, vz::kSelInhibitGet)
        .bind(5, vz::kSelTriggerControl)
        .bind(6, vz::kSelTriggerType)
        .bind(7, vz::kSelQueueDescription);
    while (q.step()) {
      auto it = defs.find(q.text(0));
      // Attributes of a name that has no row in objects are dropped, so that they cannot bring a
      // queue without a type into the list.
      if (it == defs.end()) continue;
      auto sel = static_cast<std::int32_t>(q.integer(1));
      // Each attribute row holds an integer or a text; a NULL sval marks the integer kind.
      if (q.isNull(3)) it->second.ints[sel] = q.integer(2);
      else it->second.texts[sel] = q.text(3);
    }
  }
  // Counts the shared mapping does not hold: rows by queue and state, and
  // the handles open for input (and for output, where the mapping had no
  // room for them).
  struct RowCounts {
    std::int64_t rows = 0, putPending = 0, gotPending = 0, input = 0, output = 0;
  };
  std::map<std::string, RowCounts> rows;
  std::map<std::string, vzqm::SharedArea::QueueCounters> counters;
  // The counters are used only while the queue manager runs. With none, every local queue takes
  // the branch below that counts its rows.
  if (running)
    for (auto& c : shared.allCounters()) counters[c.name] = std::move(c);
  {
    // Rows of units of work not committed: those of large units of work,
    // of units in doubt and of gets made while the claim table was full.
    auto q = store.statement(
        "SELECT queue, state, count(*) FROM messages WHERE state IN (?1, ?2) GROUP BY queue, state");
    q.bind(1, static_cast<std::int64_t>(vzqm::RowState::kPutPending))
        .bind(2, static_cast<std::int64_t>(vzqm::RowState::kGotPending));
    while (q.step()) {
      auto& r = rows[q.text(0)];
      if (q.integer(1) == static_cast<std::int64_t>(vzqm::RowState::kPutPending))
        r.putPending = q.integer(2);
      else
        r.gotPending = q.integer(2);
    }
  }
  {
    // A comparison is 1 or 0 in SQL, so each sum counts handles: input values 0, 2 and 1 on one
    // queue give 2 open for input.
    auto q = store.statement(
        "SELECT queue, sum(input>0), sum(output=1) FROM handles GROUP BY queue");
    while (q.step()) {
      auto& r = rows[q.text(0)];
      r.input = q.integer(1);
      r.output = q.integer(2);
    }
  }
  // This statement and the next are prepared once and run again for each queue, hence the reset
  // after each use.
  auto count = store.statement("SELECT count(*) FROM messages WHERE queue=?1");
  // The oldest message: the lowest row of each priority (rows are numbered
  // in arrival order), found through the queue's index.
  auto oldest = store.statement(
      "SELECT md FROM messages WHERE id=(SELECT min(id) FROM (SELECT (SELECT min(id) FROM "
      "messages WHERE queue=?1 AND priority=p.priority) AS id FROM (SELECT DISTINCT priority "
      "FROM messages WHERE queue=?1) AS p))");
  const double now = nowSeconds();
  for (auto& [name, d] : defs) {
    QueueFacts q;
    q.name = name;
    q.queueType = d.queueType;
    const unsigned kind = vzqm::kindOf(vz::kObjectTypeQueue, d.queueType);
    q.local = kind == vzqm::kLocal;
    if (kind & (vzqm::kLocal | vzqm::kModel))
      q.maxDepth = intAttribute(d, kind, vz::kSelMaximumDepth);
    q.putInhibited = intAttribute(d, kind, vz::kSelInhibitPut) == vz::kInhibited;
    // Getting can be inhibited on local, model and alias queues only; for other kinds the answer
    // is false whatever is stored.
    q.getInhibited = (kind & (vzqm::kLocal | vzqm::kModel | vzqm::kAlias)) &&
                     intAttribute(d, kind, vz::kSelInhibitGet) == vz::kInhibited;
    q.trigger = triggerWord(d, kind);
    auto t = d.texts.find(vz::kSelQueueDescription);
    if (t != d.texts.end()) q.description = t->second;
    // Depth, traffic, handles and age are worked out for local queues alone; the other kinds keep
    // the initial values of QueueFacts.
    if (q.local) {
      // Indexing adds a row of zeros for a queue that neither query returned, so the sums below
      // need no check.
      const RowCounts& r = rows[name];
      auto c = counters.find(name);
      if (c != counters.end()) {
        // Pending puts are part of the depth: a counter with depth 5 and pending 2 shows 7.
        // Uncommitted work is spread over both places, so 3 put-pending rows with those 2 make 5
        // uncommitted puts.
        q.depth = c->second.depth + c->second.pending;
        q.hasTraffic = true;
        q.puts = c->second.puts;
        q.gets = c->second.gets;
        q.uncommittedPuts = r.putPending + c->second.pending;
        q.uncommittedGets = r.gotPending + c->second.claims;
        q.openOutput = r.output + c->second.outputs;
      } else {
        // No commit has moved a message onto or off the queue since the
        // start: every commit that does gives the queue its counter first.
        q.hasTraffic = running;
        // Counts rows in every state, so puts and gets not yet committed are included here as
        // well.
        count.bind(1, name);
        if (count.step()) q.depth = count.integer(0);
        count.reset();
        q.uncommittedPuts = r.putPending;
        q.uncommittedGets = r.gotPending;
        q.openOutput = r.output;
      }
      q.openInput = r.input;
      // An empty queue needs no search. The depth may come from the shared counters while the
      // database has no row yet; then min(id) is NULL, nothing matches and the age stays unset.
      if (q.depth > 0) {
        oldest.bind(1, name);
        if (oldest.step()) {
          std::string md = oldest.text(0);
          // Only a blob of exactly the descriptor's size is copied into the struct; with any other
          // length the age is left unset.
          if (md.size() == sizeof(vz::MessageDescriptor)) {
            vz::MessageDescriptor m;
            std::memcpy(&m, md.data(), sizeof m);
            if (auto put = putSeconds(m))
              q.oldestAgeSeconds = std::max(0.0, std::round((now - *put) * 1000) / 1000);
          }
        }
        oldest.reset();
      }
    }
    f.queues.push_back(std::move(q));
  }
}

// The same facts of a queue manager kept on PostgreSQL, through the
// administration functions.
void readPostgresQueueManager(QueueManagerFacts& f, bool withQueues) {
  // Set before the first call that can throw, so that facts returned with an error still name the
  // store.
  f.store = "postgresql";
  f.state = stateName(vzqm::admin::queueManagerState(f.name));
  // Attributes arrive here as names with text values, not as selectors, so they are matched by
  // name.
  for (const auto& l : vzqm::admin::describeObject(f.name, vz::kObjectTypeQueueManager, f.name)) {
    if (l.name == "description") f.description = l.value;
    if (l.name == "deadLetterQueueName") f.deadLetterQueue = l.value;
  }
  for (const auto& c : vzqm::admin::listConnections(f.name))
    f.connections.push_back({c.id, c.pid, c.program, c.started});
  for (const auto& u : vzqm::listInDoubt(f.name))
    f.inDoubt.push_back({vzqm::unitNumberText(u.number), vzqm::transactionIdText(u.xid), u.puts,
                         u.gets, u.prepared, u.program});
  if (!withQueues) return;
  for (const auto& s : vzqm::admin::listQueues(f.name)) {
    QueueFacts q;
    q.name = s.name;
    q.queueType = s.queueType;
    q.local = s.queueType == vz::kQueueTypeLocal;
    // Kept on the server, counted since the start; none claimed while the
    // queue manager is stopped, as for a queue manager kept in SQLite.
    q.hasTraffic = s.hasTraffic && f.state != "stopped";
    q.puts = s.puts;
    q.gets = s.gets;
    std::map<std::string, std::string> at;
    for (const auto& l : vzqm::admin::describeObject(f.name, vz::kObjectTypeQueue, s.name))
      at[l.name] = l.value;
    // A missing attribute reads as 0, since strtoll gives 0 for "". The lookup also adds the
    // missing key to the map, so a count() test for a key must come before n() is called on it, as
    // it does for maximumDepth and triggerControl.
    auto n = [&](const char* k) { return std::strtoll(at[k].c_str(), nullptr, 10); };
    if (at.count("maximumDepth")) q.maxDepth = n("maximumDepth");
    q.depth = n("currentDepth");
    q.openInput = n("openInputCount");
    q.openOutput = n("openOutputCount");
    q.uncommittedPuts = n("uncommittedPuts");
    q.uncommittedGets = n("uncommittedGets");
    q.putInhibited = n("inhibitPut") == vz::kInhibited;
    q.getInhibited = n("inhibitGet") == vz::kInhibited;
    q.description = at["description"];
    if (at.count("triggerControl")) {
      static const char* kinds[] = {"none", "first", "every", "depth"};
      long long t = n("triggerType");
      q.trigger = n("triggerControl") == 1 ? (t >= 0 && t <= 3 ? kinds[t] : "on") : "off";
    }
    f.queues.push_back(std::move(q));
  }
}

// A file that cannot be opened gives "". That is not valid JSON, so the callers skip it like a
// half-written one.
std::string fileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// "2027-01-04T18:00:00Z" or "...+01:00" as seconds since 1970.
std::optional<double> isoSeconds(const std::string& t) {
  int y, mo, d, h, mi;
  double s;
  char rest[16] = {};
  // The zone is the seventh, optional field, and its width of 15 leaves room for the terminator in
  // rest. Seconds are read as a double, so a fraction is kept.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf%15s", &y, &mo, &d, &h, &mi, &s, rest) < 6)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  double v = static_cast<double>(::timegm(&tm)) + s;
  std::string zone = rest;
  if (zone.empty() || zone == "Z") return v;
  int zh = 0, zm = 0;
  if ((zone[0] == '+' || zone[0] == '-') && std::sscanf(zone.c_str() + 1, "%2d:%2d", &zh, &zm) >= 1)
    return v - (zone[0] == '+' ? 1 : -1) * (zh * 3600 + zm * 60);
  return std::nullopt;
}

// A missing key and a value of another type, such as "12" in quotes or 1.5, both give 0, so one
// odd field does not cost the whole status file.
std::int64_t integerOf(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

std::string textOf(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<fs::path> filesIn(const fs::path& dir, const char* extension) {
  std::vector<fs::path> out;
  std::error_code ec;
  // Errors go to ec instead of being thrown: a directory that does not exist gives an empty list.
  // increment() sets ec afresh before the loop tests it, so a file that vanished during the type
  // check does not end the scan.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && it->path().extension() == extension) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

std::string workPath() {
  // qmgrs lives directly in the data directory.
  return fs::path(vzqm::qmgrsDirectory()).parent_path().string();
}

// Where the status files of channels or programs are: <root>/data/KIND, and
// the data directory's own when the registry names another one.
std::vector<fs::path> statusDirectories(const char* kind) {
  std::vector<fs::path> dirs = {fs::path(vzreg::platformRoot()) / "data" / kind};
  fs::path own = fs::path(workPath()) / kind;
  std::error_code ec;
  // equivalent() sees through links and different spellings but fails when a directory does not
  // exist; the plain comparison then still keeps the same path from being listed twice, which
  // would report its channels twice.
  if (!fs::equivalent(own, dirs[0], ec) && own != dirs[0]) dirs.push_back(own);
  return dirs;
}

std::vector<fs::path> statusFiles(const char* kind) {
  std::vector<fs::path> out;
  for (const auto& d : statusDirectories(kind))
    for (auto& p : filesIn(d, ".json")) out.push_back(std::move(p));
  return out;
}

}  // namespace

bool processRuns(std::int64_t pid) {
  // To kill(), 0 and negative numbers mean process groups, so they must not get through; a status
  // file without a pid arrives here as 0. The upper bound keeps the cast within pid_t.
  if (pid <= 0 || pid > 0x3fffffff) return false;
  // Signal 0 delivers nothing and only checks that the process exists. EPERM means that it does,
  // but belongs to another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::vector<std::string> queueManagerNames() {
  auto names = vzqm::admin::listQueueManagers();
  std::sort(names.begin(), names.end());
  return names;
}

bool queueManagerKnown(const std::string& name) {
  // The name's form is checked first, so text that cannot be a name does not reach
  // queueManagerExists.
  return vzqm::validName(name) && vzqm::queueManagerExists(name);
}

QueueManagerFacts readQueueManager(const std::string& name, bool withQueues) {
  QueueManagerFacts f;
  f.name = name;
  f.isDefault = vzqm::defaultQueueManager() == name;
  // A failure in either reader ends up in f.error beside whatever was filled in before it, so one
  // unreadable queue manager does not keep readAll from the others. The presence of the store
  // setting file picks the reader.
  try {
    if (fs::exists(vzqm::storeSettingPath(name))) readPostgresQueueManager(f, withQueues);
    else readSqliteQueueManager(f, withQueues);
  } catch (const std::exception& e) {
    f.error = e.what();
  }
  return f;
}

std::vector<ChannelFacts> readChannels() {
  std::vector<ChannelFacts> out;
  for (const auto& p : statusFiles("channels")) {
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object and is
    // skipped by the next line.
    nlohmann::json j = nlohmann::json::parse(fileText(p), nullptr, false);
    if (!j.is_object()) continue;  // being replaced, or not one of ours
    ChannelFacts c;
    c.channel = textOf(j, "channel");
    // Falls back to the file's name without its extension: TO.B.json gives TO.B.
    if (c.channel.empty()) c.channel = p.stem().string();
    c.role = textOf(j, "role");
    c.qmgr = textOf(j, "qmgr");
    c.module = textOf(j, "module");
    c.state = textOf(j, "state");
    c.pid = integerOf(j, "pid");
    c.partner = textOf(j, "partner");
    c.partnerSubject = textOf(j, "partnerSubject");
    c.tls = j.value("tls", false) == true;
    c.messages = integerOf(j, "messages");
    c.batches = integerOf(j, "batches");
    c.bytes = integerOf(j, "bytes");
    c.retries = integerOf(j, "retries");
    // Stays unset when the file has no integer there, which keeps "no batch in doubt" apart from a
    // batch numbered 0.
    if (j.contains("inDoubtBatch") && j["inDoubtBatch"].is_number_integer())
      c.inDoubtBatch = j["inDoubtBatch"].get<std::int64_t>();
    c.lastBatchTimeText = textOf(j, "lastBatchTime");
    if (!c.lastBatchTimeText.empty()) c.lastBatchTime = isoSeconds(c.lastBatchTimeText);
    if (j.contains("lastError") && j["lastError"].is_object()) {
      const auto& e = j["lastError"];
      if (e.contains("reason") && e["reason"].is_number_integer())
        c.lastErrorReason = e["reason"].get<std::int32_t>();
      c.lastErrorText = textOf(e, "text");
      // The file's own text wins; the standard text for the reason fills in only when there is
      // none.
      if (c.lastErrorText.empty() && c.lastErrorReason)
        if (const char* t = xcsReasonText(*c.lastErrorReason)) c.lastErrorText = t;
    }
    c.started = textOf(j, "started");
    c.updated = textOf(j, "updated");
    // A file left by a process that has ended describes a stopped channel.
    if (!processRuns(c.pid)) c.state = "stopped";
    if (c.state.empty()) c.state = "stopped";
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<ProgramFacts> readPrograms() {
  std::vector<ProgramFacts> out;
  for (const auto& p : statusFiles("status")) {
    nlohmann::json j = nlohmann::json::parse(fileText(p), nullptr, false);
    if (!j.is_object()) continue;
    ProgramFacts f;
    f.program = textOf(j, "program");
    // Other programs' files in the same directory are passed over; add a name here to have its
    // program reported.
    if (f.program != "maillink" && f.program != "trigserv") continue;
    f.qmgr = textOf(j, "qmgr");
    f.pid = integerOf(j, "pid");
    f.running = processRuns(f.pid);
    if (j.contains("counters") && j["counters"].is_object())
      for (const auto& [k, v] : j["counters"].items())
        if (v.is_number_integer()) f.counters[k] = v.get<std::int64_t>();
    f.started = textOf(j, "started");
    f.updated = textOf(j, "updated");
    out.push_back(std::move(f));
  }
  return out;
}

Snapshot readAll() {
  Snapshot s;
  // Queue managers are read one after another, each under its own snapshot, so the figures of two
  // of them may be a moment apart.
  for (const auto& name : queueManagerNames()) s.qmgrs.push_back(readQueueManager(name));
  s.channels = readChannels();
  s.programs = readPrograms();
  return s;
}

// Reads messages without taking them off the queue. Errors are thrown to the caller here, not kept
// in a field as readQueueManager does.
std::vector<MessageFacts> readMessages(const std::string& qm, const std::string& queue,
                                       std::int64_t count) {
  if (fs::exists(vzqm::storeSettingPath(qm)))
    throw std::runtime_error("queue manager " + qm + " is kept on PostgreSQL");
  ReadOnlyStore store(vzqm::databasePath(qm));
  // Available messages, in the order a get takes them: priority, then arrival.
  auto q = store.statement(
      "SELECT md, data FROM messages WHERE queue=?1 AND state=?3 ORDER BY priority DESC, id "
      "LIMIT ?2");
  // Binding goes by parameter number, not by place in the SQL, where ?3 comes before ?2. SQLite
  // takes a negative LIMIT as no limit, so the caller has to keep count in range.
  q.bind(1, queue).bind(2, count).bind(3, static_cast<std::int64_t>(vzqm::RowState::kAvailable));
  std::vector<MessageFacts> out;
  while (q.step()) {
    MessageFacts m;
    // Positions count from 1 in the order of the query; they belong to this one reading and shift
    // when messages come or go.
    m.position = static_cast<std::int64_t>(out.size()) + 1;
    m.descriptor = q.text(0);
    m.data = q.text(1);
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace vzconsole
