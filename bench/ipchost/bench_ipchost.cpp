// bench_ipchost - requests served per second through the IPC host.
//
//   bench_ipchost [COUNT]      (default 20000)
//
// Starts ipchost on a throw-away platform root and times COUNT inquire
// requests from one client (each: take the request mutex, post, set the
// request event, wait for the reply event). Then times COUNT bare round trips
// of the same kind of events between this process and a second one that only
// answers (ipc_peer echo). The ratio shows what the host and the request
// protocol cost beyond the two wake-ups that every request needs anyway.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../bench_support.h"
#include "xcssync.h"
#include "xstipc.h"

extern char** environ;

namespace {

using vzbench::Clock;
using vzbench::seconds;

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}


}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  if (count <= 0) {
    std::fprintf(stderr, "usage: bench_ipchost [COUNT]\n");
    return 1;
  }
  std::string bin = VZ_BIN_DIR;
  char pattern[] = "/tmp/vzbench.XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  std::string root = pattern;
  setenv("VZ_ROOT", root.c_str(), 1);

  const std::string name = "BQM.@ipcc";
  xcsHANDLE ready = 0, list = 0;
  if (xcsCreateEvent(("vzm.qmgrs." + name + ".esem.initsem").c_str(), 0, 0, &ready) != 0 ||
      xcsCreateMutex(kXstClientListMutex, &list) != 0)
    return 1;
  char owner[16];
  std::snprintf(owner, sizeof owner, "%x", static_cast<unsigned>(getpid()));
  pid_t host = spawn({bin + "/ipchost", name, "bench", "0", owner});
  if (host < 0 || xcsWaitForObject(ready, 20000) != kXcsWaitSignalled) {
    std::fprintf(stderr, "ipchost did not start\n");
    return 1;
  }
  xstCLIENT* client = nullptr;
  if (xstClientAttach(name.c_str(), &client) != 0) return 1;
  std::int32_t result = 0;
  auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (xstClientRequest(client, kXstRequestInquire, nullptr, nullptr, &result, 10000) != 0 ||
        result != 0) {
      std::fprintf(stderr, "request %d failed\n", i);
      return 1;
    }
  }
  auto t1 = Clock::now();
  xstClientRequest(client, kXstRequestStop, nullptr, nullptr, &result, 10000);
  xstClientDetach(client);
  int status;
  waitpid(host, &status, 0);

  xcsHANDLE a = 0, b = 0;
  if (xcsCreateEvent("bench.a", 0, 0, &a) != 0 || xcsCreateEvent("bench.b", 0, 0, &b) != 0) return 1;
  pid_t echo = spawn({bin + "/ipc_peer", "echo", "bench.a", "bench.b"});
  if (echo < 0) return 1;
  xcsSetEvent(a);  // the first round trip also waits for the echo to be ready
  if (xcsWaitForObject(b, 20000) != kXcsWaitSignalled) return 1;
  auto t2 = Clock::now();
  for (int i = 0; i < count; ++i) {
    xcsSetEvent(a);
    if (xcsWaitForObject(b, 10000) != kXcsWaitSignalled) return 1;
  }
  auto t3 = Clock::now();
  kill(echo, SIGKILL);
  waitpid(echo, &status, 0);

  double host_s = seconds(t0, t1), bare_s = seconds(t2, t3);
  std::printf("| what | count | seconds | per second | microseconds each |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  std::printf("| requests through ipchost | %d | %.3f | %.0f | %.1f |\n", count, host_s,
              count / host_s, host_s * 1e6 / count);
  std::printf("| bare event round trips | %d | %.3f | %.0f | %.1f |\n", count, bare_s,
              count / bare_s, bare_s * 1e6 / count);
  std::printf("ratio (host / bare time per round trip): %.2f\n", host_s / bare_s);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
