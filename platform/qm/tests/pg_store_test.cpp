// What only the PostgreSQL store does: two platform roots (two machines)
// sharing one queue manager, and the reason codes and log lines of a server
// that cannot be reached or goes away. The behaviour both stores share is
// tested on both by the put, get, process and trigger tests.
#include <libpq-fe.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <functional>
#include <thread>

#include "pg_server.h"
#include "qm_connection.h"
#include "qm_paths.h"
#include "qm_pg_connection.h"
#include "qm_pg_store.h"
#include "qm_test_support.h"
#include "vzxa.h"

namespace qmtest {
namespace {

// A connection to the queue manager on the test's server, named by its
// connection string.
struct PgConnection : vzqm::Connection {
  PgConnection(const std::string& qm, const std::string& conninfo)
      : Connection(std::make_unique<vzqm::PgStore>(qm, conninfo)) {}
};

using vztest::Background;

class PgStoreTest : public QmTest {
 protected:
  void SetUp() override {
    std::string why;
    server_ = PgServer::get(&why);
    if (!server_) GTEST_SKIP() << "no PostgreSQL server for this run: " << why;
    conninfo_ = server_->newDatabase();
    QmTest::SetUp();
  }
  std::string store() const override { return "postgresql:" + conninfo_; }

  // Runs `f` with VZ_ROOT naming another platform root.
  template <typename F>
  void inRoot(const std::string& other, F&& f) {
    ::setenv("VZ_ROOT", other.c_str(), 1);
    f();
    ::setenv("VZ_ROOT", root().c_str(), 1);
  }
  std::string errorLog() {
    return vztest::readFile(vzqm::queueManagerDirectory(kQm) + "/errors/AVZERROR.LOG");
  }

  PgServer* server_ = nullptr;
  std::string conninfo_;
};

// Machine B is a second platform root that names the same server.
class TwoMachinesTest : public PgStoreTest {
 protected:
  void SetUp() override {
    PgStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    other_ = root() + "/machineB";
    std::filesystem::create_directories(other_);
    inRoot(other_, [&] {
      vzqm::admin::CreateOptions o;
      o.store = store();
      ASSERT_NO_THROW(vzqm::admin::createQueueManager(kQm, o)) << "B attaches to QM1";
    });
  }
  void startOnB(Background& b, const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), "qm_agent");
    ASSERT_TRUE(b.start(args, root() + "/" + name + ".out", {{"VZ_ROOT", other_}}));
  }
  bool says(const std::string& name, const std::string& text) {
    return vztest::eventually([&] {
      return vztest::readFile(root() + "/" + name + ".out").find(text) != std::string::npos;
    });
  }
  std::string other_;
};

TEST_F(TwoMachinesTest, DefinitionsAndMessagesAreShared) {
  putText("Q1", "from A");
  std::vector<vzqm::admin::QueueSummary> seen;
  inRoot(other_, [&] { seen = vzqm::admin::listQueues(kQm); });
  bool found = false;
  for (const auto& q : seen) found |= q.name == "Q1" && q.depth == 1;
  EXPECT_TRUE(found) << "B sees A's queue and its message";
  std::vector<vzqm::admin::ConnectionInfo> connections;
  inRoot(other_, [&] { connections = vzqm::admin::listConnections(kQm); });
  ASSERT_EQ(connections.size(), 1u) << "B lists A's connection";
  EXPECT_EQ(connections[0].pid, ::getpid());
  Background agent;
  startOnB(agent, "getter", {"get", "QM1", "Q1", "5000"});
  EXPECT_EQ(agent.wait(20), 0);
  EXPECT_TRUE(says("getter", "got from A"));
  EXPECT_EQ(depth("Q1"), 0);
}

// The waits are 30 s; the checks allow 10 s. A get not woken by the other
// machine's put would sit out its whole wait.
TEST_F(TwoMachinesTest, WaitingGetOnOneMachineIsWokenByAPutOnTheOther) {
  Background agent;
  startOnB(agent, "getter", {"get", "QM1", "Q1", "30000"});
  ASSERT_TRUE(says("getter", "waiting"));
  vz::ObjectHandle h = openOk("Q1", vz::kOpenInquire);
  ASSERT_TRUE(vztest::eventually([&] { return inquireInt(h, vz::kSelOpenInputCount) == 1; }));
  putText("Q1", "wake up");
  EXPECT_EQ(agent.wait(10), 0);
  EXPECT_TRUE(says("getter", "got wake up"));
}

