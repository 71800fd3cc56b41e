// qm_database.cpp - SQLite connection, statement cache, transactions, schema.
#include "qm_database.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "qm_error.h"
#include "qm_group_commit.h"
#include "qm_indoubt.h"
#include "qm_log_writes.h"
#include "qm_space.h"
#include "vzbytes.h"

namespace vzqm {

namespace {
// The fault hook (see failNthCall): calls left before the failure, its code.
std::atomic<std::int64_t> faultCountdown{0};
std::atomic<int> faultResult{0};
std::atomic<bool> faultGiven{false};

// Layout 2 added the table of units in doubt; a layout-1 store is brought up
// to it when opened.
constexpr int kSchemaVersion = 2;
constexpr int kBusyTimeoutMs = 60000;
constexpr int kBusyLookMs = 1;
// A connection that shares its syncs checkpoints itself, after its commit
// and outside the write-lock queue, when the log has grown by this many
// frames (SQLite's own default) since the last checkpoint of any process,
// so that no writer waits behind a checkpoint.
constexpr int kCheckpointFrames = 1000;
// Space given back as queues drain: every so many commits a connection looks
// at the store's free pages, and when there are more than a few it hands
// them back to the file system (the store keeps the pages it needs to grow
// again soon; the log is cut back after a checkpoint).
constexpr int kSpaceLookCommits = 32;
constexpr std::int64_t kFreePagesKept = 256;
const char* const kLogSizeLimit = "PRAGMA journal_size_limit=8388608";

// Waiting for the store's write lock. SQLite's own wait looks less and less
// often (up to every 100 ms), so a newcomer rarely finds the lock free in
// the short gaps between the transactions of a busy writer and can wait for
// seconds while that writer goes on; connecting, which writes several times,
// could take longer than the life of a process. Looking every millisecond
// keeps a waiter's chances even.
int busyWait(void*, int count) {
  // One wait at a time per thread: its start is kept for its later looks.
  thread_local std::chrono::steady_clock::time_point since;
  auto now = std::chrono::steady_clock::now();
  if (count == 0) since = now;
  if (now - since >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
  ::usleep(kBusyLookMs * 1000);
  return 1;
}

const char* const kSchema = R"SQL(
CREATE TABLE meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE TABLE objects(
  type INTEGER NOT NULL, name TEXT NOT NULL, qtype INTEGER NOT NULL DEFAULT 0,
  owner INTEGER, PRIMARY KEY(type, name)) WITHOUT ROWID;
CREATE TABLE attrs(
  type INTEGER NOT NULL, name TEXT NOT NULL, sel INTEGER NOT NULL, ival INTEGER, sval TEXT,
  PRIMARY KEY(type, name, sel)) WITHOUT ROWID;
CREATE TABLE messages(
  id INTEGER PRIMARY KEY, queue TEXT NOT NULL, priority INTEGER NOT NULL,
  state INTEGER NOT NULL, uow BLOB NOT NULL, persistent INTEGER NOT NULL,
  backouts INTEGER NOT NULL DEFAULT 0, msgid BLOB NOT NULL, correlid BLOB NOT NULL,
  groupid BLOB NOT NULL, md BLOB NOT NULL, data BLOB NOT NULL);
CREATE INDEX messages_order ON messages(queue, priority DESC, id);
CREATE TABLE connections(
  id INTEGER PRIMARY KEY AUTOINCREMENT, pid INTEGER, lockfile TEXT NOT NULL,
  epoch INTEGER NOT NULL, program TEXT, started TEXT);
CREATE TABLE handles(
  conn INTEGER NOT NULL, hobj INTEGER NOT NULL, queue TEXT NOT NULL,
  input INTEGER NOT NULL, output INTEGER NOT NULL,
  PRIMARY KEY(conn, hobj, queue)) WITHOUT ROWID;
CREATE INDEX handles_queue ON handles(queue);
)SQL";
}  // namespace

ReasonCode sqliteReason(int sqliteResult) {
  switch (sqliteResult & 0xff) {
    case SQLITE_NOMEM:
    case SQLITE_FULL: return vz::kRcStorageNotAvailable;
    default: return vz::kRcUnexpectedError;
  }
}

ReasonCode errnoReason(int err) {
  return err == ENOMEM || err == ENOSPC || err == EDQUOT ? vz::kRcStorageNotAvailable
                                                        : vz::kRcUnexpectedError;
}

Query::~Query() {
  if (stmt_ && !kept_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

Query& Query::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) db_->fail(rc, "bind");
  return *this;
}

Query& Query::bind(int index, std::string_view text) {
  int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) db_->fail(rc, "bind");
  return *this;
}

