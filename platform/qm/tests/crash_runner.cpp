// crash_runner.cpp - the crash test shared by the short and the long run.
//
// Producers put numbered messages in batches, each batch one unit of work,
// and log every batch before they commit ("B n ids") and after ("C n", or
// "X n" when they backed it out). Consumers get messages under syncpoint and
// put a receipt with the same data on RECEIPTS in the same unit of work, so
// the receipts are exactly the messages whose get was committed. Agents of
// both kinds are killed with SIGKILL at random and replaced. At the end every
// message of a committed batch must be on WORK or RECEIPTS exactly once; a
// batch whose producer died around its commit is there completely or not at
// all; nothing of a backed-out batch and nothing unknown may appear.
#include "crash_runner.h"

#include <signal.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "qm_admin.h"
#include "qm_test_support.h"
#include "vztest.h"

namespace qmtest {

namespace {

struct Agent {
  std::unique_ptr<vztest::Background> process;
  bool producer = false;
};

// Destructive get of everything on a queue, through a connection of its own.
std::vector<std::string> drainQueue(const std::string& queue) {
  std::vector<std::string> out;
  vz::ConnectionHandle h = -1;
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  VZCONN("QM1", &h, &cc, &rc);
  EXPECT_EQ(cc, 0) << "connect " << rc;
  vz::ObjectDescriptor od;
  vz::writeField(od.objectName, queue, ' ');
  vz::ObjectHandle o = -1;
  VZOPEN(h, &od, vz::kOpenInputShared, &o, &cc, &rc);
  EXPECT_EQ(cc, 0) << "open " << rc;
  // Under syncpoint, committed every 200 messages: one disk flush per batch.
  for (int n = 1;; ++n) {
    if (n % 200 == 0) VZCMIT(h, &cc, &rc);
    vz::MessageDescriptor md;
    vz::GetMessageOptions gmo;
    gmo.options = vz::kGetSyncpoint;
    char buf[256];
    vz::Int32 len = 0;
    VZGET(h, o, &md, &gmo, sizeof buf, buf, &len, &cc, &rc);
    if (cc == vz::kCompFailed) {
      EXPECT_EQ(rc, vz::kRcNoMessageAvailable);
      break;
    }
    out.emplace_back(buf, static_cast<std::size_t>(len));
  }
  VZCMIT(h, &cc, &rc);
  EXPECT_EQ(cc, 0) << "commit " << rc;
  VZCLOSE(h, &o, 0, &cc, &rc);
  VZDISC(&h, &cc, &rc);
  return out;
}

// True when a committed message is on `queue` (a browse sees no other).
bool hasCommittedMessage(const std::string& queue) {
  vz::ConnectionHandle h = -1;
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  VZCONN("QM1", &h, &cc, &rc);
  if (cc == vz::kCompFailed) return false;
  vz::ObjectDescriptor od;
  vz::writeField(od.objectName, queue, ' ');
  vz::ObjectHandle o = -1;
  VZOPEN(h, &od, vz::kOpenBrowse, &o, &cc, &rc);
  bool found = false;
  if (cc != vz::kCompFailed) {
    vz::MessageDescriptor md;
    vz::GetMessageOptions gmo;
    gmo.options = vz::kGetBrowseFirst | vz::kGetAcceptTruncated;
    char buf[1];
    vz::Int32 len = 0;
    VZGET(h, o, &md, &gmo, sizeof buf, buf, &len, &cc, &rc);
    found = cc != vz::kCompFailed;
    VZCLOSE(h, &o, 0, &cc, &rc);
  }
  VZDISC(&h, &cc, &rc);
  return found;
}

}  // namespace

void runCrashTest(const std::string& root, const CrashRun& run) {
  vzqm::admin::CreateOptions options;
  options.store = run.store;
  vzqm::admin::createQueueManager("QM1", options);
  vzqm::admin::defineObject("QM1", 1, "WORK", 1, {{vz::kSelMaximumDepth, false, 1000000, ""}});
  vzqm::admin::defineObject("QM1", 1, "RECEIPTS", 1, {{vz::kSelMaximumDepth, false, 1000000, ""}});

  std::mt19937 rng(12345);
  std::vector<Agent> agents;
  std::vector<std::string> logs;
  int started = 0, kills = 0;
  auto startAgent = [&](bool producer) {
    Agent a;
    a.producer = producer;
    a.process = std::make_unique<vztest::Background>();
    std::string out = root + "/agent" + std::to_string(started) + ".out";
    std::vector<std::string> argv;
    if (producer) {
      std::string tag = "p" + std::to_string(started);
      std::string log = root + "/" + tag + ".log";
      logs.push_back(log);
      argv = {"qm_agent", "produce", "QM1", "WORK", tag, std::to_string(run.batch), log};
    } else {
      argv = {"qm_agent", "consume", "QM1", "WORK", "RECEIPTS", std::to_string(run.batch)};
    }
    ++started;
    ASSERT_TRUE(a.process->start(argv, out));
    agents.push_back(std::move(a));
  };
  for (int i = 0; i < run.producers; ++i) startAgent(true);
  for (int i = 0; i < run.consumers; ++i) startAgent(false);

  // The kills go on for the run's duration. On a loaded machine an agent may
  // take longer to start (connect, open, its first unit of work) than it is
  // left to live, and a run without commits would show nothing: when no
  // batch has been committed or no receipt is there by then, the agents run
  // on unkilled until both are (for two minutes at most), and are all
  // killed after that as before.
  auto begin = std::chrono::steady_clock::now();
  auto elapsedMs = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 begin)
        .count();
  };
  auto progressed = [&] {
    bool committed = false;
    for (const auto& path : logs) {
      std::string text = vztest::readFile(path);
      committed = committed || text.rfind("C ", 0) == 0 || text.find("\nC ") != std::string::npos;
    }
    return committed && hasCommittedMessage("RECEIPTS");
  };
  std::uniform_int_distribution<int> pause(run.killEveryMinMs, run.killEveryMaxMs);
  while (elapsedMs() < run.durationMs) {
    vztest::sleepMs(pause(rng));
    std::size_t victim = rng() % agents.size();
    bool producer = agents[victim].producer;
    agents[victim].process->signal(SIGKILL);
    agents[victim].process->wait(10);
    agents.erase(agents.begin() + static_cast<long>(victim));
    ++kills;
    startAgent(producer);
  }
  long killPhaseMs = elapsedMs();
  EXPECT_TRUE(vztest::waitFor(progressed, std::chrono::minutes(2),
                              "a committed batch in a producer's log and a receipt",
                              std::chrono::milliseconds(100)));
  for (auto& a : agents) {
    a.process->signal(SIGKILL);
    EXPECT_EQ(a.process->wait(10), 128 + SIGKILL) << "an agent ended by itself";
  }
  agents.clear();

  // A fresh connection recovers every dead agent's unit of work.
  std::vector<std::string> remaining = drainQueue("WORK");
  std::vector<std::string> receipts = drainQueue("RECEIPTS");

  std::map<std::string, int> seen;
  for (const auto& m : remaining) ++seen[m];
  for (const auto& m : receipts) ++seen[m];
  std::map<std::string, std::string> batchOf;  // message -> "log:batch"
  std::map<std::string, std::vector<std::string>> batches;
  std::map<std::string, char> outcome;  // 'C', 'X' or '?' (died around the commit)
  for (const auto& path : logs) {
    std::istringstream in(vztest::readFile(path));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      std::string kind, number;
      ls >> kind >> number;
      std::string key = path + ":" + number;
      if (kind == "B") {
        std::string id;
        while (ls >> id) {
          batches[key].push_back(id);
          batchOf[id] = key;
        }
        outcome[key] = '?';
      } else if (kind == "C" || kind == "X") {
        outcome[key] = kind[0];
      }
    }
  }
  int committed = 0, doubtful = 0;
  for (const auto& [m, n] : seen) {
    EXPECT_EQ(n, 1) << m << " is there " << n << " times";
    ASSERT_TRUE(batchOf.count(m)) << m << " was never put";
    EXPECT_NE(outcome[batchOf[m]], 'X') << m << " belongs to a batch that was backed out";
  }
  for (const auto& [key, ids] : batches) {
    std::size_t present = 0;
    for (const auto& id : ids) present += seen.count(id);
    switch (outcome[key]) {
      case 'C':
        ++committed;
        EXPECT_EQ(present, ids.size()) << "committed batch " << key << " lost messages";
        break;
      case 'X':
        EXPECT_EQ(present, 0u) << "backed-out batch " << key << " left messages";
        break;
      default:
        ++doubtful;
        EXPECT_TRUE(present == 0 || present == ids.size())
            << "batch " << key << " is there in part: " << present << " of " << ids.size();
    }
  }
  std::cout << "crash run: " << killPhaseMs / 1000.0 << " s of kills, " << started << " agents, "
            << kills << " killed, " << committed
            << " committed batches, " << doubtful << " interrupted, " << receipts.size()
            << " messages consumed, " << remaining.size() << " left on the queue\n";
  EXPECT_GT(committed, 0);
  EXPECT_GT(receipts.size(), 0u);
}

}  // namespace qmtest
