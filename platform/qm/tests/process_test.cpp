// Sharing one queue manager between processes: wake-ups, exclusive input,
// units of work that others cannot see, the recovery of a process that died,
// identifiers unique across processes, and stopping under connected
// applications.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "qm_test_support.h"

namespace qmtest {
namespace {

using vztest::Background;

class ProcessTest : public StoreTest {
 protected:
  // Starts an agent; its output goes to <root>/<name>.out.
  void startAgent(Background& b, const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), "qm_agent");
    ASSERT_TRUE(b.start(args, root() + "/" + name + ".out"));
  }
  std::string output(const std::string& name) { return vztest::readFile(root() + "/" + name + ".out"); }
  bool says(const std::string& name, const std::string& text) {
    return vztest::eventually([&] { return output(name).find(text) != std::string::npos; });
  }
  std::string file(const std::string& name) { return root() + "/" + name; }
  void touch(const std::string& name) { vztest::writeFile(file(name), ""); }

  // A waiting get on a connection of its own thread; the future gives its result.
  std::future<Got> waitingGet(const std::string& queue, Int32 options, Int32 waitMs) {
    return std::async(std::launch::async, [=] {
      Got g;
      vz::ConnectionHandle h = -1;
      Codes c;
      VZCONN("QM1", &h, &c.cc, &c.rc);
      vz::ObjectDescriptor od;
      vz::writeField(od.objectName, queue, ' ');
      vz::ObjectHandle o = -1;
      VZOPEN(h, &od, vz::kOpenInputShared, &o, &c.cc, &c.rc);
      g.gmo.options = options | vz::kGetWait;
      g.gmo.waitInterval = waitMs;
      char buf[100];
      VZGET(h, o, &g.md, &g.gmo, sizeof buf, buf, &g.dataLength, &g.codes.cc, &g.codes.rc);
      if (g.codes.cc != 2) g.data.assign(buf, static_cast<std::size_t>(g.dataLength));
      VZDISC(&h, &c.cc, &c.rc);
      return g;
    });
  }
  // Waits until `n` handles have the queue open for input.
  bool readers(const std::string& queue, Int32 n) {
    vz::ObjectHandle h = openOk(queue, vz::kOpenInquire);
    bool ok = vztest::eventually([&] { return inquireInt(h, vz::kSelOpenInputCount) == n; });
    close(&h);
    return ok;
  }
};

VZ_ON_BOTH_STORES(ProcessTest);

// The waits below are 30 s; the checks allow 10 s. A get that was not woken
// by the other process would sit out its whole wait and fail them.
TEST_P(ProcessTest, WaitingGetIsWokenByAnotherProcessesPut) {
  Background agent;
  startAgent(agent, "getter", {"get", "QM1", "Q1", "30000"});
  ASSERT_TRUE(says("getter", "waiting"));
  ASSERT_TRUE(readers("Q1", 1));
  vztest::sleepMs(100);  // into its wait
  putText("Q1", "hello");
  EXPECT_EQ(agent.wait(10), 0);
  EXPECT_NE(output("getter").find("got hello"), std::string::npos) << output("getter");
}

TEST_P(ProcessTest, UncommittedPutIsInvisibleUntilCommitWakesTheWaiter) {
  Background agent;
  startAgent(agent, "putter", {"put", "QM1", "Q1", "hidden", "sync", "hold", file("go")});
  ASSERT_TRUE(says("putter", "ready"));
  vz::ObjectHandle h = openOk("Q1", vz::kOpenInputShared | vz::kOpenBrowse);
  EXPECT_EQ(get(h).codes, failed(vz::kRcNoMessageAvailable));
  EXPECT_EQ(get(h, vz::kGetBrowseFirst).codes, failed(vz::kRcNoMessageAvailable));
  EXPECT_EQ(depth("Q1"), 1);
  bool shown = false;
  for (const auto& l : vzqm::admin::describeObject(kQm, 1, "Q1"))
    if (l.name == "uncommittedPuts") shown = l.value == "1";
  EXPECT_TRUE(shown) << "the administrator sees the uncommitted put";
  auto waiter = waitingGet("Q1", vz::kGetNoSyncpoint, 30000);
  ASSERT_TRUE(readers("Q1", 2));
  vztest::sleepMs(100);
  touch("go");
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Got g = waiter.get();
  EXPECT_EQ(g.codes, kOk);
  EXPECT_EQ(g.data, "hidden");
  EXPECT_EQ(agent.wait(10), 0);
}

