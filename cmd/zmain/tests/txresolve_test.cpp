// txresolve as operators run it: its command line, and units of work left
// in doubt by vzqm prepare, listed, committed and backed out, across a stop
// and start of the queue manager and the death of the preparing process.
// The internals library's helpers are checked in this process.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "avzzst.h"
#include "pg_server.h"
#include "vztest.h"
#include "vzxa.h"

namespace {

using vztest::run;

// The message numbers of the output lines ("AVZ7024: ..." gives "7024").
std::vector<std::string> messages(const std::string& out) {
  std::vector<std::string> numbers;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    numbers.push_back(line.rfind("AVZ", 0) == 0 ? line.substr(3, 4) : "?" + line);
  return numbers;
}

class TxResolveTest : public vztest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    std::vector<std::string> create{"vzqm", "create", "QM"};
    if (!store_.empty()) create.insert(create.end(), {"--store", store_});
    ASSERT_EQ(run(create).exitCode, 0);
    for (const char* q : {"A", "B"}) ASSERT_EQ(run({"vzqm", "define", "QM", "queue", q}).exitCode, 0);
  }
  // The data of every message on a queue, none removed.
  std::vector<std::string> browse(const std::string& queue) {
    std::vector<std::string> data;
    auto r = run({"vzqm", "browse", "QM", queue, "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (std::size_t at = 0; (at = r.out.find("\"data\": \"", at)) != std::string::npos;) {
      at += 9;
      data.push_back(r.out.substr(at, r.out.find('"', at) - at));
    }
    return data;
  }
  std::string show() { return run({"vzqm", "show", "QM"}).out; }
  // Puts old-1 and old-2 on B, then prepares a unit of work that puts two
  // messages on A and gets old-1 from B. Returns what vzqm printed.
  std::string prepareUnit(const std::string& gtrid) {
    run({"vzqm", "put", "QM", "B", "--text", "old-1"});
    run({"vzqm", "put", "QM", "B", "--text", "old-2"});
    auto r = run({"vzqm", "prepare", "QM", gtrid, "--put", "A", "--text", "new", "--count", "2",
                  "--get", "B"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
  void restart() {
    ASSERT_EQ(run({"vzqm", "stop", "QM"}).exitCode, 0);
    ASSERT_EQ(run({"vzqm", "start", "QM"}).exitCode, 0);
  }
  std::string store_;  // the --store of the queue manager; "" for SQLite
};

// The units in doubt on either store: on PostgreSQL, QM lives in a fresh
// database of the throw-away server (skipped, saying why, where none runs).
class TxResolveStoreTest : public TxResolveTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      std::string why;
      qmtest::PgServer* server = qmtest::PgServer::get(&why);
      if (!server) GTEST_SKIP() << "no PostgreSQL server for this run: " << why;
      store_ = "postgresql:" + server->newDatabase();
    }
    TxResolveTest::SetUp();
  }
};
INSTANTIATE_TEST_SUITE_P(Stores, TxResolveStoreTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "PostgreSQL" : "SQLite"; });

