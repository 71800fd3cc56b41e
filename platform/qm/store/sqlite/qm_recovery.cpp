// qm_recovery.cpp - backing out the work of connections whose process died.
#include "qm_recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <vector>

#include "qm_objects.h"
#include "vzaccess.h"
#include "qm_paths.h"
#include "qm_rows.h"
#include "qm_space.h"

namespace vzqm {

std::string connectionLockDirectory(const std::string& queueManager) {
  return queueManagerDirectory(queueManager) + "/conn";
}

void discardConnection(Database& db, SharedArea& shared, std::int64_t conn,
                       std::set<std::string>* restored) {
  for (const auto& [queue, n] : dropPuts(db, conn)) shared.addDepth(queue, -n);
  releaseGots(db, conn, restored);
  // Its claimed gets stayed available in the store: their backout counts go
  // up and the claims go (before the commit: should it fail, the rows are
  // simply available, as after a crash of every process).
  std::vector<std::int64_t> claims = shared.claimsOf(conn);
  raiseBackouts(db, claims, restored);
  shared.releaseClaims(conn);
  std::vector<std::string> owned;
  {
    Query q = db.query("SELECT name FROM objects WHERE type=?2 AND owner=?1");
    q.bind(1, conn).bind(2, vz::kObjectTypeQueue);
    while (q.step()) owned.push_back(q.text(0));
  }
  for (const auto& name : owned) {
    deleteObject(db, vz::kObjectTypeQueue, name);
    shared.removeDepth(name);
  }
  db.query("DELETE FROM handles WHERE conn=?1").bind(1, conn).run();
  db.query("DELETE FROM connections WHERE id=?1").bind(1, conn).run();
  // Puts it held in memory are gone with it; so are their counts.
  shared.releaseConnection(conn);
}

void rebuildDepths(Database& db, SharedArea& shared) {
  std::vector<std::pair<std::string, std::int64_t>> depths;
  Query q = db.query(
      "SELECT o.name, (SELECT count(*) FROM messages m WHERE m.queue=o.name) FROM objects o "
      "WHERE o.type=?1 AND o.qtype=?2");
  q.bind(1, vz::kObjectTypeQueue).bind(2, vz::kQueueTypeLocal);
  while (q.step()) depths.emplace_back(q.text(0), q.integer(1));
  // Counters keep their entries: live connections' uncommitted-put slots name them.
  shared.resetDepths(depths);
}

void discardAllConnections(Database& db, SharedArea& shared) {
  if (shared.valid()) raiseBackouts(db, shared.claimsOf(0), nullptr);
  releaseGots(db, kEveryOwner, nullptr);
  dropPuts(db, kEveryOwner);
  db.exec("DELETE FROM handles; DELETE FROM connections;");
  std::vector<std::string> owned;
  {
    Query q = db.query("SELECT name FROM objects WHERE type=?1 AND owner IS NOT NULL");
    q.bind(1, vz::kObjectTypeQueue);
    while (q.step()) owned.push_back(q.text(0));
  }
  for (const auto& name : owned) deleteObject(db, vz::kObjectTypeQueue, name);
  shared.clearPending();
  shared.clearClaims();
  shared.clearDepths();
  rebuildDepths(db, shared);
}

int createLockedFile(const std::string& path) {
  std::string dir = path.substr(0, path.rfind('/'));
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, vzaccess::kDataFileMode);
  if (fd >= 0) {
    vzaccess::secure(fd, vzaccess::kDataFileMode);
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::flock(fd, LOCK_EX) == 0 &&
        ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return fd;
    int err = errno;
    ::close(fd);
    errno = err;
    if (err != ENOENT) return -1;  // ENOENT: no /proc; fall back
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return -1;
  }
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, vzaccess::kDataFileMode);
  if (fd < 0) return -1;
  vzaccess::secure(fd, vzaccess::kDataFileMode);
  if (::flock(fd, LOCK_EX) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

namespace {

bool isLockFile(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".lck") == 0;
}

// Removes lock files that no connection row names and that nobody holds. A
// lock file is locked from birth (createLockedFile), so one that can be
// locked belongs to a process that is gone.
void removeOrphanLockFiles(Database& db, const std::string& queueManager) {
  std::set<std::string> named;
  {
    Query q = db.query("SELECT lockfile FROM connections");
    while (q.step()) named.insert(q.text(0));
  }
  std::string dir = connectionLockDirectory(queueManager);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> orphans;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (isLockFile(name) && !named.count(name)) orphans.push_back(name);
  }
  ::closedir(d);
  for (const auto& name : orphans) {
    std::string path = dir + "/" + name;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Its owner may have written its row after we read the rows; it would
      // still hold the lock then, so a lock we got means the owner is gone.
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

}  // namespace

void removeLockFiles(const std::string& queueManager) {
  std::string dir = connectionLockDirectory(queueManager);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (isLockFile(name)) ::unlink((dir + "/" + name).c_str());
  }
  ::closedir(d);
}

int recoverDeadConnections(Database& db, SharedArea& shared, const std::string& queueManager,
                           std::int64_t self) {
  struct Row {
    std::int64_t id;
    std::string lockfile;
  };
  std::vector<Row> rows;
  {
    Query q = db.query("SELECT id, lockfile FROM connections");
    while (q.step())
      if (q.integer(0) != self) rows.push_back({q.integer(0), q.text(1)});
  }
  std::string dir = connectionLockDirectory(queueManager);
  int recovered = 0;
  for (const auto& row : rows) {
    std::string path = dir + "/" + row.lockfile;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);  // the owner lives
      continue;
    }
    // The owner is gone. While we hold its lock nobody else recovers it.
    std::set<std::string> restored;
    bool done = false;
    try {
      Database::Transaction t(db, true);
      Query q = db.query("SELECT 1 FROM connections WHERE id=?1");
      q.bind(1, row.id);
      bool present = q.step();
      if (present) {
        discardConnection(db, shared, row.id, &restored);
        // It may have died between changing a depth and committing.
        rebuildDepths(db, shared);
      }
      t.commit();
      done = present;
    } catch (...) {
      if (fd >= 0) ::close(fd);
      throw;
    }
    ::unlink(path.c_str());
    if (fd >= 0) ::close(fd);
    if (done) {
      ++recovered;
      logEvent(queueManager, "connection " + std::to_string(row.id) +
                                 " ended without disconnecting; its unit of work was backed out");
      for (const auto& queue : restored) shared.signal(SharedArea::slotOf(queue));
    }
  }
  removeOrphanLockFiles(db, queueManager);
  keepReserve(databasePath(queueManager));
  return recovered;
}

int liveConnections(Database& db, SharedArea& shared, const std::string& queueManager) {
  recoverDeadConnections(db, shared, queueManager, 0);
  Query q = db.query("SELECT count(*) FROM connections");
  q.step();
  return static_cast<int>(q.integer(0));
}

}  // namespace vzqm