TEST_P(ProcessTest, PutOfAKilledProcessNeverAppears) {
  Background agent;
  startAgent(agent, "putter", {"put", "QM1", "Q1", "lost", "sync", "hold", file("never")});
  ASSERT_TRUE(says("putter", "ready"));
  vz::ObjectHandle h = openOk("Q1", vz::kOpenInputShared);
  agent.signal(SIGKILL);
  agent.wait(10);
  EXPECT_EQ(get(h).codes, failed(vz::kRcNoMessageAvailable));
  // A new connection recovers what the dead one left: the put is gone.
  Codes c;
  VZDISC(&hconn_, &c.cc, &c.rc);
  ASSERT_EQ(connect(kQm, &hconn_), kOk);
  EXPECT_EQ(depth("Q1"), 0);
  h = openOk("Q1", vz::kOpenInputShared);
  EXPECT_EQ(get(h).codes, failed(vz::kRcNoMessageAvailable));
}

TEST_P(ProcessTest, GetOfAKilledProcessIsBackedOutAndWakesAWaiter) {
  putText("Q1", "precious", 0, -1, vz::kPersistent);
  Background agent;
  startAgent(agent, "taker", {"get", "QM1", "Q1", "5000", "sync", "hold", file("never")});
  ASSERT_TRUE(says("taker", "got precious"));
  auto waiter = waitingGet("Q1", vz::kGetSyncpoint, 30000);
  ASSERT_TRUE(readers("Q1", 2));
  agent.signal(SIGKILL);
  agent.wait(10);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Got g = waiter.get();
  EXPECT_EQ(g.codes, kOk);
  EXPECT_EQ(g.data, "precious");
  EXPECT_EQ(g.md.backoutCount, 1);
  EXPECT_EQ(depth("Q1"), 0) << "the waiter's disconnect committed the get";
}

// A unit of work that took back the message of a process that died, then
// waits for more while another process holds a matching message: the look
// for dead processes' messages made during the wait must not wait on the
// unit's own hold, so the get ends with its interval.
TEST_P(ProcessTest, WaitingGetOfAUnitHoldingADeadProcessesMessageEndsInTime) {
  vz::ObjectHandle in = openOk("Q1", vz::kOpenInputShared);
  putText("Q1", "first", 0, -1, vz::kPersistent);
  Background taker;
  startAgent(taker, "taker", {"get", "QM1", "Q1", "5000", "sync", "hold", file("never")});
  ASSERT_TRUE(says("taker", "got first"));
  taker.signal(SIGKILL);
  taker.wait(10);
  ASSERT_TRUE(readers("Q1", 1));
  Got back = get(in, vz::kGetSyncpoint | vz::kGetWait, 100, nullptr, 10000);
  ASSERT_EQ(back.codes, kOk);
  EXPECT_EQ(back.data, "first");
  EXPECT_EQ(back.md.backoutCount, 1);
  putText("Q1", "second", 0, -1, vz::kPersistent);
  Background holder;
  startAgent(holder, "holder", {"get", "QM1", "Q1", "5000", "sync", "hold", file("never")});
  ASSERT_TRUE(says("holder", "got second"));
  // A get that hangs on its own unit of work cannot be ended from here.
  std::promise<void> ended;
  std::thread watchdog([seen = ended.get_future()] {
    if (seen.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      std::fprintf(stderr, "the waiting get did not end with its interval\n");
      std::_Exit(1);
    }
  });
  Got more = get(in, vz::kGetSyncpoint | vz::kGetWait, 100, nullptr, 1500);
  ended.set_value();
  watchdog.join();
  EXPECT_EQ(more.codes, failed(vz::kRcNoMessageAvailable));
  EXPECT_EQ(commit(), kOk);
  holder.signal(SIGKILL);
  holder.wait(10);
}

