// bench_qm_clients - messages per second when 1, 4 and 16 client processes
// put and then get at the same time, on the queue manager's two stores,
// beside Redis, raw SQLite and the plain PostgreSQL queue pattern; and the
// SQLite store's file size and a client's memory as 200,000 messages come
// and go.
//
//   bench_qm_clients [--messages N] [--fast-messages N] [--rounds N]
//                    [--procs 1,4,16] [--only sqlite|pg|space]
//
// Every message is 100 bytes. In each measurement P processes (spawned
// copies of this program) connect first; then all of them put their share
// of the messages at once, and when every one is done, all of them get.
// The rate is all the messages over the time from the start signal to the
// last process done, as the parent sees it.
//
// Cases (columns: the sides measured in turn, rounds alternating which
// side goes first; the best rate of each side over the rounds is shown):
//   persistent, one per call   queue manager on SQLite, raw SQLite with
//                              synchronous=FULL, Redis appendfsync always
//   not persistent, one/call   the same with synchronous=NORMAL, Redis
//                              appendfsync no
//   persistent, 10 per unit    the queue manager's units of work of 10
//                              beside raw SQLite doing one transaction of
//                              10 rows
//   PostgreSQL, 1 and 10/tx    the queue manager on PostgreSQL beside the
//                              plain pattern on the same server: INSERT;
//                              BEGIN, SELECT id ... ORDER BY id LIMIT 1 FOR
//                              UPDATE SKIP LOCKED, DELETE, COMMIT; one
//                              message per transaction or ten
// Redis is Debian's redis-server, started here on a Unix socket with
// --appendonly yes; appendfsync is set to always or no before each of its
// measurements. PostgreSQL is a throw-away server (the tests' one) with
// fsync, full page writes and synchronous commit left on, as in production. Every side
// keeps its files under one scratch directory in $TMPDIR (or /tmp), on the
// same disk.
//
// The goals the last line checks: the queue manager on SQLite at least as
// fast as Redis with the matching appendfsync (persistent and not), and on
// PostgreSQL at least 0.8 of the plain pattern. It names the worst ratio.
#include <hiredis/hiredis.h>
#include <libpq-fe.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../bench_support.h"
#include "pg_server.h"
#include "qm_admin.h"
#include "qm_paths.h"
#include "vzcalls.h"

extern char** environ;

namespace {

using vzbench::Clock;
using vzbench::seconds;

constexpr std::size_t kSize = 100;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_qm_clients[%d]: %s\n", static_cast<int>(::getpid()), what.c_str());
  std::exit(1);
}

// ---- the sides, as run inside a client process ------------------------------

// One client's connection to one side: puts `n` messages, then gets `n`,
// `batch` per transaction (1: each its own).
class Client {
 public:
  virtual ~Client() = default;
  virtual void puts(int n) = 0;
  virtual void gets(int n) = 0;
};

class QueueManagerClient : public Client {
 public:
  QueueManagerClient(const std::string& qm, bool persistent, int batch)
      : persistent_(persistent), batch_(batch) {
    char name[48];
    vz::writeField(name, sizeof name, qm, ' ');
    VZCONN(name, &h_, &cc_, &rc_);
    check("connect");
    vz::ObjectDescriptor od;
    vz::writeField(od.objectName, "BENCH.Q", ' ');
    VZOPEN(h_, &od, vz::kOpenOutput | vz::kOpenInputShared, &o_, &cc_, &rc_);
    check("open");
  }
  ~QueueManagerClient() override {
    VZCLOSE(h_, &o_, 0, &cc_, &rc_);
    VZDISC(&h_, &cc_, &rc_);
  }
  void puts(int n) override {
    std::string data(kSize, 'x');
    bool uow = batch_ > 1;
    for (int i = 0; i < n; ++i) {
      vz::MessageDescriptor md;
      md.persistence = persistent_ ? 1 : 0;
      vz::PutMessageOptions pmo;
      pmo.options = uow ? vz::kPutSyncpoint : vz::kPutNoSyncpoint;
      VZPUT(h_, o_, &md, &pmo, static_cast<vz::Int32>(data.size()), data.data(), &cc_, &rc_);
      check("put");
      if (uow && ((i + 1) % batch_ == 0 || i + 1 == n)) commit();
    }
  }
  void gets(int n) override {
    std::vector<char> buffer(kSize);
    bool uow = batch_ > 1;
    for (int i = 0; i < n; ++i) {
      vz::MessageDescriptor md;
      vz::GetMessageOptions gmo;
      gmo.options = uow ? vz::kGetSyncpoint : vz::kGetNoSyncpoint;
      vz::Int32 len = 0;
      VZGET(h_, o_, &md, &gmo, static_cast<vz::Int32>(buffer.size()), buffer.data(), &len, &cc_,
            &rc_);
      check("get");
      if (uow && ((i + 1) % batch_ == 0 || i + 1 == n)) commit();
    }
  }

