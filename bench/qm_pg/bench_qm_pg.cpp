// bench_qm_pg - messages per second through the queue interface calls on a
// queue manager kept on PostgreSQL, beside the same statements sent with raw
// libpq and beside a queue manager on the SQLite store, in one run.
//
//   bench_qm_pg [--messages N] [--rounds N] [--batch 1|10] [--conninfo CONNINFO]
//               [--side pg|raw|sqlite]
//
// Each case puts N messages of 100 bytes, outside units of work (each put
// and get its own transaction) or inside units of work of 10 messages, then
// gets them all. Raw PostgreSQL runs the store's own statements (an insert
// of the row; a delete of the first row in get order that skips locked rows,
// returning it) on a table of the same shape and index: one transaction per
// operation, and one per unit of work. The ratio is the queue manager's rate
// over raw PostgreSQL's.
//
// --batch runs only the case of that unit-of-work size (1: outside units
// of work), and --side only the queue manager on PostgreSQL, raw
// PostgreSQL or the queue manager on SQLite (the others show 0), so that a
// profiler sees one side alone.
//
// Without --conninfo the run starts a throw-away server (the tests' one:
// Unix socket only, fsync off, so that the figures show the work of the
// client and the server, not of the disk). Each measurement is made
// `rounds` times (default 3) in turn and the best rate is shown.
#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../bench_qm_calls.h"
#include "../bench_support.h"
#include "pg_server.h"
#include "qm_admin.h"
#include "vzcalls.h"

namespace {

using vzbench::Clock;
using vzbench::seconds;
using vzbench::Rates;
using vzbench::best;
using vzbench::check;
using vz::Int32;

// Through the queue interface, on queue manager `qm`: persistent 100-byte messages.
Rates queueManagerRates(const char* qm, int batch, int n) {
  return vzbench::queueManagerRates(qm, 100, true, batch, n);
}

// The same rows with raw libpq.
struct Raw {
  PGconn* c = nullptr;
  explicit Raw(const std::string& conninfo) {
    c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) fail("connect");
    exec("SET client_min_messages TO warning; CREATE SCHEMA IF NOT EXISTS rawbench;"
         "SET search_path TO rawbench;"
         "CREATE TABLE IF NOT EXISTS messages(id bigserial PRIMARY KEY, queue text NOT NULL,"
         " priority int NOT NULL, persistent boolean NOT NULL, backouts int NOT NULL DEFAULT 0,"
         " msgid bytea NOT NULL, correlid bytea NOT NULL, groupid bytea NOT NULL,"
         " md bytea NOT NULL, data bytea NOT NULL);"
         "CREATE INDEX IF NOT EXISTS messages_order ON messages(queue, priority DESC, id);");
    prepare("ins",
            "INSERT INTO messages(queue, priority, persistent, msgid, correlid, groupid, md, data)"
            " VALUES($1, 0, true, $2, $3, $3, $4, $5)");
    prepare("del",
            "WITH c AS (SELECT id FROM messages WHERE queue=$1 ORDER BY priority DESC, id LIMIT 1"
            " FOR UPDATE SKIP LOCKED) DELETE FROM messages m USING c WHERE m.id=c.id"
            " RETURNING m.md, m.data");
  }
  ~Raw() { PQfinish(c); }
  [[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_qm_pg: raw %s: %s\n", what, PQerrorMessage(c));
    std::exit(1);
  }
  void exec(const char* sql) {
    PGresult* r = PQexec(c, sql);
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) fail(sql);
    PQclear(r);
  }
  void prepare(const char* name, const char* sql) {
    PGresult* r = PQprepare(c, name, sql, 0, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) fail(name);
    PQclear(r);
  }
  int run(const char* name, int count, const char* const* values, const int* lengths,
          const int* formats) {
    PGresult* r = PQexecPrepared(c, name, count, values, lengths, formats, 1);
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) fail(name);
    int rows = PQntuples(r);
    PQclear(r);
    return rows;
  }
};

