// bench_qm - messages per second through the queue interface calls, beside
// the same inserts and deletes done on raw SQLite with the same durability,
// and how fast a waiting get in another process wakes after a put.
//
//   bench_qm [--messages N] [--persistent-messages N] [--rounds N] [--row N]
//            [--side qm|raw]
//
// --row N measures only the Nth row of the table (1 to 8), and --side only
// the queue manager's or raw SQLite's side of it (the other shows 0, and the
// last two columns are left out), so that a profiler counts the work of one
// side alone.
//
// Each case puts N messages of one size (100 bytes or 10 KiB), persistent or
// not, outside or inside units of work (10 messages each), then gets them
// all. Raw SQLite does the same row inserts and deletes on a table of the
// same shape and index, in WAL mode, with synchronous=FULL where the queue
// manager makes the operation durable (persistent messages outside a unit of
// work, and the commit of a unit of work holding persistent messages) and
// NORMAL elsewhere. For units of work the ratio is taken against raw SQLite
// doing one transaction per unit of work; one transaction per message is
// shown beside it.
//
// Each measurement is made `rounds` times (default 7), the queue manager's
// and raw SQLite's in turn (each side first in every other round), and the
// best rate of each is shown, so that other work on a shared machine
// disturbs the ratios less: a round that another process slowed down is
// outrun by one it did not.
//
// A scratch platform root is made under $TMPDIR (or /tmp) and removed after.
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../bench_qm_calls.h"
#include "../bench_support.h"
#include "qm_admin.h"
#include "vzcalls.h"

extern char** environ;

namespace {

using vzbench::Clock;
using vzbench::seconds;
using vzbench::Rates;
using vzbench::best;
using vzbench::check;
using vz::Int32;


struct Case {
  std::size_t size;
  bool persistent;
  int batch;  // 1: outside units of work
};

// ---- through the queue interface ------------------------------------------

Rates queueManagerRates(const Case& c, int n) {
  return vzbench::queueManagerRates("BENCH", c.size, c.persistent, c.batch, n);
}

// ---- raw SQLite --------------------------------------------------------------

struct Raw {
  sqlite3* db = nullptr;
  sqlite3_stmt *begin, *commit, *insert, *select, *remove;

  explicit Raw(const std::string& path) {
    sqlite3_open(path.c_str(), &db);
    sqlite3_busy_timeout(db, 60000);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA temp_store=MEMORY; PRAGMA cache_size=-8000;"
                 "CREATE TABLE IF NOT EXISTS messages(id INTEGER PRIMARY KEY, queue TEXT NOT NULL,"
                 " priority INTEGER NOT NULL, state INTEGER NOT NULL, uow INTEGER,"
                 " persistent INTEGER NOT NULL, backouts INTEGER NOT NULL DEFAULT 0,"
                 " msgid BLOB NOT NULL, correlid BLOB NOT NULL, groupid BLOB NOT NULL,"
                 " md BLOB NOT NULL, data BLOB NOT NULL);"
                 "CREATE INDEX IF NOT EXISTS messages_order ON messages(queue, priority DESC, id);",
                 nullptr, nullptr, nullptr);
    prepare("BEGIN IMMEDIATE", &begin);
    prepare("COMMIT", &commit);
    prepare("INSERT INTO messages(queue, priority, state, uow, persistent, msgid, correlid, groupid,"
            " md, data) VALUES('BENCH.Q', 0, 0, NULL, ?1, ?2, ?3, ?3, ?4, ?5)",
            &insert);
    prepare("SELECT id, md, data FROM messages WHERE queue='BENCH.Q' AND state=0"
            " ORDER BY priority DESC, id LIMIT 1",
            &select);
    prepare("DELETE FROM messages WHERE id=?1", &remove);
  }
  ~Raw() {
    for (auto* s : {begin, commit, insert, select, remove}) sqlite3_finalize(s);
    sqlite3_close(db);
  }
  void prepare(const char* sql, sqlite3_stmt** s) {
    if (sqlite3_prepare_v2(db, sql, -1, s, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "bench_qm: %s\n", sqlite3_errmsg(db));
      std::exit(1);
    }
  }
  void run(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
      std::fprintf(stderr, "bench_qm: raw sqlite: %s\n", sqlite3_errmsg(db));
      std::exit(1);
    }
    sqlite3_reset(s);
  }
  // A synchronous pragma acts when it is prepared, so it is executed afresh.
  void durable(bool yes) {
    sqlite3_exec(db, yes ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL", nullptr,
                 nullptr, nullptr);
  }
};

