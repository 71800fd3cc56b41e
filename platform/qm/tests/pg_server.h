// pg_server.h - a throw-away PostgreSQL server for the tests of the queue
// manager's PostgreSQL store.
//
// Under ctest, one server serves the whole run: the test "pg_server_setup"
// (the program pg_test_server, a ctest fixture every PostgreSQL test
// requires) starts it and writes its directory to the file that
// VZ_PG_TEST_SERVER names; "pg_server_cleanup" stops it at the end, and a
// guard process stops it when ctest ends in any other way (killed included).
// Each test takes a fresh database on it, dropped when the test process ends.
//
// Otherwise (a test program run alone, or that file missing or its server
// gone), the first test of a process that asks for it starts its own server:
// initdb and pg_ctl in a fresh temporary directory, listening on a Unix
// socket in that directory only, run as the unprivileged "postgres" account
// when the tests run as root. A guard process started beside it waits for
// the end of the test process, however it ends (a failed assertion, a crash,
// a kill), and then stops the server and removes the directory, so nothing
// is left running.
#pragma once

#include <string>
#include <vector>

namespace qmtest {

class PgServer {
 public:
  // The server of this process, started at the first call; null when it
  // cannot run here, with the reason in *why (server programs missing...).
  // It keeps prepared transactions (units of work in doubt); a second
  // server that keeps none is there for the test of that refusal.
  static PgServer* get(std::string* why, bool preparedTransactions = true);
  // Servers that this process starts from now on sync their writes to disk
  // as a production server does (for benchmarks; the tests' servers do not),
  // and the server of a ctest run is not used.
  static void syncToDisk();

  // A fresh, empty database; its connection string.
  std::string newDatabase();
  // The program pg_test_server: "start FILE" starts the server of a ctest
  // run (guarded by the end of its parent, ctest) and writes FILE; "stop
  // FILE" stops it. Exit status 0 also when no server can run here (the
  // tests then skip their PostgreSQL runs, saying why).
  static int sharedServerMain(int argc, char** argv);
  // The connection string of database `db` (no password: the server trusts
  // its socket, which only this machine reaches).
  std::string conninfo(const std::string& db) const;
  const std::string& directory() const { return dir_; }

 private:
  PgServer() = default;
  bool start(std::string* why);
  // Uses the server of the ctest run, if there is one that answers.
  bool useShared();

  // Where a server runs and as whom.
  struct Setup {
    std::string bin, user, dir;
  };
  // Finds the programs and the account, and makes the directory.
  static bool prepare(Setup* setup, std::string* why);
  // initdb and start.
  static bool run(const Setup& setup, bool preparedTransactions, std::string* why);
  // Shell commands that stop the server and remove its directory.
  static std::string stopCommand(const Setup& setup);

  std::string dir_;
  int databases_ = 0;
  bool preparedTransactions_ = true;
  bool shared_ = false;
  std::vector<std::string> made_;  // the databases made on a shared server
};

}  // namespace qmtest
