// qm_database.h - one SQLite connection to a queue manager's store, with its
// prepared statements kept for the life of the connection.
//
// The store is in WAL mode so that readers never block the one writer. Every
// transaction that writes begins with BEGIN IMMEDIATE, so two writers never
// deadlock on a lock upgrade; a busy writer waits (busy timeout) instead of
// failing. Durability is chosen per transaction: a transaction that makes a
// persistent message's fate final (a put or get outside a unit of work, a
// commit) is on disk when the call returns; everything else runs with
// synchronous=NORMAL, which survives the death of any process but not of the
// machine. A durable commit waits for a sync of the log shared with the
// other processes that commit at the same time, and writers queue for the
// write lock in the kernel (see qm_group_commit.h); where that mapping
// cannot be had, a durable transaction runs with synchronous=FULL instead.
// The connection opens its files through the store's file layer, which
// hands each commit's frames to the log in one write (qm_log_writes.h).
//
// Schema (see createSchema):
//   meta(key, value)                 schema version, queue manager name, id
//   objects(type, name, qtype, owner)  definitions; owner = connection that
//                                    made a temporary dynamic queue
//   attrs(type, name, sel, ival, sval) attribute values by selector
//   messages(id, queue, priority, state, uow, persistent, backouts, msgid,
//            correlid, groupid, md, data)
//       state: see RowState; uow = the connection id (or the owner of a
//       unit of work in doubt, see qm_indoubt.h)
//       as an 8-byte blob (zero when none). Both keep one encoded size
//       whatever their value, so a commit changes a row in place and never
//       copies a long message's overflow pages.
//       Index (queue, priority DESC, id) is the order a get reads in; state
//       is left out of it so that a unit of work rewrites only table rows.
//       A connection remembers the row ids of its own unit of work. A
//       message got in a unit of work normally stays available in the
//       store and is claimed in the shared mapping (see qm_shared.h).
//   (current depths are counted in the shared mapping, see qm_shared.h)
//   connections(id, pid, lockfile, epoch, program, started)
//   handles(conn, hobj, queue, input, output)  open queue handles
//   indoubt(...)                     units of work in doubt (qm_indoubt.h)
//
// Threads: a Database belongs to one thread at a time.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vzqm {

class Database;
class GroupCommit;

// The state of a message row. These numbers are stored in every queue
// manager's store and must not change; SQL binds them as parameters.
enum class RowState : std::int64_t {
  kAvailable = 10,   // on its queue for everybody (claimed ones are skipped)
  kPutPending = 11,  // put in a unit of work not committed yet (uow: the owner)
  kGotPending = 12,  // got in a unit of work not committed yet, when the
                     // shared claim table had no room (uow: the owner)
};

// A cached prepared statement in use: binds, steps, reads columns, and is
// reset (bindings cleared) when it goes out of scope.
class Query {
 public:
  Query(Database& db, sqlite3_stmt* stmt, bool kept = false)
      : db_(&db), stmt_(stmt), kept_(kept) {}
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  Query(Query&& other) noexcept : db_(other.db_), stmt_(other.stmt_), kept_(other.kept_) {
    other.stmt_ = nullptr;
  }
  ~Query();

  Query& bind(int index, std::int64_t value);
  Query& bind(int index, std::string_view text);
  Query& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  // Text that stays where it is, unchanged, until this Query goes (a name
  // the caller holds): bound without a copy.
  Query& bindStable(int index, std::string_view text);
  Query& bindBlob(int index, const void* data, std::size_t size);
  Query& bindNull(int index);
  Query& bind(int index, RowState state) { return bind(index, static_cast<std::int64_t>(state)); }
  // A connection id as the 8-byte blob kept in messages.uow.
  Query& bindConnection(int index, std::int64_t connection);

  // Steps once: true when a row is ready, false when done. Throws on error.
  bool step();
  // Steps once and gives SQLite's result code as it is (the caller counts
  // the call, see countCall).
  int stepResult();
  // Steps to the end.
  void run() {
    while (step()) {
    }
  }

  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::string text(int column) const;
  const void* blob(int column) const { return sqlite3_column_blob(stmt_, column); }
  int bytes(int column) const { return sqlite3_column_bytes(stmt_, column); }

 private:
  Database* db_;
  sqlite3_stmt* stmt_;
  bool kept_;  // left where it stopped (see Database::keep)
};

class Database {
 public:
  // Opens the store; `create` makes the file and its schema. Throws QmError
  // (2059 when the store does not exist and may not be created).
  Database(const std::string& path, bool create);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // A prepared statement for `sql`, prepared on first use and kept.
  Query query(const std::string& sql);
  // The same for text that lives as long as the program (a literal): found
  // again by its address, without hashing the text.
  Query query(const char* literal);
  void exec(const char* sql);
  // A select kept open across calls inside the kept read transaction
  // (beginRead), so that a series of reads steps on from where the last one
  // stopped instead of seeking afresh: at most one at a time. keep() gives
  // `sql`'s statement reset, to bind and step, and makes it the kept one;
  // resume() gives the kept statement as it was left when it is still `sql`'s
  // and open, else an empty optional. It is reset (dropKept) when the read
  // transaction ends or becomes a write transaction, when another is kept,
  // and when a step fails, so that no statement is ever left in progress
  // beside a write; a Query over it leaves it as it is when it goes.
  Query keep(const std::string& sql);
  std::optional<Query> resume(const std::string& sql);
  void dropKept();
  std::int64_t lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
  int changes() const { return sqlite3_changes(db_); }

