// dst_test.cpp - distribution lists, process definitions and put-message
// options: member order in the records, per-member codes and message ids,
// membership changes closing the list, and the arrays of IvzPmo.
#include <set>

#include "objmgr_test.h"

using namespace objmgr_test;

namespace {

// Reaches the arrays IvzPmo prepares for a distribution-list put.
struct PmoProbe : IvzPmo {
  using IvzPmo::prepareDestinations;
  using IvzPmo::releaseDestinations;
  // Gives the tests a read-only view of the array pointers, which show whether an array was made
  // or released.
  const vz::PutMessageOptions& raw() const { return record(); }
};

// Two queues in one list on one manager. Members are destroyed in reverse order, so the list goes
// first, then the queues, and the manager they refer to goes last.
class DstTest : public ObjmgrTest {
 protected:
  IvzMgr mgr{"QM1"};
  IvzQue a{"QA"};
  IvzQue b{"QB"};
  IvzDst list;
  void SetUp() override {
    ObjmgrTest::SetUp();
    defineQueue("QA");
    defineQueue("QB");
    // The element type is spelled out because the three addresses have different types, and a
    // plain braced list could not deduce a common one.
    for (IvzObj* o : std::initializer_list<IvzObj*>{&a, &b, &list}) o->setConnectionReference(&mgr);
    a.setDistributionListReference(&list);
    b.setDistributionListReference(&list);  // B joined last: member 1
    // Setup may have made calls of its own; clearing them lets each test count just what it
    // causes.
    clearCalls();
  }
  // The fixture's members outlive TearDown, so the manager is disconnected here, while what the
  // base class set up still exists.
  void TearDown() override {
    mgr.disconnect();
    ObjmgrTest::TearDown();
  }
};

// Renaming B to a queue that doesn't exist makes one destination fail and the other succeed. That
// shows both the record order and that each code goes to the right member: the first record
// belongs to B, the second to A.
TEST_F(DstTest, OpenSendsTheNewestMemberFirstAndGivesEachMemberItsCodes) {
  ASSERT_TRUE(b.setName("NO.SUCH.QUEUE"));
  EXPECT_EQ(list.memberCount(), 2u);
  EXPECT_EQ(list.member(1), &b);
  EXPECT_EQ(list.member(2), &a);
  // The result isn't checked because the outcome is mixed; the codes of the two members are what
  // counts.
  list.open();
  auto opens = callsNamed("VZOPEN");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].optionsVersion, 2);
  EXPECT_EQ(opens[0].recordsPresent, 2);
  EXPECT_EQ(opens[0].objectNames, (std::vector<std::string>{"NO.SUCH.QUEUE", "QA"}));
  // Only the inquire option was set: the list opens for output instead.
  EXPECT_EQ(opens[0].options, vz::kOpenOutput);
  EXPECT_EQ(list.openOptions(), vz::kOpenOutput);
  EXPECT_EQ(b.completionCode(), 2);
  EXPECT_EQ(b.reasonCode(), 2085);
  EXPECT_EQ(a.completionCode(), 0);
  EXPECT_EQ(a.reasonCode(), 0);
}