TEST_F(TwoMachinesTest, UnitOfWorkOfOneMachineIsInvisibleToTheOtherUntilCommit) {
  Background agent;
  std::string go = root() + "/go";
  startOnB(agent, "putter", {"put", "QM1", "Q1", "hidden", "sync", "hold", go});
  ASSERT_TRUE(says("putter", "ready"));
  vz::ObjectHandle in = openOk("Q1", vz::kOpenInputShared | vz::kOpenBrowse);
  EXPECT_EQ(get(in).codes, failed(vz::kRcNoMessageAvailable));
  EXPECT_EQ(get(in, vz::kGetBrowseFirst).codes, failed(vz::kRcNoMessageAvailable));
  EXPECT_EQ(depth("Q1"), 1) << "but counted in the depth on every machine";
  vztest::writeFile(go, "");
  Got g = get(in, vz::kGetNoSyncpoint | vz::kGetWait, 100, nullptr, 30000);
  EXPECT_EQ(g.codes, kOk);
  EXPECT_EQ(g.data, "hidden");
  EXPECT_EQ(agent.wait(10), 0);
}

// The run state is the server's: a stop made on one machine quiesces and
// stops the applications of every machine, and a start on another machine
// lets them in again.
TEST_F(TwoMachinesTest, AStopOnOneMachineHoldsOnEveryMachine) {
  Background agent;
  // 0x2000: the waiting get on B asks to fail if quiescing.
  startOnB(agent, "watch", {"stopwatch", "QM1", "Q1", "0x2000"});
  ASSERT_TRUE(says("watch", "waiting"));
  vz::ObjectHandle h = openOk("Q1", vz::kOpenInquire);
  ASSERT_TRUE(vztest::eventually([&] { return inquireInt(h, vz::kSelOpenInputCount) == 1; }));
  close(&h);
  // A's own connection keeps the queue manager quiescing until it goes.
  std::thread stopper([&] { EXPECT_TRUE(vzqm::admin::stopQueueManager(kQm, false, 30000)); });
  EXPECT_EQ(agent.wait(10), 0);
  std::string out = vztest::readFile(root() + "/watch.out");
  EXPECT_NE(out.find("get 2 2161"), std::string::npos) << out;
  EXPECT_NE(out.find("disc 0 0"), std::string::npos) << out;
  std::thread([&] {
    vz::ConnectionHandle other = -1;
    EXPECT_EQ(connect(kQm, &other), failed(vz::kRcQueueManagerQuiescing));
  }).join();
  Codes c;
  VZDISC(&hconn_, &c.cc, &c.rc);
  EXPECT_EQ(c, kOk);
  stopper.join();
  vzqm::RunState onB = vzqm::RunState::kRunning;
  inRoot(other_, [&] { onB = vzqm::admin::queueManagerState(kQm); });
  EXPECT_EQ(onB, vzqm::RunState::kStopped);
  bool shownStopped = false;
  for (const auto& line : vzqm::admin::describeObject(kQm, vz::kObjectTypeQueueManager, kQm))
    shownStopped |= line.name == "state" && line.value == "stopped";
  EXPECT_TRUE(shownStopped);
  EXPECT_EQ(connect(kQm, &hconn_), failed(vz::kRcQueueManagerNotAvailable));
  bool started = false;
  inRoot(other_, [&] { started = vzqm::admin::startQueueManager(kQm); });
  EXPECT_TRUE(started);
  ASSERT_EQ(connect(kQm, &hconn_), kOk);
}