TEST_P(ProcessTest, ExclusiveInputAcrossProcesses) {
  struct Case {
    const char* held;
    Int32 mine;
    Codes expected;
  } cases[] = {
      {"4", vz::kOpenInputShared, failed(vz::kRcObjectInUse)},
      {"4", vz::kOpenInputExclusive, failed(vz::kRcObjectInUse)},
      {"4", vz::kOpenBrowse | vz::kOpenOutput, kOk},
      {"2", vz::kOpenInputShared, kOk},
      {"2", vz::kOpenInputExclusive, failed(vz::kRcObjectInUse)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("held ") + c.held + ", opening " + std::to_string(c.mine));
    std::string name = "holder" + std::to_string(n++);
    Background agent;
    startAgent(agent, name, {"hold", "QM1", "Q1", c.held, file(name + ".go")});
    ASSERT_TRUE(says(name, "opened"));
    vz::ObjectHandle h = -1;
    EXPECT_EQ(open("Q1", c.mine, &h), c.expected);
    if (h != -1) close(&h);
    touch(name + ".go");
    EXPECT_EQ(agent.wait(10), 0);
  }
  // A holder that dies without closing frees the queue.
  Background agent;
  startAgent(agent, "dies", {"hold", "QM1", "Q1", "4", file("never")});
  ASSERT_TRUE(says("dies", "opened"));
  agent.signal(SIGKILL);
  agent.wait(10);
  vz::ObjectHandle h = -1;
  EXPECT_EQ(open("Q1", vz::kOpenInputExclusive, &h), kOk);
}

// Handles open for output only live in the shared mapping, not the store:
// other processes still count them, a queue open so cannot be deleted, and a
// holder that dies lets go of them.
TEST_P(ProcessTest, OutputOnlyHandlesOfAnotherProcessCountAndKeepTheQueue) {
  vz::ObjectHandle mine = openOk("Q1", vz::kOpenInquire | vz::kOpenOutput);
  Background agent;
  startAgent(agent, "writer",
             {"hold", "QM1", "Q1", std::to_string(vz::kOpenOutput), file("never")});
  ASSERT_TRUE(says("writer", "opened"));
  EXPECT_EQ(inquireInt(mine, vz::kSelOpenOutputCount), 2);
  EXPECT_EQ(inquireInt(mine, vz::kSelOpenInputCount), 0);
  close(&mine);
  try {
    vzqm::admin::deleteObject(kQm, vz::kObjectTypeQueue, "Q1", true);
    ADD_FAILURE() << "deleted a queue open for output";
  } catch (const vzqm::admin::AdminError& e) {
    EXPECT_EQ(e.reason(), vz::kRcObjectInUse);
  }
  agent.signal(SIGKILL);
  agent.wait(10);
  // A new connection recovers the dead one, and its handle with it.
  Codes c;
  VZDISC(&hconn_, &c.cc, &c.rc);
  ASSERT_EQ(connect(kQm, &hconn_), kOk);
  mine = openOk("Q1", vz::kOpenInquire);
  EXPECT_EQ(inquireInt(mine, vz::kSelOpenOutputCount), 0);
  close(&mine);
  EXPECT_NO_THROW(vzqm::admin::deleteObject(kQm, vz::kObjectTypeQueue, "Q1", true));
}

// A temporary dynamic queue belongs to its connection: when the process
// dies, the next connection finds it gone.
TEST_P(ProcessTest, TemporaryDynamicQueueOfAKilledProcessGoes) {
  auto dynamicQueues = [&] {
    int n = 0;
    for (const auto& q : vzqm::admin::listQueues(kQm)) n += q.name.rfind("AVZ.", 0) == 0;
    return n;
  };
  Background agent;
  startAgent(agent, "maker",
             {"hold", "QM1", "SYSTEM.DEFAULT.MODEL.QUEUE", std::to_string(vz::kOpenInquire),
              file("never")});
  ASSERT_TRUE(says("maker", "opened"));
  EXPECT_EQ(dynamicQueues(), 1);
  agent.signal(SIGKILL);
  agent.wait(10);
  Codes c;
  VZDISC(&hconn_, &c.cc, &c.rc);
  ASSERT_EQ(connect(kQm, &hconn_), kOk);
  vz::ObjectHandle h = openOk("Q1", vz::kOpenInquire);  // a call after the recovery
  close(&h);
  EXPECT_EQ(dynamicQueues(), 0);
}

TEST_P(ProcessTest, MessageIdsAreUniqueAcrossProcesses) {
  constexpr int kAgents = 3, kEach = 200;
  std::vector<std::unique_ptr<Background>> agents;
  for (int i = 0; i < kAgents; ++i) {
    agents.push_back(std::make_unique<Background>());
    startAgent(*agents.back(), "many" + std::to_string(i),
               {"putmany", "QM1", "Q1", std::to_string(kEach)});
  }
  std::set<std::string> ids;
  for (int i = 0; i < kAgents; ++i) {
    ASSERT_EQ(agents[i]->wait(30), 0);
    std::istringstream in(output("many" + std::to_string(i)));
    std::string id;
    while (in >> id) ids.insert(id);
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kAgents * kEach));
  EXPECT_EQ(depth("Q1"), kAgents * kEach);
}

