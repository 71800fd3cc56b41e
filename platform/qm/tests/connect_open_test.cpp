// Connecting and opening: the outcomes of VZCONN, VZCONNX, VZOPEN and VZCLOSE
// for each kind of object and option, with exact reason codes.
#include <thread>

#include "qm_paths.h"
#include "qm_test_support.h"

namespace qmtest {
namespace {

using vzqm::admin::Setting;

// These tests drive the connect, open and close calls through the QmTest helpers and compare the
// completion and reason code pair of each call with an exact expected pair. The fixture's own
// thread already holds the connection hconn_, so cases that need an unconnected caller run in a
// thread of their own. ConnectTest covers how connections relate to threads and names. OpenTest
// adds alias, remote and process objects and then checks single opens, pairs of opens that compete
// for input, bad handles and the handle limit.
class ConnectTest : public QmTest {};

TEST_F(ConnectTest, SecondConnectOfAThreadSharesTheHandle) {
  vz::ConnectionHandle again = -1;
  EXPECT_EQ(connect(kQm, &again), warning(vz::kRcAlreadyConnected));
  EXPECT_EQ(again, hconn_);
  // A blank name is the default queue manager, which is the same one.
  EXPECT_EQ(connect("", &again), warning(vz::kRcAlreadyConnected));
  EXPECT_EQ(again, hconn_);
  // QM2 has to exist and run, so that the refusal below can only come from the connection this
  // thread already holds.
  vzqm::admin::createQueueManager("QM2", {});
  EXPECT_EQ(connect("QM2", &again), failed(vz::kRcAnotherQueueManagerConnected));
}

// On the fixture's thread these names would meet the connection already held, which would hide the
// reason codes wanted here.
TEST_F(ConnectTest, RefusedConnects) {
  vzqm::admin::createQueueManager("QMSTOP", {});
  vzqm::admin::stopQueueManager("QMSTOP", true, 0);
  struct Case {
    const char* name;
    Codes expected;
  } cases[] = {
      {"NOSUCH", failed(vz::kRcQueueManagerNotAvailable)},
      {"QMSTOP", failed(vz::kRcQueueManagerNotAvailable)},
      {"BAD*NAME", failed(vz::kRcQueueManagerNameError)},
  };
  // Each case from a thread of its own, which holds no connection yet.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Codes got;
    std::thread t([&] {
      vz::ConnectionHandle h = -1;
      got = connect(c.name, &h);
    });
    // The thread writes got by reference, so the join must come before the comparison.
    t.join();
    EXPECT_EQ(got, c.expected);
  }
  // With the default cleared, a blank name has nothing to resolve to. That is reported as a name
  // error, not as an unavailable queue manager.
  vzqm::setDefaultQueueManager("");
  Codes noDefault;
  std::thread t([&] {
    vz::ConnectionHandle h = -1;
    noDefault = connect("", &h);
  });
  t.join();
  EXPECT_EQ(noDefault, failed(vz::kRcQueueManagerNameError));
}

TEST_F(ConnectTest, HandleBelongsToItsThreadAndConnectOptionsAreChecked) {
  Codes fromOther;
  // The handle is valid, but only for the thread that connected; the commit is refused before it
  // could touch that thread's work.
  std::thread t([&] { VZCMIT(hconn_, &fromOther.cc, &fromOther.rc); });
  t.join();
  EXPECT_EQ(fromOther, failed(vz::kRcConnectionHandleError));

  Codes bad, good;
  vz::ConnectionHandle h1 = -1, h2 = -1;
  std::thread u([&] {
    vz::ConnectOptions cno;
    cno.structureId[0] = 'X';
    VZCONNX("QM1", &cno, &h1, &bad.cc, &bad.rc);
    // The same thread tries again with intact options. A plain OK, not the already-connected
    // warning, shows that the refused call left no connection behind.
    vz::ConnectOptions ok;
    VZCONNX("QM1", &ok, &h2, &good.cc, &good.rc);
    Codes d;
    // Disconnecting must happen in this thread, since the handle is useless in another, and it
    // resets the handle to -1.
    VZDISC(&h2, &d.cc, &d.rc);
    EXPECT_EQ(d, kOk);
    EXPECT_EQ(h2, -1);
  });
  u.join();
  EXPECT_EQ(bad, failed(vz::kRcConnectOptionsError));
  EXPECT_EQ(good, kOk);
}

class OpenTest : public QmTest {
 protected:
  // The base SetUp goes first because the definitions need its queue manager. GONE is never
  // defined and ALIAS.ALIAS points at another alias: both definitions are accepted here, and the
  // fault shows only when the alias is opened.
  void SetUp() override {
    QmTest::SetUp();
    defineQueue("ALIAS.Q1", vz::kQueueTypeAlias, {{vz::kSelBaseQueueName, true, 0, "Q1"}});
    defineQueue("ALIAS.NOBASE", vz::kQueueTypeAlias, {{vz::kSelBaseQueueName, true, 0, "GONE"}});
    defineQueue("ALIAS.ALIAS", vz::kQueueTypeAlias,
                {{vz::kSelBaseQueueName, true, 0, "ALIAS.Q1"}});
    defineQueue("REMOTE.Q", vz::kQueueTypeRemote,
                {{vz::kSelRemoteQueueName, true, 0, "THEIRS"},
                 {vz::kSelRemoteQueueManagerName, true, 0, "OTHERQM"}});
    defineProcess("PROC", {{vz::kSelApplicationId, true, 0, "/bin/true"}});
  }
};

// Options are bit sums: 0x3 is 0x1 + 0x2, two ways of input at once, and 0x90 is 0x80 + 0x10,
// saving context with output but no input.
TEST_F(OpenTest, OutcomeTable) {
  struct Case {
    const char* what;
    Int32 type;
    const char* name;
    Int32 options;
    Codes expected;
    // Rows that leave this out get a blank name, which means the connected queue manager.
    const char* qmName = "";
  } cases[] = {
      {"local for output", 1, "Q1", 0x10, kOk},
      {"local for everything", 1, "Q1", 0x2 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x200, kOk},
      {"fail if quiescing", 1, "Q1", 0x2001, kOk},
      {"unknown queue", 1, "NO.SUCH.QUEUE", 0x10, failed(vz::kRcUnknownObjectName)},
      {"blank name", 1, "", 0x10, failed(vz::kRcObjectNameError)},
      {"bad character", 1, "Q#1", 0x10, failed(vz::kRcObjectNameError)},
      {"unknown type", 7, "Q1", 0x10, failed(vz::kRcObjectTypeError)},
      {"no access option", 1, "Q1", 0, failed(vz::kRcOptionsError)},
      {"two input options", 1, "Q1", 0x3, failed(vz::kRcOptionsError)},
      {"save context without input", 1, "Q1", 0x90, failed(vz::kRcOptionsError)},
      {"pass context without output", 1, "Q1", 0x201, failed(vz::kRcOptionsError)},
      {"other queue manager", 1, "Q1", 0x10, failed(vz::kRcUnknownRemoteQueueManager), "QM9"},
      {"own queue manager by name", 1, "Q1", 0x10, kOk, "QM1"},
      {"alias for input", 1, "ALIAS.Q1", 0x1, kOk},
      {"alias without base", 1, "ALIAS.NOBASE", 0x10, failed(vz::kRcUnknownAliasBaseQueue)},
      {"alias of an alias", 1, "ALIAS.ALIAS", 0x10, failed(vz::kRcAliasBaseTypeError)},
      {"remote for inquiry", 1, "REMOTE.Q", 0x20, kOk},
      {"remote for input", 1, "REMOTE.Q", 0x1, failed(vz::kRcOptionNotValidForType)},
      {"remote for output", 1, "REMOTE.Q", 0x10, failed(vz::kRcUnknownRemoteQueueManager)},
      {"queue manager for inquiry", 5, "", 0x20, kOk},
      {"queue manager by its name", 5, "QM1", 0x20, kOk},
      {"queue manager for output", 5, "", 0x30, failed(vz::kRcOptionNotValidForType)},
      {"queue manager for set", 5, "", 0x60, failed(vz::kRcOptionNotValidForType)},
      {"another queue manager object", 5, "QM9", 0x20, failed(vz::kRcUnknownObjectName)},
      {"process for inquiry", 3, "PROC", 0x20, kOk},
      {"process for input", 3, "PROC", 0x21, failed(vz::kRcOptionNotValidForType)},
      {"unknown process", 3, "NOPROC", 0x20, failed(vz::kRcUnknownObjectName)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vz::ObjectDescriptor od;
    vz::writeField(od.objectQueueManagerName, c.qmName, ' ');
    vz::ObjectHandle h = -1;
    Codes got = open(c.name, c.options, &h, c.type, &od);
    EXPECT_EQ(got, c.expected);
    // A refused open yields no handle, so only the other rows have something to close.
    if (got.cc != vz::kCompFailed) {
      // The open names the queue manager that resolved the object.
      EXPECT_EQ(vz::readField(od.objectQueueManagerName), "QM1");
      EXPECT_EQ(close(&h), kOk);
      EXPECT_EQ(h, -1);
    }
  }
}

// Input is 0x1 for the queue's default, 0x2 for shared and 0x4 for exclusive. The second open is
// judged against the first even though both come from the same thread.
TEST_F(OpenTest, InputSharingFollowsOptionsAndQueueDefaults) {
  // The value 4 is the exclusive option, so opening with 0x1 acts like 0x4 and blocks a later 0x2.
  // An explicit 0x2 overrides the default, so two of those succeed.
  defineQueue("EXCL.DEFAULT", 1, {{vz::kSelDefaultInputOpenOption, false, 4, ""}});
  defineQueue("NOT.SHAREABLE", 1, {{vz::kSelShareability, false, 0, ""}});
  struct Case {
    const char* queue;
    Int32 first, second;
    Codes expected;
  } cases[] = {
      {"Q1", 0x2, 0x2, kOk},
      {"Q1", 0x1, 0x2, kOk},
      {"Q1", 0x4, 0x2, failed(vz::kRcObjectInUse)},
      {"Q1", 0x2, 0x4, failed(vz::kRcObjectInUse)},
      {"Q1", 0x4, 0x10, kOk},  // output is never exclusive
      {"Q1", 0x4, 0x8, kOk},   // nor is browsing
      {"EXCL.DEFAULT", 0x1, 0x2, failed(vz::kRcObjectInUse)},
      {"EXCL.DEFAULT", 0x2, 0x2, kOk},
      {"NOT.SHAREABLE", 0x2, 0x2, failed(vz::kRcObjectInUse)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.queue) + " " + std::to_string(c.first) + "/" +
                 std::to_string(c.second));
    vz::ObjectHandle a = openOk(c.queue, c.first), b = -1;
    EXPECT_EQ(open(c.queue, c.second, &b), c.expected);
    // b is still -1 when the second open was refused.
    if (b != -1) close(&b);
    close(&a);
    // Once closed, the queue is free again.
    b = openOk(c.queue, vz::kOpenInputExclusive);
    close(&b);
  }
}

TEST_F(OpenTest, HandleErrors) {
  vz::ObjectHandle bogus = 4711;
  EXPECT_EQ(close(&bogus), failed(vz::kRcObjectHandleError));
  vz::ObjectHandle h = openOk("Q1", vz::kOpenOutput);
  EXPECT_EQ(close(&h, 0x1), failed(vz::kRcOptionNotValidForType)) << "not a dynamic queue";
  // Neither refused close gives up the handle: the plain close that follows still succeeds on it.
  EXPECT_EQ(close(&h, 0x10), failed(vz::kRcOptionsError));
  EXPECT_EQ(close(&h), kOk);
  vz::ObjectDescriptor od;
  od.structureId[0] = 'X';
  EXPECT_EQ(open("Q1", 0x10, &h, 1, &od), failed(vz::kRcObjectDescriptorError));
}

TEST_F(OpenTest, HandleLimitOfTheQueueManager) {
  std::vector<vz::ObjectHandle> handles;
  // All 256 opens must succeed and the next one fail, which pins the limit exactly. Inquiry is
  // used because such opens of one queue don't exclude each other.
  for (int i = 0; i < 256; ++i) handles.push_back(openOk("Q1", vz::kOpenInquire));
  vz::ObjectHandle h = -1;
  EXPECT_EQ(open("Q1", vz::kOpenInquire, &h), failed(vz::kRcHandleNotAvailable));
  // Giving back one handle makes room for exactly the one open that follows, so the limit counts
  // handles now open, not opens ever made.
  close(&handles.back());
  EXPECT_EQ(open("Q1", vz::kOpenInquire, &h), kOk);
}

}  // namespace
}  // namespace qmtest
