// netsim_client - the application that the test network runs on its hosts, and
// the judge of what it did.
//
//   netsim_client put QM QUEUE TAG COUNT BATCH LOG [PAUSEMS [STOPFILE]]
//       puts TAG:1 .. TAG:COUNT as persistent messages, BATCH to a unit of work,
//       pausing PAUSEMS after each commit, until STOPFILE exists
//   netsim_client get QM QUEUE BATCH LOG STOPFILE
//       gets under syncpoint, BATCH to a unit of work, until STOPFILE exists,
//       nothing could be got for a second and the queue's depth is 0
//   netsim_client check [--faults FILE] [--ordered] LOG...
//       with --ordered, also that each get log took each tag's messages in the
//       order they were put (one consumer per queue)
//       reads every log and prints what was committed, arrived, lost, doubled
//
// Both workers ride out a lost queue manager: a call that fails with 2009
// (link lost), 2059 (not reachable) or 2161/2162 (stopping) makes the worker
// disconnect, wait a moment and connect again, for as long as it runs. What a
// worker knows is logged in whole lines, each written with one write() after
// the event, so a killed worker never leaves half a line:
//   b t TAG:n ...    these puts are about to be committed
//   P t TAG:n ...    the commit of these puts returned OK (time t)
//   p t TAG:n ...    their commit failed with the link lost: maybe committed
//   h t TAG:n ...    these gets are about to be committed
//   G t TAG:n ...    the commit of these gets returned OK
//   g t TAG:n ...    their commit failed with the link lost: maybe got
//   R t REASON       the worker lost its queue manager (first failure of a run)
//   A t              the worker's first commit after it had lost it
//   E t CALL REASON  the worker gave up on a failure it does not ride out
// A put whose commit failed is never repeated under the same tag and number,
// so a message can reach the queue at most once; a unit that failed before its
// commit was sent is backed out and is put again.
//
// A worker backs out its unit of work before it disconnects or ends: a
// disconnect, and a normal end of the process, would commit it, and a unit
// not yet announced would then hold puts that the next run of the worker puts
// again (or gets that no log shows).
//
// A unit announced by "b" or "h" whose outcome line is missing belongs to a
// worker killed around its commit: its outcome is in doubt, like "p" and "g".
//
// The check: every committed put must be got exactly once by a committed get
// (a last get worker drains the queue) or be in doubt of a get; a put in doubt
// at most once; nothing got that was never put; no number put twice; no
// worker gave up.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vzcalls.h"

namespace {

using vz::Int32;

struct Codes {
  vz::CompletionCode cc = 0;
  vz::ReasonCode rc = 0;
};

double now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string stamp() {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", now());
  return b;
}

void logLine(int fd, const std::string& line) {
  std::string s = line + "\n";
  ssize_t ignored = ::write(fd, s.data(), s.size());
  (void)ignored;
}

void say(const std::string& line) { logLine(1, line); }

// Reasons after which the connection is of no further use: connect again.
bool lostQueueManager(vz::ReasonCode rc) {
  return rc == vz::kRcConnectionBroken || rc == vz::kRcQueueManagerNotAvailable || rc == 2161 ||
         rc == 2162 || rc == 2195;
}

// One connection with its queue open; reconnects after the queue manager was lost.
class Session {
 public:
  Session(std::string qm, std::string queue, Int32 openOptions, int log)
      : qm_(std::move(qm)), queue_(std::move(queue)), openOptions_(openOptions), log_(log) {}
  ~Session() { drop(); }