 private:
  void commit() {
    VZCMIT(h_, &cc_, &rc_);
    check("commit");
  }
  void check(const char* what) {
    if (cc_ != 0) die(std::string(what) + " failed with reason " + std::to_string(rc_));
  }
  bool persistent_;
  int batch_;
  vz::ConnectionHandle h_ = -1;
  vz::ObjectHandle o_ = -1;
  vz::CompletionCode cc_ = 0;
  vz::ReasonCode rc_ = 0;
};

const char* const kRawSqliteSchema =
    "CREATE TABLE IF NOT EXISTS messages(id INTEGER PRIMARY KEY, queue TEXT NOT NULL,"
    " priority INTEGER NOT NULL, persistent INTEGER NOT NULL, msgid BLOB NOT NULL,"
    " md BLOB NOT NULL, data BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS messages_order ON messages(queue, priority DESC, id);";

// Raw SQLite as an application would use it from several processes: WAL,
// SQLite's own busy timeout, BEGIN IMMEDIATE, FULL where the message must be
// on disk when the call returns.
class RawSqliteClient : public Client {
 public:
  RawSqliteClient(const std::string& path, bool persistent, int batch)
      : persistent_(persistent), batch_(batch) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) fail("open");
    sqlite3_busy_timeout(db_, 60000);
    exec("PRAGMA journal_mode=WAL");
    exec(persistent ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
    prepare("BEGIN IMMEDIATE", &begin_);
    prepare("COMMIT", &commit_);
    prepare("INSERT INTO messages(queue, priority, persistent, msgid, md, data)"
            " VALUES('BENCH.Q', 0, ?1, ?2, ?3, ?4)", &insert_);
    prepare("SELECT id, md, data FROM messages WHERE queue='BENCH.Q'"
            " ORDER BY priority DESC, id LIMIT 1", &select_);
    prepare("DELETE FROM messages WHERE id=?1", &remove_);
  }
  ~RawSqliteClient() override {
    for (auto* s : {begin_, commit_, insert_, select_, remove_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void puts(int n) override {
    std::string data(kSize, 'x');
    unsigned char md[364] = {}, id[24] = {};
    for (int i = 0; i < n; ++i) {
      if (i % batch_ == 0) run(begin_);
      std::memcpy(id, &i, sizeof i);
      sqlite3_bind_int(insert_, 1, persistent_);
      sqlite3_bind_blob(insert_, 2, id, sizeof id, SQLITE_STATIC);
      sqlite3_bind_blob(insert_, 3, md, sizeof md, SQLITE_STATIC);
      sqlite3_bind_blob(insert_, 4, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
      run(insert_);
      if ((i + 1) % batch_ == 0 || i + 1 == n) run(commit_);
    }
  }
  void gets(int n) override {
    char buffer[kSize];
    for (int i = 0; i < n; ++i) {
      if (i % batch_ == 0) run(begin_);
      if (sqlite3_step(select_) != SQLITE_ROW) fail("a get found no row");
      sqlite3_int64 rowid = sqlite3_column_int64(select_, 0);
      std::memcpy(buffer, sqlite3_column_blob(select_, 2), kSize);
      sqlite3_reset(select_);
      sqlite3_bind_int64(remove_, 1, rowid);
      run(remove_);
      if ((i + 1) % batch_ == 0 || i + 1 == n) run(commit_);
    }
  }

 private:
  [[noreturn]] void fail(const char* what) {
    die(std::string("raw sqlite: ") + what + ": " + sqlite3_errmsg(db_));
  }
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
  }
  void prepare(const char* sql, sqlite3_stmt** s) {
    if (sqlite3_prepare_v2(db_, sql, -1, s, nullptr) != SQLITE_OK) fail(sql);
  }
  void run(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) fail(sqlite3_sql(s));
  }
  bool persistent_;
  int batch_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt *begin_ = nullptr, *commit_ = nullptr, *insert_ = nullptr, *select_ = nullptr,
               *remove_ = nullptr;
};

// Redis: one command per put or get, as a client that waits for each reply.
class RedisClient : public Client {
 public:
  explicit RedisClient(const std::string& socket) {
    c_ = redisConnectUnix(socket.c_str());
    if (!c_ || c_->err) die("redis: cannot connect to " + socket);
  }
  ~RedisClient() override { redisFree(c_); }
  void puts(int n) override {
    std::string data(kSize, 'x');
    for (int i = 0; i < n; ++i) {
      auto* r = static_cast<redisReply*>(
          redisCommand(c_, "RPUSH bench:q %b", data.data(), data.size()));
      if (!r || r->type != REDIS_REPLY_INTEGER) die("redis: RPUSH failed");
      freeReplyObject(r);
    }
  }
  void gets(int n) override {
    for (int i = 0; i < n; ++i) {
      auto* r = static_cast<redisReply*>(redisCommand(c_, "LPOP bench:q"));
      if (!r || r->type != REDIS_REPLY_STRING || r->len != kSize) die("redis: LPOP found nothing");
      freeReplyObject(r);
    }
  }

 private:
  redisContext* c_ = nullptr;
};

const char* const kRawPgSchema =
    "CREATE TABLE IF NOT EXISTS plainq(id bigserial PRIMARY KEY, queue text NOT NULL,"
    " body bytea NOT NULL);"
    "CREATE INDEX IF NOT EXISTS plainq_order ON plainq(queue, id);";

// The queue pattern users write by hand on PostgreSQL.
class RawPgClient : public Client {
 public:
  RawPgClient(const std::string& conninfo, int batch) : batch_(batch) {
    c_ = PQconnectdb(conninfo.c_str());
    if (PQstatus(c_) != CONNECTION_OK) fail("connect");
    prepare("ins", "INSERT INTO plainq(queue, body) VALUES('BENCH.Q', $1)");
    prepare("sel", "SELECT id, body FROM plainq WHERE queue='BENCH.Q' ORDER BY id LIMIT 1"
                   " FOR UPDATE SKIP LOCKED");
    prepare("del", "DELETE FROM plainq WHERE id=$1");
  }
  ~RawPgClient() override { PQfinish(c_); }
  void puts(int n) override {
    std::string data(kSize, 'x');
    for (int i = 0; i < n; ++i) {
      if (batch_ > 1 && i % batch_ == 0) exec("BEGIN");
      const char* values[] = {data.data()};
      int lengths[] = {static_cast<int>(data.size())};
      int formats[] = {1};
      run("ins", 1, values, lengths, formats);
      if (batch_ > 1 && ((i + 1) % batch_ == 0 || i + 1 == n)) exec("COMMIT");
    }
  }
  void gets(int n) override {
    for (int i = 0; i < n;) {
      if (i % batch_ == 0) exec("BEGIN");
      PGresult* r = PQexecPrepared(c_, "sel", 0, nullptr, nullptr, nullptr, 1);
      if (PQresultStatus(r) != PGRES_TUPLES_OK) fail("select");
      if (PQntuples(r) == 0) {
        // Every row left is locked by another client: it will be gone
        // when that client commits; this transaction looks again.
        PQclear(r);
        exec("COMMIT");
        continue;
      }
      std::string id(PQgetvalue(r, 0, 0), PQgetlength(r, 0, 0));
      PQclear(r);
      // The id came back in binary; sent back the same way.
      const char* values[] = {id.data()};
      int lengths[] = {static_cast<int>(id.size())};
      int formats[] = {1};
      run("del", 1, values, lengths, formats);
      ++i;
      if (i % batch_ == 0 || i == n) exec("COMMIT");
    }
  }

 private:
  [[noreturn]] void fail(const char* what) {
    die(std::string("raw pg: ") + what + ": " + PQerrorMessage(c_));
  }
  void exec(const char* sql) {
    PGresult* r = PQexec(c_, sql);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) fail(sql);
    PQclear(r);
  }
  void prepare(const char* name, const char* sql) {
    PGresult* r = PQprepare(c_, name, sql, 0, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) fail(name);
    PQclear(r);
  }
  void run(const char* name, int count, const char* const* values, const int* lengths,
           const int* formats) {
    PGresult* r = PQexecPrepared(c_, name, count, values, lengths, formats, 1);
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)
      fail(name);
    PQclear(r);
  }
  int batch_;
  PGconn* c_ = nullptr;
};

