// pg_server.h - a throw-away PostgreSQL server for the tests of the queue
// manager's PostgreSQL store.
//
// The first test of a process that asks for it starts one server: initdb and
// pg_ctl in a fresh temporary directory, listening on a Unix socket in that
// directory only, run as the unprivileged "postgres" account when the tests
// run as root. A guard process started beside it waits for the end of the
// test process, however it ends (a failed assertion, a crash, a kill), and
// then stops the server and removes the directory, so nothing is left
// running. Each test takes a fresh database on it.
#pragma once

#include <string>

namespace qmtest {

class PgServer {
 public:
  // The server of this process, started at the first call; null when it
  // cannot run here, with the reason in *why (server programs missing...).
  // It keeps prepared transactions (units of work in doubt); a second
  // server that keeps none is there for the test of that refusal.
  static PgServer* get(std::string* why, bool preparedTransactions = true);

  // A fresh, empty database; its connection string.
  std::string newDatabase();
  // The connection string of database `db` (no password: the server trusts
  // its socket, which only this machine reaches).
  std::string conninfo(const std::string& db) const;
  const std::string& directory() const { return dir_; }

 private:
  PgServer() = default;
  bool start(std::string* why);

  std::string dir_;
  int databases_ = 0;
  bool preparedTransactions_ = true;
};

}  // namespace qmtest