// The test sets no record fields, yet the recorded call shows kPmrMessageId: asking for new
// message ids is enough for the put to request that field.
TEST_F(DstTest, PutWithNewMessageIdsReturnsADistinctIdIntoEachMember) {
  IvzMsg msg;
  setText(msg, "to both");
  IvzPmo pmo;
  pmo.setOptions(vz::kPutNewMessageId | vz::kPutNoSyncpoint);
  ASSERT_TRUE(list.put(msg, pmo)) << list.reasonCode();
  auto puts = callsNamed("VZPUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].optionsVersion, 2);
  EXPECT_EQ(puts[0].recordsPresent, 2);
  EXPECT_EQ(puts[0].recordFields, vz::kPmrMessageId);
  EXPECT_TRUE(puts[0].putRecordPointer);
  // The arrays lived for the put only.
  EXPECT_EQ(pmo.recordsPresent(), 0);

  EXPECT_FALSE(a.messageId().isNull());
  EXPECT_FALSE(b.messageId().isNull());
  EXPECT_NE(a.messageId(), b.messageId());
  EXPECT_EQ(a.completionCode(), 0);
  EXPECT_EQ(b.completionCode(), 0);
  // Comparing each member's id with the message on its own queue would reveal ids handed back in
  // the wrong order, which the check for distinct ids alone would miss.
  auto onA = drain("QA");
  auto onB = drain("QB");
  ASSERT_EQ(onA.size(), 1u);
  ASSERT_EQ(onB.size(), 1u);
  EXPECT_EQ(onA[0].data, "to both");
  EXPECT_EQ(onA[0].messageId, a.messageId());
  EXPECT_EQ(onB[0].messageId, b.messageId());
}

// The ids are 24 bytes, a letter followed by zeros, and differ per member. If the records were
// filled in the wrong order, QA would receive the id that starts with B.
TEST_F(DstTest, PutSendsTheMembersOwnIdsWhenTheApplicationAsksForThatField) {
  unsigned char idA[24] = {'A'};
  unsigned char idB[24] = {'B'};
  a.setCorrelationId(idA);
  b.setCorrelationId(idB);
  IvzMsg msg;
  setText(msg, "correlated");
  IvzPmo pmo;
  pmo.setRecordFields(vz::kPmrCorrelationId);
  ASSERT_TRUE(list.put(msg, pmo)) << list.reasonCode();
  EXPECT_EQ(drain("QA").at(0).correlationId, IvzBin(idA, 24));
  EXPECT_EQ(drain("QB").at(0).correlationId, IvzBin(idB, 24));
}

// With no fields the put-record length is 0, so that pointer stays null, while the count is still
// 2 and the response records are there to carry each member's codes.
TEST_F(DstTest, PutWithoutRecordFieldsStillSendsResponseRecords) {
  IvzMsg msg;
  setText(msg, "plain");
  ASSERT_TRUE(list.put(msg)) << list.reasonCode();
  auto puts = callsNamed("VZPUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].recordsPresent, 2);
  EXPECT_EQ(puts[0].recordFields, 0);
  EXPECT_FALSE(puts[0].putRecordPointer);
  EXPECT_TRUE(puts[0].responseRecordPointer);
  EXPECT_EQ(drain("QA").size(), 1u);
  EXPECT_EQ(drain("QB").size(), 1u);
}

// One destination refuses puts and the other accepts them, so the overall result is left
// unchecked. The refusal must reach A alone, and B's message must still arrive.
TEST_F(DstTest, PutGivesEachMemberTheOutcomeOfItsDestination) {
  ASSERT_TRUE(a.setName("PUT.INHIBITED"));
  defineQueue("PUT.INHIBITED", {"--put", "inhibited"});
  IvzMsg msg;
  setText(msg, "half");
  list.put(msg);
  EXPECT_EQ(a.reasonCode(), 2051);
  EXPECT_EQ(b.completionCode(), 0);
  EXPECT_EQ(drain("QB").size(), 1u);
}

TEST_F(DstTest, MembershipChangesCloseTheListAndTheNextPutReopensIt) {
  IvzMsg msg;
  setText(msg, "first");
  ASSERT_TRUE(list.put(msg));
  ASSERT_TRUE(list.openStatus());

  defineQueue("QC");
  IvzQue c("QC");
  c.setConnectionReference(&mgr);
  // Joining an open list closes it. C is now member 1, and the next put opens the list again with
  // three names.
  c.setDistributionListReference(&list);
  EXPECT_FALSE(list.openStatus());
  EXPECT_EQ(list.member(1), &c);

  setText(msg, "second");
  ASSERT_TRUE(list.put(msg)) << list.reasonCode();
  EXPECT_EQ(callsNamed("VZOPEN").back().objectNames,
            (std::vector<std::string>{"QC", "QB", "QA"}));
  // QC joined between the two puts and holds just the second message, while QA has been a member
  // throughout and holds both.
  EXPECT_EQ(drain("QC").size(), 1u);
  EXPECT_EQ(drain("QA").size(), 2u);

  // Leaving closes the list too.
  ASSERT_TRUE(list.openFor(vz::kOpenOutput));
  c.setDistributionListReference(nullptr);
  EXPECT_FALSE(list.openStatus());
  EXPECT_EQ(list.memberCount(), 2u);
}

// The rule works in both directions: opening a member closes the list, and opening the list closes
// an open member.
TEST_F(DstTest, OpeningAMemberClosesItsList) {
  ASSERT_TRUE(list.openFor(vz::kOpenOutput));
  ASSERT_TRUE(a.openFor(vz::kOpenOutput)) << a.reasonCode();
  EXPECT_FALSE(list.openStatus());
  // And opening the list closes its open members.
  ASSERT_TRUE(list.openFor(vz::kOpenOutput));
  EXPECT_FALSE(a.openStatus());
}

// Destroys one side of the link at a time. A list that goes away must clear its members'
// references, and a queue that goes away must take itself off its list.
TEST_F(DstTest, DestroyedMembersAndListsLeaveNoLinksBehind) {
  {
    IvzDst other;
    other.setConnectionReference(&mgr);
    // Joining the second list takes A off the first without a separate leave, which leaves B alone
    // there.
    a.setDistributionListReference(&other);
    EXPECT_EQ(list.memberCount(), 1u);
  }
  EXPECT_EQ(a.distributionListReference(), nullptr);
  {
    IvzQue shortLived("QA");
    shortLived.setDistributionListReference(&list);
    EXPECT_EQ(list.memberCount(), 2u);
  }
  EXPECT_EQ(list.memberCount(), 1u);
  // A queue can belong to one list at a time, so a copied list starts empty and the original keeps
  // its member.
  IvzDst copy(list);
  EXPECT_EQ(copy.memberCount(), 0u);
  EXPECT_EQ(list.memberCount(), 1u);
}

// The context queue needs no connection or name here, as the reference is just stored. The timeout
// of -1 comes from the default record and shows that the assignment carried it along.
TEST(PmoTest, CopyLeavesTheContextReferenceAssignmentTakesIt) {
  IvzQue context;
  IvzPmo source;
  source.setContextReference(&context);
  source.setOptions(0x42);
  IvzPmo copy(source);
  EXPECT_EQ(copy.contextReference(), nullptr);
  EXPECT_EQ(copy.options(), 0x42);
  IvzPmo assigned;
  assigned = source;
  EXPECT_EQ(assigned.contextReference(), &context);
  EXPECT_EQ(assigned.timeout(), -1);
}

// The second option bit is there to show that switching participation in either direction leaves
// unrelated options alone.
TEST(PmoTest, SyncPointParticipation) {
  IvzPmo pmo;
  pmo.setOptions(vz::kPutSyncpoint | vz::kPutNewMessageId);
  EXPECT_TRUE(pmo.syncPointParticipation());
  pmo.setSyncPointParticipation(false);
  EXPECT_EQ(pmo.options(), vz::kPutNoSyncpoint | vz::kPutNewMessageId);
  EXPECT_FALSE(pmo.syncPointParticipation());
  pmo.setSyncPointParticipation(true);
  EXPECT_EQ(pmo.options(), vz::kPutSyncpoint | vz::kPutNewMessageId);
}

TEST(PmoTest, DestinationArrays) {
  PmoProbe pmo;
  ASSERT_TRUE(pmo.prepareDestinations(3, vz::kPmrMessageId | vz::kPmrFeedback));
  EXPECT_EQ(pmo.recordsPresent(), 3);
  EXPECT_EQ(pmo.recordFields(), vz::kPmrMessageId | vz::kPmrFeedback);
  EXPECT_NE(pmo.raw().putMessageRecordPointer, nullptr);
  EXPECT_NE(pmo.raw().responseRecordPointer, nullptr);
  // The record holds a 24-byte message id and a 4-byte feedback value, which makes 28 bytes per
  // destination.
  EXPECT_EQ(vz::putMessageRecordLength(static_cast<vz::Int32>(pmo.recordFields())), 28u);
  pmo.releaseDestinations();
  EXPECT_EQ(pmo.recordsPresent(), 0);
  EXPECT_EQ(pmo.raw().putMessageRecordPointer, nullptr);

  // No fields means no put records, but the response records and the count of 2 must still be set.
  ASSERT_TRUE(pmo.prepareDestinations(2, 0));
  EXPECT_EQ(pmo.raw().putMessageRecordPointer, nullptr);
  EXPECT_NE(pmo.raw().responseRecordPointer, nullptr);
  EXPECT_EQ(pmo.recordsPresent(), 2);
  pmo.releaseDestinations();
}

class ProTest : public ObjmgrTest {};

// Checks each accessor by its result and by the inquiry it sent, so a wrong selector or width
// shows up even if the returned text happens to match.
TEST_F(ProTest, ProcessDefinitionAttributes) {
  vzqm({"define", "QM1", "process", "P1", "--appltype", "7", "--applicid", "/bin/app arg",
        "--envrdata", "ENV=1", "--userdata", "user data", "--descr", "a process"});
  IvzMgr mgr("QM1");
  IvzPro process("P1");
  process.setConnectionReference(&mgr);
  EXPECT_EQ(process.applicationType(), 7);
  EXPECT_EQ(callsNamed("VZINQ").back().options, 1);
  struct Text {
    // The parameter type selects the bool overload, since three of these accessors also have a
    // form without arguments.
    bool (IvzPro::*accessor)(IvzStr&);
    long selector;
    long width;
    const char* expected;
  };
  const Text texts[] = {
      {&IvzPro::applicationId, 2001, 256, "/bin/app arg"},
      {&IvzPro::environmentData, 2007, 128, "ENV=1"},
      {&IvzPro::userData, 2021, 128, "user data"},
      {&IvzPro::description, 2011, 64, "a process"},
  };
  for (const Text& t : texts) {
    SCOPED_TRACE(t.selector);
    IvzStr text;
    EXPECT_TRUE((process.*t.accessor)(text)) << process.reasonCode();
    EXPECT_EQ(std::string(text), t.expected);
    EXPECT_EQ(callsNamed("VZINQ").back().options, t.selector);
    EXPECT_EQ(callsNamed("VZINQ").back().characterLength, t.width);
  }
  EXPECT_EQ(std::string(process.name()), "P1");
  EXPECT_EQ(process.completionCode(), 0);

  // The copy is given no connection reference of its own, so its answer shows that the type, the
  // name and the connection came over from the source.
  IvzPro copy(process);
  EXPECT_EQ(copy.objectType(), vz::kObjectTypeProcess);
  EXPECT_EQ(std::string(copy.applicationId()), "/bin/app arg");
}

// The object is opened by the first accessor, so the unknown name shows up there. The forms that
// return a value signal the failure with empty text and -2.
TEST_F(ProTest, UnknownProcessAnswersEmptyWithTheReason) {
  IvzMgr mgr("QM1");
  IvzPro process("NO.SUCH.PROCESS");
  process.setConnectionReference(&mgr);
  EXPECT_EQ(std::string(process.applicationId()), "");
  EXPECT_EQ(process.completionCode(), 2);
  EXPECT_EQ(process.reasonCode(), 2085);
  EXPECT_EQ(process.applicationType(), -2);
}

}  // namespace