// The puts and the gets of one raw measurement, each its own function so
// that a profiler shows them apart. perTransaction: messages per transaction
// (1, or the unit of work).
[[gnu::noinline]] void rawPuts(Raw& raw, const Case& c, int n, int perTransaction) {
  std::string data(c.size, 'x');
  unsigned char md[364] = {}, id[24] = {}, none[24] = {};
  for (int i = 0; i < n; ++i) {
    if (i % perTransaction == 0) raw.run(raw.begin);
    std::memcpy(id, &i, sizeof i);
    sqlite3_bind_int(raw.insert, 1, c.persistent);
    sqlite3_bind_blob(raw.insert, 2, id, 24, SQLITE_STATIC);
    sqlite3_bind_blob(raw.insert, 3, none, 24, SQLITE_STATIC);
    sqlite3_bind_blob(raw.insert, 4, md, sizeof md, SQLITE_STATIC);
    sqlite3_bind_blob(raw.insert, 5, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    raw.run(raw.insert);
    if ((i + 1) % perTransaction == 0 || i + 1 == n) raw.run(raw.commit);
  }
}

[[gnu::noinline]] void rawGets(Raw& raw, const Case& c, int n, int perTransaction) {
  std::vector<char> buffer(c.size);
  for (int i = 0; i < n; ++i) {
    if (i % perTransaction == 0) raw.run(raw.begin);
    if (sqlite3_step(raw.select) != SQLITE_ROW) {
      std::fprintf(stderr, "bench_qm: raw sqlite lost a row\n");
      std::exit(1);
    }
    sqlite3_int64 rowid = sqlite3_column_int64(raw.select, 0);
    std::memcpy(buffer.data(), sqlite3_column_blob(raw.select, 2), c.size);
    sqlite3_reset(raw.select);
    sqlite3_bind_int64(raw.remove, 1, rowid);
    raw.run(raw.remove);
    if ((i + 1) % perTransaction == 0 || i + 1 == n) raw.run(raw.commit);
  }
}

Rates rawRates(const std::string& path, const Case& c, int n, int perTransaction) {
  Raw raw(path);
  // Durable where the queue manager is: persistent outside units of work and
  // at each commit of a unit of work with persistent messages.
  raw.durable(c.persistent);
  Rates r;
  auto t0 = Clock::now();
  rawPuts(raw, c, n, perTransaction);
  auto t1 = Clock::now();
  rawGets(raw, c, n, perTransaction);
  auto t2 = Clock::now();
  r.put = n / seconds(t0, t1);
  r.get = n / seconds(t1, t2);
  return r;
}

// ---- wake-up latency -----------------------------------------------------------

// Child mode: waits for `count` messages that carry their send time.
int waiter(int count) {
  vz::ConnectionHandle h = -1;
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  VZCONN("BENCH", &h, &cc, &rc);
  check(cc == 0, "connect", rc);
  vz::ObjectDescriptor od;
  vz::writeField(od.objectName, "WAKE.Q", ' ');
  vz::ObjectHandle o = -1;
  VZOPEN(h, &od, vz::kOpenInputShared, &o, &cc, &rc);
  check(cc == 0, "open", rc);
  std::vector<double> lat;
  std::printf("ready\n");
  std::fflush(stdout);
  for (int i = 0; i < count; ++i) {
    vz::MessageDescriptor md;
    vz::GetMessageOptions gmo;
    gmo.options = vz::kGetWait | vz::kGetNoSyncpoint;
    gmo.waitInterval = 10000;
    std::int64_t sent = 0;
    Int32 len = 0;
    VZGET(h, o, &md, &gmo, sizeof sent, &sent, &len, &cc, &rc);
    check(cc == 0, "waiting get", rc);
    std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                           Clock::now().time_since_epoch()).count();
    lat.push_back(static_cast<double>(now - sent));
  }
  std::sort(lat.begin(), lat.end());
  std::printf("%.0f %.0f %.0f\n", lat[lat.size() / 2], lat[lat.size() * 99 / 100], lat.back());
  VZDISC(&h, &cc, &rc);
  return 0;
}