// Puts and gets of each queue since the start are kept on the server as
// units commit: every machine reads the same counts (the console reads them
// so), a unit of work counts at its commit and never at its backout, a
// session that ended leaves its counts (the next connection folds them into
// the queue's row), and a start begins again at zero.
TEST_F(TwoMachinesTest, TrafficCountsWhatIsCommittedForEveryMachine) {
  using Traffic = std::pair<std::int64_t, std::int64_t>;
  auto traffic = [&](const std::string& queue, bool onB = false) {
    std::vector<vzqm::admin::QueueSummary> seen;
    if (onB) inRoot(other_, [&] { seen = vzqm::admin::listQueues(kQm); });
    else seen = vzqm::admin::listQueues(kQm);
    for (const auto& q : seen)
      if (q.name == queue) {
        EXPECT_TRUE(q.hasTraffic) << queue;
        return Traffic{q.puts, q.gets};
      }
    ADD_FAILURE() << "no queue " << queue;
    return Traffic{-1, -1};
  };
  vz::ObjectHandle q1 = openOk("Q1", vz::kOpenInputShared | vz::kOpenOutput);
  vz::PutMessageOptions now, later;
  now.options = vz::kPutNoSyncpoint;
  later.options = vz::kPutSyncpoint;
  ASSERT_EQ(put(q1, "a", nullptr, &now), kOk);
  ASSERT_EQ(put(q1, "b", nullptr, &now), kOk);
  EXPECT_EQ(traffic("Q1"), (Traffic{2, 0}));
  EXPECT_EQ(traffic("Q1", true), (Traffic{2, 0})) << "the other machine reads the same";

  // In a unit of work: nothing until the commit; nothing for a backout.
  ASSERT_EQ(put(q1, "c", nullptr, &later), kOk);
  ASSERT_EQ(get(q1, vz::kGetSyncpoint).codes, kOk);
  EXPECT_EQ(traffic("Q1"), (Traffic{2, 0}));
  ASSERT_EQ(commit(), kOk);
  EXPECT_EQ(traffic("Q1"), (Traffic{3, 1}));
  ASSERT_EQ(put(q1, "d", nullptr, &later), kOk);
  ASSERT_EQ(get(q1, vz::kGetSyncpoint).codes, kOk);
  ASSERT_EQ(backout(), kOk);
  EXPECT_EQ(traffic("Q1"), (Traffic{3, 1}));

  // A get outside units of work; a put from the other machine.
  ASSERT_EQ(get(q1).codes, kOk);
  EXPECT_EQ(traffic("Q1"), (Traffic{3, 2}));
  Background agent;
  startOnB(agent, "putter", {"put", "QM1", "Q1", "from B"});
  ASSERT_EQ(agent.wait(20), 0);
  EXPECT_EQ(traffic("Q1"), (Traffic{4, 2}));
  EXPECT_EQ(traffic("Q2"), (Traffic{0, 0}));

  // A connection whose process went: what it counted stays, also once the
  // next connection has folded it into the queue's row.
  {
    PgConnection gone(kQm, conninfo_);
    vz::ObjectDescriptor od;
    vz::writeField(od.objectName, "Q2", ' ');
    vz::ObjectHandle h = -1;
    ASSERT_NO_THROW(gone.open(&od, vz::kOpenOutput, &h));
    vz::MessageDescriptor md;
    vz::PutMessageOptions pmo;
    ASSERT_NO_THROW(gone.put(h, &md, &pmo, 1, "x"));
    gone.abandon();
  }
  EXPECT_EQ(traffic("Q2"), (Traffic{1, 0}));
  ASSERT_TRUE(vztest::eventually([&] {
    PgConnection next(kQm, conninfo_);
    PGconn* raw = PQconnectdb(conninfo_.c_str());
    PGresult* r = PQexec(raw, ("SELECT count(*) FROM \"" + std::string(kQm) +
                               "\".counters c JOIN \"" + kQm +
                               "\".depths d ON d.key=c.key WHERE d.queue='Q2'")
                                  .c_str());
    bool folded = PQresultStatus(r) == PGRES_TUPLES_OK && std::string(PQgetvalue(r, 0, 0)) == "0";
    PQclear(r);
    PQfinish(raw);
    return folded;
  })) << "the ended session's count is folded";
  EXPECT_EQ(traffic("Q2"), (Traffic{1, 0}));
  EXPECT_EQ(depth("Q2"), 1);
  EXPECT_EQ(traffic("Q1"), (Traffic{4, 2}));
  EXPECT_EQ(depth("Q1"), 2);
  ASSERT_EQ(close(&q1), kOk);

  // A start counts again from zero; the depths stay.
  Codes c;
  VZDISC(&hconn_, &c.cc, &c.rc);
  ASSERT_TRUE(vzqm::admin::stopQueueManager(kQm, true, 0));
  ASSERT_TRUE(vzqm::admin::startQueueManager(kQm));
  EXPECT_EQ(traffic("Q1"), (Traffic{0, 0}));
  EXPECT_EQ(traffic("Q2", true), (Traffic{0, 0}));
  ASSERT_EQ(connect(kQm, &hconn_), kOk);
  EXPECT_EQ(depth("Q1"), 2);
  EXPECT_EQ(drain("Q2"), std::vector<std::string>{"x"});
  EXPECT_EQ(traffic("Q2"), (Traffic{0, 1}));
}

TEST_F(PgStoreTest, ServerOutOfReachGives2059WithItsReasonInTheLog) {
  Codes c;
  VZDISC(&hconn_, &c.cc, &c.rc);
  // The queue manager now names a server that is not there.
  std::string setting = vzqm::storeSettingPath(kQm);
  vztest::writeFile(setting, "postgresql:host=" + root() + "/nowhere port=5432 user=vz dbname=x\n");
  EXPECT_EQ(connect(kQm, &hconn_), failed(vz::kRcQueueManagerNotAvailable));
  std::string log = errorLog();
  EXPECT_NE(log.find("cannot reach the PostgreSQL server"), std::string::npos) << log;
  EXPECT_NE(log.find("No such file or directory"), std::string::npos)
      << "the server's (here the socket's) reason: " << log;
  EXPECT_THROW(vzqm::admin::listQueues(kQm), vzqm::admin::AdminError);
}

