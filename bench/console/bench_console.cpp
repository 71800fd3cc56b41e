// bench_console - the time of one scrape of /metrics for a queue manager of
// 1,000 queues (default), each holding messages, some in units of work.
//
//   bench_console [--queues N] [--rounds N]
//
// Measures the console's whole answer to GET /metrics twice: in process
// (reading the store and the shared mapping, writing the exposition) and
// over HTTP from a running vzconsole. Prints the best and the median of the
// rounds; exits 1 when the best over HTTP is 50 ms or more.
//
// A scratch platform root is made under $TMPDIR (or /tmp) and removed after.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "console_api.h"
#include "qm_admin.h"
#include "vzcalls.h"

extern char** environ;

namespace {

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void putMessages(const std::string& queue, int n, bool syncpoint, vz::ConnectionHandle h) {
  vz::ObjectDescriptor od;
  vz::writeField(od.objectName, queue, ' ');
  vz::ObjectHandle o;
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  VZOPEN(h, &od, vz::kOpenOutput, &o, &cc, &rc);
  for (int i = 0; i < n; ++i) {
    vz::MessageDescriptor md;
    vz::PutMessageOptions pmo;
    pmo.options = syncpoint ? vz::kPutSyncpoint : vz::kPutNoSyncpoint;
    const char data[] = "a message of the benchmark";
    VZPUT(h, o, &md, &pmo, sizeof data, data, &cc, &rc);
  }
  VZCLOSE(h, &o, 0, &cc, &rc);
}

void report(const char* what, std::vector<double> t) {
  std::sort(t.begin(), t.end());
  std::printf("%-28s best %7.2f ms   median %7.2f ms   worst %7.2f ms\n", what, t.front(),
              t[t.size() / 2], t.back());
}

}  // namespace

int main(int argc, char** argv) {
  int queues = 1000, rounds = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--queues") == 0) queues = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_console.XXXXXX";
  if (!::mkdtemp(root.data())) return 1;
  ::setenv("VZ_ROOT", root.c_str(), 1);
  vzqm::admin::createQueueManager("BENCH", {});
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < queues; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "APP.QUEUE.%04d", i);
    vzqm::admin::defineObject("BENCH", vz::kObjectTypeQueue, name, vz::kQueueTypeLocal, {});
  }
  char qm[vz::kNameLength];
  vz::writeField(qm, sizeof qm, "BENCH", ' ');
  vz::ConnectionHandle h;
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  VZCONN(qm, &h, &cc, &rc);
  if (cc == vz::kCompFailed) return 1;
  // Every queue holds messages (each needs its oldest message looked up);
  // one in ten holds a hundred.
  for (int i = 0; i < queues; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "APP.QUEUE.%04d", i);
    putMessages(name, i % 10 == 0 ? 100 : 3, false, h);
  }
  // A unit of work left open on one queue: uncommitted puts to count.
  putMessages("APP.QUEUE.0001", 5, true, h);
  std::printf("set up %d queues in %.1f s\n", queues, msSince(t0) / 1000);

  vzconsole::History history;
  vzconsole::Console console("benchmarktokenbenchmarktoken", "", &history);
  vzconsole::ApiRequest req{"GET", "/metrics", "Bearer benchmarktokenbenchmarktoken", "", "bench"};
  std::vector<double> inProcess;
  std::size_t bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    auto s = std::chrono::steady_clock::now();
    vzconsole::ApiResponse a = console.handle(req);
    inProcess.push_back(msSince(s));
    if (a.status != 200) {
      std::fprintf(stderr, "scrape failed: %s\n", a.body.c_str());
      return 1;
    }
    bytes = a.body.size();
  }
  std::printf("exposition of %zu bytes\n", bytes);
  report("scrape in process", inProcess);

  // The same over HTTP from the program.
  const std::string token = "benchmarktokenbenchmarktoken";
  {
    std::ofstream t(root + "/data/vzconsole.token");
    t << token << "\n";
  }
  std::filesystem::permissions(root + "/data/vzconsole.token",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string out = root + "/console.out";
  std::string program = std::string(VZ_BIN_DIR) + "/vzconsole";
  std::vector<std::string> args = {program, "--listen", "127.0.0.1:0"};
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, out.c_str(), O_WRONLY | O_APPEND, 0600);
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, cargs.data(), environ) != 0) return 1;
  int port = 0;
  std::regex where("listening on http://127\\.0\\.0\\.1:([0-9]+)/");
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !port && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    std::smatch m;
    std::string text = s.str();
    if (std::regex_search(text, m, where)) port = std::stoi(m[1]);
  }
  int status = 0;
  std::vector<double> overHttp;
  if (port) {
    httplib::Client c("127.0.0.1", port);
    c.set_keep_alive(true);
    for (int r = 0; r < rounds; ++r) {
      auto s = std::chrono::steady_clock::now();
      auto res = c.Get("/metrics", {{"Authorization", "Bearer " + token}});
      overHttp.push_back(msSince(s));
      if (!res || res->status != 200) {
        std::fprintf(stderr, "scrape over HTTP failed\n");
        status = 1;
        break;
      }
    }
    if (!overHttp.empty()) report("scrape over HTTP", overHttp);
  } else {
    std::fprintf(stderr, "vzconsole did not start\n");
    status = 1;
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  VZBACK(h, &cc, &rc);
  VZDISC(&h, &cc, &rc);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  if (!overHttp.empty()) {
    double best = *std::min_element(overHttp.begin(), overHttp.end());
    std::printf("goal: a scrape of %d queues under 50 ms: %s\n", queues, best < 50 ? "met" : "NOT met");
    if (best >= 50) status = 1;
  }
  return status;
}
