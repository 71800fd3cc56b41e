// pg_server.cpp - the throw-away PostgreSQL server of the store tests.
#include "pg_server.h"

#include <fcntl.h>
#include <glob.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "vztest.h"

extern char** environ;

namespace qmtest {

namespace {

// The directory holding initdb and pg_ctl: on PATH, or where the
// distribution keeps its server versions (newest first).
std::string serverBinaries() {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  std::size_t at = 0;
  while (at <= p.size()) {
    std::size_t end = p.find(':', at);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(at, end - at);
    if (!dir.empty() && ::access((dir + "/initdb").c_str(), X_OK) == 0 &&
        ::access((dir + "/pg_ctl").c_str(), X_OK) == 0)
      return dir;
    at = end + 1;
  }
  glob_t g{};
  std::string found;
  if (::glob("/usr/lib/postgresql/*/bin/pg_ctl", 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
    found = g.gl_pathv[g.gl_pathc - 1];
    found.resize(found.size() - std::string("/pg_ctl").size());
  }
  globfree(&g);
  return found;
}

// Runs a server program, as `user` when given; its exit status and output.
vztest::RunResult asUser(const std::string& user, std::vector<std::string> argv) {
  if (!user.empty()) argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", user, "--"});
  return vztest::run(argv, "", {}, 120);
}

// See PgServer::syncToDisk.
std::atomic<bool> durableServers{false};

}  // namespace

void PgServer::syncToDisk() { durableServers.store(true); }

PgServer* PgServer::get(std::string* why, bool preparedTransactions) {
  static std::mutex mutex;
  static PgServer* servers[2] = {nullptr, nullptr};
  static std::string failures[2];
  std::lock_guard<std::mutex> lock(mutex);
  PgServer*& server = servers[preparedTransactions ? 0 : 1];
  std::string& failure = failures[preparedTransactions ? 0 : 1];
  if (!server && failure.empty()) {
    auto* s = new PgServer;
    s->preparedTransactions_ = preparedTransactions;
    if ((preparedTransactions && !durableServers.load() && s->useShared()) ||
        s->start(&failure)) {
      server = s;
    } else {
      delete s;
    }
  }
  if (!server && why) *why = failure;
  return server;
}

bool PgServer::start(std::string* why) {
  Setup setup;
  if (!prepare(&setup, why)) return false;
  dir_ = setup.dir;
  const std::string& bin = setup.bin;
  const std::string& user = setup.user;

  // The guard: reads its standard input, a pipe whose other end only this
  // process holds, until the process ends; then stops the server and
  // removes the directory.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *why = "cannot make a pipe";
    return false;
  }
  (void)bin;
  (void)user;
  std::string script = "read _; " + stopCommand(setup);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group: a signal to the test's group does not end it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<std::string> args{"/bin/sh", "-c", script, "vzpg-guard"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t guard = -1;
  int rc = posix_spawn(&guard, "/bin/sh", &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    *why = "cannot start the guard of the server";
    return false;
  }
  // fds[1] stays open, unseen by children (close-on-exec), until the end.

  return run(setup, preparedTransactions_, why);
}

bool PgServer::prepare(Setup* setup, std::string* why) {
  setup->bin = serverBinaries();
  if (setup->bin.empty()) {
    *why = "the PostgreSQL server programs (initdb, pg_ctl) are not installed";
    return false;
  }
  uid_t uid = 0;
  gid_t gid = 0;
  if (::geteuid() == 0) {
    // The server refuses to run as root.
    struct passwd* pw = ::getpwnam("postgres");
    if (!pw) {
      *why = "running as root needs the unprivileged account 'postgres' to run the server";
      return false;
    }
    setup->user = "postgres";
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  // A short path: a socket's path must fit in 107 bytes.
  char tmpl[] = "/tmp/vzpg.XXXXXX";
  if (!::mkdtemp(tmpl)) {
    *why = "cannot make a temporary directory";
    return false;
  }
  setup->dir = tmpl;
  ::chmod(setup->dir.c_str(), 0711);
  if (!setup->user.empty() && ::chown(setup->dir.c_str(), uid, gid) != 0) {
    *why = "cannot give the server's directory to 'postgres'";
    return false;
  }
  return true;
}

bool PgServer::run(const Setup& setup, bool preparedTransactions, std::string* why) {
  const std::string& dir = setup.dir;
  auto init = asUser(setup.user, {setup.bin + "/initdb", "-D", dir + "/data", "-A", "trust", "-U",
                                  "vz", "-N", "-E", "UTF8", "--no-locale"});
  if (init.exitCode != 0) {
    *why = "initdb failed: " + init.err;
    return false;
  }
  auto started = asUser(setup.user, {setup.bin + "/pg_ctl", "-D", dir + "/data", "-w", "-l",
                                     dir + "/log", "-o",
                                     "-k " + dir + " -c listen_addresses='' " +
                                         std::string(durableServers.load()
                                                         ? ""
                                                         : "-c fsync=off -c synchronous_commit=off "
                                                           "-c full_page_writes=off ") +
                                     "-c max_connections=200 -c max_prepared_transactions=" +
                                         std::string(preparedTransactions ? "100" : "0"),
                                     "start"});
  if (started.exitCode != 0) {
    *why = "the server did not start: " + started.err + vztest::readFile(dir + "/log");
    return false;
  }
  return true;
}

std::string PgServer::stopCommand(const Setup& setup) {
  std::string run = setup.user.empty() ? "" : "/usr/sbin/runuser -u " + setup.user + " -- ";
  return run + "\"" + setup.bin + "/pg_ctl\" -D \"" + setup.dir +
         "/data\" -m immediate -w stop >/dev/null 2>&1; rm -rf \"" + setup.dir + "\"";
}

std::string PgServer::conninfo(const std::string& db) const {
  return "host=" + dir_ + " port=5432 user=vz dbname=" + db;
}

namespace {

// Runs `sql` on database `db` of the server in `dir`; false when it fails.
bool runOn(const std::string& conninfo, const std::string& sql, std::vector<std::string>* rows = nullptr) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  bool ok = PQstatus(c) == CONNECTION_OK;
  if (ok) {
    PGresult* r = PQexec(c, sql.c_str());
    ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (ok && rows)
      for (int i = 0; i < PQntuples(r); ++i) rows->push_back(PQgetvalue(r, i, 0));
    PQclear(r);
  }
  PQfinish(c);
  return ok;
}

// The contents of a small file, lines without their ends.
std::vector<std::string> fileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string text = vztest::readFile(path), line;
  for (char ch : text) {
    if (ch == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += ch;
    }
  }
  return lines;
}

pid_t sharedOwner = 0;
PgServer* sharedServer = nullptr;

}  // namespace