void wakeLatency(const char* self, int count) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  std::string n = std::to_string(count);
  char* argv[] = {const_cast<char*>(self), const_cast<char*>("--waiter"), n.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, self, &fa, nullptr, argv, environ) != 0) return;
  ::close(pipefd[1]);
  FILE* in = ::fdopen(pipefd[0], "r");
  char line[128];
  if (!std::fgets(line, sizeof line, in)) return;  // "ready"

  vz::ConnectionHandle h = -1;
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  VZCONN("BENCH", &h, &cc, &rc);
  vz::ObjectDescriptor od;
  vz::writeField(od.objectName, "WAKE.Q", ' ');
  vz::ObjectHandle o = -1;
  VZOPEN(h, &od, vz::kOpenOutput, &o, &cc, &rc);
  for (int i = 0; i < count; ++i) {
    usleep(2000);  // let the waiter go back to sleep
    std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                           Clock::now().time_since_epoch()).count();
    vz::MessageDescriptor md;
    vz::PutMessageOptions pmo;
    pmo.options = vz::kPutNoSyncpoint;
    VZPUT(h, o, &md, &pmo, sizeof now, &now, &cc, &rc);
    check(cc == 0, "put", rc);
  }
  VZDISC(&h, &cc, &rc);
  double median = 0, p99 = 0, worst = 0;
  if (std::fgets(line, sizeof line, in)) std::sscanf(line, "%lf %lf %lf", &median, &p99, &worst);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::printf("\nwaiting get in another process, woken by a put (%d messages):\n", count);
  std::printf("  from the put call's start to the get's return: median %.0f us, 99%% %.0f us, "
              "worst %.0f us\n", median, p99, worst);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--waiter") == 0) return waiter(std::atoi(argv[2]));
  int n = 4000, np = 400, rounds = 7, only = 0;
  bool runQm = true, runRaw = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--messages") == 0) n = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--persistent-messages") == 0) np = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--row") == 0) only = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--side") == 0) {
      runQm = std::strcmp(argv[i + 1], "raw") != 0;
      runRaw = std::strcmp(argv[i + 1], "qm") != 0;
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_qm.XXXXXX";
  if (!::mkdtemp(root.data())) return 1;
  ::setenv("VZ_ROOT", root.c_str(), 1);
  vzqm::admin::createQueueManager("BENCH", {});
  vzqm::admin::defineObject("BENCH", 1, "BENCH.Q", 1,
                            {{vz::kSelMaximumDepth, false, 10000000, ""}});
  vzqm::admin::defineObject("BENCH", 1, "WAKE.Q", 1, {});

  std::printf("messages per second; ratio = queue manager / raw SQLite with the same\n"
              "durability and the same transactions (one per message, or one per unit of\n"
              "work); the last two columns: raw SQLite with one transaction per message\n");
  std::printf("%-7s %-11s %-14s | %9s %9s %6s | %9s %9s %6s | %9s %9s\n", "size", "persistence",
              "unit of work", "qm put", "raw put", "ratio", "qm get", "raw get", "ratio",
              "raw put/1", "raw get/1");
  const Case cases[] = {{100, false, 1}, {100, true, 1},  {10240, false, 1}, {10240, true, 1},
                        {100, false, 10}, {100, true, 10}, {10240, false, 10}, {10240, true, 10}};
  for (const auto& c : cases) {
    if (only > 0 && &c - cases != only - 1) continue;
    int count = c.persistent && c.batch == 1 ? np : n;
    std::string path = root + "/raw" + std::to_string(&c - cases) + ".db";
    Rates qm, raw;
    for (int r = 0; r < rounds; ++r) {
      // Each side goes first in every other round, so that neither always
      // meets the page cache or the other engineers' load as the other left it.
      if (runQm && r % 2 == 0) qm = best(qm, queueManagerRates(c, count));
      if (runRaw) raw = best(raw, rawRates(path, c, count, c.batch));
      if (runQm && r % 2 == 1) qm = best(qm, queueManagerRates(c, count));
    }
    // With one side alone, the other's rates are 0 and so is the ratio.
    auto ratio = [](double q, double r) { return r > 0 ? 100 * q / r : 0.0; };
    std::printf("%-7s %-11s %-14s | %9.0f %9.0f %5.0f%% | %9.0f %9.0f %5.0f%% |",
                c.size == 100 ? "100 B" : "10 KiB", c.persistent ? "persistent" : "not",
                c.batch == 1 ? "none" : "10 per commit", qm.put, raw.put, ratio(qm.put, raw.put),
                qm.get, raw.get, ratio(qm.get, raw.get));
    if (c.batch > 1 && runRaw && runQm) {
      Rates single;
      for (int r = 0; r < rounds; ++r) single = best(single, rawRates(path, c, count, 1));
      std::printf(" %9.0f %9.0f", single.put, single.get);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  if (only == 0 && runQm) wakeLatency(argv[0], 200);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