  // Throws QmError for an SQLite failure, after logging it.
  [[noreturn]] void fail(int result, const char* what);

  // Defines the SQL function claimed(id) on this connection: true when
  // `check(context, id)` says the row is claimed (see qm_shared.h).
  void defineClaimCheck(bool (*check)(void* context, std::int64_t row), void* context);
  struct ClaimCheck {
    bool (*check)(void*, std::int64_t) = nullptr;
    void* context = nullptr;
  };

  // Test hook: the Nth store call from now in this process (every statement
  // stepped or run, in every Database) fails with `sqliteResult` as if
  // SQLite had returned it (SQLITE_IOERR, SQLITE_FULL...), once; 0 disarms.
  static void failNthCall(std::int64_t n, int sqliteResult);
  // True once the armed failure has been given.
  static bool faultFired();
  // Counts a store call; throws the armed failure when it is due.
  void countCall(const char* what);

  // RAII write transaction: BEGIN IMMEDIATE at construction, rolled back by
  // the destructor unless commit() was called. When a read transaction kept
  // open (beginRead) with the same durability still reads the latest state,
  // it becomes this write transaction instead, which spares releasing and
  // taking the store's locks again; what it read stays valid, since nobody
  // has written since it began. When somebody has, or another writer holds
  // the lock, it is ended and BEGIN IMMEDIATE waits as usual.
  class Transaction {
   public:
    Transaction(Database& db, bool durable);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();

   private:
    void releaseWriters();
    Database& db_;
    bool open_ = true;
    bool durable_;
    bool writers_ = false;  // holds the write-lock queue (see GroupCommit)
  };

  // A read transaction left open across calls, so that a series of reads
  // pays for taking the store's read lock once: the caller decides when it
  // is stale. A Snapshot or endRead() ends it. A write transaction takes it
  // over when it can (see Transaction), else ends it and begins afresh.
  // `durable`: the durability of a write transaction that takes it over
  // (the setting cannot change inside a transaction; a write transaction
  // that wants the other one begins afresh).
  void beginRead(bool durable);
  void endRead();
  bool reading() const { return reading_; }

  // The store file's pages (see qm_compact.h): their size, how many there
  // are, how many are free, and whether the file keeps the map of its pages
  // that lets it give free ones back.
  struct Pages {
    std::int64_t size = 0, count = 0, free = 0;
    bool mapped = false;
  };
  Pages pages();
  // Rebuilds the store file with that map (one VACUUM: a single transaction
  // of the log, so that nothing changes unless it completes), then copies
  // the log into the file and cuts it back. `progress`, when not null, is
  // called now and then while it runs. Throws QmError when it fails; the
  // store is then as it was.
  void rebuildWithPageMap(void (*progress)());

  // Read transaction (a consistent snapshot) for several selects.
  class Snapshot {
   public:
    explicit Snapshot(Database& db);
    ~Snapshot();

   private:
    Database& db_;
  };

 private:
  // `sql`'s statement, prepared once and kept for the connection's life.
  sqlite3_stmt* prepared(const std::string& sql);
  void setDurable(bool durable);
  // The synchronous setting a transaction of this durability runs with.
  int synchronousFor(bool durable) const;
  // After a COMMIT: a checkpoint when the log has grown, then, for a durable
  // transaction, the wait for the shared sync. Throws when the sync failed.
  void afterCommit(bool durable);
  static int syncLog(void* self);
  // Hands free pages beyond a few back to the file system (see
  // kSpaceLookCommits), quietly: a failure leaves them for the next time.
  void giveBackSpace();
  // The first column of a pragma's first row, read past the fault hook (-1: none).
  std::int64_t pragmaValue(const char* pragma);
  static int walHook(void* self, sqlite3*, const char*, int frames);
  // Turns the kept read transaction into a write transaction; false (the
  // read ended) when its snapshot is stale or another writer holds the lock.
  bool upgradeRead(bool durable);
  void createSchema();
  // The layout number kept in meta (-1 when none), and the step from
  // layout 1 to the current one.
  std::int64_t storeLayout();
  void upgradeSchema();

  sqlite3* db_ = nullptr;
  std::string path_;
  int synchronous_ = -1;  // 1 NORMAL, 2 FULL, as last set
  bool reading_ = false;  // see beginRead
  sqlite3_stmt* kept_ = nullptr;  // see keep
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  std::unordered_map<const char*, sqlite3_stmt*> literals_;
  ClaimCheck claimCheck_;
  std::unique_ptr<GroupCommit> group_;  // null: durable means synchronous=FULL
  int walFrames_ = -1;                  // in the log after the last commit (-1: none since)
  int commitsSinceSpaceLook_ = 0;
};

}  // namespace vzqm
