// Faults that an application or an operator meets from outside, each run
// with real processes against a fresh queue manager: a failing last store
// update at disconnect, codes of odd names and of calls after a stop, a
// stopper or a connecting process that was killed, and what `vzqm show`
// counts after a death.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include <string>
#include <thread>
#include <vector>

#include "qm_paths.h"
#include "qm_test_support.h"

namespace qmtest {
namespace {

using vztest::Background;

class OutsideTest : public QmTest {
 protected:
  std::string file(const std::string& name) { return root() + "/" + name; }
  std::string output(const std::string& name) { return vztest::readFile(file(name + ".out")); }
  bool says(const std::string& name, const std::string& text) {
    return vztest::eventually([&] { return output(name).find(text) != std::string::npos; });
  }
  // Runs SQL on the queue manager's store from outside the queue manager.
  void storeExec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(vzqm::databasePath(kQm).c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    std::string text = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
  }
};

// The last store update of a disconnect fails (here: a trigger refuses to
// forget the connection). Both bindings must give completion 2 with a reason
// and let the application run on.
TEST_F(OutsideTest, DisconnectWhoseLastStoreUpdateFailsReturnsAReason) {
  Int32 committed = 0;
  for (std::string program : {"qm_outsider", "qm_outsider_vzm"}) {
    SCOPED_TRACE(program);
    std::string go = file(program + ".go");
    {
      Background agent;
      ASSERT_TRUE(agent.start({program, "disc", kQm, "Q1", go}, file(program + ".out")));
      ASSERT_TRUE(says(program, "ready")) << output(program);
      storeExec("CREATE TRIGGER refuse_forget BEFORE DELETE ON connections "
                "BEGIN SELECT RAISE(FAIL, 'injected fault'); END;");
      vztest::writeFile(go, "");
      int status = agent.wait(60);
      storeExec("DROP TRIGGER refuse_forget;");
      EXPECT_EQ(status, 0) << output(program);
    }
    EXPECT_NE(output(program).find("disc 2 2195"), std::string::npos) << output(program);
    EXPECT_NE(output(program).find("end"), std::string::npos) << output(program);
    // Disconnect committed the put before the store refused to forget it.
    EXPECT_EQ(depth("Q1"), ++committed);
  }
}

// A name is valid or refused as a whole, by the same rule in every call and
// command: "." and ".." name no queue manager, and "Q X" is never "Q".
TEST_F(OutsideTest, NamesAreValidOrRefusedAsAWhole) {
  for (const char* name : {".", "..", "QM1 X"}) {
    SCOPED_TRACE(name);
    Codes got;
    std::thread t([&] {
      vz::ConnectionHandle h = -1;
      got = connect(name, &h);
    });
    t.join();
    EXPECT_EQ(got, failed(vz::kRcQueueManagerNameError));
  }
  for (const char* name : {".", "..", "Q1 X"}) {
    SCOPED_TRACE(name);
    vz::ObjectHandle h = -1;
    EXPECT_EQ(open(name, vz::kOpenOutput, &h), failed(vz::kRcObjectNameError));
    EXPECT_THROW(defineQueue(name), vzqm::admin::AdminError);
  }
  for (const char* name : {".", "..", "A B"}) {
    SCOPED_TRACE(name);
    vztest::RunResult r = vztest::run({"vzqm", "create", name});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("not a valid queue manager name"), std::string::npos) << r.err;
  }
  // Trailing blanks only pad the field.
  vz::ObjectHandle h = -1;
  EXPECT_EQ(open("Q1    ", vz::kOpenOutput, &h), kOk);
}

TEST_F(OutsideTest, DisconnectAsTheFirstCallAfterAStopGives2162) {
  ASSERT_TRUE(vzqm::admin::stopQueueManager(kQm, true, 0));
  Codes c;
  VZDISC(&hconn_, &c.cc, &c.rc);
  EXPECT_EQ(c, failed(vz::kRcQueueManagerStopping));
  EXPECT_EQ(hconn_, -1);
}

// `vzqm stop` killed while it waits for applications to disconnect leaves
// the queue manager quiescing; `vzqm start` notices the stopper is gone.
TEST_F(OutsideTest, StartAfterAStopperWasKilledDuringQuiesce) {
  Background stopper;
  ASSERT_TRUE(stopper.start({"vzqm", "stop", kQm, "--timeout", "120"}, file("stop.out")));
  ASSERT_TRUE(vztest::eventually(
      [&] { return vzqm::admin::queueManagerState(kQm) == vzqm::RunState::kQuiescing; }));
  stopper.signal(SIGKILL);
  stopper.wait(30);
  vztest::RunResult r = vztest::run({"vzqm", "start", kQm});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("started"), std::string::npos) << r.out;
  EXPECT_EQ(vzqm::admin::queueManagerState(kQm), vzqm::RunState::kRunning);
  Codes c;
  VZDISC(&hconn_, &c.cc, &c.rc);  // its queue manager was stopped and started again
  EXPECT_EQ(connect(kQm, &hconn_), kOk);
  putText("Q1", "after");
  EXPECT_EQ(drain("Q1"), std::vector<std::string>{"after"});
}

