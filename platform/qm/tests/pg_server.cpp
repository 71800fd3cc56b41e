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

}  // namespace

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
    if (s->start(&failure)) {
      server = s;
    } else {
      delete s;
    }
  }
  if (!server && why) *why = failure;
  return server;
}

bool PgServer::start(std::string* why) {
  std::string bin = serverBinaries();
  if (bin.empty()) {
    *why = "the PostgreSQL server programs (initdb, pg_ctl) are not installed";
    return false;
  }
  std::string user;
  uid_t uid = 0;
  gid_t gid = 0;
  if (::geteuid() == 0) {
    // The server refuses to run as root.
    struct passwd* pw = ::getpwnam("postgres");
    if (!pw) {
      *why = "running as root needs the unprivileged account 'postgres' to run the server";
      return false;
    }
    user = "postgres";
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  // A short path: a socket's path must fit in 107 bytes.
  char tmpl[] = "/tmp/vzpg.XXXXXX";
  if (!::mkdtemp(tmpl)) {
    *why = "cannot make a temporary directory";
    return false;
  }
  dir_ = tmpl;
  ::chmod(dir_.c_str(), 0711);
  if (!user.empty() && ::chown(dir_.c_str(), uid, gid) != 0) {
    *why = "cannot give the server's directory to 'postgres'";
    return false;
  }

  // The guard: reads its standard input, a pipe whose other end only this
  // process holds, until the process ends; then stops the server and
  // removes the directory.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *why = "cannot make a pipe";
    return false;
  }
  std::string run = user.empty() ? "" : "/usr/sbin/runuser -u " + user + " -- ";
  std::string script = "read _; " + run + "\"$1/pg_ctl\" -D \"$2/data\" -m immediate -w stop "
                       ">/dev/null 2>&1; rm -rf \"$2\"";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group: a signal to the test's group does not end it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<std::string> args{"/bin/sh", "-c", script, "vzpg-guard", bin, dir_};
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

  auto init = asUser(user, {bin + "/initdb", "-D", dir_ + "/data", "-A", "trust", "-U", "vz",
                            "-N", "-E", "UTF8", "--no-locale"});
  if (init.exitCode != 0) {
    *why = "initdb failed: " + init.err;
    return false;
  }
  auto started = asUser(user, {bin + "/pg_ctl", "-D", dir_ + "/data", "-w", "-l", dir_ + "/log",
                               "-o",
                               "-k " + dir_ + " -c listen_addresses='' -c fsync=off "
                               "-c synchronous_commit=off -c full_page_writes=off "
                               "-c max_connections=200 -c max_prepared_transactions=" +
                                   std::string(preparedTransactions_ ? "100" : "0"),
                               "start"});
  if (started.exitCode != 0) {
    *why = "the server did not start: " + started.err + vztest::readFile(dir_ + "/log");
    return false;
  }
  return true;
}

std::string PgServer::conninfo(const std::string& db) const {
  return "host=" + dir_ + " port=5432 user=vz dbname=" + db;
}

std::string PgServer::newDatabase() {
  std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(++databases_);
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

}  // namespace qmtest