// Applications forwarding messages both ways between two queues, each move
// a unit of work (gets from one queue, puts to the other, commit), all at
// once: no commit is ever backed out by the store (a deadlock between the
// units of work would be), and every message is still there at the end.
TEST_P(ProcessTest, MoversBetweenTwoQueuesBothWaysNeverBackEachOtherOut) {
  constexpr int kSeed = 60, kMoversEachWay = 3, kUnits = 30, kBatch = 3;
  for (const char* q : {"Q1", "Q2"}) {
    vz::ObjectHandle out = openOk(q, vz::kOpenOutput);
    for (int i = 0; i < kSeed; ++i)
      ASSERT_EQ(put(out, std::string(q) + "-" + std::to_string(i)), kOk);
    close(&out);
  }
  std::vector<std::unique_ptr<Background>> movers;
  for (int i = 0; i < 2 * kMoversEachWay; ++i) {
    bool forth = i % 2 == 0;
    movers.push_back(std::make_unique<Background>());
    startAgent(*movers.back(), "mover" + std::to_string(i),
               {"move", "QM1", forth ? "Q1" : "Q2", forth ? "Q2" : "Q1", std::to_string(kUnits),
                std::to_string(kBatch)});
  }
  for (int i = 0; i < 2 * kMoversEachWay; ++i) {
    std::string name = "mover" + std::to_string(i);
    EXPECT_EQ(movers[i]->wait(300), 0) << output(name);
    EXPECT_NE(output(name).find("moved"), std::string::npos) << output(name);
  }
  EXPECT_EQ(depth("Q1"), kSeed);
  EXPECT_EQ(depth("Q2"), kSeed);
  std::vector<std::string> all = drain("Q1"), more = drain("Q2");
  all.insert(all.end(), more.begin(), more.end());
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 2u * kSeed);
}

class StopTest : public ProcessTest {};
VZ_ON_BOTH_STORES(StopTest);

TEST_P(StopTest, QuiesceFailsWaitersThatAskAndLetsOthersFinish) {
  Background agent;
  // 0x2000: fail if quiescing.
  startAgent(agent, "watch", {"stopwatch", "QM1", "Q1", "0x2000"});
  ASSERT_TRUE(says("watch", "waiting"));
  ASSERT_TRUE(readers("Q1", 1));
  Codes c;
  VZDISC(&hconn_, &c.cc, &c.rc);
  ASSERT_EQ(c, kOk);
  EXPECT_TRUE(vzqm::admin::stopQueueManager(kQm, false, 10000));
  EXPECT_EQ(agent.wait(10), 0);
  std::string out = output("watch");
  EXPECT_NE(out.find("get 2 2161"), std::string::npos) << out;
  EXPECT_NE(out.find("next 2 2161"), std::string::npos) << out;
  EXPECT_NE(out.find("disc 0 0"), std::string::npos) << out;
  vz::ConnectionHandle h = -1;
  EXPECT_EQ(connect(kQm, &h), failed(vz::kRcQueueManagerNotAvailable));
  EXPECT_FALSE(vzqm::admin::stopQueueManager(kQm, false, 0)) << "already stopped";
}

