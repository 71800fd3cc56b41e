// qm_compact.cpp - the rebuild of a store that has no map of its pages (see
// qm_compact.h), and the Database calls it rests on.
#include "qm_compact.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qm_database.h"
#include "qm_error.h"
#include "qm_paths.h"
#include "xcs.h"

namespace vzqm {

namespace {

std::atomic<void (*)()> progressHook{nullptr};

// Room for the rebuild's log beyond the copy of the live pages, and for the
// temporary copy beyond those pages.
constexpr std::int64_t kLogSlackBytes = 4 << 20;
constexpr std::int64_t kTempSlackBytes = 1 << 20;

std::string megabytes(std::int64_t bytes) {
  char t[32];
  std::snprintf(t, sizeof t, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return t;
}

std::int64_t fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// The directory SQLite puts its temporary files in, looked for as it does.
std::string temporaryDirectory() {
  const char* candidates[] = {std::getenv("SQLITE_TMPDIR"), std::getenv("TMPDIR"), "/var/tmp",
                              "/usr/tmp", "/tmp", "."};
  for (const char* dir : candidates) {
    struct stat st;
    if (dir && *dir && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
        ::access(dir, W_OK | X_OK) == 0)
      return dir;
  }
  return ".";
}

struct Room {
  bool known = false;
  dev_t device = 0;
  std::int64_t bytes = 0;
};

Room roomAt(const std::string& path) {
  Room r;
  struct stat st;
  struct statvfs fs;
  if (::stat(path.c_str(), &st) != 0 || ::statvfs(path.c_str(), &fs) != 0) return r;
  r.known = true;
  r.device = st.st_dev;
  r.bytes = static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
  return r;
}

// Empty when the disks have room for the rebuild of `live` bytes of pages:
// their copy in the log beside the store, and the temporary copy SQLite
// builds first; else why not.
std::string roomProblem(const std::string& storePath, std::int64_t live, std::int64_t pageSize) {
  std::string dir = storePath.substr(0, storePath.rfind('/'));
  std::int64_t logNeed = live + live / pageSize * 24 + kLogSlackBytes;
  std::int64_t tempNeed = live + kTempSlackBytes;
  Room store = roomAt(dir);
  std::string tempDir = temporaryDirectory();
  Room temp = roomAt(tempDir);
  if (!store.known || !temp.known) return "";  // the rebuild itself finds out
  if (store.device == temp.device) {
    if (store.bytes < logNeed + tempNeed)
      return "the disk of " + dir + " has " + megabytes(store.bytes) + " free, the rebuild needs " +
             "about " + megabytes(logNeed + tempNeed);
    return "";
  }
  if (store.bytes < logNeed)
    return "the disk of " + dir + " has " + megabytes(store.bytes) + " free, the rebuild needs " +
           "about " + megabytes(logNeed);
  if (temp.bytes < tempNeed)
    return "the disk of the temporary directory " + tempDir + " has " + megabytes(temp.bytes) +
           " free, the rebuild needs about " + megabytes(tempNeed);
  return "";
}

// Shows message `number` with the queue manager's name and `detail`: on
// standard output (standard error for a failure) and in its log.
void show(std::uint32_t number, const std::string& qm, const std::string& detail, bool error) {
  MessageInserts in{};
  in.textInsert1 = qm.c_str();
  in.textInsert2 = detail.c_str();
  char text[1024];
  if (xcsGetMessage(number, kXcsPartNumbered, in, text, sizeof text, 0, 0) == 0 ||
      text[0] != '\0') {
    std::fputs(text, error ? stderr : stdout);
    std::fflush(error ? stderr : stdout);
  }
  if (xcsGetMessage(number, kXcsPartLogLine, in, text, sizeof text, 0, 0) == 0 || text[0] != '\0')
    logEvent(qm, text);
}

int onProgress(void* hook) {
  reinterpret_cast<void (*)()>(hook)();
  return 0;
}

}  // namespace

void setCompactionProgress(void (*hook)()) { progressHook.store(hook); }

Database::Pages Database::pages() {
  endRead();
  Pages p;
  p.size = pragmaValue("PRAGMA page_size");
  p.count = pragmaValue("PRAGMA page_count");
  p.free = pragmaValue("PRAGMA freelist_count");
  p.mapped = pragmaValue("PRAGMA auto_vacuum") == 2;
  return p;
}

void Database::rebuildWithPageMap(void (*progress)()) {
  endRead();
  // The temporary copy goes to a file, not to memory: a store may hold more
  // than the machine's memory.
  exec("PRAGMA temp_store=FILE");
  exec("PRAGMA auto_vacuum=INCREMENTAL");
  if (progress) sqlite3_progress_handler(db_, 1000, onProgress, reinterpret_cast<void*>(progress));
  // Outside fail(): a disk too full for the rebuild is no reason to give up
  // the reserve kept for the queues (see qm_space.h).
  int rc = SQLITE_OK;
  std::string why;
  try {
    countCall("VACUUM");
    rc = sqlite3_exec(db_, "VACUUM", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) why = std::string(sqlite3_errstr(rc)) + " (" + sqlite3_errmsg(db_) + ")";
  } catch (const QmError& e) {
    rc = SQLITE_ERROR;
    why = e.what();
  }
  sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  exec("PRAGMA temp_store=MEMORY");
  // The log holds the rebuilt file (or, after a failure, frames nobody
  // reads): copied into the file and cut back, quietly, since a reader
  // still open only puts this off until the last connection ends.
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  if (rc != SQLITE_OK) throw QmError(sqliteReason(rc), vz::kCompFailed, why);
}

CompactOutcome compactStore(Database& db, const std::string& qm) {
  CompactOutcome out;
  std::string path = databasePath(qm);
  Database::Pages p;
  try {
    p = db.pages();
  } catch (const QmError&) {
    return out;  // unreadable here: the queue manager's own calls report it
  }
  if (p.mapped || p.size <= 0 || p.count < 0) return out;
  out.needed = true;
  out.before = fileSize(path);
  std::int64_t live = (p.count - p.free) * p.size;
  out.why = roomProblem(path, live, p.size);
  if (out.why.empty()) {
    show(0x20006201, qm, megabytes(out.before) + ", " + megabytes(p.free * p.size) + " of it free",
         false);
    try {
      db.rebuildWithPageMap(progressHook.load());
      out.done = db.pages().mapped;
      if (!out.done) out.why = "the rebuilt store still has no map of its pages";
    } catch (const QmError& e) {
      out.why = e.what();
    }
  }
  out.after = fileSize(path);
  if (out.done)
    show(0x20006202, qm, megabytes(out.before) + " before, " + megabytes(out.after) + " now", false);
  else
    show(0x20006203, qm, out.why, true);
  return out;
}

}  // namespace vzqm
