// The store's file layer, which hands the writes to a log down together
// (qm_log_writes.h): what it holds of a transaction that spilled pages into
// the log and then rolled back never lands over the frames another writer
// committed meanwhile; every commit of two connections, on one thread and
// on two, is in the store whole.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <thread>

#include "qm_log_writes.h"
#include "vztest.h"

namespace {

class LogWritesTest : public vztest::RootTest {
 protected:
  sqlite3* open() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              vzqm::storeVfs()),
              SQLITE_OK);
    sqlite3_busy_timeout(db, 60000);
    // A small cache, so that a transaction of a few hundred rows spills
    // pages into the log before its end.
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=10;");
    return db;
  }
  std::string path() const { return root() + "/store.db"; }
  static void exec(sqlite3* db, const char* sql) {
    char* msg = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &msg), SQLITE_OK) << sql << ": " << msg;
    sqlite3_free(msg);
  }
  static std::int64_t value(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    std::int64_t v = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      v = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return v;
  }
  static std::string text(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    std::string v;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      v = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    return v;
  }
  // Rows of 1 KB, enough to spill the small cache.
  static void insertRows(sqlite3* db, int from, int count) {
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO t(id, body) VALUES(?1, zeroblob(1000) || ?2)",
                                 -1, &s, nullptr),
              SQLITE_OK);
    for (int i = from; i < from + count; ++i) {
      sqlite3_bind_int(s, 1, i);
      sqlite3_bind_int(s, 2, i);
      ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  }
};

TEST_F(LogWritesTest, WritesOfARolledBackTransactionNeverLandOverAnotherWritersCommit) {
  ASSERT_NE(vzqm::storeVfs(), nullptr);
  sqlite3* a = open();
  exec(a, "CREATE TABLE t(id INTEGER PRIMARY KEY, body BLOB)");
  sqlite3* b = open();
  for (bool twoThreads : {false, true}) {
    SCOPED_TRACE(twoThreads ? "the writers on two threads" : "the writers on one thread");
    int base = twoThreads ? 100000 : 0;
    // a spills pages of a long transaction into the log, then rolls it back.
    exec(a, "BEGIN IMMEDIATE");
    insertRows(a, base + 1000, 600);
    exec(a, "ROLLBACK");
    // b commits where a's frames were written.
    auto commitB = [&] {
      exec(b, "BEGIN IMMEDIATE");
      insertRows(b, base + 1, 300);
      exec(b, "COMMIT");
    };
    if (twoThreads) {
      std::thread t(commitB);
      t.join();
    } else {
      commitB();
    }
    // a goes on, reads b's rows and commits a transaction of its own.
    EXPECT_EQ(value(a, ("SELECT count(*) FROM t WHERE id>" + std::to_string(base)).c_str()), 300);
    exec(a, "BEGIN IMMEDIATE");
    insertRows(a, base + 5000, 200);
    exec(a, "COMMIT");
    EXPECT_EQ(value(b, ("SELECT count(*) FROM t WHERE id>" + std::to_string(base)).c_str()), 500);
  }
  sqlite3_close(a);
  sqlite3_close(b);
  // A fresh connection, after the last one copied the log into the file.
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &c), SQLITE_OK);
  EXPECT_EQ(text(c, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(value(c, "SELECT count(*) FROM t"), 1000);
  EXPECT_EQ(value(c, "SELECT count(*) FROM t WHERE id BETWEEN 1000 AND 1599"), 0);
  sqlite3_close(c);
}

}  // namespace