TEST_F(PgStoreTest, LostLinkGives2009ForThisAndEveryLaterCallAndLosesNothingCommitted) {
  putText("Q1", "kept");
  PgConnection conn(kQm, conninfo_);
  vz::ObjectDescriptor od;
  vz::writeField(od.objectName, "Q1", ' ');
  vz::ObjectHandle h = -1;
  ASSERT_NO_THROW(conn.open(&od, vz::kOpenInputShared | vz::kOpenOutput, &h));
  vzqm::PgLink::failNthCall(1);
  vz::MessageDescriptor md;
  vz::GetMessageOptions gmo;
  gmo.options = vz::kGetSyncpoint;
  char buf[16];
  vz::Int32 len = 0;
  auto reasonOf = [&](auto&& call) {
    try {
      call();
    } catch (const vzqm::QmError& e) {
      return e.reason();
    }
    return vz::kRcNone;
  };
  EXPECT_EQ(reasonOf([&] { conn.get(h, &md, &gmo, sizeof buf, buf, &len); }),
            vz::kRcConnectionBroken);
  vzqm::PgLink::failNthCall(0);
  EXPECT_EQ(reasonOf([&] { conn.commit(); }), vz::kRcConnectionBroken);
  EXPECT_EQ(reasonOf([&] { conn.disconnect(); }), vz::kRcConnectionBroken);
  EXPECT_NE(errorLog().find("PostgreSQL store:"), std::string::npos) << errorLog();
  EXPECT_EQ(drain("Q1"), std::vector<std::string>{"kept"});
}

// First-failure reports written under the platform root so far.
std::vector<std::string> firstFailureReports(const std::string& errors) {
  std::vector<std::string> out;
  for (const auto& f : vztest::listDir(errors))
    if (f.size() > 4 && f.compare(f.size() - 4, 4, ".FDC") == 0) out.push_back(f);
  return out;
}

// The server ends the sessions of the queue manager's connections while a
// commit is under way in it (as a server that shuts down or crashes does
// with every session): the commit, and every later call of the connection,
// give 2009 (the link is gone), never 2195, and nothing writes a
// first-failure report. The unit never committed: its put is not there and
// the message it got is back, its backout count raised. The commit is held
// at a chosen point by a lock the test takes on what that point writes.
TEST_F(PgStoreTest, SessionsEndedByTheServerInTheMiddleOfACommitGive2009) {
  // One link holds the lock; the other watches the server's sessions (a
  // transaction sees one picture of them) and ends them.
  PGconn* locker = PQconnectdb(conninfo_.c_str());
  PGconn* watcher = PQconnectdb(conninfo_.c_str());
  ASSERT_EQ(PQstatus(locker), CONNECTION_OK) << PQerrorMessage(locker);
  ASSERT_EQ(PQstatus(watcher), CONNECTION_OK) << PQerrorMessage(watcher);
  auto sqlOn = [&](PGconn* raw, const std::string& text) {
    PGresult* r = PQexec(raw, text.c_str());
    ExecStatusType st = PQresultStatus(r);
    std::string value = st == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    EXPECT_TRUE(st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) << text << ": "
                                                                  << PQerrorMessage(raw);
    PQclear(r);
    return value;
  };
  auto lock = [&](const std::string& text) { return sqlOn(locker, text); };
  auto watch = [&](const std::string& text) { return sqlOn(watcher, text); };
  lock("SET search_path TO \"" + std::string(kQm) + "\"");
  const std::string ours =
      "FROM pg_stat_activity WHERE datname=current_database() AND application_name='vzqm " +
      std::string(kQm) + "' AND pid<>pg_backend_pid()";
  struct Case {
    const char* name;
    const char* table;  // locked by the test: the commit waits on it
    bool everySession;  // the server ends all of them, else only the waiting one
  } cases[] = {
      {"ending every session as the commit writes the counts", "counters", true},
      {"ending the unit's session as the commit writes the counts", "counters", false},
      {"ending every session as the commit drops its pending rows", "pending", true},
  };
  const std::string errors = dataDir() + "/errors";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    putText("Q2", "old");
    vz::ObjectHandle q1 = openOk("Q1", vz::kOpenOutput);
    vz::ObjectHandle q2 = openOk("Q2", vz::kOpenInputShared);
    vz::PutMessageOptions sp;
    sp.options = vz::kPutSyncpoint;
    ASSERT_EQ(put(q1, "new", nullptr, &sp), kOk);
    ASSERT_EQ(get(q2, vz::kGetSyncpoint).data, "old");
    auto reportsBefore = firstFailureReports(errors);
    lock("BEGIN");
    lock(std::string("LOCK TABLE ") + c.table + " IN EXCLUSIVE MODE");
    // The commit is made by this thread (the connection's); another ends
    // the sessions once it waits, and then lets the lock go.
    auto ender = std::async(std::launch::async, [&] {
      bool waits = vztest::eventually([&] {
        return watch("SELECT count(*) " + ours + " AND wait_event_type='Lock'") == "1";
      });
      if (waits)
        watch("SELECT count(pg_terminate_backend(pid)) " + ours +
              (c.everySession ? "" : " AND wait_event_type='Lock'"));
      lock("COMMIT");
      return waits;
    });
    Codes committed = commit();
    ASSERT_TRUE(ender.get()) << "the commit waited on the test's lock";
    EXPECT_EQ(committed, failed(vz::kRcConnectionBroken));
    EXPECT_EQ(put(q1, "after"), failed(vz::kRcConnectionBroken));
    Codes disc;
    VZDISC(&hconn_, &disc.cc, &disc.rc);
    EXPECT_EQ(disc, failed(vz::kRcConnectionBroken));
    EXPECT_EQ(firstFailureReports(errors), reportsBefore);
    ASSERT_EQ(connect(kQm, &hconn_), kOk);
    EXPECT_EQ(drain("Q1"), std::vector<std::string>{});
    vz::ObjectHandle back = openOk("Q2", vz::kOpenInputShared);
    Got g = get(back, vz::kGetNoSyncpoint | vz::kGetWait, 100, nullptr, 10000);
    EXPECT_EQ(g.data, "old");
    EXPECT_EQ(g.md.backoutCount, 1);
    close(&back);
    EXPECT_EQ(depth("Q2"), 0);
  }
  PQfinish(locker);
  PQfinish(watcher);
}

