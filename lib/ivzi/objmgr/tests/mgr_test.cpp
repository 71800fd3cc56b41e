// mgr_test.cpp - IvzMgr against the queue manager stand-in: shared handles,
// the manager behaviour at disconnect and destruction, units of work, the
// default queue manager's name and the attribute accessors.
#include <thread>

#include "objmgr_test.h"

using namespace objmgr_test;

namespace {

// Adds nothing to the base fixture, but gives these tests their own suite name and MgrEndTest a
// class to derive from.
class MgrTest : public ObjmgrTest {};

// Puts `text` on Q1 through `mgr` inside a unit of work.
void putUnderSyncpoint(IvzMgr& mgr, const char* text) {
  // The queue is destroyed on return while the put is still uncommitted; the unit of work belongs
  // to the connection and goes on without it.
  IvzQue queue("Q1");
  queue.setConnectionReference(&mgr);
  IvzMsg msg;
  setText(msg, text);
  IvzPmo pmo;
  pmo.setSyncPointParticipation(true);
  // A failed ASSERT leaves this helper only. The calling test carries on, though it is marked as
  // failed.
  ASSERT_TRUE(queue.put(msg, pmo)) << queue.reasonCode();
}

// Follows ownership of one shared handle: the first manager connects and owns it, the second joins
// it, and when the first leaves, the second becomes the owner. Only the last disconnect reaches
// VZDISC.
TEST_F(MgrTest, SecondManagerSharesTheHandleAndOnlyTheLastDisconnectEndsIt) {
  IvzMgr first("QM1");
  IvzMgr second("QM1");
  ASSERT_TRUE(first.connect());
  EXPECT_EQ(first.completionCode(), 0);
  EXPECT_TRUE(first.ownsConnection());
  ASSERT_TRUE(second.connect());
  // Joining an existing connection is a warning and not a failure: connect() returns true with
  // completion code 1.
  EXPECT_EQ(second.completionCode(), 1);
  EXPECT_EQ(second.reasonCode(), 2002);
  EXPECT_FALSE(second.ownsConnection());
  EXPECT_EQ(first.handle(), second.handle());

  // An uncommitted put through the shared handle: a disconnect that really
  // ended the connection would commit it.
  putUnderSyncpoint(second, "one");
  clearCalls();
  ASSERT_TRUE(first.disconnect());
  EXPECT_FALSE(first.connectionStatus());
  EXPECT_EQ(first.completionCode(), 0);
  EXPECT_EQ(first.reasonCode(), 0);
  EXPECT_TRUE(callsNamed("VZDISC").empty());
  // The message from the first put is still uncommitted and so not visible, which proves that the
  // connection did not end.
  EXPECT_TRUE(drain("Q1").empty());
  // The second took over ownership and still works on the handle.
  EXPECT_TRUE(second.ownsConnection());
  putUnderSyncpoint(second, "two");

  // Read before the disconnect, so that it can be compared afterwards with the handle VZDISC was
  // given.
  const vz::ConnectionHandle shared = second.handle();
  clearCalls();
  ASSERT_TRUE(second.disconnect());
  auto discs = callsNamed("VZDISC");
  ASSERT_EQ(discs.size(), 1u);
  EXPECT_EQ(discs[0].connection, shared);
  EXPECT_EQ(discs[0].cc, 0);
  EXPECT_EQ(second.completionCode(), 0);
  // Both puts ran in the same unit of work, so the one real disconnect commits them together.
  EXPECT_EQ(drain("Q1").size(), 2u);
}

// The reverse order: the manager that merely joined leaves first, so ownership does not move and
// the owner can still put.
TEST_F(MgrTest, DisconnectingTheNonOwnerFirstKeepsTheConnection) {
  IvzMgr first("QM1");
  IvzMgr second("QM1");
  ASSERT_TRUE(first.connect());
  ASSERT_TRUE(second.connect());
  clearCalls();
  ASSERT_TRUE(second.disconnect());
  EXPECT_TRUE(callsNamed("VZDISC").empty());
  putUnderSyncpoint(first, "still connected");
  ASSERT_TRUE(first.disconnect());
  EXPECT_EQ(callsNamed("VZDISC").size(), 1u);
}

// Behaviour bit 1 decides for a disconnect the application asks for, bit 4
// for the disconnect made by the destructor.
struct EndCase {
  // Bits add up, so 6 is 4 + 2: bit 1 is missing and a requested disconnect backs out. With 3,
  // which is 2 + 1, bit 4 is missing and destruction backs out. With 7 both ways of ending commit.
  long behavior;
  bool destroy;        // end by destruction, else by disconnect()
  bool committed;      // the uncommitted put is on the queue afterwards
};

class MgrEndTest : public MgrTest, public ::testing::WithParamInterface<EndCase> {};

// Leaves one uncommitted put and ends the manager in the way the case says. The inner block ends
// the manager's life before the checks, so both kinds of case are judged afterwards.
TEST_P(MgrEndTest, UnitOfWorkAtTheEnd) {
  const EndCase& c = GetParam();
  IvzMgr::setBehavior(c.behavior);
  {
    IvzMgr mgr("QM1");
    putUnderSyncpoint(mgr, "pending");
    clearCalls();
    if (!c.destroy) {
      ASSERT_TRUE(mgr.disconnect());
      EXPECT_EQ(mgr.completionCode(), 0);
    }
  }
  // Backing out shows as one VZBACK call in addition to VZDISC. A commit needs no call of its own,
  // because the disconnect completes the unit of work.
  EXPECT_EQ(callsNamed("VZBACK").size(), c.committed ? 0u : 1u);
  EXPECT_EQ(callsNamed("VZDISC").size(), 1u);
  EXPECT_EQ(drain("Q1").size(), c.committed ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Behaviors, MgrEndTest,
                         ::testing::Values(EndCase{7, true, true}, EndCase{0, true, false},
                                           EndCase{4, true, true}, EndCase{3, true, false},
                                           EndCase{7, false, true}, EndCase{6, false, false},
                                           EndCase{1, false, true}),
                         [](const auto& info) {
                           // Builds a readable and unique test name from letters and digits, as
                           // GoogleTest requires. The case {6, false, false} becomes
                           // Behavior6DisconnectedBacksOut.
                           const EndCase& c = info.param;
                           return "Behavior" + std::to_string(c.behavior) +
                                  (c.destroy ? "Destroyed" : "Disconnected") +
                                  (c.committed ? "Commits" : "BacksOut");
                         });

// The first block shows commit() connecting by itself. With behaviour 0 the same kind of call is
// refused on an unconnected manager, and no call reaches the queue manager at all.
TEST_F(MgrTest, UnitOfWorkCallsConnectOnlyWithImplicitConnect) {
  {
    IvzMgr mgr("QM1");
    EXPECT_TRUE(mgr.commit());
    EXPECT_TRUE(mgr.connectionStatus());
    EXPECT_EQ(callsNamed("VZCMIT").size(), 1u);
  }
  clearCalls();
  IvzMgr::setBehavior(0);
  IvzMgr mgr("QM1");
  for (auto call : {&IvzMgr::commit, &IvzMgr::backout, &IvzMgr::begin}) {
    // Cleared on every pass, so each of the three calls has to set the codes itself and can't pass
    // on those left by the one before.
    mgr.clearErrorCodes();
    EXPECT_FALSE((mgr.*call)());
    EXPECT_EQ(mgr.completionCode(), 2);
    EXPECT_EQ(mgr.reasonCode(), 6124);
  }
  EXPECT_FALSE(mgr.connectionStatus());
  EXPECT_TRUE(recordedCalls().empty());
}

TEST_F(MgrTest, BackoutUndoesAndCommitKeepsTheUnitOfWork) {
  IvzMgr mgr("QM1");
  putUnderSyncpoint(mgr, "undone");
  ASSERT_TRUE(mgr.backout());
  putUnderSyncpoint(mgr, "kept");
  // The second put is not committed yet and the first was backed out, so nothing may be visible at
  // this point.
  EXPECT_TRUE(drain("Q1").empty());
  ASSERT_TRUE(mgr.commit());
  auto seen = drain("Q1");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].data, "kept");
}