Query& Query::bindStable(int index, std::string_view text) {
  int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_STATIC);
  if (rc != SQLITE_OK) db_->fail(rc, "bind");
  return *this;
}

Query& Query::bindBlob(int index, const void* data, std::size_t size) {
  // A zero-length blob is still a blob, never NULL.
  static const char empty = 0;
  int rc = sqlite3_bind_blob(stmt_, index, size ? data : &empty, static_cast<int>(size),
                             SQLITE_STATIC);
  if (rc != SQLITE_OK) db_->fail(rc, "bind");
  return *this;
}

Query& Query::bindConnection(int index, std::int64_t connection) {
  static const unsigned char kNone[8] = {};
  if (connection == 0) {
    // The key of rows outside any unit of work, bound without a copy.
    int rc = sqlite3_bind_blob(stmt_, index, kNone, sizeof kNone, SQLITE_STATIC);
    if (rc != SQLITE_OK) db_->fail(rc, "bind");
    return *this;
  }
  unsigned char key[8];
  vzbytes::putBe64(key, static_cast<std::uint64_t>(connection));
  int rc = sqlite3_bind_blob(stmt_, index, key, sizeof key, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) db_->fail(rc, "bind");
  return *this;
}

Query& Query::bindNull(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) db_->fail(rc, "bind");
  return *this;
}

int Query::stepResult() { return sqlite3_step(stmt_); }

bool Query::step() {
  int rc;
  try {
    db_->countCall(sqlite3_sql(stmt_));
    rc = sqlite3_step(stmt_);
  } catch (...) {
    if (kept_) db_->dropKept();
    throw;
  }
  if (rc == SQLITE_ROW) return true;
  // A kept statement that failed or ran out is never stepped on.
  if (kept_) db_->dropKept();
  if (rc == SQLITE_DONE) return false;
  db_->fail(rc, sqlite3_sql(stmt_));
}

std::string Query::text(int column) const {
  const unsigned char* p = sqlite3_column_text(stmt_, column);
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
           : std::string();
}

Database::Database(const std::string& path, bool create) : path_(path) {
  if (!create && ::access(path.c_str(), F_OK) != 0)
    throw QmError(vz::kRcQueueManagerNotAvailable);
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, storeVfs());
  if (rc != SQLITE_OK) {
    int err = db_ ? sqlite3_system_errno(db_) : 0;
    std::string why = "cannot open " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory");
    sqlite3_close(db_);
    db_ = nullptr;
    ReasonCode reason = rc == SQLITE_CANTOPEN ? vz::kRcQueueManagerNotAvailable : sqliteReason(rc);
    if (err == EACCES || err == EPERM) reason = vz::kRcNotAuthorized;
    throw QmError(reason, vz::kCompFailed, why);
  }
  sqlite3_busy_handler(db_, busyWait, nullptr);
  sqlite3_extended_result_codes(db_, 1);
  // A constructor that throws gets no destructor: a damaged store found from
  // here on must not leave its handle and statements open.
  try {
    // A new store keeps the map of its pages that lets it give free ones
    // back (see giveBackSpace); it must be chosen before anything is written
    // to the file, the switch to WAL included.
    if (create) exec("PRAGMA auto_vacuum=INCREMENTAL");
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA temp_store=MEMORY");
    exec("PRAGMA cache_size=-8000");
    exec(kLogSizeLimit);
    group_ = GroupCommit::attach(path_);
    // In place of SQLite's automatic checkpoint (see afterCommit).
    if (group_) sqlite3_wal_hook(db_, walHook, this);
    setDurable(false);
    if (create) {
      Transaction t(*this, true);
      Query q = query("SELECT count(*) FROM sqlite_master WHERE name='meta'");
      q.step();
      bool exists = q.integer(0) > 0;
      if (!exists) createSchema();
      t.commit();
    }
    if (storeLayout() == 1) upgradeSchema();
    if (storeLayout() != kSchemaVersion)
      throw QmError(vz::kRcUnexpectedError, vz::kCompFailed, path + ": unknown store layout");
  } catch (...) {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

Database::~Database() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

std::int64_t Database::storeLayout() {
  Query q = query("SELECT value FROM meta WHERE key='schema'");
  return q.step() ? q.integer(0) : -1;
}

void Database::upgradeSchema() {
  Transaction t(*this, true);
  if (storeLayout() == 1) {
    createInDoubtSchema(*this);
    query("UPDATE meta SET value=?1 WHERE key='schema'").bind(1, kSchemaVersion).run();
  }
  t.commit();
}

void Database::createSchema() {
  exec(kSchema);
  createInDoubtSchema(*this);
  query("INSERT INTO meta(key, value) VALUES('schema', ?1)").bind(1, kSchemaVersion).run();
}

sqlite3_stmt* Database::prepared(const std::string& sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) fail(rc, sql.c_str());
    it = statements_.emplace(sql, stmt).first;
  }
  return it->second;
}

