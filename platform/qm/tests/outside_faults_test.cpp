// Faults that an application or an operator meets from outside, each run
// with real processes against a fresh queue manager: a failing last store
// update at disconnect, codes of odd names and of calls after a stop, a
// stopper or a connecting process that was killed, and what `vzqm show`
// counts after a death.
#include <sqlite3.h>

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

}  // namespace
}  // namespace qmtest