// The link cut before any one statement of a unit of work (its first put,
// which opens it, a get, a later put, the commit): the call that meets the
// cut gives 2009, and so does every later call of the connection; never
// 2195, and no first-failure report. Whatever the unit did before the cut is
// all committed or all gone, and nothing else is lost.
TEST_F(PgStoreTest, LinkCutAtAnyStatementOfAUnitOfWorkGives2009) {
  const std::string errors = dataDir() + "/errors";
  auto reasonOf = [](auto&& call) {
    try {
      vzqm::Outcome out = call();
      return out.reason;
    } catch (const vzqm::QmError& e) {
      return e.reason();
    }
  };
  for (int n = 1;; ++n) {
    SCOPED_TRACE("link cut at statement " + std::to_string(n));
    putText("Q2", "old");
    auto reportsBefore = firstFailureReports(errors);
    bool committed = false;
    {
      PgConnection conn(kQm, conninfo_);
      vz::ObjectDescriptor od;
      vz::ObjectHandle q1 = -1, q2 = -1;
      vz::writeField(od.objectName, "Q1", ' ');
      ASSERT_NO_THROW(conn.open(&od, vz::kOpenOutput, &q1));
      vz::writeField(od.objectName, "Q2", ' ');
      ASSERT_NO_THROW(conn.open(&od, vz::kOpenInputShared, &q2));
      auto putSync = [&](const char* text) {
        return [&conn, q1, text] {
          vz::MessageDescriptor md;
          vz::PutMessageOptions pmo;
          pmo.options = vz::kPutSyncpoint;
          return conn.put(q1, &md, &pmo, static_cast<vz::Int32>(std::strlen(text)), text);
        };
      };
      std::vector<std::function<vzqm::Outcome()>> calls = {
          putSync("a"),
          [&] {
            vz::MessageDescriptor md;
            vz::GetMessageOptions gmo;
            gmo.options = vz::kGetSyncpoint;
            char buf[16];
            vz::Int32 len = 0;
            return conn.get(q2, &md, &gmo, sizeof buf, buf, &len);
          },
          putSync("b"),
          [&] { return conn.commit(); },
      };
      vzqm::PgLink::failNthCall(n);
      bool cut = false;
      for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        vz::ReasonCode r = reasonOf(calls[i]);
        if (cut) {
          EXPECT_EQ(r, vz::kRcConnectionBroken) << "every call after the cut";
        } else if (r != vz::kRcNone) {
          EXPECT_EQ(r, vz::kRcConnectionBroken);
          cut = true;
        }
      }
      vzqm::PgLink::failNthCall(0);
      committed = !cut;
      if (cut) {
        EXPECT_EQ(reasonOf([&] { return conn.disconnect(); }), vz::kRcConnectionBroken);
      } else {
        EXPECT_EQ(reasonOf([&] { return conn.disconnect(); }), vz::kRcNone);
      }
    }
    EXPECT_EQ(firstFailureReports(errors), reportsBefore);
    std::vector<std::string> q1 = drain("Q1"), q2 = drain("Q2");
    // A commit cut after the server committed counts as committed.
    if (q1.empty()) {
      EXPECT_FALSE(committed);
      EXPECT_EQ(q2, std::vector<std::string>{"old"});
    } else {
      EXPECT_EQ(q1, (std::vector<std::string>{"a", "b"}));
      EXPECT_EQ(q2, std::vector<std::string>{});
    }
    EXPECT_EQ(depth("Q1"), 0);
    EXPECT_EQ(depth("Q2"), 0);
    if (committed) break;
    ASSERT_LT(n, 100) << "the unit of work never ran to its end";
  }
}