enum class Side { kQmSqlite, kRawSqlite, kRedis, kQmPg, kRawPg };

const char* sideName(Side s) {
  switch (s) {
    case Side::kQmSqlite: return "qm-sqlite";
    case Side::kRawSqlite: return "raw-sqlite";
    case Side::kRedis: return "redis";
    case Side::kQmPg: return "qm-pg";
    case Side::kRawPg: return "plain-pg";
  }
  return "?";
}

// What the parent tells a client process: the side and where it is.
struct Job {
  Side side;
  bool persistent;
  int batch;
  std::string target;  // queue manager, file, socket or connection string
};

std::unique_ptr<Client> makeClient(const Job& job) {
  switch (job.side) {
    case Side::kQmSqlite:
    case Side::kQmPg: return std::make_unique<QueueManagerClient>(job.target, job.persistent, job.batch);
    case Side::kRawSqlite: return std::make_unique<RawSqliteClient>(job.target, job.persistent, job.batch);
    case Side::kRedis: return std::make_unique<RedisClient>(job.target);
    case Side::kRawPg: return std::make_unique<RawPgClient>(job.target, job.batch);
  }
  return nullptr;
}

// ---- client processes and the parent's signals --------------------------------

// Child: "--client SIDE PERSISTENT BATCH COUNT TARGET". Says 'r' when
// connected; on 'p' puts COUNT and says 'd'; on 'g' gets COUNT and says 'd'.
int clientMain(char** argv) {
  Job job{static_cast<Side>(std::atoi(argv[0])), std::atoi(argv[1]) != 0, std::atoi(argv[2]),
          argv[4]};
  int count = std::atoi(argv[3]);
  auto client = makeClient(job);
  char c = 'r';
  if (::write(1, &c, 1) != 1) return 1;
  while (::read(0, &c, 1) == 1) {
    if (c == 'p') client->puts(count);
    else if (c == 'g') client->gets(count);
    else break;
    c = 'd';
    if (::write(1, &c, 1) != 1) return 1;
  }
  client.reset();
  return 0;
}