// After a failed connect the codes are cleared before an attribute is read. The same reason coming
// back shows that the accessor reports the failure anew and does not rely on old codes.
TEST_F(MgrTest, FailedConnectLeavesNoHandleAndAttributesAnswerMinusTwo) {
  IvzMgr mgr("NOSUCHQM");
  EXPECT_FALSE(mgr.connect());
  EXPECT_EQ(mgr.handle(), 0);
  EXPECT_EQ(mgr.completionCode(), 2);
  EXPECT_EQ(mgr.reasonCode(), 2059);
  mgr.clearErrorCodes();
  EXPECT_EQ(mgr.maximumPriority(), -2);
  EXPECT_EQ(mgr.reasonCode(), 2059);
  // An object that uses the manager gets the connect's codes.
  IvzQue queue("Q1");
  queue.setConnectionReference(&mgr);
  EXPECT_FALSE(queue.open());
  EXPECT_EQ(queue.reasonCode(), 2059);
}

// A manager made without a name asks for it on the first call to name(). The inquiry is for one
// text attribute, 48 characters wide.
TEST_F(MgrTest, DefaultManagerLearnsItsNameFromTheQueueManager) {
  IvzMgr mgr;
  EXPECT_EQ(std::string(mgr.name()), "QM1");
  EXPECT_EQ(mgr.completionCode(), 0);
  const auto inquiries = callsNamed("VZINQ");
  ASSERT_EQ(inquiries.size(), 1u);
  EXPECT_EQ(inquiries[0].options, 2015);
  EXPECT_EQ(inquiries[0].characterLength, 48);
  // The name is now the object's own: a second call asks nothing.
  clearCalls();
  EXPECT_EQ(std::string(mgr.name()), "QM1");
  EXPECT_TRUE(callsNamed("VZINQ").empty());
}

