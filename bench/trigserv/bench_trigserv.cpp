// bench_trigserv - trigger messages handled per second by the trigger monitor.
//
//   bench_trigserv [COUNT]      (default 500)
//
// Puts COUNT trigger messages whose command is `true` on an initiation queue
// of a throw-away queue manager, starts trigserv and times until the queue is
// empty; then times COUNT bare system("true") calls. The ratio shows what the
// monitor costs beyond the process start that each trigger needs anyway.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "../bench_support.h"
#include "vzcalls.h"

extern char** environ;

namespace {

using vzbench::Clock;
using vzbench::seconds;

int runTool(const std::string& command) {
  int rc = std::system(command.c_str());
  if (rc != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return rc;
}


}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 500;
  if (count <= 0) {
    std::fprintf(stderr, "usage: bench_trigserv [COUNT]\n");
    return 1;
  }
  std::string bin = VZ_BIN_DIR;
  char pattern[] = "/tmp/vzbench.XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  std::string root = pattern;
  setenv("VZ_ROOT", root.c_str(), 1);
  std::string vzqm = bin + "/vzqm";
  if (runTool(vzqm + " create BQM >/dev/null") || runTool(vzqm + " define BQM queue INITQ") ||
      runTool(vzqm + " alter BQM queue INITQ --maxdepth " + std::to_string(count + 10)))
    return 1;

  // Fill the initiation queue.
  vz::ConnectionHandle hconn;
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  char qm[48];
  vz::writeField(qm, "BQM", ' ');
  VZCONN(qm, &hconn, &cc, &rc);
  vz::ObjectDescriptor od;
  vz::writeField(od.objectName, "INITQ", ' ');
  vz::ObjectHandle hobj;
  VZOPEN(hconn, &od, 0x10 | 0x20, &hobj, &cc, &rc);
  if (cc == 2) {
    std::fprintf(stderr, "open failed %d\n", rc);
    return 1;
  }
  vz::TriggerMessage tm;
  vz::writeField(tm.queueName, "APP", ' ');
  vz::writeField(tm.processName, "APP.P", ' ');
  tm.applicationType = 11;
  vz::writeField(tm.applicationId, "true", ' ');
  for (int i = 0; i < count; ++i) {
    vz::MessageDescriptor md;
    vz::writeField(md.format, vz::kFormatTrigger, ' ');
    vz::PutMessageOptions pmo;
    pmo.options = 0x4 | 0x40;
    VZPUT(hconn, hobj, &md, &pmo, sizeof tm, &tm, &cc, &rc);
    if (cc == 2) {
      std::fprintf(stderr, "put failed %d\n", rc);
      return 1;
    }
  }

  // Start the monitor and wait until it has taken every trigger.
  std::string trigserv = bin + "/trigserv";
  std::string log = root + "/trigserv.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const char* args[] = {trigserv.c_str(), "-m", "BQM", "-q", "INITQ", nullptr};
  pid_t pid;
  auto start = Clock::now();
  if (posix_spawn(&pid, trigserv.c_str(), &actions, nullptr, const_cast<char**>(args), environ))
    return 1;
  vz::Int32 selector = vz::kSelCurrentDepth, depth = count;
  while (depth > 0) {
    usleep(1000);
    VZINQ(hconn, hobj, 1, &selector, 1, &depth, 0, nullptr, &cc, &rc);
  }
  auto monitorEnd = Clock::now();
  runTool(vzqm + " stop BQM >/dev/null");
  int status;
  waitpid(pid, &status, 0);

  auto bareStart = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (std::system("true") != 0) return 1;
  }
  auto bareEnd = Clock::now();

  double monitor = seconds(start, monitorEnd), bare = seconds(bareStart, bareEnd);
  std::printf("trigger messages:      %d\n", count);
  std::printf("trigserv:              %.3f s, %.0f triggers/s\n", monitor, count / monitor);
  std::printf("bare system(\"true\"):   %.3f s, %.0f calls/s\n", bare, count / bare);
  std::printf("ratio (monitor/bare):  %.2f of the bare rate\n", bare / monitor);
  std::filesystem::remove_all(root);
  return 0;
}