struct Child {
  pid_t pid = -1;
  int in = -1, out = -1;  // the parent's ends: it writes `in`, reads `out`
};

std::string self;

std::vector<Child> spawnClients(const Job& job, int procs, int perClient) {
  std::vector<Child> children;
  for (int i = 0; i < procs; ++i) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) die("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to[0], 0);
    posix_spawn_file_actions_adddup2(&fa, from[1], 1);
    for (int fd : {to[0], to[1], from[0], from[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    std::vector<std::string> args = {self,
                                     "--client",
                                     std::to_string(static_cast<int>(job.side)),
                                     job.persistent ? "1" : "0",
                                     std::to_string(job.batch),
                                     std::to_string(perClient),
                                     job.target};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Child c;
    if (posix_spawn(&c.pid, self.c_str(), &fa, nullptr, argv.data(), environ) != 0)
      die("cannot start a client");
    posix_spawn_file_actions_destroy(&fa);
    ::close(to[0]);
    ::close(from[1]);
    c.in = to[1];
    c.out = from[0];
    children.push_back(c);
  }
  return children;
}

void tellAll(const std::vector<Child>& children, char c) {
  for (const auto& ch : children)
    if (::write(ch.in, &c, 1) != 1) die("a client has gone");
}

void awaitAll(const std::vector<Child>& children, char want) {
  for (const auto& ch : children) {
    char c = 0;
    if (::read(ch.out, &c, 1) != 1 || c != want) die("a client failed (see above)");
  }
}

struct Rates {
  double put = 0, get = 0;
};

// One measurement: `total` messages put and then got by `procs` processes.
Rates measure(const Job& job, int procs, int total) {
  int per = total / procs;
  auto children = spawnClients(job, procs, per);
  awaitAll(children, 'r');
  auto t0 = Clock::now();
  tellAll(children, 'p');
  awaitAll(children, 'd');
  auto t1 = Clock::now();
  tellAll(children, 'g');
  awaitAll(children, 'd');
  auto t2 = Clock::now();
  tellAll(children, 'q');
  for (auto& ch : children) {
    ::close(ch.in);
    ::close(ch.out);
    int status = 0;
    ::waitpid(ch.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("a client ended badly");
  }
  double n = static_cast<double>(per) * procs;
  return {n / seconds(t0, t1), n / seconds(t1, t2)};
}

// ---- Redis server --------------------------------------------------------------

struct RedisServer {
  pid_t pid = -1;
  std::string socket;

  void start(const std::string& dir) {
    std::filesystem::create_directories(dir);
    socket = dir + "/redis.sock";
    std::vector<std::string> args = {"redis-server", "--port", "0", "--unixsocket", socket,
                                     "--unixsocketperm", "700", "--dir", dir, "--appendonly",
                                     "yes", "--appendfsync", "always", "--save", "",
                                     "--logfile", dir + "/redis.log"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid, "redis-server", nullptr, nullptr, argv.data(), environ) != 0) {
      pid = -1;
      return;
    }
    // Up when it answers, within ten seconds.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      if (redisContext* c = redisConnectUnix(socket.c_str()); c && !c->err) {
        redisFree(c);
        return;
      } else if (c) {
        redisFree(c);
      }
      ::usleep(10000);
    }
    stop();
  }
  void setFsync(bool always) {
    redisContext* c = redisConnectUnix(socket.c_str());
    if (!c || c->err) die("redis: cannot connect");
    auto* r = static_cast<redisReply*>(
        redisCommand(c, "CONFIG SET appendfsync %s", always ? "always" : "no"));
    if (!r || r->type == REDIS_REPLY_ERROR) die("redis: CONFIG SET appendfsync failed");
    freeReplyObject(r);
    redisFree(c);
  }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
};