// On a server that waits for its disk at commit, the rows a unit of work
// writes outside itself (its count of uncommitted puts, its claims on the
// messages it got) ask not to wait; they still count for every session at
// once and outlive the process that wrote them.
TEST_F(PgStoreTest, OnAServerThatWaitsForItsDiskUnitsStillCountAndBackOutForOthers) {
  putText("Q1", "precious", 0, -1, vz::kPersistent);
  PGconn* raw = PQconnectdb(conninfo_.c_str());
  PGresult* r = PQexec(raw, "DO $$BEGIN EXECUTE format('ALTER DATABASE %I SET "
                            "synchronous_commit = on', current_database()); END$$");
  ASSERT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(raw);
  PQclear(r);
  PQfinish(raw);

  PgConnection unit(kQm, conninfo_);  // its sessions wait for the disk
  vz::ObjectDescriptor od;
  vz::writeField(od.objectName, "Q1", ' ');
  vz::ObjectHandle h = -1;
  ASSERT_NO_THROW(unit.open(&od, vz::kOpenInputShared | vz::kOpenOutput, &h));
  // The put opens the unit (its count row goes ahead of the unit's BEGIN);
  // the get then claims the first message.
  vz::MessageDescriptor putMd;
  vz::PutMessageOptions pmo;
  pmo.options = vz::kPutSyncpoint;
  ASSERT_NO_THROW(unit.put(h, &putMd, &pmo, 3, "new"));
  vz::MessageDescriptor md;
  vz::GetMessageOptions gmo;
  gmo.options = vz::kGetSyncpoint;
  char buf[16];
  vz::Int32 len = 0;
  ASSERT_NO_THROW(unit.get(h, &md, &gmo, sizeof buf, buf, &len));
  ASSERT_EQ(std::string(buf, static_cast<std::size_t>(len)), "precious");
  EXPECT_EQ(depth("Q1"), 2) << "the got message until the unit ends, and the uncommitted put";

  unit.abandon();  // as if its process died: the server ends its sessions
  vz::ObjectHandle in = openOk("Q1", vz::kOpenInputShared);
  Got g = get(in, vz::kGetSyncpoint | vz::kGetWait, 100, nullptr, 10000);
  ASSERT_EQ(g.codes, kOk);
  EXPECT_EQ(g.data, "precious");
  EXPECT_EQ(g.md.backoutCount, 1);
  EXPECT_EQ(commit(), kOk);
  EXPECT_EQ(depth("Q1"), 0) << "the dead unit's put never counts again";
}