bool PgServer::useShared() {
  const char* file = std::getenv("VZ_PG_TEST_SERVER");
  if (!file || !*file) return false;
  auto lines = fileLines(file);
  if (lines.empty() || lines[0].empty()) return false;
  dir_ = lines[0];
  if (PQping(conninfo("postgres").c_str()) != PQPING_OK) {
    dir_.clear();
    return false;
  }
  shared_ = true;
  sharedOwner = ::getpid();
  sharedServer = this;
  // The databases of this process go when it ends (a forked child that
  // ends leaves them to its parent). Units in doubt left prepared in them
  // are rolled back first: the server keeps a database that has some.
  std::atexit([] {
    if (::getpid() != sharedOwner || !sharedServer) return;
    for (const auto& db : sharedServer->made_) {
      std::vector<std::string> prepared;
      runOn(sharedServer->conninfo(db),
            "SELECT quote_literal(gid) FROM pg_prepared_xacts WHERE database=current_database()",
            &prepared);
      for (const auto& gid : prepared) runOn(sharedServer->conninfo(db), "ROLLBACK PREPARED " + gid);
      runOn(sharedServer->conninfo("postgres"), "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
    }
  });
  return true;
}

std::string PgServer::newDatabase() {
  std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(++databases_);
  if (shared_) made_.push_back(name);
  PGconn* c = PQconnectdb(conninfo("postgres").c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    std::string why = PQerrorMessage(c);
    PQfinish(c);
    throw std::runtime_error("cannot reach the test server: " + why);
  }
  PGresult* r = PQexec(c, ("CREATE DATABASE " + name).c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  std::string why = PQerrorMessage(c);
  PQclear(r);
  PQfinish(c);
  if (!ok) throw std::runtime_error("cannot make a database: " + why);
  return conninfo(name);
}

int PgServer::sharedServerMain(int argc, char** argv) {
  std::string command = argc == 3 ? argv[1] : "";
  if (command != "start" && command != "stop") {
    std::fprintf(stderr, "usage: pg_test_server start|stop FILE\n");
    return 2;
  }
  const std::string file = argv[2];
  if (command == "stop") {
    auto lines = fileLines(file);
    ::unlink(file.c_str());
    if (lines.size() < 4) return 0;  // no server was started
    Setup setup;
    setup.dir = lines[0];
    setup.bin = lines[1];
    setup.user = lines[2];
    int rc = std::system(stopCommand(setup).c_str());
    // The guard has nothing left to do.
    pid_t guard = static_cast<pid_t>(std::atol(lines[3].c_str()));
    if (guard > 0) ::kill(-guard, SIGTERM);
    return rc == 0 ? 0 : 1;
  }
  ::unlink(file.c_str());
  Setup setup;
  std::string why;
  if (!prepare(&setup, &why)) {
    std::printf("no PostgreSQL server for this run: %s\n", why.c_str());
    return 0;
  }
  // The guard: waits for ctest (this program's parent) to end, then stops
  // the server and removes its directory and the file. In a session of its
  // own, so that whatever ends ctest's process group leaves it; its output
  // goes nowhere, so ctest does not wait for it.
  std::string script = "tail --pid=\"$1\" -f /dev/null; " + stopCommand(setup) +
                       "; rm -f \"$2\"";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<std::string> args{"/bin/sh", "-c", script, "vzpg-guard",
                                std::to_string(::getppid()), file};
  std::vector<char*> argvs;
  for (auto& a : args) argvs.push_back(a.data());
  argvs.push_back(nullptr);
  pid_t guard = -1;
  int rc = posix_spawn(&guard, "/bin/sh", &actions, &attr, argvs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    std::printf("cannot start the guard of the server\n");
    return 0;
  }
  if (!run(setup, true, &why)) {
    std::printf("no PostgreSQL server for this run: %s\n", why.c_str());
    ::kill(-guard, SIGTERM);
    std::system(stopCommand(setup).c_str());
    return 0;
  }
  // Written whole, then put in place: a test never reads half of it.
  std::string tmp = file + ".new";
  vztest::writeFile(tmp, setup.dir + "\n" + setup.bin + "\n" + setup.user + "\n" +
                             std::to_string(guard) + "\n");
  std::rename(tmp.c_str(), file.c_str());
  std::printf("PostgreSQL server of this run in %s\n", setup.dir.c_str());
  return 0;
}

}  // namespace qmtest