RedisServer redis;

// Interrupted: the Redis server goes too (the clients end on their own when
// their pipes close).
void onSignal(int sig) {
  if (redis.pid > 0) ::kill(redis.pid, SIGTERM);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// ---- PostgreSQL ------------------------------------------------------------------

bool runPg(const std::string& conninfo, const std::string& sql, std::string* value = nullptr) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  bool ok = PQstatus(c) == CONNECTION_OK;
  if (ok) {
    PGresult* r = PQexec(c, sql.c_str());
    ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (ok && value && PQntuples(r) > 0) *value = PQgetvalue(r, 0, 0);
    if (!ok) std::fprintf(stderr, "bench_qm_clients: %s: %s", sql.c_str(), PQerrorMessage(c));
    PQclear(r);
  }
  PQfinish(c);
  return ok;
}

// The server must sync as a production server does (see main).
bool pgDurable(const std::string& conninfo) {
  std::string fsync, commit;
  return runPg(conninfo, "SHOW fsync", &fsync) && fsync == "on" &&
         runPg(conninfo, "SHOW synchronous_commit", &commit) && commit == "on";
}

// ---- the table -------------------------------------------------------------------

struct Ratio {
  double value;
  std::string what;
};
std::vector<Ratio> goals;  // each ratio over its goal, for the last line