// perTransaction: messages per transaction (1, or the unit of work).
Rates rawRates(Raw& raw, int perTransaction, int n) {
  std::string data(100, 'x');
  unsigned char md[364] = {}, id[24] = {}, none[24] = {};
  const char* queue = "BENCH.Q";
  Rates r;
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    if (perTransaction > 1 && i % perTransaction == 0) raw.exec("BEGIN");
    std::memcpy(id, &i, sizeof i);
    const char* values[] = {queue, reinterpret_cast<char*>(id), reinterpret_cast<char*>(none),
                            reinterpret_cast<char*>(md), data.data()};
    int lengths[] = {0, 24, 24, static_cast<int>(sizeof md), static_cast<int>(data.size())};
    int formats[] = {0, 1, 1, 1, 1};
    raw.run("ins", 5, values, lengths, formats);
    if (perTransaction > 1 && ((i + 1) % perTransaction == 0 || i + 1 == n)) raw.exec("COMMIT");
  }
  auto t1 = Clock::now();
  for (int i = 0; i < n; ++i) {
    if (perTransaction > 1 && i % perTransaction == 0) raw.exec("BEGIN");
    const char* values[] = {queue};
    if (raw.run("del", 1, values, nullptr, nullptr) != 1) raw.fail("get found nothing");
    if (perTransaction > 1 && ((i + 1) % perTransaction == 0 || i + 1 == n)) raw.exec("COMMIT");
  }
  auto t2 = Clock::now();
  r.put = n / seconds(t0, t1);
  r.get = n / seconds(t1, t2);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 2000, rounds = 3, only = 0;
  std::string conninfo, side;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--messages") n = std::atoi(argv[i + 1]);
    else if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (a == "--batch") only = std::atoi(argv[i + 1]);
    else if (a == "--conninfo") conninfo = argv[i + 1];
    else if (a == "--side") side = argv[i + 1];
  }
  if (conninfo.empty()) {
    std::string why;
    qmtest::PgServer* server = qmtest::PgServer::get(&why);
    if (!server) {
      std::printf("bench_qm_pg: skipped: %s\n", why.c_str());
      return 0;
    }
    conninfo = server->newDatabase();
  }
  char tmpl[] = "/tmp/vzbench-XXXXXX";
  std::string root = ::mkdtemp(tmpl);
  ::setenv("VZ_ROOT", root.c_str(), 1);
  try {
    vzqm::admin::CreateOptions pgo;
    pgo.store = "postgresql:" + conninfo;
    vzqm::admin::createQueueManager("BENCHPG", pgo);
    vzqm::admin::createQueueManager("BENCHSQ", {});
    for (const char* qm : {"BENCHPG", "BENCHSQ"})
      vzqm::admin::defineObject(qm, 1, "BENCH.Q", 1,
                                {{vz::kSelMaximumDepth, false, 999999999, ""}});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_qm_pg: %s\n", e.what());
    return 1;
  }
  Raw raw(conninfo);
  std::printf("%d messages of 100 bytes, best of %d rounds; rates in messages per second\n\n",
              n, rounds);
  std::printf("%-22s %-5s %10s %10s %10s %10s %7s %7s\n", "case", "op", "qm-pg", "raw-pg",
              "raw-pg/tx", "qm-sqlite", "pg/raw", "pg/sql");
  for (int batch : {1, 10}) {
    if (only != 0 && batch != only) continue;
    Rates qp, rp, rtx, qs;
    for (int round = 0; round < rounds; ++round) {
      if (side.empty() || side == "pg") qp = best(qp, queueManagerRates("BENCHPG", batch, n));
      if (side.empty() || side == "raw") {
        rp = best(rp, rawRates(raw, batch, n));
        if (batch > 1) rtx = best(rtx, rawRates(raw, 1, n));
      }
      if (side.empty() || side == "sqlite") qs = best(qs, queueManagerRates("BENCHSQ", batch, n));
    }
    const char* name = batch == 1 ? "outside units of work" : "units of work of 10";
    auto row = [&](const char* op, double q, double r, double tx, double s) {
      std::printf("%-22s %-5s %10.0f %10.0f %10s %10.0f %6.0f%% %6.0f%%\n", name, op, q, r,
                  batch > 1 ? std::to_string(static_cast<long>(tx)).c_str() : "-", s,
                  r > 0 ? 100 * q / r : 0.0, s > 0 ? 100 * q / s : 0.0);
    };
    row("put", qp.put, rp.put, rtx.put, qs.put);
    row("get", qp.get, rp.get, rtx.get, qs.get);
  }
  std::filesystem::remove_all(root);
  return 0;
}