TEST_P(StopTest, StopUnderApplicationsThatDoNotAskGives2162Then2009) {
  putText("Q1", "survives", 0, -1, vz::kPersistent);
  putText("Q1", "also survives");
  Background agent;
  startAgent(agent, "watch", {"stopwatch", "QM1", "Q2", "0x4"});
  ASSERT_TRUE(says("watch", "waiting"));
  ASSERT_TRUE(readers("Q2", 1));
  vz::ObjectHandle h = openOk("Q2", vz::kOpenInputShared);
  vz::ObjectHandle out = openOk("Q1", vz::kOpenOutput);
  vz::PutMessageOptions sp;
  sp.options = vz::kPutSyncpoint;
  ASSERT_EQ(put(out, "uncommitted", nullptr, &sp), kOk);
  // Quiesce for a moment; the applications stay connected, so the stop goes on.
  EXPECT_TRUE(vzqm::admin::stopQueueManager(kQm, false, 200));
  EXPECT_EQ(get(h).codes, failed(vz::kRcQueueManagerStopping));
  EXPECT_EQ(get(h).codes, failed(vz::kRcConnectionBroken));
  EXPECT_EQ(commit(), failed(vz::kRcConnectionBroken));
  Codes c;
  VZDISC(&hconn_, &c.cc, &c.rc);
  EXPECT_EQ(c, failed(vz::kRcConnectionBroken));
  EXPECT_EQ(hconn_, -1);
  EXPECT_EQ(agent.wait(10), 0);
  std::string said = output("watch");
  EXPECT_NE(said.find("get 2 2162"), std::string::npos) << said;
  EXPECT_NE(said.find("next 2 2009"), std::string::npos) << said;

  EXPECT_TRUE(vzqm::admin::startQueueManager(kQm));
  EXPECT_FALSE(vzqm::admin::startQueueManager(kQm)) << "already running";
  ASSERT_EQ(connect(kQm, &hconn_), kOk);
  EXPECT_EQ(drain("Q1"), (std::vector<std::string>{"survives", "also survives"}))
      << "committed messages survive; the uncommitted put is gone";
}

// A unit of work in flight learns of the stop at its commit, as any other
// first call does, whatever it holds and however the stop was made; the call
// after it finds the connection broken, and the stop backed the unit out.
TEST_P(StopTest, CommitOfAUnitInFlightAsTheFirstCallAfterAStopGives2162) {
  struct Case {
    const char* what;
    bool get;          // a get under syncpoint, else a put
    Int32 persistence;
    bool byCommand;    // vzqm stop, else the admin call in this process
    bool immediate;
  };
  const Case cases[] = {
      {"put", false, 0, false, false},
      {"persistent put", false, vz::kPersistent, false, true},
      {"get", true, 0, false, false},
      {"persistent get, vzqm stop", true, vz::kPersistent, true, false},
      {"put, vzqm stop --immediate", false, 0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.get) putText("Q1", "taken", 0, -1, c.persistence);
    vz::ObjectHandle h = openOk("Q1", vz::kOpenOutput | vz::kOpenInputShared);
    if (c.get) {
      EXPECT_EQ(get(h, vz::kGetSyncpoint).data, "taken");
    } else {
      vz::MessageDescriptor md;
      md.persistence = c.persistence;
      vz::PutMessageOptions sp;
      sp.options = vz::kPutSyncpoint;
      ASSERT_EQ(put(h, "uncommitted", &md, &sp), kOk);
    }
    if (c.byCommand) {
      std::vector<std::string> args{"vzqm", "stop", kQm, "--timeout", "0"};
      if (c.immediate) args.push_back("--immediate");
      vztest::RunResult r = vztest::run(args);
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    } else {
      EXPECT_TRUE(vzqm::admin::stopQueueManager(kQm, c.immediate, 0));
    }
    EXPECT_EQ(commit(), failed(vz::kRcQueueManagerStopping));
    EXPECT_EQ(commit(), failed(vz::kRcConnectionBroken));
    Codes d;
    VZDISC(&hconn_, &d.cc, &d.rc);
    EXPECT_EQ(d, failed(vz::kRcConnectionBroken));
    hconn_ = -1;
    EXPECT_TRUE(vzqm::admin::startQueueManager(kQm));
    ASSERT_EQ(connect(kQm, &hconn_), kOk);
    EXPECT_EQ(drain("Q1"), c.get ? std::vector<std::string>{"taken"} : std::vector<std::string>{})
        << "the unit of work was backed out by the stop";
  }
}

TEST_P(StopTest, ImmediateStopWakesAPlainWaiter) {
  Background agent;
  startAgent(agent, "watch", {"stopwatch", "QM1", "Q1", "0"});
  ASSERT_TRUE(says("watch", "waiting"));
  ASSERT_TRUE(readers("Q1", 1));
  EXPECT_TRUE(vzqm::admin::stopQueueManager(kQm, true, 0));
  EXPECT_EQ(agent.wait(10), 0);
  std::string out = output("watch");
  EXPECT_NE(out.find("get 2 2162"), std::string::npos) << out;
  EXPECT_NE(out.find("next 2 2009"), std::string::npos) << out;
  EXPECT_NE(out.find("disc 2 2009"), std::string::npos) << out;
}

}  // namespace
}  // namespace qmtest