// The name identifies the queue manager behind the connection, so it stays fixed until the
// disconnect and can be changed after it.
TEST_F(MgrTest, NameCannotChangeWhileConnected) {
  IvzMgr mgr("QM1");
  ASSERT_TRUE(mgr.connect());
  EXPECT_FALSE(mgr.setName("OTHER"));
  EXPECT_EQ(mgr.reasonCode(), 6104);
  ASSERT_TRUE(mgr.disconnect());
  EXPECT_TRUE(mgr.setName("OTHER"));
  EXPECT_EQ(std::string(mgr.name()), "OTHER");
}

TEST_F(MgrTest, DisconnectAndDestructionCloseTheObjects) {
  // Held by a pointer so that the manager can be destroyed while the queue that refers to it is
  // still alive.
  auto mgr = std::make_unique<IvzMgr>("QM1");
  IvzQue queue("Q1");
  queue.setConnectionReference(mgr.get());
  ASSERT_TRUE(queue.openFor(vz::kOpenOutput));
  ASSERT_TRUE(mgr->disconnect());
  EXPECT_FALSE(queue.openStatus());
  EXPECT_EQ(queue.objectHandle(), 0);

  ASSERT_TRUE(queue.openFor(vz::kOpenOutput));  // connects again
  EXPECT_TRUE(mgr->connectionStatus());
  // Destruction closes the queue and also clears its connection reference, so the queue is left
  // with no pointer to the dead manager and its next open is refused.
  mgr.reset();
  EXPECT_FALSE(queue.openStatus());
  EXPECT_EQ(queue.connectionReference(), nullptr);
  EXPECT_FALSE(queue.open());
  EXPECT_EQ(queue.reasonCode(), 6109);
}

// A manager is its own connection reference. If assignment or copying took over the source's
// reference, connecting the copy would act on the source; the check that the source stays
// unconnected covers this.
TEST_F(MgrTest, AssignedManagerStaysItsOwnConnectionReference) {
  IvzMgr source("QM1");
  IvzMgr copy;
  copy = source;
  EXPECT_EQ(copy.connectionReference(), &copy);
  EXPECT_EQ(std::string(copy.name()), "QM1");
  ASSERT_TRUE(copy.connect());
  EXPECT_FALSE(source.connectionStatus());
  IvzMgr constructed(source);
  EXPECT_EQ(constructed.connectionReference(), &constructed);
}