  // Connects and opens, trying again every 200 ms until it works.
  void ensure() {
    while (h_ == -1) {
      Codes c;
      VZCONN(qm_.c_str(), &h_, &c.cc, &c.rc);
      if (c.cc == vz::kCompFailed) {
        h_ = -1;
        noteLost(c.rc);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        continue;
      }
      vz::ObjectDescriptor od;
      vz::writeField(od.objectName, queue_, ' ');
      VZOPEN(h_, &od, openOptions_, &o_, &c.cc, &c.rc);
      if (c.cc == vz::kCompFailed) {
        if (!lostQueueManager(c.rc)) giveUp("open " + queue_, c.rc);
        noteLost(c.rc);
        drop();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    }
  }

  // After a failed call: ends the connection if the failure means it is gone;
  // gives up on any other failure, backing out what the unit of work holds.
  void failed(const Codes& c, const std::string& what) {
    if (!lostQueueManager(c.rc)) giveUp(what, c.rc);
    noteLost(c.rc);
    drop();
  }

  // After a commit that returned OK.
  void committed() {
    if (lost_) logLine(log_, "A " + stamp());
    lost_ = false;
  }

  vz::ConnectionHandle h() const { return h_; }
  vz::ObjectHandle o() const { return o_; }

 private:
  void noteLost(vz::ReasonCode rc) {
    if (!lost_) logLine(log_, "R " + stamp() + " " + std::to_string(rc));
    lost_ = true;
  }
  // Ends the worker on a failure it does not ride out: said in its log, so
  // that the check fails the run, and its unit of work backed out.
  [[noreturn]] void giveUp(const std::string& what, vz::ReasonCode rc) {
    logLine(log_, "E " + stamp() + " " + what + " " + std::to_string(rc));
    say(what + " failed, reason " + std::to_string(rc));
    drop();
    std::exit(1);
  }
  void drop() {
    if (h_ == -1) return;
    Codes c;
    VZBACK(h_, &c.cc, &c.rc);
    VZDISC(&h_, &c.cc, &c.rc);
    h_ = -1;
    o_ = -1;
  }

  std::string qm_, queue_;
  Int32 openOptions_;
  int log_;
  vz::ConnectionHandle h_ = -1;
  vz::ObjectHandle o_ = -1;
  bool lost_ = false;
};

int openLog(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    say("cannot open " + path);
    std::exit(1);
  }
  return fd;
}

// The first number not yet settled by an earlier run of the same tag: a put
// worker that was killed and started again goes on where its log ends.
long resumeAfter(const std::string& path, const std::string& tag) {
  std::ifstream in(path);
  std::string line;
  long last = 0;
  while (std::getline(in, line)) {
    if (line.size() < 2 || (line[0] != 'P' && line[0] != 'p' && line[0] != 'b')) continue;
    std::istringstream words(line);
    std::string kind, t, id;
    words >> kind >> t;
    while (words >> id) {
      if (id.compare(0, tag.size() + 1, tag + ":") != 0) continue;
      last = std::max(last, std::atol(id.c_str() + tag.size() + 1));
    }
  }
  return last;
}

int runPut(const std::string& qm, const std::string& queue, const std::string& tag, long count,
           int batch, const std::string& logPath, int pauseMs, const std::string& stopFile) {
  int log = openLog(logPath);
  Session s(qm, queue, vz::kOpenOutput, log);
  long next = resumeAfter(logPath, tag) + 1;
  long done = 0, maybe = 0;
  while (next <= count) {
    if (!stopFile.empty() && ::access(stopFile.c_str(), F_OK) == 0) break;
    s.ensure();
    std::string ids;
    long n = 0;
    Codes c;
    for (; n < batch && next + n <= count; ++n) {
      std::string data = tag + ":" + std::to_string(next + n);
      vz::MessageDescriptor md;
      md.persistence = vz::kPersistent;
      vz::PutMessageOptions pmo;
      pmo.options = vz::kPutSyncpoint;
      VZPUT(s.h(), s.o(), &md, &pmo, static_cast<Int32>(data.size()), data.data(), &c.cc, &c.rc);
      if (c.cc == vz::kCompFailed) break;
      ids += " " + data;
    }
    if (c.cc == vz::kCompFailed) {
      // Nothing of this unit was committed: the same numbers go again.
      s.failed(c, "put");
      continue;
    }
    logLine(log, "b " + stamp() + ids);
    VZCMIT(s.h(), &c.cc, &c.rc);
    if (c.cc == vz::kCompFailed && c.rc == vz::kRcBackedOut) {
      continue;  // backed out by the queue manager: put again
    }
    if (c.cc == vz::kCompFailed) {
      logLine(log, "p " + stamp() + ids);
      maybe += n;
      next += n;
      s.failed(c, "commit");
      continue;
    }
    logLine(log, "P " + stamp() + ids);
    s.committed();
    done += n;
    next += n;
    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  say("put " + tag + ": " + std::to_string(done) + " committed, " + std::to_string(maybe) +
      " in doubt");
  return 0;
}

int runGet(const std::string& qm, const std::string& queue, int batch, const std::string& logPath,
           const std::string& stopFile) {
  int log = openLog(logPath);
  Session s(qm, queue, vz::kOpenInputShared | vz::kOpenInquire, log);
  long done = 0;
  double emptySince = -1;
  for (;;) {
    s.ensure();
    std::string ids;
    int n = 0;
    Codes c;
    for (; n < batch; ++n) {
      vz::MessageDescriptor md;
      vz::GetMessageOptions gmo;
      gmo.options = vz::kGetSyncpoint | vz::kGetWait;
      gmo.waitInterval = n == 0 ? 500 : 0;
      char buf[512];
      Int32 len = 0;
      VZGET(s.h(), s.o(), &md, &gmo, sizeof buf, buf, &len, &c.cc, &c.rc);
      if (c.cc == vz::kCompFailed) break;
      ids += " " + std::string(buf, static_cast<std::size_t>(std::min<Int32>(len, sizeof buf)));
    }
    if (c.cc == vz::kCompFailed && c.rc != vz::kRcNoMessageAvailable) {
      s.failed(c, "get");  // the unit is backed out: its messages come back
      continue;
    }
    if (n == 0) {
      if (emptySince < 0) emptySince = now();
      // The end: told to stop, nothing to get for a second, and nothing left
      // on the queue either (messages that a unit of work of a lost session
      // still holds come back when the server ends that session).
      if (::access(stopFile.c_str(), F_OK) == 0 && now() - emptySince >= 1.0) {
        Int32 selector = vz::kSelCurrentDepth, depth = -1;
        VZINQ(s.h(), s.o(), 1, &selector, 1, &depth, 0, nullptr, &c.cc, &c.rc);
        if (c.cc == vz::kCompFailed) {
          s.failed(c, "inquire");
          continue;
        }
        if (depth == 0) break;
      }
      continue;
    }
    emptySince = -1;
    logLine(log, "h " + stamp() + ids);
    VZCMIT(s.h(), &c.cc, &c.rc);
    if (c.cc == vz::kCompFailed && c.rc == vz::kRcBackedOut) continue;
    if (c.cc == vz::kCompFailed) {
      logLine(log, "g " + stamp() + ids);
      s.failed(c, "commit");
      continue;
    }
    logLine(log, "G " + stamp() + ids);
    s.committed();
    done += n;
  }
  say("get: " + std::to_string(done) + " committed");
  return 0;
}

struct Tally {
  std::map<std::string, int> committedPut, maybePut, committedGet, maybeGet, putIntent, getIntent;
  std::vector<std::pair<double, double>> outages;  // per worker: lost at, first commit after
  std::vector<double> commits;                     // times of committed units
  long outOfOrder = 0;                             // committed gets of a tag below an earlier one
  std::vector<std::string> orderExamples;
  std::vector<std::string> gaveUp;                 // "E" lines: log, call and reason
};

void readLog(const std::string& path, Tally* t) {
  std::ifstream in(path);
  std::string line;
  double lostAt = -1;
  std::map<std::string, long> lastGot;  // per tag, in this log
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, time, id;
    if (!(words >> kind >> time)) continue;
    double at = std::atof(time.c_str());
    if (kind == "R") lostAt = at;
    if (kind == "E") {
      std::string rest;
      std::getline(words, rest);
      t->gaveUp.push_back(path + ":" + rest);
    }
    if (kind == "A" && lostAt >= 0) {
      t->outages.push_back({lostAt, at});
      lostAt = -1;
    }
    std::map<std::string, int>* into = kind == "P"   ? &t->committedPut
                                       : kind == "p" ? &t->maybePut
                                       : kind == "G" ? &t->committedGet
                                       : kind == "g" ? &t->maybeGet
                                       : kind == "b" ? &t->putIntent
                                       : kind == "h" ? &t->getIntent
                                                     : nullptr;
    if (!into) continue;
    if (kind == "P" || kind == "G") t->commits.push_back(at);
    while (words >> id) {
      ++(*into)[id];
      std::size_t colon = id.rfind(':');
      if (kind != "G" || colon == std::string::npos) continue;
      long n = std::atol(id.c_str() + colon + 1);
      long& last = lastGot[id.substr(0, colon)];
      if (n < last) {
        ++t->outOfOrder;
        if (t->orderExamples.size() < 5) t->orderExamples.push_back(id + " after :" + std::to_string(last));
      }
      last = std::max(last, n);
    }
  }
}

// The faults file: "F TIME WHAT" when a fault began, "H TIME WHAT" when it ended.
struct Fault {
  double began = 0, healed = 0;
  std::string what;
};
std::vector<Fault> readFaults(const std::string& path) {
  std::vector<Fault> out;
  std::ifstream in(path);
  std::string kind, time, what;
  while (in >> kind >> time && std::getline(in, what)) {
    if (kind == "F") out.push_back({std::atof(time.c_str()), 0, what.substr(what.find_first_not_of(' '))});
    if (kind == "H" && !out.empty() && out.back().healed == 0) out.back().healed = std::atof(time.c_str());
  }
  return out;
}

int runCheck(std::vector<std::string> logs) {
  std::string faultsPath;
  bool ordered = false;
  for (;;) {
    if (logs.size() >= 2 && logs[0] == "--faults") {
      faultsPath = logs[1];
      logs.erase(logs.begin(), logs.begin() + 2);
    } else if (!logs.empty() && logs[0] == "--ordered") {
      ordered = true;
      logs.erase(logs.begin());
    } else {
      break;
    }
  }
  Tally t;
  for (const auto& l : logs) readLog(l, &t);
  // Announced units without an outcome: in doubt.
  for (const auto& [id, n] : t.putIntent)
    if (!t.committedPut.count(id)) t.maybePut[id] = 1;
  for (const auto& [id, n] : t.getIntent)
    if (!t.committedGet.count(id)) t.maybeGet[id] = 1;
  long committed = 0, arrived = 0, lost = 0, doubled = 0, unknown = 0, inDoubt = 0;
  std::vector<std::string> examples;
  auto example = [&](const std::string& what) {
    if (examples.size() < 10) examples.push_back(what);
  };
  for (const auto& [id, n] : t.committedPut) {
    ++committed;
    int got = t.committedGet.count(id) ? t.committedGet.at(id) : 0;
    if (got == 0 && t.maybeGet.count(id) == 0) {
      ++lost;
      example("lost " + id);
    } else if (got > 1) {
      ++doubled;
      example("doubled " + id);
    }
    if (got >= 1) ++arrived;
    if (n > 1) {
      ++doubled;
      example("put twice " + id);
    }
  }
  for (const auto& [id, n] : t.maybePut) {
    ++inDoubt;
    int got = t.committedGet.count(id) ? t.committedGet.at(id) : 0;
    if (got > 1) {
      ++doubled;
      example("doubled " + id);
    }
    if (got >= 1) ++arrived;
  }
  for (const auto& [id, n] : t.committedGet) {
    if (!t.committedPut.count(id) && !t.maybePut.count(id)) {
      ++unknown;
      example("unknown " + id);
    }
  }
  std::printf("committed %ld, in doubt %ld, arrived %ld, lost %ld, doubled %ld, unknown %ld\n",
              committed, inDoubt, arrived, lost, doubled, unknown);
  std::printf("workers lost their queue manager %zu times and came back every time\n",
              t.outages.size());
  if (!t.gaveUp.empty()) {
    std::printf("workers that gave up: %zu\n", t.gaveUp.size());
    for (const auto& g : t.gaveUp) std::printf("  %s\n", g.c_str());
  }
  // For each fault: the workers that lost their queue manager while it lasted
  // (or within the few seconds a lost link takes to be noticed), and how long
  // after its end the slowest of them committed again.
  std::vector<Fault> faults = readFaults(faultsPath);
  for (std::size_t i = 0; i < faults.size(); ++i) {
    const Fault& f = faults[i];
    double until = f.healed == 0 ? 1e300 : f.healed + 15;
    if (i + 1 < faults.size()) until = std::min(until, faults[i + 1].began);
    double worst = 0;
    int workers = 0;
    for (const auto& [lostAt, back] : t.outages)
      if (lostAt >= f.began && lostAt < until) {
        worst = std::max(worst, back - std::max(f.healed, lostAt));
        ++workers;
      }
    long during = 0;
    for (double c : t.commits)
      if (c >= f.began && (f.healed == 0 || c <= f.healed)) ++during;
    std::printf("%s: %ld units committed meanwhile, %d workers lost the queue manager",
                f.what.c_str(), during, workers);
    if (workers > 0) std::printf(", all committed again %.2f s after it ended", worst);
    std::printf("\n");
  }
  for (const auto& e : examples) std::printf("  %s\n", e.c_str());
  if (ordered) {
    std::printf("out of order: %ld\n", t.outOfOrder);
    for (const auto& e : t.orderExamples) std::printf("  %s\n", e.c_str());
  }
  return lost == 0 && doubled == 0 && unknown == 0 && committed > 0 && t.gaveUp.empty() &&
                 (!ordered || t.outOfOrder == 0)
             ? 0
             : 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: netsim_client put QM QUEUE TAG COUNT BATCH LOG [PAUSEMS [STOPFILE]]\n"
               "       netsim_client get QM QUEUE BATCH LOG STOPFILE\n"
               "       netsim_client check [--faults FILE] [--ordered] LOG...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() >= 7 && a[0] == "put")
    return runPut(a[1], a[2], a[3], std::atol(a[4].c_str()), std::max(1, std::atoi(a[5].c_str())),
                  a[6], a.size() > 7 ? std::atoi(a[7].c_str()) : 0, a.size() > 8 ? a[8] : "");
  if (a.size() == 6 && a[0] == "get")
    return runGet(a[1], a[2], std::max(1, std::atoi(a[3].c_str())), a[4], a[5]);
  if (a.size() >= 2 && a[0] == "check") return runCheck({a.begin() + 1, a.end()});
  return usage();
}
