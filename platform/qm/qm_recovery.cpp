// qm_recovery.cpp - backing out the work of connections whose process died.
#include "qm_recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <vector>

#include "qm_objects.h"
#include "qm_paths.h"

namespace vzqm {

// Backs out what a connection left behind when its process ended without disconnecting. Each
// connection row names a lock file, and whoever can take that file's flock concludes that the
// owner is gone. recoverDeadConnections makes this test row by row, undoes the work through
// discardConnection in one transaction per connection, and then signals the queues whose messages
// came back.
std::string connectionLockDirectory(const std::string& queueManager) {
  return queueManagerDirectory(queueManager) + "/conn";
}

void discardConnection(Database& db, std::int64_t conn, std::set<std::string>* restored) {
  if (restored) {
    // Read before the update below, which clears the uow and state values this query selects on.
    Query q = db.query("SELECT DISTINCT queue FROM messages WHERE uow=?1 AND state=2");
    q.bind(1, conn);
    while (q.step()) restored->insert(q.text(0));
  }
  // Messages in state 2 were taken by the unit and return to the queue with backouts one higher;
  // those in state 1 were put by it and are deleted.
  db.query("UPDATE messages SET state=0, uow=NULL, backouts=backouts+1 WHERE uow=?1 AND state=2")
      .bind(1, conn)
      .run();
  db.query("DELETE FROM messages WHERE uow=?1 AND state=1").bind(1, conn).run();
  std::vector<std::string> owned;
  {
    Query q = db.query("SELECT name FROM objects WHERE type=1 AND owner=?1");
    q.bind(1, conn);
    while (q.step()) owned.push_back(q.text(0));
  }
  for (const auto& name : owned) deleteObject(db, vz::kObjectTypeQueue, name);
  db.query("DELETE FROM handles WHERE conn=?1").bind(1, conn).run();
  db.query("DELETE FROM connections WHERE id=?1").bind(1, conn).run();
}

// Applies the same steps to every connection without testing a lock, so it fits only when none is
// live.
void discardAllConnections(Database& db) {
  db.exec(
      "UPDATE messages SET state=0, uow=NULL, backouts=backouts+1 WHERE uow IS NOT NULL AND "
      "state=2;"
      "DELETE FROM messages WHERE uow IS NOT NULL AND state=1;"
      "DELETE FROM handles;"
      "DELETE FROM connections;");
  std::vector<std::string> owned;
  {
    Query q = db.query("SELECT name FROM objects WHERE type=1 AND owner IS NOT NULL");
    while (q.step()) owned.push_back(q.text(0));
  }
  for (const auto& name : owned) deleteObject(db, vz::kObjectTypeQueue, name);
}

void removeLockFiles(const std::string& queueManager) {
  std::string dir = connectionLockDirectory(queueManager);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".lck") == 0)
      ::unlink((dir + "/" + name).c_str());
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
    // The kernel drops a flock when the last descriptor of its open file closes, even after a
    // crash. LOCK_NB makes a live owner show as a failure instead of blocking here.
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
      // The rows were read before the lock was taken, so another process may have recovered this
      // one meanwhile; then nothing is discarded, counted or logged.
      bool present = q.step();
      if (present) discardConnection(db, row.id, &restored);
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
      // Signalled after the commit, so that a woken reader can see the restored messages.
      for (const auto& queue : restored) shared.signal(SharedArea::slotOf(queue));
    }
  }
  return recovered;
}

int liveConnections(Database& db, SharedArea& shared, const std::string& queueManager) {
  // Recovery comes first so that the count leaves out the rows of dead processes.
  recoverDeadConnections(db, shared, queueManager, 0);
  Query q = db.query("SELECT count(*) FROM connections");
  q.step();
  return static_cast<int>(q.integer(0));
}

}  // namespace vzqm