// A lock file whose process was killed while connecting (no connection row,
// nobody holds it) is removed by the next recovery; one whose owner still
// holds it (a process in the middle of connecting) stays.
TEST_F(OutsideTest, RecoveryRemovesLockFilesOfProcessesKilledWhileConnecting) {
  std::string dir = vzqm::queueManagerDirectory(kQm) + "/conn";
  vztest::writeFile(dir + "/999999-dead.lck", "");
  int held = ::open((dir + "/999998-busy.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::thread t([&] {
    vz::ConnectionHandle h = -1;
    EXPECT_EQ(connect(kQm, &h), kOk);
    Codes c;
    VZDISC(&h, &c.cc, &c.rc);
  });
  t.join();
  std::vector<std::string> left = vztest::listDir(dir);
  EXPECT_EQ(std::count(left.begin(), left.end(), "999999-dead.lck"), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), "999998-busy.lck"), 1);
  ::close(held);
}

// `vzqm show` backs out the work of a dead process before it counts.
TEST_F(OutsideTest, ShowCountsNothingOfADeadProcess) {
  Background agent;
  ASSERT_TRUE(agent.start({"qm_agent", "put", kQm, "Q1", "hidden", "sync", "hold", file("never")},
                          file("putter.out")));
  ASSERT_TRUE(says("putter", "ready")) << output("putter");
  agent.signal(SIGKILL);
  agent.wait(30);
  vztest::RunResult r = vztest::run({"vzqm", "show", kQm, "queue", "Q1"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("uncommittedPuts: 0\n"), std::string::npos) << r.out;
  r = vztest::run({"vzqm", "show", kQm, "queue"});
  EXPECT_NE(r.out.find("Q1 local 0\n"), std::string::npos) << r.out;
}

// A damaged store is reported with its cause in the queue manager's error
// log and a first-failure report, not by a bare reason code.
TEST_F(OutsideTest, DamagedStoreIsLoggedWithAFirstFailureReport) {
  Codes c;
  VZDISC(&hconn_, &c.cc, &c.rc);
  ASSERT_EQ(c, kOk);
  std::string store = vzqm::databasePath(kQm);
  ::unlink((store + "-wal").c_str());
  ::unlink((store + "-shm").c_str());
  vztest::writeFile(store, std::string(8192, 'x'));
  EXPECT_EQ(connect(kQm, &hconn_), failed(vz::kRcUnexpectedError));
  std::string log = vztest::readFile(vzqm::queueManagerDirectory(kQm) + "/errors/AVZERROR.LOG");
  EXPECT_NE(log.find("not a database"), std::string::npos) << log;
  bool report = false;
  for (const auto& f : vztest::listDir(dataDir() + "/errors"))
    if (f.size() > 4 && f.compare(f.size() - 4, 4, ".FDC") == 0)
      report = vztest::readFile(dataDir() + "/errors/" + f).find("not a database") !=
               std::string::npos;
  EXPECT_TRUE(report) << "a first-failure report names the cause";
}

// Bytes written over a running queue manager's shared mapping are found at
// the next call of every process: each gets 2195 with the damage in the
// error log, instead of trusting what it reads (a claim table with no free
// entry, a lock no one holds) and looping for ever. A stop and a start
// rebuild the mapping; committed messages are all still there.
TEST_F(OutsideTest, DamagedSharedMappingIsReportedAndRebuiltByAStopAndStart) {
  struct Case {
    const char* what;
    off_t from;  // the first byte overwritten
  };
  const Case cases[] = {{"the whole mapping", 0}, {"all but its first page", 4096}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = "calls" + std::to_string(round);
    std::string go = file(name + ".go");
    if (hconn_ == -1) {
      ASSERT_EQ(connect(kQm, &hconn_), kOk);
    }
    putText("Q1", "kept " + std::to_string(round));
    Background agent;
    ASSERT_TRUE(agent.start({"qm_outsider", "calls", kQm, "Q1", go}, file(name + ".out")));
    ASSERT_TRUE(says(name, "ready")) << output(name);

    std::string mapping = vzqm::sharedPath(kQm);
    int fd = ::open(mapping.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    off_t size = ::lseek(fd, 0, SEEK_END);
    std::mt19937_64 random(0x5eed + round);
    std::string bytes(static_cast<std::size_t>(size - c.from), '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), c.from),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    vztest::writeFile(go, "");

    ASSERT_EQ(agent.wait(60), 0) << "the application came to its end: " << output(name);
    std::string said = output(name);
    for (const char* call : {"put 2 2195", "get 2 2195", "commit 2 2195", "disc 2 2195"})
      EXPECT_NE(said.find(call), std::string::npos) << call << "\n" << said;
    Codes got;
    vz::ObjectHandle h = -1;
    EXPECT_EQ(open("Q1", vz::kOpenInquire, &h), failed(vz::kRcUnexpectedError))
        << "a connection made before the damage";
    VZDISC(&hconn_, &got.cc, &got.rc);
    EXPECT_EQ(got, failed(vz::kRcUnexpectedError));
    hconn_ = -1;
    EXPECT_EQ(connect(kQm, &hconn_), failed(vz::kRcUnexpectedError)) << "a new connection";
    hconn_ = -1;
    std::string log =
        vztest::readFile(vzqm::queueManagerDirectory(kQm) + "/errors/AVZERROR.LOG");
    EXPECT_NE(log.find("shared mapping " + mapping + " is damaged"), std::string::npos) << log;

    vztest::RunResult r = vztest::run({"vzqm", "stop", kQm});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    r = vztest::run({"vzqm", "start", kQm});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_EQ(connect(kQm, &hconn_), kOk);
    EXPECT_EQ(drain("Q1"), std::vector<std::string>{"kept " + std::to_string(round)});
    VZDISC(&hconn_, &got.cc, &got.rc);
    hconn_ = -1;
    ++round;
  }
}

}  // namespace
}  // namespace qmtest