std::string ratioText(double a, double b) {
  if (a <= 0 || b <= 0) return "-";
  char t[32];
  std::snprintf(t, sizeof t, "%.2f", a / b);
  return t;
}

struct Case {
  const char* name;
  bool persistent;
  int batch;
  std::vector<Side> sides;  // [0] the queue manager, [1..] what it is set against
  double goal;              // the queue manager over sides[goalSide], at least (0: none)
  int goalSide;
};

// Measures one case at `procs` processes, rounds alternating which side
// goes first, and prints its two rows.
void runCase(const Case& c, int procs, int total, int rounds, const std::string& sqliteQm,
             const std::string& rawSqlite, const std::string& pgQm, const std::string& pgConn) {
  std::vector<Rates> best(c.sides.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < c.sides.size(); ++k) {
      std::size_t i = (k + r) % c.sides.size();
      Side s = c.sides[i];
      Job job{s, c.persistent, c.batch, ""};
      switch (s) {
        case Side::kQmSqlite: job.target = sqliteQm; break;
        case Side::kRawSqlite: job.target = rawSqlite; break;
        case Side::kRedis:
          job.target = redis.socket;
          redis.setFsync(c.persistent);
          break;
        case Side::kQmPg: job.target = pgQm; break;
        case Side::kRawPg: job.target = pgConn; break;
      }
      Rates got = measure(job, procs, total);
      best[i].put = std::max(best[i].put, got.put);
      best[i].get = std::max(best[i].get, got.get);
    }
  }
  for (int op = 0; op < 2; ++op) {
    std::printf("%5d  %-30s %-4s", procs, c.name, op == 0 ? "put" : "get");
    for (std::size_t i = 0; i < 3; ++i) {
      if (i < c.sides.size()) {
        double v = op == 0 ? best[i].put : best[i].get;
        std::printf(" %12s %8.0f", sideName(c.sides[i]), v);
      } else {
        std::printf(" %12s %8s", "", "");
      }
    }
    for (std::size_t i = 1; i < 3; ++i) {
      if (i < c.sides.size()) {
        double q = op == 0 ? best[0].put : best[0].get;
        double o = op == 0 ? best[i].put : best[i].get;
        std::printf(" %8s", ratioText(q, o).c_str());
      } else {
        std::printf(" %8s", "");
      }
    }
    std::printf("\n");
    double q = op == 0 ? best[0].put : best[0].get;
    double o = op == 0 ? best[c.goalSide].put : best[c.goalSide].get;
    if (c.goal > 0 && q > 0 && o > 0)
      goals.push_back({q / o / c.goal, std::string(sideName(c.sides[0])) + "/" +
                                           sideName(c.sides[c.goalSide]) + " " + c.name + " " +
                                           (op == 0 ? "put" : "get") + " at " +
                                           std::to_string(procs) + " processes (goal " +
                                           ratioText(c.goal, 1) + ")"});
  }
  std::fflush(stdout);
}

// ---- space and memory ---------------------------------------------------------

long residentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Child: "--space QM COUNT": puts COUNT in units of work of 100, saying the
// resident size at a tenth and at the end; on 'g' gets them all the same way
// and says the resident size again.
int spaceMain(char** argv) {
  int count = std::atoi(argv[1]);
  QueueManagerClient client(argv[0], false, 100);
  client.puts(count / 10);
  long tenth = residentKiB();
  client.puts(count - count / 10);
  std::printf("%ld %ld\n", tenth, residentKiB());
  std::fflush(stdout);
  char c = 0;
  if (::read(0, &c, 1) != 1 || c != 'g') return 1;
  client.gets(count);
  std::printf("%ld\n", residentKiB());
  std::fflush(stdout);
  return 0;
}

long long fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

void spaceReport(const std::string& qm, int count) {
  std::string db = vzqm::databasePath(qm);
  int to[2], from[2];
  if (::pipe(to) != 0 || ::pipe(from) != 0) die("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from[1], 1);
  for (int fd : {to[0], to[1], from[0], from[1]}) posix_spawn_file_actions_addclose(&fa, fd);
  std::string n = std::to_string(count);
  std::string q = qm;
  char* argv[] = {self.data(), const_cast<char*>("--space"), q.data(), n.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, environ) != 0) die("spawn");
  ::close(to[0]);
  ::close(from[1]);
  FILE* in = ::fdopen(from[0], "r");
  long tenth = 0, peak = 0, drained = 0;
  if (std::fscanf(in, "%ld %ld", &tenth, &peak) != 2) die("the space client failed");
  long long dbPeak = fileSize(db), walPeak = fileSize(db + "-wal");
  if (::write(to[1], "g", 1) != 1) die("the space client has gone");
  if (std::fscanf(in, "%ld", &drained) != 1) die("the space client failed");
  int status = 0;
  ::waitpid(pid, &status, 0);
  long long dbAfter = fileSize(db), walAfter = fileSize(db + "-wal");
  std::printf("\nSQLite store, %d messages of 100 bytes put (units of work of 100) and all got:\n",
              count);
  std::printf("  store file at the peak %8.1f MB (WAL %.1f MB), %4.0f bytes per message\n",
              dbPeak / 1e6, walPeak / 1e6, static_cast<double>(dbPeak) / count);
  std::printf("  store file drained     %8.1f MB (WAL %.1f MB)\n", dbAfter / 1e6, walAfter / 1e6);
  std::printf("  client resident size: %ld KiB at %d messages, %ld KiB at %d, %ld KiB drained\n",
              tenth, count / 10, peak, count, drained);
  std::fflush(stdout);
  ::close(to[1]);
  std::fclose(in);
}