Query Database::query(const std::string& sql) { return Query(*this, prepared(sql)); }

Query Database::query(const char* literal) {
  auto it = literals_.find(literal);
  if (it != literals_.end()) return Query(*this, it->second);
  sqlite3_stmt* stmt = prepared(literal);
  literals_.emplace(literal, stmt);
  return Query(*this, stmt);
}

Query Database::keep(const std::string& sql) {
  dropKept();
  kept_ = prepared(sql);
  return Query(*this, kept_, true);
}

std::optional<Query> Database::resume(const std::string& sql) {
  if (!kept_ || !reading_) return std::nullopt;
  auto it = statements_.find(sql);
  if (it == statements_.end() || it->second != kept_) return std::nullopt;
  return std::optional<Query>(std::in_place, *this, kept_, true);
}

void Database::dropKept() {
  if (!kept_) return;
  sqlite3_reset(kept_);
  sqlite3_clear_bindings(kept_);
  kept_ = nullptr;
}

void Database::exec(const char* sql) {
  countCall(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  sqlite3_free(msg);
  if (rc != SQLITE_OK) fail(rc, sql);
}

void Database::fail(int result, const char* what) {
  std::string text = std::string(sqlite3_errstr(result)) + " (" + sqlite3_errmsg(db_) +
                     ") in " + (what ? what : "?") + " on " + path_;
  if ((result & 0xff) == SQLITE_FULL && releaseReserve(path_))
    text += "; the disk is full: the store's reserve was freed so that gets can drain the queues";
  throw QmError(sqliteReason(result), vz::kCompFailed, text);
}

void Database::failNthCall(std::int64_t n, int sqliteResult) {
  faultResult.store(sqliteResult);
  faultGiven.store(false);
  faultCountdown.store(n);
}

bool Database::faultFired() { return faultGiven.load(); }

void Database::countCall(const char* what) {
  if (faultCountdown.load(std::memory_order_relaxed) <= 0) return;
  if (faultCountdown.fetch_sub(1) != 1) return;
  faultGiven.store(true);
  fail(faultResult.load(), what);
}

namespace {
void claimedFunction(sqlite3_context* context, int, sqlite3_value** args) {
  const auto* check = static_cast<const Database::ClaimCheck*>(sqlite3_user_data(context));
  sqlite3_result_int(context, check->check(check->context, sqlite3_value_int64(args[0])) ? 1 : 0);
}
}  // namespace

void Database::defineClaimCheck(bool (*check)(void* context, std::int64_t row), void* context) {
  claimCheck_ = {check, context};
  int rc = sqlite3_create_function_v2(db_, "claimed", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                      &claimCheck_, claimedFunction, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc, "claimed()");
}

int Database::synchronousFor(bool durable) const { return durable && !group_ ? 2 : 1; }

void Database::setDurable(bool durable) {
  int want = synchronousFor(durable);
  if (synchronous_ == want) return;
  exec(want == 2 ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
  synchronous_ = want;
}

int Database::walHook(void* self, sqlite3*, const char*, int frames) {
  static_cast<Database*>(self)->walFrames_ = frames;
  return SQLITE_OK;
}

int Database::syncLog(void* self) {
  auto* d = static_cast<Database*>(self);
  // The log this connection wrote its frames to, synced by SQLite itself.
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(d->db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) == SQLITE_OK &&
      log && log->pMethods) {
    int rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
    if (rc == SQLITE_OK) return 0;
    int err = sqlite3_system_errno(d->db_);
    return err ? err : EIO;
  }
  // Not open in this connection (never the case after a commit of its own).
  int fd = ::open((d->path_ + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;  // no log: everything is in the store
  int rc = ::fdatasync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

void Database::afterCommit(bool durable) {
  // Only after a commit that wrote to the log (the hook said how long it is).
  int frames = walFrames_;
  walFrames_ = -1;
  if (group_ && frames >= 0 && group_->checkpointDue(frames, kCheckpointFrames)) {
    // Another connection checkpointing already is no failure; neither is one
    // that could not copy everything (readers still need old frames).
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  if (durable && group_) {
    if (int err = group_->awaitDurable(syncLog, this); err != 0)
      throw QmError(errnoReason(err), vz::kCompFailed,
                    "cannot sync the log of " + path_ + ": " + std::strerror(err) +
                        "; the change was made but may not be on disk");
  }
  if (++commitsSinceSpaceLook_ >= kSpaceLookCommits) {
    commitsSinceSpaceLook_ = 0;
    giveBackSpace();
  }
}

std::int64_t Database::pragmaValue(const char* pragma) {
  sqlite3_stmt* stmt = nullptr;
  std::int64_t value = -1;
  if (sqlite3_prepare_v2(db_, pragma, -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    value = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return value;
}

void Database::giveBackSpace() {
  // Housekeeping, outside every call's own work: not a store call of the
  // fault hook, and a failure leaves the pages for the next look.
  if (pragmaValue("PRAGMA freelist_count") <= kFreePagesKept) return;
  if (pragmaValue("PRAGMA auto_vacuum") != 2) return;  // a store made without the page map
  bool writers = group_ && group_->lockWriters();
  char sql[64];
  std::snprintf(sql, sizeof sql, "PRAGMA incremental_vacuum(%lld)",
                static_cast<long long>(pragmaValue("PRAGMA freelist_count") - kFreePagesKept / 2));
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  if (writers) group_->unlockWriters();
}

void Database::beginRead(bool durable) {
  if (reading_) return;
  setDurable(durable);
  query("BEGIN").run();
  reading_ = true;
}

bool Database::upgradeRead(bool durable) {
  dropKept();
  if (!reading_ || synchronous_ != synchronousFor(durable)) return false;
  // Any statement that may write takes the write lock; this one writes
  // nothing. SQLite refuses at once, without the busy wait, when the
  // snapshot is older than the last commit (SQLITE_BUSY_SNAPSHOT) or another
  // connection is writing (SQLITE_BUSY).
  int rc = SQLITE_OK;
  try {
    countCall("take the write lock");
    Query q = query("DELETE FROM meta WHERE 0");
    rc = q.stepResult();
  } catch (...) {
    endRead();
    throw;
  }
  if (rc == SQLITE_DONE) {
    reading_ = false;  // the Transaction owns it now
    return true;
  }
  endRead();
  if ((rc & 0xff) != SQLITE_BUSY) fail(rc, "taking the write lock");
  return false;
}

void Database::endRead() {
  dropKept();
  if (!reading_) return;
  reading_ = false;
  try {
    query("COMMIT").run();
  } catch (...) {
    // A read transaction that cannot be ended cleanly is rolled back.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

Database::Transaction::Transaction(Database& db, bool durable) : db_(db), durable_(durable) {
  writers_ = db_.group_ && db_.group_->lockWriters();
  try {
    if (db_.upgradeRead(durable)) return;
    db_.endRead();
    db_.setDurable(durable);
    db_.query("BEGIN IMMEDIATE").run();
  } catch (...) {
    releaseWriters();
    throw;
  }
}

Database::Transaction::~Transaction() {
  if (open_) {
    try {
      db_.query("ROLLBACK").run();
    } catch (...) {
      // Nothing more can be done; SQLite has already rolled back on most errors.
    }
  }
  releaseWriters();
}

void Database::Transaction::releaseWriters() {
  if (!writers_) return;
  writers_ = false;
  db_.group_->unlockWriters();
}

void Database::Transaction::commit() {
  db_.query("COMMIT").run();
  open_ = false;
  // The next writer goes on while this one waits for its sync.
  releaseWriters();
  db_.afterCommit(durable_);
}

Database::Snapshot::Snapshot(Database& db) : db_(db) {
  db_.endRead();
  db_.query("BEGIN").run();
}

Database::Snapshot::~Snapshot() {
  try {
    db_.query("COMMIT").run();
  } catch (...) {
  }
}

}  // namespace vzqm