TEST_F(TxResolveTest, CommandLines) {
  const std::string longName(49, 'Q');
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> shown;
    int exitCode;
  } cases[] = {
      {{"?"}, {"5609"}, 0},
      {{"-m", "QM", "-b", "12,34x"}, {"7024", "5609"}, kExitFailed},
      {{"-m", "QM", "-a", "12,34"}, {"7024", "5609"}, kExitFailed},
      {{"-m", "QM", "-r", "1", "-c", "1,2"}, {"7024", "5609"}, kExitFailed},
      {{"-m", "QM", "-a", "-b", "1,2"}, {"7024", "5609"}, kExitFailed},
      {{"-a"}, {"7024", "5609"}, kExitFailed},
      {{"-m", "QM", "-m", "QM", "-a"}, {"7024", "5609"}, kExitFailed},
      {{"-m", "QM", "-x"}, {"7024", "5609"}, kExitFailed},
      {{"-m", "QM", "-c"}, {"7024", "5609"}, kExitFailed},
      {{"-m", "QM", "-c", "1,2", "3,4"}, {"7024", "5609"}, kExitFailed},
      {{"-m", "QM", "-c", "1"}, {"7024", "5609"}, kExitFailed},
      {{"-m", "QM", "-c", ",2"}, {"7024", "5609"}, kExitFailed},
      {{"-m", "QM", "-c", "1,+2"}, {"7024", "5609"}, kExitFailed},
      {{"-m", "QM", "-c", "4294967296,1"}, {"7024", "5609"}, kExitFailed},
      {{"-m", "QM", "-r", "-1", "1,2"}, {"7024", "5609"}, kExitFailed},
      {{"-m", "QM", "-r", "/1", "1,2"}, {"7024", "5609"}, kExitFailed},
      {{"-m", "QM", "-r", "one", "1,2"}, {"7024", "5609"}, kExitFailed},
      {{"?", "?"}, {"7024", "5609"}, kExitFailed},
      {{"-m", longName, "-a"}, {"7048"}, kExitFailed},
      {{"-m", "-QM", "-a"}, {"7048"}, kExitFailed},
      {{"-m", "Q M", "-a"}, {"7048"}, kExitFailed},
      {{"-m", "..", "-a"}, {"7048"}, kExitFailed},
      {{"-m", "", "-a"}, {"7048"}, kExitFailed},  // no default queue manager: 2058
      {{"-m", "NOSUCH", "-a"}, {"7028"}, kExitFailed},
      {{"-m", "QM", "-c", "12,34"}, {"7022"}, kExitFailed},
      {{"-m", "QM", "-r", "0x7", "0,1"}, {"7055"}, kExitFailed},
      {{"-m", "QM", "-a"}, {"7108"}, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{"txresolve"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run(argv);
    SCOPED_TRACE(r.out + r.err);
    EXPECT_EQ(messages(r.out), c.shown);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(TxResolveTest, StoppedQueueManagerIsNotAvailable) {
  ASSERT_EQ(run({"vzqm", "stop", "QM"}).exitCode, 0);
  auto r = run({"txresolve", "-m", "QM", "-a"});
  EXPECT_EQ(messages(r.out), std::vector<std::string>{"7028"});
  EXPECT_EQ(r.exitCode, kExitFailed);
}

// A connect that fails for an unexpected reason (a damaged store: 2195)
// leaves a first-failure report of the resolver with the reason.
TEST_F(TxResolveTest, UnexpectedConnectFailureIsReported) {
  vztest::writeFile(dataDir() + "/qmgrs/QM/qm.db", std::string(8192, 'x'));
  auto r = run({"txresolve", "-m", "QM", "-a"});
  EXPECT_EQ(messages(r.out), std::vector<std::string>{"7047"});
  EXPECT_EQ(r.exitCode, kExitFailed);
  std::string reports;
  for (const auto& f : vztest::listDir(dataDir() + "/errors"))
    if (f.size() > 4 && f.substr(f.size() - 4) == ".FDC")
      reports += vztest::readFile(dataDir() + "/errors/" + f);
  std::size_t at = reports.find("Component         : 32 (0x00000020)");
  ASSERT_NE(at, std::string::npos) << reports;
  for (const char* line : {"Function          : 89 (0x00000059)", "Probe             : 0 (",
                           "Error code        : 0x20006118", "Integer insert 1  : 2195 ("})
    EXPECT_NE(reports.find(line, at), std::string::npos) << line << "\n" << reports;
}

// While the queue manager quiesces (an application still connected), the
// resolver is told it is stopping.
TEST_F(TxResolveTest, QuiescingQueueManagerIsStopping) {
  vztest::Background connected, stopper;
  std::string out = root() + "/prepare.out";
  ASSERT_TRUE(connected.start({"vzqm", "prepare", "QM", "order-7", "--put", "A", "--text", "x",
                               "--wait"},
                              out));
  ASSERT_TRUE(vztest::eventually(
      [&] { return vztest::readFile(out).find("in doubt") != std::string::npos; }));
  ASSERT_TRUE(stopper.start({"vzqm", "stop", "QM", "--timeout", "60"}, root() + "/stop.out"));
  // Until the stop begins the resolver gets in; once it quiesces the answer
  // is 7031.
  vztest::RunResult r;
  EXPECT_TRUE(vztest::eventually([&] {
    r = run({"txresolve", "-m", "QM", "-a"});
    return messages(r.out) == std::vector<std::string>{"7031"};
  }));
  EXPECT_EQ(r.exitCode, kExitFailed);
  connected.signal(SIGKILL);
  EXPECT_EQ(stopper.wait(60), 0);
}

// When the message cannot be shown, its number goes to standard error.
TEST_F(TxResolveTest, MessageThatCannotBeShownGoesToStandardError) {
  for (auto [args, expected] : {std::pair{"?", "AVZ5609\n"},
                                std::pair{"-m QM -c 5,6", "AVZ7022\n"},
                                std::pair{"-m QM -b", "AVZ7024\nAVZ5609\n"}}) {
    SCOPED_TRACE(args);
    auto r = run({"/bin/sh", "-c", vztest::binPath("txresolve") + " " + args + " >/dev/full"});
    EXPECT_EQ(r.err, expected);
  }
}

TEST_P(TxResolveStoreTest, UnitInDoubtIsListedAndCommittedAfterARestart) {
  EXPECT_EQ(prepareUnit("order-1"), "unit of work 0,1 prepared: 2 put, 1 got; it is in doubt\n");
  restart();
  std::string listed = show();
  EXPECT_NE(listed.find("unitsInDoubt: 1\n  0,1 transaction 1:6F726465722D31:31, 2 put, 1 got"),
            std::string::npos)
      << listed;
  EXPECT_EQ(browse("A"), std::vector<std::string>{});
  EXPECT_EQ(browse("B"), std::vector<std::string>{"old-2"});

  auto r = run({"txresolve", "-m", "QM", "-c", "0,1"});
  EXPECT_EQ(messages(r.out), std::vector<std::string>{"7053"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(browse("A"), (std::vector<std::string>{"new", "new"}));
  EXPECT_EQ(browse("B"), std::vector<std::string>{"old-2"});
  EXPECT_NE(show().find("unitsInDoubt: 0\n"), std::string::npos);

  // Resolved already: the same outcome is a warning, the other one refused.
  struct Again {
    const char* action;
    std::string shown;
    int exitCode;
  } again[] = {{"-c", "7020", kExitWarning}, {"-b", "7023", kExitFailed}};
  for (const auto& a : again) {
    SCOPED_TRACE(a.action);
    r = run({"txresolve", "-m", "QM", a.action, "0,1"});
    EXPECT_EQ(messages(r.out), std::vector<std::string>{a.shown});
    EXPECT_EQ(r.exitCode, a.exitCode);
  }
  EXPECT_EQ(browse("A").size(), 2u);
}

// A get waiting on the queue wakes when the unit's puts are committed.
TEST_P(TxResolveStoreTest, CommitWakesAWaitingGet) {
  ASSERT_EQ(run({"vzqm", "prepare", "QM", "order-8", "--put", "A", "--text", "late"}).exitCode, 0);
  vztest::Background waiter;
  std::string out = root() + "/get.out";
  ASSERT_TRUE(waiter.start({"vzqm", "get", "QM", "A", "--wait", "120"}, out));
  // Waiting: it holds the queue open for input.
  ASSERT_TRUE(vztest::eventually([&] {
    return run({"vzqm", "show", "QM", "queue", "A"}).out.find("openInputCount: 1\n") !=
           std::string::npos;
  }));
  EXPECT_EQ(messages(run({"txresolve", "-m", "QM", "-c", "0,1"}).out),
            std::vector<std::string>{"7053"});
  EXPECT_EQ(waiter.wait(20), 0);
  EXPECT_EQ(vztest::readFile(out), "late\n");
}

// The preparing process is killed while connected; its unit stays in doubt
// through recovery and a restart, and backing it out returns the got
// message with its backout count raised.
TEST_P(TxResolveStoreTest, UnitOfAKilledProcessIsBackedOut) {
  run({"vzqm", "put", "QM", "B", "--text", "old-1"});
  vztest::Background preparer;
  std::string out = root() + "/prepare.out";
  ASSERT_TRUE(preparer.start({"vzqm", "prepare", "QM", "order-2", "--put", "A", "--text", "new",
                              "--get", "B", "--wait"},
                             out));
  ASSERT_TRUE(vztest::eventually(
      [&] { return vztest::readFile(out).find("in doubt") != std::string::npos; }));
  preparer.signal(SIGKILL);
  EXPECT_EQ(preparer.wait(30), 128 + SIGKILL);
  // The next connection recovers the dead one; the unit is not its work.
  EXPECT_EQ(browse("B"), std::vector<std::string>{});
  restart();
  EXPECT_NE(show().find("0,1 transaction 1:6F726465722D32:31, 1 put, 1 got"), std::string::npos);

  auto r = run({"txresolve", "-m", "QM", "-b", "0,1"});
  EXPECT_EQ(messages(r.out), std::vector<std::string>{"7054"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(browse("A"), std::vector<std::string>{});
  r = run({"vzqm", "get", "QM", "B", "--md"});
  EXPECT_NE(r.out.find("backoutCount: 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("old-1"), std::string::npos);
}

TEST_P(TxResolveStoreTest, OutcomesDeliveredAndEveryUnitResolved) {
  prepareUnit("order-3");  // unit 0,1
  ASSERT_EQ(run({"vzqm", "prepare", "QM", "order-4", "--get", "B"}).exitCode, 0);  // 0,2
  auto r = run({"txresolve", "-m", "QM", "-r", "1", "0,1"});
  EXPECT_EQ(messages(r.out), std::vector<std::string>{"7109"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(browse("A").size(), 2u);
  EXPECT_EQ(browse("B"), std::vector<std::string>{});  // old-2 is held by 0,2

  ASSERT_EQ(run({"vzqm", "prepare", "QM", "order-5", "--put", "A", "--text", "x"}).exitCode, 0);
  r = run({"txresolve", "-m", "QM", "-a"});
  EXPECT_EQ(messages(r.out), std::vector<std::string>{"7108"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(show().find("unitsInDoubt: 0\n"), std::string::npos);
  EXPECT_EQ(browse("A").size(), 2u);                      // order-5's put went
  EXPECT_EQ(browse("B"), std::vector<std::string>{"old-2"});  // order-4's get came back
}

// With trace on, the program and its argument check enter and leave with
// their results.
TEST_F(TxResolveTest, TracesTheProgramAndItsArgumentCheck) {
  ASSERT_EQ(run({"vztrace", "on"}).exitCode, 0);
  run({"txresolve", "-m", "QM", "-c", "1,x"});
  run({"vztrace", "off"});
  std::string trace;
  for (const auto& f : vztest::listDir(dataDir() + "/trace"))
    if (f.size() > 4 && f.substr(f.size() - 4) == ".TRC")
      trace += vztest::readFile(dataDir() + "/trace/" + f);
  std::size_t at = 0;
  for (const char* line : {"{ 0x8059 (component 32, function 89) entry",
                           "{ 0x806A (component 32, function 106) entry",
                           "} 0x806A (component 32, function 106) result 0x20007024",
                           "} 0x8059 (component 32, function 89) result 0x20007024"}) {
    at = trace.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << "\n" << trace;
  }
}

TEST(ZutHelpers, ExitStatuses) {
  struct Case {
    std::int32_t result, status;
  } cases[] = {{0, 0},
               {0x10007020, kExitWarning},
               {0x20007024, kExitFailed},
               {0x20007022, kExitFailed},
               {0x2080080B, kExitFailed},
               {0x20800893, kExitFailed},
               {2035, kExitFailed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    std::int32_t v = c.result;
    zutMapRCTo8bit(&v);
    EXPECT_EQ(v, c.status);
  }
}

TEST(ZutHelpers, NameFields) {
  char field[48];
  ASSERT_EQ(zutCvtVZNameFromStr("QM.1", field, 48), 0);
  EXPECT_EQ(std::string(field, 48), "QM.1" + std::string(44, ' '));
  EXPECT_NE(zutCvtVZNameFromStr(std::string(49, 'Q').c_str(), field, 48), 0);
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {{"QM", true},       {"", true},      {std::string(48, 'Q'), true},
               {"a.b_c/d%e", true}, {"Q M", false}, {"Q-M", false},
               {".", false},       {"..", false},   {"...", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(zutCvtVZNameFromStr(c.text.c_str(), field, 48), 0);
    EXPECT_EQ(zutCheckValidName(field, 0, 0, 0) == 0, c.valid);
  }
}

// The record as bytes, from its layout: "LIBR", 4, 8, then the two halves,
// little-endian.
TEST(ZutHelpers, ResolveRecordBytes) {
  ResolveRecord r;
  r.firstHalf = 0x01020304;
  r.secondHalf = 0xA0B0C0D0;
  const unsigned char expected[20] = {'L', 'I', 'B', 'R', 4, 0, 0, 0, 8, 0, 0, 0,
                                      4,   3,   2,   1,   0xD0, 0xC0, 0xB0, 0xA0};
  EXPECT_EQ(std::memcmp(&r, expected, 20), 0);
}

class ResolveCalls : public TxResolveTest {};

// The library checks the record and the action before anything reaches the
// queue manager.
TEST_F(ResolveCalls, MalformedRequestsAreRefused) {
  ConnectionHandle h = -1;
  CompletionCode cc;
  ReasonCode rc;
  VZCONN("QM", &h, &cc, &rc);
  ASSERT_EQ(cc, 0);
  prepareUnit("order-6");
  ResolveRecord good, badId, badValue;
  good.secondHalf = badId.secondHalf = badValue.secondHalf = 1;
  badId.identifier[0] = 'X';
  badValue.value8 = 9;
  struct Case {
    const char* what;
    ResolveRecord* record;
    std::int32_t action;
  } cases[] = {{"identifier", &badId, 4}, {"value", &badValue, 4}, {"action", &good, 6},
               {"no record", nullptr, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lpiSPIResolveTransaction(h, c.record, c.action, &cc, &rc);
    EXPECT_EQ(cc, 2);
    EXPECT_EQ(rc, VZ_RC_TX_REQUEST_ERROR);
  }
  lpiSPIResolveTransaction(h, &good, 4, &cc, &rc);
  EXPECT_EQ(cc, 0);
  lpiSPIDeliverOutcome(h, 0, 1, VZ_OUTCOME_BACKOUT, &cc, &rc);
  EXPECT_EQ(rc, VZ_RC_TX_RESOLVED_OTHERWISE);
  VZDISC(&h, &cc, &rc);
}

}  // namespace