std::vector<int> parseList(const char* text) {
  std::vector<int> out;
  for (const char* p = text; *p;) {
    out.push_back(std::atoi(p));
    while (*p && *p != ',') ++p;
    if (*p == ',') ++p;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  self = std::filesystem::canonical("/proc/self/exe").string();
  if (argc == 7 && std::strcmp(argv[1], "--client") == 0) return clientMain(argv + 2);
  if (argc == 4 && std::strcmp(argv[1], "--space") == 0) return spaceMain(argv + 2);
  int slow = 3200, fast = 16000, rounds = 3, spaceCount = 200000;
  std::vector<int> procs = {1, 4, 16};
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--messages") slow = std::atoi(argv[i + 1]);
    else if (a == "--fast-messages") fast = std::atoi(argv[i + 1]);
    else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--procs") procs = parseList(argv[i + 1]);
    else if (a == "--only") only = argv[i + 1];
    else if (a == "--space-messages") spaceCount = std::atoi(argv[i + 1]);
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_qm_clients.XXXXXX";
  if (!::mkdtemp(root.data())) die("mkdtemp");
  ::setenv("VZ_ROOT", root.c_str(), 1);

  bool doSqlite = only.empty() || only == "sqlite";
  bool doPg = only.empty() || only == "pg";
  bool doSpace = only.empty() || only == "space";
  std::string rawSqlite = root + "/raw.db";
  std::string pgConn;
  try {
    vzqm::admin::createQueueManager("BENCHSQ", {});
    vzqm::admin::defineObject("BENCHSQ", 1, "BENCH.Q", 1,
                              {{vz::kSelMaximumDepth, false, 999999999, ""}});
    vzqm::admin::createQueueManager("SPACE", {});
    vzqm::admin::defineObject("SPACE", 1, "BENCH.Q", 1,
                              {{vz::kSelMaximumDepth, false, 999999999, ""}});
    if (doPg) {
      std::string why;
      // Not the tests' settings (fsync off): this server syncs.
      qmtest::PgServer::syncToDisk();
      qmtest::PgServer* server = qmtest::PgServer::get(&why);
      if (!server || !pgDurable(server->conninfo("postgres"))) {
        std::printf("PostgreSQL cases skipped: %s\n", server ? "fsync could not be set" : why.c_str());
        doPg = false;
      } else {
        pgConn = server->newDatabase();
        if (!runPg(pgConn, kRawPgSchema)) die("the plain pattern's table");
        vzqm::admin::CreateOptions pgo;
        pgo.store = "postgresql:" + pgConn;
        vzqm::admin::createQueueManager("BENCHPG", pgo);
        vzqm::admin::defineObject("BENCHPG", 1, "BENCH.Q", 1,
                                  {{vz::kSelMaximumDepth, false, 999999999, ""}});
      }
    }
  } catch (const std::exception& e) {
    die(e.what());
  }
  {
    sqlite3* db = nullptr;
    if (sqlite3_open(rawSqlite.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, kRawSqliteSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
      die("raw sqlite schema");
    sqlite3_close(db);
  }
  if (doSqlite) {
    ::signal(SIGINT, onSignal);
    ::signal(SIGTERM, onSignal);
    redis.start(root + "/redis");
    if (redis.pid <= 0) die("redis-server did not start (make deps installs it)");
  }

  std::printf("messages of 100 bytes per second, P client processes putting at once and then\n"
              "getting at once; %d messages per measurement (%d for the not persistent and\n"
              "unit-of-work cases), best of %d rounds; ratio = the queue manager over the side\n\n",
              slow, fast, rounds);
  std::printf("%5s  %-30s %-4s %12s %8s %12s %8s %12s %8s %8s %8s\n", "P", "case", "op", "side",
              "rate", "side", "rate", "side", "rate", "ratio 2", "ratio 3");
  const std::vector<Case> sqliteCases = {
      {"sqlite persistent, each a call", true, 1,
       {Side::kQmSqlite, Side::kRedis, Side::kRawSqlite}, 1.0, 1},
      {"sqlite not persistent, each", false, 1,
       {Side::kQmSqlite, Side::kRedis, Side::kRawSqlite}, 1.0, 1},
      {"sqlite persistent, 10 per unit", true, 10, {Side::kQmSqlite, Side::kRawSqlite}, 0, 1},
  };
  const std::vector<Case> pgCases = {
      {"pg persistent, 1 per tx", true, 1, {Side::kQmPg, Side::kRawPg}, 0.8, 1},
      {"pg persistent, 10 per tx", true, 10, {Side::kQmPg, Side::kRawPg}, 0.8, 1},
  };
  for (int p : procs) {
    if (p <= 0) continue;
    if (doSqlite)
      for (const auto& c : sqliteCases) {
        int total = c.persistent && c.batch == 1 ? slow : fast;
        total -= total % p;
        runCase(c, p, total, rounds, "BENCHSQ", rawSqlite, "", "");
      }
    if (doPg)
      for (const auto& c : pgCases) {
        int total = c.batch == 1 ? slow : fast / 2;
        total -= total % p;
        runCase(c, p, total, rounds, "", "", "BENCHPG", pgConn);
      }
  }
  if (doSpace) spaceReport("SPACE", spaceCount);
  redis.stop();
  if (!goals.empty()) {
    auto worst = std::min_element(goals.begin(), goals.end(),
                                  [](const Ratio& a, const Ratio& b) { return a.value < b.value; });
    std::printf("\nworst against its goal: %.2f of the goal, %s\n", worst->value,
                worst->what.c_str());
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