TEST_F(PgStoreTest, ConnectionStringWithAPasswordIsRefusedAndNeverWritten) {
  vzqm::admin::CreateOptions o;
  o.store = "postgresql:" + conninfo_ + " password=s3cret";
  try {
    vzqm::admin::createQueueManager("QM2", o);
    ADD_FAILURE() << "a password in the connection string was taken";
  } catch (const vzqm::admin::AdminError& e) {
    EXPECT_NE(std::string(e.what()).find("password file"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(vzqm::queueManagerExists("QM2"));
  o.store = "mysterious:x";
  EXPECT_THROW(vzqm::admin::createQueueManager("QM2", o), vzqm::admin::AdminError);
}

// A resolver whose link is cut at any statement leaves nothing half done:
// the unit is still in doubt or resolved, and the next connection finishes
// what the resolver left (depths, the unit's record) as the server's
// outcome says.
TEST_F(PgStoreTest, ResolutionCutAtAnyStatementIsFinishedByTheNextConnection) {
  for (int n = 1;; ++n) {
    SCOPED_TRACE("link cut at statement " + std::to_string(n));
    std::string text = "m" + std::to_string(n);
    putText("Q1", text, vz::kPutSyncpoint);
    vzqm::TransactionId id{7, "tx-" + std::to_string(n), "b"};
    VZXID xid{};
    xid.formatId = id.formatId;
    xid.gtridLength = static_cast<std::int32_t>(id.gtrid.size());
    xid.bqualLength = 1;
    std::memcpy(xid.data, (id.gtrid + id.bqual).data(), id.gtrid.size() + 1);
    Codes c;
    VZXPREP(hconn_, &xid, &c.cc, &c.rc);
    ASSERT_EQ(c, kOk);
    bool resolved = false;
    {
      PgConnection resolver(kQm, conninfo_);
      vzqm::PgLink::failNthCall(n);
      try {
        resolver.resolve(id, true);
        resolved = true;
      } catch (const vzqm::QmError& e) {
        EXPECT_EQ(e.reason(), vz::kRcConnectionBroken);
      }
      vzqm::PgLink::failNthCall(0);
    }
    {
      PgConnection next(kQm, conninfo_);
      auto units = next.inDoubt();
      EXPECT_EQ(depth("Q1"), 1) << "in doubt, or committed and finished by the listing";
      vzqm::Outcome again;
      ASSERT_NO_THROW(again = next.resolve(id, true));
      EXPECT_EQ(again.reason, units.empty() ? VZ_RC_TX_ALREADY_RESOLVED : 0);
      EXPECT_TRUE(next.inDoubt().empty());
    }
    EXPECT_EQ(depth("Q1"), 1);
    EXPECT_EQ(drain("Q1"), std::vector<std::string>{text});
    if (resolved) break;
    ASSERT_LT(n, 100) << "the resolution never ran to its end";
  }
}

// A store made by an earlier version (layout 1: before units in doubt and
// temporary queues; 2: before queue numbers; 3: before the store's
// functions; 4: before the counts per session; 5: before pending rows kept
// open or closed) is brought up to date by the next connect, messages kept; a
// store of a layout this version does not know is refused with 2059 and the
// reason in the error log, never misread.
TEST_F(PgStoreTest, AStoreOfTheEarlierLayoutIsUpgradedAtConnectAndAnUnknownOneRefused) {
  PGconn* raw = PQconnectdb(conninfo_.c_str());
  ASSERT_EQ(PQstatus(raw), CONNECTION_OK) << PQerrorMessage(raw);
  auto sql = [&](const std::string& text) {
    PGresult* r = PQexec(raw, text.c_str());
    ExecStatusType st = PQresultStatus(r);
    std::string value = st == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    EXPECT_TRUE(st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) << text << ": "
                                                                  << PQerrorMessage(raw);
    PQclear(r);
    return value;
  };
  sql("SET search_path TO \"" + std::string(kQm) + "\"");
  for (const char* earlier : {"5", "4", "3", "2", "1"}) {
    SCOPED_TRACE(std::string("layout ") + earlier);
    putText("Q1", "kept");
    // Layout 6 marks pending rows open or closed and gives them the most
    // their unit can hold (before, a unit of work's row was deleted as it
    // ended); layout 5 counted depths per session
    // (before, the depths row held the whole count); layout 4 added the
    // functions; layout 3 gave local queues their numbers; layout 2 added
    // the tables of temporary queues and units in doubt.
    sql("DELETE FROM pending WHERE NOT open; ALTER TABLE pending DROP COLUMN open, DROP COLUMN most, RESET (fillfactor)");
    if (std::string(earlier) == "5") sql("ALTER TABLE counters RESET (fillfactor)");
    if (std::string(earlier) != "5") {
      sql("UPDATE depths d SET n=n+coalesce((SELECT sum(c.n) FROM counters c WHERE c.key=d.key), 0)");
      sql("DROP TABLE counters; ALTER TABLE depths DROP COLUMN puts, DROP COLUMN gets");
    }
    if (std::string(earlier) <= "3") sql("DROP FUNCTION vz_queue_load, vz_forget_claims");
    if (std::string(earlier) <= "2") sql("ALTER TABLE depths DROP COLUMN key; DROP SEQUENCE queue_keys");
    if (std::string(earlier) == "1") sql("DROP TABLE temporaries, indoubt_queues, indoubt_done, indoubt");
    sql(std::string("UPDATE meta SET value='") + earlier + "' WHERE key='layout'");
    if (std::string(earlier) == "2") {
      // An administrative command upgrades it as well as a connect does.
      EXPECT_NO_THROW(vzqm::admin::listQueues(kQm));
    } else {
      PgConnection next(kQm, conninfo_);
      EXPECT_TRUE(next.inDoubt().empty());
    }
    EXPECT_EQ(sql("SELECT value FROM meta WHERE key='layout'"), "6");
    EXPECT_EQ(sql("SELECT count(*) FROM indoubt"), "0");
    EXPECT_EQ(sql("SELECT count(DISTINCT key) FROM depths WHERE queue IN ('Q1', 'Q2')"), "2");
    // A unit of work's puts are counted under the queue's number.
    vz::ObjectHandle out = openOk("Q1", vz::kOpenOutput);
    vz::PutMessageOptions sp;
    sp.options = vz::kPutSyncpoint;
    EXPECT_EQ(put(out, "later", nullptr, &sp), kOk);
    EXPECT_EQ(sql("SELECT count(*) FROM pg_locks l JOIN depths d ON l.classid=d.key::oid WHERE "
                  "l.locktype='advisory' AND l.objsubid=2 AND d.queue='Q1' AND l.database=(SELECT oid "
                  "FROM pg_database WHERE datname=current_database())"),
              "1");
    // The count is read through the store's functions.
    EXPECT_EQ(depth("Q1"), 2);
    EXPECT_EQ(commit(), kOk);
    close(&out);
    EXPECT_EQ(drain("Q1"), (std::vector<std::string>{"kept", "later"}));
  }

  sql("UPDATE meta SET value='9' WHERE key='layout'");
  try {
    PgConnection refused(kQm, conninfo_);
    ADD_FAILURE() << "a store of layout 9 was opened";
  } catch (const vzqm::QmError& e) {
    EXPECT_EQ(e.reason(), vz::kRcQueueManagerNotAvailable);
  }
  EXPECT_NE(errorLog().find("not a queue manager store of this version"), std::string::npos)
      << errorLog();
  EXPECT_EQ(sql("SELECT value FROM meta WHERE key='layout'"), "9");
  PQfinish(raw);
}

// A unit of work the server will not commit is reported as backed out,
// never as committed: whether a statement of the unit failed before the
// commit (the server then ends the transaction as a rollback, whatever the
// commit asks) or the server refuses the commit itself. Nothing of the unit
// stays, what it got comes back, and the next unit of work on the same
// connection runs as usual.
TEST_F(PgStoreTest, ACommitTheServerRefusesIsReportedAsBackedOut) {
  PGconn* raw = PQconnectdb(conninfo_.c_str());
  ASSERT_EQ(PQstatus(raw), CONNECTION_OK) << PQerrorMessage(raw);
  auto sql = [&](const std::string& text) {
    PGresult* r = PQexec(raw, text.c_str());
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << text << ": " << PQerrorMessage(raw);
    PQclear(r);
  };
  sql("SET search_path TO \"" + std::string(kQm) + "\"");
  sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
      "$$BEGIN RAISE EXCEPTION 'refused by the test'; END$$");
  struct Case {
    const char* name;
    const char* trigger;  // refuses what the unit does on Q2
    bool getFirst;        // the unit gets a message from Q1 before it
    bool putToQ2;         // the unit puts to Q2 (else it gets from Q2)
  } cases[] = {
      {"a get that fails leaves the transaction aborted",
       "CREATE TRIGGER refusal BEFORE DELETE ON messages FOR EACH ROW WHEN (OLD.queue='Q2') "
       "EXECUTE FUNCTION refuse()",
       false, false},
      {"a put that fails after a get",
       "CREATE TRIGGER refusal BEFORE INSERT ON messages FOR EACH ROW WHEN (NEW.queue='Q2') "
       "EXECUTE FUNCTION refuse()",
       true, true},
      {"the commit itself is refused",
       "CREATE CONSTRAINT TRIGGER refusal AFTER INSERT ON messages DEFERRABLE INITIALLY "
       "DEFERRED FOR EACH ROW WHEN (NEW.queue='Q2') EXECUTE FUNCTION refuse()",
       true, true},
  };
  vz::PutMessageOptions sp;
  sp.options = vz::kPutSyncpoint;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    putText("Q1", "first");
    putText("Q2", "waiting");
    sql(c.trigger);
    vz::ObjectHandle q1 = openOk("Q1", vz::kOpenInputShared | vz::kOpenOutput);
    vz::ObjectHandle q2 = openOk("Q2", vz::kOpenInputShared | vz::kOpenOutput);
    if (c.getFirst) {
      EXPECT_EQ(get(q1, vz::kGetSyncpoint).data, "first");
    }
    if (c.putToQ2) {
      Codes put2 = put(q2, "refused", nullptr, &sp);
      if (std::string(c.name).find("commit itself") != std::string::npos) {
        EXPECT_EQ(put2, kOk);
      } else {
        EXPECT_EQ(put2.cc, vz::kCompFailed);
      }
    } else {
      EXPECT_EQ(get(q2, vz::kGetSyncpoint).codes.cc, vz::kCompFailed);
    }
    EXPECT_EQ(commit(), (Codes{vz::kCompFailed, vz::kRcBackedOut}));
    sql("DROP TRIGGER refusal ON messages");
    EXPECT_EQ(depth("Q1"), 1);
    EXPECT_EQ(depth("Q2"), 1);
    // The next unit of work commits, and counts only what it put.
    EXPECT_EQ(put(q2, "after", nullptr, &sp), kOk);
    EXPECT_EQ(depth("Q2"), 2);
    EXPECT_EQ(commit(), kOk);
    EXPECT_EQ(depth("Q2"), 2);
    Got back = get(q1);
    EXPECT_EQ(back.data, "first");
    EXPECT_EQ(back.md.backoutCount, c.getFirst ? 1 : 0);
    close(&q1);
    close(&q2);
    EXPECT_EQ(drain("Q2"), (std::vector<std::string>{"waiting", "after"}));
  }
  PQfinish(raw);
}

// Units of work in doubt are prepared transactions of the server: one that
// keeps none refuses the prepare, naming the setting, and the unit of work
// goes on as if it had not been asked.
class NoPreparedTransactionsTest : public PgStoreTest {
 protected:
  void SetUp() override {
    std::string why;
    server_ = PgServer::get(&why, false);
    if (!server_) GTEST_SKIP() << "no PostgreSQL server for this run: " << why;
    conninfo_ = server_->newDatabase();
    QmTest::SetUp();
  }
};

TEST_F(NoPreparedTransactionsTest, PrepareIsRefusedNamingTheSetting) {
  putText("Q1", "kept", vz::kPutSyncpoint);
  VZXID xid{};
  xid.formatId = 1;
  xid.gtridLength = 1;
  xid.bqualLength = 1;
  Codes c;
  VZXPREP(hconn_, &xid, &c.cc, &c.rc);
  EXPECT_EQ(c, failed(vz::kRcSyncpointNotAvailable));
  EXPECT_NE(errorLog().find("max_prepared_transactions"), std::string::npos) << errorLog();
  VZINDOUBT units[1];
  int32_t total = -1;
  VZXLIST(hconn_, 1, units, &total, &c.cc, &c.rc);
  EXPECT_EQ(c, kOk);
  EXPECT_EQ(total, 0);
  EXPECT_EQ(depth("Q1"), 1);
  EXPECT_EQ(commit(), kOk);
  EXPECT_EQ(drain("Q1"), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace qmtest