TEST_F(MgrTest, AttributesOfTheQueueManager) {
  vzqm({"create", "QM2", "--dlq", "DEAD.Q", "--maxmsgl", "8192", "--descr", "second manager"});
  IvzMgr mgr("QM2");
  EXPECT_EQ(std::string(mgr.deadLetterQueueName()), "DEAD.Q");
  EXPECT_EQ(mgr.maximumMessageLength(), 8192);
  EXPECT_EQ(std::string(mgr.description()), "second manager");
  EXPECT_EQ(mgr.commandLevel(), 530);
  // Reading the attributes opened the manager object by itself, and it stays open for the
  // inquiries that follow.
  EXPECT_EQ(mgr.openOptions() & vz::kOpenInquire, vz::kOpenInquire);
  EXPECT_TRUE(mgr.openStatus());

  // Every accessor reaches an attribute the queue manager knows.
  // Every accessor reaches the attribute of its selector, at its width.
  struct Accessor {
    // One of the two member pointers is set in each row, and that decides whether the accessor is
    // called with a long or with text.
    const char* name;
    bool (IvzMgr::*integer)(long&);
    bool (IvzMgr::*text)(IvzStr&);
    long selector;
    long width;  // characters; 0 for an integer
  };
  const Accessor accessors[] = {
      {"authorityEvent", &IvzMgr::authorityEvent, nullptr, 47, 0},
      {"characterSet", &IvzMgr::characterSet, nullptr, 2, 0},
      {"commandInputQueueName", nullptr, &IvzMgr::commandInputQueueName, 2003, 48},
      {"commandLevel", &IvzMgr::commandLevel, nullptr, 31, 0},
      {"deadLetterQueueName", nullptr, &IvzMgr::deadLetterQueueName, 2006, 48},
      {"defaultTransmissionQueueName", nullptr, &IvzMgr::defaultTransmissionQueueName, 2025, 48},
      {"description", nullptr, &IvzMgr::description, 2014, 64},
      {"distributionLists", &IvzMgr::distributionLists, nullptr, 34, 0},
      {"inhibitEvent", &IvzMgr::inhibitEvent, nullptr, 48, 0},
      {"localEvent", &IvzMgr::localEvent, nullptr, 49, 0},
      {"maximumHandles", &IvzMgr::maximumHandles, nullptr, 11, 0},
      {"maximumMessageLength", &IvzMgr::maximumMessageLength, nullptr, 13, 0},
      {"maximumPriority", &IvzMgr::maximumPriority, nullptr, 14, 0},
      {"maximumUncommittedMessages", &IvzMgr::maximumUncommittedMessages, nullptr, 33, 0},
      {"performanceEvent", &IvzMgr::performanceEvent, nullptr, 53, 0},
      {"platform", &IvzMgr::platform, nullptr, 32, 0},
      {"remoteEvent", &IvzMgr::remoteEvent, nullptr, 50, 0},
      {"startStopEvent", &IvzMgr::startStopEvent, nullptr, 52, 0},
      {"syncPointAvailability", &IvzMgr::syncPointAvailability, nullptr, 30, 0},
      {"triggerInterval", &IvzMgr::triggerInterval, nullptr, 25, 0},
  };
  for (const Accessor& a : accessors) {
    SCOPED_TRACE(a.name);
    if (a.integer != nullptr) {
      // The starting value differs from the failure value of -2, so the check below shows that the
      // accessor did not store a failure.
      long value = -99;
      EXPECT_TRUE((mgr.*a.integer)(value)) << mgr.reasonCode();
      EXPECT_NE(value, -2);
    } else {
      IvzStr text;
      EXPECT_TRUE((mgr.*a.text)(text)) << mgr.reasonCode();
    }
    // The last inquiry is the one this accessor just made; earlier ones stay recorded because the
    // list isn't cleared between rows.
    const RecordedCall inquiry = callsNamed("VZINQ").back();
    EXPECT_EQ(inquiry.options, a.selector);
    EXPECT_EQ(inquiry.characterLength, a.width);
  }
  EXPECT_EQ(mgr.completionCode(), 0);
}

}  // namespace
