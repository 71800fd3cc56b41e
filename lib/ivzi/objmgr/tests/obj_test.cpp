// obj_test.cpp - IvzObj and the queue's temporary close against the queue
// manager stand-in: connection reference, implicit open, reopening with more
// options, and the refusals that keep a reopen from losing anything.
#include "objmgr_test.h"

using namespace objmgr_test;

namespace {

// Fixture whose queue objects share one connection object. ObjmgrTest::SetUp creates QM1 with the
// queue Q1; queueOf then hands out closed objects tied to mgr, which a test opens itself or lets
// an inquiry or a set open.
class ObjTest : public ObjmgrTest {
 protected:
  // Built together with the fixture, before SetUp has created QM1, so constructing it must not
  // need the queue manager to exist yet.
  IvzMgr mgr{"QM1"};
  // Disconnects before the base class tears the environment down. mgr itself is destroyed only
  // after TearDown has returned, which would be too late for that order.
  void TearDown() override {
    mgr.disconnect();
    ObjmgrTest::TearDown();
  }
  // A queue object named `name` that uses mgr.
  std::unique_ptr<IvzQue> queueOf(const char* name, long openOptions = vz::kOpenInquire) {
    // The object is returned closed. Its options have to be set here, before any open, because
    // setOpenOptions is refused with 6104 while the object is open.
    auto queue = std::make_unique<IvzQue>(name);
    queue->setConnectionReference(&mgr);
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_TRUE(queue->setOpenOptions(openOptions));
    return queue;
  }
};

// A plain TEST without the fixture, so there is no queue manager and no IvzMgr. Both ways into an
// open, the implicit one of inquire and the explicit openFor, have to stop at 6109 with the
// connection handle still 0.
TEST(ObjNoQueueManagerTest, WithoutConnectionReferenceNothingOpens) {
  IvzQue queue("Q1");
  // Starts at 99 so that the -2 checked below can only have been written by the failing inquire.
  long type = 99;
  EXPECT_FALSE(queue.inquire(vz::kSelQueueType, type));
  EXPECT_EQ(type, -2);
  EXPECT_EQ(queue.completionCode(), 2);
  EXPECT_EQ(queue.reasonCode(), 6109);
  // The form that returns its value has no separate success flag, so a failure shows as the same
  // -2.
  EXPECT_EQ(queue.queueType(), -2);
  EXPECT_FALSE(queue.openFor(vz::kOpenOutput));
  EXPECT_EQ(queue.reasonCode(), 6109);
  EXPECT_EQ(queue.connectionHandle(), 0);
}

// Runs the same inquiry twice on a closed object, first with implicit open switched off and then
// with it on. The open options start at 0, so whatever they hold at the end was added by the
// implicit open.
TEST_F(ObjTest, InquireOpensForInquiryOnlyWithImplicitOpen) {
  auto queue = queueOf("Q1", 0);
  // The behavior is set on the class, not on this object, and so affects other objects too.
  // ObjmgrTest::TearDown puts kBehaviorImplicitOpen back for the tests that follow.
  IvzObj::setBehavior(0);
  long type = 0;
  EXPECT_FALSE(queue->inquire(vz::kSelQueueType, type));
  EXPECT_EQ(type, -2);
  EXPECT_EQ(queue->reasonCode(), 6125);
  EXPECT_FALSE(queue->openStatus());
  // A set needs an open object just as an inquiry does and is refused with the same reason.
  EXPECT_FALSE(queue->setTriggerData("x"));
  EXPECT_EQ(queue->reasonCode(), 6125);

  IvzObj::setBehavior(IvzObj::kBehaviorImplicitOpen);
  // Removes the 6125 left by the refusals, so that the completion code 0 at the end belongs to the
  // second inquiry.
  queue->clearErrorCodes();
  EXPECT_TRUE(queue->inquire(vz::kSelQueueType, type));
  EXPECT_EQ(type, vz::kQueueTypeLocal);
  EXPECT_TRUE(queue->openStatus());
  // Only the inquire option was added to the initial 0: the implicit open asks for no more than
  // the call needs.
  EXPECT_EQ(queue->openOptions(), vz::kOpenInquire);
  EXPECT_EQ(queue->completionCode(), 0);
}

// openFor on an object open with `initial`: the open options afterwards,
// and whether the object was closed and opened again.
struct OpenForCase {
  const char* name;
  long initial;
  long request;
  long expected;
  bool reopened;
};

class ObjOpenForTest : public ObjTest, public ::testing::WithParamInterface<OpenForCase> {};

// Opens with the initial options, asks openFor for more, and tells from the recorded calls whether
// the object was reopened. Options that are already covered must cause no call at all, while a
// real change costs exactly one VZCLOSE and one VZOPEN.
TEST_P(ObjOpenForTest, OpensWithAtLeastTheRequestedOptions) {
  const OpenForCase& c = GetParam();
  auto queue = queueOf("Q1", c.initial);
  ASSERT_TRUE(queue->open()) << queue->reasonCode();
  // Drops the VZOPEN of the first open, so the counts below cover openFor alone.
  clearCalls();
  EXPECT_TRUE(queue->openFor(c.request)) << queue->reasonCode();
  EXPECT_EQ(queue->openOptions(), c.expected);
  EXPECT_TRUE(queue->openStatus());
  EXPECT_EQ(callsNamed("VZCLOSE").size(), c.reopened ? 1u : 0u);
  auto opens = callsNamed("VZOPEN");
  // ASSERT, because opens[0] is read below and must exist when a reopen is expected.
  ASSERT_EQ(opens.size(), c.reopened ? 1u : 0u);
  if (c.reopened) {
    // The options must reach the VZOPEN call itself, not merely be stored in the object.
    EXPECT_EQ(opens[0].options, c.expected);
    EXPECT_EQ(callsNamed("VZCLOSE")[0].options, 0);  // close options not used
  }
}

// Options mostly add up: 0x21 with 0x10 gives 0x31. Input options replace one another instead, so
// 0x21 with 0x2 gives 0x22 and not 0x23. A request for 0x400 brings 0x10 along, turning 0x20 into
// 0x430. With 0x830 held, 0x100 and 0x200 count as covered and nothing is reopened. A request of 0
// means some kind of input: 0x30 becomes 0x31, but 0x22 already has input and stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, ObjOpenForTest,
    ::testing::Values(
        OpenForCase{"InputThenOutput", 0x21, 0x10, 0x31, true},
        OpenForCase{"InputReplacedByShared", 0x21, 0x2, 0x22, true},
        OpenForCase{"PassIdentityImpliedBySetAll", 0x830, 0x100, 0x830, false},
        OpenForCase{"PassAllImpliedBySetAll", 0x830, 0x200, 0x830, false},
        OpenForCase{"SetIdentityAddsOutput", 0x20, 0x400, 0x430, true},
        OpenForCase{"SetIdentityOnOutput", 0x30, 0x400, 0x430, true},
        OpenForCase{"AlreadyHeld", 0x31, 0x10, 0x31, false},
        OpenForCase{"InputAsDefinedWhenNoInput", 0x30, 0, 0x31, true},
        OpenForCase{"AnyInputSatisfiesZero", 0x22, 0, 0x22, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ObjTest, CloseOptionsAreUsedByCloseAndAFailedCloseStillCloses) {
  auto queue = queueOf("Q1");
  ASSERT_TRUE(queue->open());
  // Delete is not allowed for a predefined queue: the close call fails.
  queue->setCloseOptions(vz::kCloseDelete);
  // close() returns true although the close call failed. The failure shows only in the completion
  // and reason codes, and the object counts as closed with its handle back at 0, so a caller that
  // cares about the deletion must check the codes.
  EXPECT_TRUE(queue->close());
  EXPECT_EQ(queue->completionCode(), 2);
  EXPECT_NE(queue->reasonCode(), 0);
  EXPECT_FALSE(queue->openStatus());
  EXPECT_EQ(queue->objectHandle(), 0);
  // Proves that the close options were passed to the call, which the failure alone would not show.
  EXPECT_EQ(callsNamed("VZCLOSE").back().options, vz::kCloseDelete);
}

// Observes the close from a second object, since the destroyed one can't be asked any more.
TEST_F(ObjTest, DestroyingAnOpenObjectClosesIt) {
  // Open for inquiry only, so it doesn't count itself: the 1 below is the writer alone, and it
  // falls to 0 when the inner scope ends.
  auto watcher = queueOf("Q1");
  {
    auto writer = queueOf("Q1", vz::kOpenOutput);
    ASSERT_TRUE(writer->open());
    EXPECT_EQ(watcher->openOutputCount(), 1);
  }
  EXPECT_EQ(watcher->openOutputCount(), 0);
}

// Each of these settings takes part in how the object is opened, so a change has to wait until it
// is closed. The refusal must leave the old value in place, which is checked after the loop.
TEST_F(ObjTest, ChangesRefusedWhileOpen) {
  auto queue = queueOf("Q1");
  ASSERT_TRUE(queue->open());
  using Change = bool (*)(IvzQue&);
  // The lambdas capture nothing and therefore convert to the plain function pointer type Change,
  // which lets setters with different parameters share one table.
  const std::pair<const char*, Change> changes[] = {
      {"setName", [](IvzQue& q) { return q.setName("Q2"); }},
      {"setAlternateUserId", [](IvzQue& q) { return q.setAlternateUserId("someone"); }},
      {"setOpenOptions", [](IvzQue& q) { return q.setOpenOptions(0x10); }},
      {"setDynamicQueueName", [](IvzQue& q) { return q.setDynamicQueueName("DYN.*"); }},
      {"setQueueManagerName", [](IvzQue& q) { return q.setQueueManagerName("QM2"); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // Without this, the 6104 of one refused change could pass for the result of the next.
    queue->clearErrorCodes();
    EXPECT_FALSE(change(*queue));
    EXPECT_EQ(queue->completionCode(), 2);
    EXPECT_EQ(queue->reasonCode(), 6104);
  }
  EXPECT_EQ(std::string(queue->name()), "Q1");
  // No dynamic queue name was set successfully, so this is the value the object started with.
  EXPECT_EQ(std::string(queue->dynamicQueueName()), "AVZ.*");
  ASSERT_TRUE(queue->close());
  // The name has 60 characters and is cut to the first 48, ending in "CHA". The cut isn't an
  // error: setName still returns true.
  EXPECT_TRUE(queue->setName("A.LONGER.NAME.THAT.RUNS.PAST.THE.FORTY.EIGHT.CHARACTER.FIELD"));
  EXPECT_EQ(std::string(queue->name()), "A.LONGER.NAME.THAT.RUNS.PAST.THE.FORTY.EIGHT.CHA");
}

// A copy takes over the name, the options and the connection reference, but not the open state:
// the source is open and the copy starts closed. Assignment follows the same rule and must also
// give up what the target had before.
TEST_F(ObjTest, CopiesJoinTheSameConnectionReference) {
  auto queue = queueOf("Q1", vz::kOpenOutput | vz::kOpenInquire);
  queue->setCloseOptions(vz::kCloseDeletePurge);
  ASSERT_TRUE(queue->open());
  IvzQue copy(*queue);
  EXPECT_EQ(copy.connectionReference(), &mgr);
  EXPECT_FALSE(copy.openStatus());
  EXPECT_EQ(copy.openOptions(), queue->openOptions());
  EXPECT_EQ(copy.closeOptions(), vz::kCloseDeletePurge);
  EXPECT_EQ(std::string(copy.name()), "Q1");

  // A second connection object to the same queue manager, so that the assignment below has a
  // different reference to replace.
  IvzMgr other("QM1");
  IvzQue assigned;
  assigned.setConnectionReference(&other);
  ASSERT_TRUE(assigned.setName("Q1"));
  ASSERT_TRUE(assigned.open());
  // The target is open through `other` at this point. Assigning closes it and moves it to mgr.
  assigned = *queue;
  EXPECT_FALSE(assigned.openStatus());
  EXPECT_EQ(assigned.connectionReference(), &mgr);
  // Only the objects that use it are closed when the manager disconnects.
  ASSERT_TRUE(assigned.open());
  // Closes `assigned`, which shows that the assignment really joined it to mgr and didn't just
  // copy the pointer.
  ASSERT_TRUE(mgr.disconnect());
  EXPECT_FALSE(assigned.openStatus());
  EXPECT_FALSE(copy.openStatus());
}

// Temporary close refusals: the queue, its open options, and the reason.
struct RefusalCase {
  const char* name;
  std::vector<std::string> definition;  // vzqm define options of Q.T
  long openOptions;
  long reason;  // 0: the reopen goes ahead
};

class ObjRefusalTest : public ObjTest, public ::testing::WithParamInterface<RefusalCase> {};

// No case starts with the output option, so openFor(kOpenOutput) needs a close and a new open
// every time. The refusal has to come before the close, because once the object is closed its old
// access may not be obtainable again.
TEST_P(ObjRefusalTest, ReopenRefusedWhenSomethingWouldBeLost) {
  const RefusalCase& c = GetParam();
  // The supporting queues are defined for every case, used or not, which keeps the case table free
  // of setup steps.
  defineQueue("EXCL.Q", {"--defsopt", "exclusive"});  // the base of an alias case
  defineQueue("XMIT.Q", {"--usage", "xmitq"});         // the way to FARQM
  defineQueue("Q.T", c.definition);
  auto queue = queueOf("Q.T", c.openOptions);
  // The first open must succeed, or a refusal below would say nothing about reopening.
  ASSERT_TRUE(queue->open()) << queue->reasonCode();
  const bool reopened = queue->openFor(vz::kOpenOutput);
  if (c.reason == 0) {
    EXPECT_TRUE(reopened) << queue->reasonCode();
    EXPECT_EQ(queue->openOptions(), c.openOptions | vz::kOpenOutput);
  } else {
    EXPECT_FALSE(reopened);
    EXPECT_EQ(queue->completionCode(), 2);
    EXPECT_EQ(queue->reasonCode(), c.reason);
    // Refused: still open as before.
    EXPECT_TRUE(queue->openStatus());
    EXPECT_EQ(queue->openOptions(), c.openOptions);
  }
}

// Exclusive input is refused with 6100. 0x24 asks for it directly, 0x21 takes the queue's default
// and so depends on --defsopt, and 0x22 asks for shared input whatever the default is. For an
// alias the default of the base queue decides: Q1 passes and EXCL.Q doesn't. Without 0x20 in the
// options the object can't inquire about its queue, so 0x2 gives 6101, and so does 0x4 although it
// is exclusive as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, ObjRefusalTest,
    ::testing::Values(
        RefusalCase{"SharedInput", {}, 0x21, 0},
        RefusalCase{"ExclusiveInput", {}, 0x24, 6100},
        RefusalCase{"ExclusiveByDefault", {"--defsopt", "exclusive"}, 0x21, 6100},
        RefusalCase{"SharedOpenOfExclusiveDefault", {"--defsopt", "exclusive"}, 0x22, 0},
        RefusalCase{"NoInquireAccess", {}, 0x2, 6101},
        // Order of precedence: 6101, then 6103, then 6100.
        RefusalCase{"NoInquireBeforeExclusive", {}, 0x4, 6101},
        RefusalCase{"TemporaryDynamicBeforeExclusive", {"--type", "model", "--deftype", "tempdyn"},
                    0x24, 6103},
        RefusalCase{"AliasOfSharedQueue", {"--type", "alias", "--target", "Q1"}, 0x21, 0},
        RefusalCase{"AliasOfExclusiveQueue", {"--type", "alias", "--target", "EXCL.Q"}, 0x21,
                    6100},
        RefusalCase{"RemoteDefinitionPasses",
                    {"--type", "remote", "--target", "FAR.Q", "--rqmname", "FARQM",
                     "--xmitq", "XMIT.Q"},
                    0x20, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ObjTest, TemporaryDynamicQueueAndItsAliasAreNotReopened) {
  defineQueue("MODEL.TEMP", {"--type", "model", "--deftype", "tempdyn"});
  // Inquire and shared input rule out 6101 and 6100, leaving the temporary dynamic queue as the
  // only ground for the refusal.
  auto dynamic = queueOf("MODEL.TEMP", vz::kOpenInquire | vz::kOpenInputShared);
  ASSERT_TRUE(dynamic->setDynamicQueueName("TEMP.*"));
  ASSERT_TRUE(dynamic->open()) << dynamic->reasonCode();
  // Opening a model queue creates a new queue, and the object then carries that queue's name
  // instead of MODEL.TEMP.
  const std::string created = std::string(dynamic->name());
  // rfind with position 0 is a prefix test. The "*" of "TEMP.*" was replaced by generated
  // characters, so the full name can't be predicted.
  ASSERT_EQ(created.rfind("TEMP.", 0), 0u) << created;
  EXPECT_EQ(dynamic->definitionType(), vz::kDefinitionTemporaryDynamic);

  EXPECT_FALSE(dynamic->openFor(vz::kOpenOutput));
  EXPECT_EQ(dynamic->reasonCode(), 6103);

  // The alias can be defined only now, because its target is the name generated by the open.
  defineQueue("TEMP.ALIAS", {"--type", "alias", "--target", created});
  auto alias = queueOf("TEMP.ALIAS", vz::kOpenInquire | vz::kOpenOutput);
  ASSERT_TRUE(alias->open()) << alias->reasonCode();
  // The alias object didn't create the dynamic queue, yet it is refused too: the check looks
  // through the alias at the base queue.
  EXPECT_FALSE(alias->openFor(vz::kOpenBrowse));
  EXPECT_EQ(alias->completionCode(), 2);
  EXPECT_EQ(alias->reasonCode(), 6103);
  // The dynamic queue is still there: nothing was closed.
  EXPECT_TRUE(dynamic->openStatus());
  IvzMsg msg;
  setText(msg, "kept");
  // Works with the handle from before the refusal, as the alias was already open for output.
  EXPECT_TRUE(alias->put(msg)) << alias->reasonCode();
}

TEST_F(ObjTest, SetAndInquireAttributes) {
  auto queue = queueOf("Q1");
  // The object is closed with only the inquire option. The set opens it and adds kOpenSet to what
  // was there.
  ASSERT_TRUE(queue->setTriggerData("start me"));
  EXPECT_EQ(queue->openOptions(), vz::kOpenInquire | vz::kOpenSet);
  EXPECT_EQ(std::string(queue->triggerData()), "start me");
  ASSERT_TRUE(queue->setInhibitPut(vz::kInhibited));
  EXPECT_EQ(queue->inhibitPut(), vz::kInhibited);
  IvzMsg msg;
  setText(msg, "refused");
  // The put is refused by the attribute just set, not for lack of an output option: the same call
  // succeeds once puts are allowed again.
  EXPECT_FALSE(queue->put(msg));
  EXPECT_EQ(queue->reasonCode(), 2051);
  ASSERT_TRUE(queue->setInhibitPut(vz::kAllowed));
  EXPECT_TRUE(queue->put(msg)) << queue->reasonCode();
  // 1 and not 2, since the refused put left nothing on the queue.
  EXPECT_EQ(queue->currentDepth(), 1);
  ASSERT_TRUE(queue->setTriggerDepth(5));
  EXPECT_EQ(queue->triggerDepth(), 5);
}

}  // namespace

namespace {

// Every queue attribute accessor, with the queue kinds that have the
// attribute; on any other kind the queue manager answers with a warning.
constexpr unsigned kL = 1, kA = 2, kR = 4, kAny = kL | kA | kR;
// One row of the accessor table. Exactly one of `integer` and `text` is set, and the test calls
// whichever isn't null. The accessors are overloaded, and these pointer types pick the form that
// fills an argument and returns success.
struct QueueAccessor {
  const char* name;
  bool (IvzQue::*integer)(long&);
  bool (IvzQue::*text)(IvzStr&);
  // A combination of the kL, kA and kR bits.
  unsigned kinds;
  long selector;
  long width;  // characters; 0 for an integer
};

// Example: inhibitGet has kL | kA = 3. For LOCAL.Q 3 & 1 and for ALIAS.Q 3 & 2 are nonzero, so a
// clean answer is expected; for REMOTE.Q 3 & 4 is 0, so the warning 2068 is.
const QueueAccessor kQueueAccessors[] = {
    {"backoutRequeueName", nullptr, &IvzQue::backoutRequeueName, kL, 2019, 48},
    {"backoutThreshold", &IvzQue::backoutThreshold, nullptr, kL, 22, 0},
    {"baseQueueName", nullptr, &IvzQue::baseQueueName, kA, 2002, 48},
    {"creationDate", nullptr, &IvzQue::creationDate, kL, 2004, 12},
    {"creationTime", nullptr, &IvzQue::creationTime, kL, 2005, 8},
    {"currentDepth", &IvzQue::currentDepth, nullptr, kL, 3, 0},
    {"defaultInputOpenOption", &IvzQue::defaultInputOpenOption, nullptr, kL, 4, 0},
    {"defaultPersistence", &IvzQue::defaultPersistence, nullptr, kAny, 5, 0},
    {"defaultPriority", &IvzQue::defaultPriority, nullptr, kAny, 6, 0},
    {"definitionType", &IvzQue::definitionType, nullptr, kL, 7, 0},
    {"depthHighEvent", &IvzQue::depthHighEvent, nullptr, kL, 43, 0},
    {"depthHighLimit", &IvzQue::depthHighLimit, nullptr, kL, 40, 0},
    {"depthLowEvent", &IvzQue::depthLowEvent, nullptr, kL, 44, 0},
    {"depthLowLimit", &IvzQue::depthLowLimit, nullptr, kL, 41, 0},
    {"depthMaximumEvent", &IvzQue::depthMaximumEvent, nullptr, kL, 42, 0},
    {"description", nullptr, &IvzQue::description, kAny, 2013, 64},
    {"distributionLists", &IvzQue::distributionLists, nullptr, kL, 34, 0},
    {"hardenGetBackout", &IvzQue::hardenGetBackout, nullptr, kL, 8, 0},
    {"inhibitGet", &IvzQue::inhibitGet, nullptr, kL | kA, 9, 0},
    {"inhibitPut", &IvzQue::inhibitPut, nullptr, kAny, 10, 0},
    {"initiationQueueName", nullptr, &IvzQue::initiationQueueName, kL, 2008, 48},
    {"maximumDepth", &IvzQue::maximumDepth, nullptr, kL, 15, 0},
    {"maximumMessageLength", &IvzQue::maximumMessageLength, nullptr, kL, 13, 0},
    {"messageDeliverySequence", &IvzQue::messageDeliverySequence, nullptr, kL, 16, 0},
    {"openInputCount", &IvzQue::openInputCount, nullptr, kL, 17, 0},
    {"openOutputCount", &IvzQue::openOutputCount, nullptr, kL, 18, 0},
    {"processName", nullptr, &IvzQue::processName, kL, 2012, 48},
    {"queueType", &IvzQue::queueType, nullptr, kAny, 20, 0},
    {"remoteQueueManagerName", nullptr, &IvzQue::remoteQueueManagerName, kR, 2017, 48},
    {"remoteQueueName", nullptr, &IvzQue::remoteQueueName, kR, 2018, 48},
    {"retentionInterval", &IvzQue::retentionInterval, nullptr, kL, 21, 0},
    {"scope", &IvzQue::scope, nullptr, kAny, 45, 0},
    {"serviceInterval", &IvzQue::serviceInterval, nullptr, kL, 54, 0},
    {"serviceIntervalEvent", &IvzQue::serviceIntervalEvent, nullptr, kL, 46, 0},
    {"shareability", &IvzQue::shareability, nullptr, kL, 23, 0},
    {"transmissionQueueName", nullptr, &IvzQue::transmissionQueueName, kR, 2024, 48},
    {"triggerControl", &IvzQue::triggerControl, nullptr, kL, 24, 0},
    {"triggerData", nullptr, &IvzQue::triggerData, kL, 2023, 64},
    {"triggerDepth", &IvzQue::triggerDepth, nullptr, kL, 29, 0},
    {"triggerMessagePriority", &IvzQue::triggerMessagePriority, nullptr, kL, 26, 0},
    {"triggerType", &IvzQue::triggerType, nullptr, kL, 28, 0},
    {"usage", &IvzQue::usage, nullptr, kL, 12, 0},
};

// Sets each integer attribute, checks the selector in the recorded VZSET, then reads the value
// back. The round trip alone would miss a setter and getter that share the same wrong selector.
TEST_F(ObjTest, EveryQueueSetterReachesItsAttribute) {
  struct Setter {
    const char* name;
    bool (IvzQue::*set)(long);
    // This type picks the overload that returns the value, unlike the one in QueueAccessor.
    long (IvzQue::*get)();
    long selector;
    long value;
  };
  const Setter setters[] = {
      {"setDistributionLists", &IvzQue::setDistributionLists, &IvzQue::distributionLists, 34, 1},
      {"setInhibitGet", &IvzQue::setInhibitGet, &IvzQue::inhibitGet, 9, 1},
      {"setInhibitPut", &IvzQue::setInhibitPut, &IvzQue::inhibitPut, 10, 1},
      {"setTriggerControl", &IvzQue::setTriggerControl, &IvzQue::triggerControl, 24, 1},
      {"setTriggerDepth", &IvzQue::setTriggerDepth, &IvzQue::triggerDepth, 29, 7},
      {"setTriggerMessagePriority", &IvzQue::setTriggerMessagePriority,
       &IvzQue::triggerMessagePriority, 26, 5},
      {"setTriggerType", &IvzQue::setTriggerType, &IvzQue::triggerType, 28, 2},
  };
  auto queue = queueOf("Q1");
  for (const Setter& s : setters) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(((*queue).*s.set)(s.value)) << queue->reasonCode();
    // A copy, not a reference: callsNamed returns a temporary vector that is gone after this
    // statement.
    const RecordedCall set = callsNamed("VZSET").back();
    EXPECT_EQ(set.options, s.selector);
    EXPECT_EQ(set.characterLength, 0);
    EXPECT_EQ(((*queue).*s.get)(), s.value);
  }
  ASSERT_TRUE(queue->setTriggerData("data"));
  EXPECT_EQ(callsNamed("VZSET").back().options, 2023);
  // "data" has 4 characters, but the full attribute width of 64 is passed.
  EXPECT_EQ(callsNamed("VZSET").back().characterLength, 64);
}

// Asks one queue of each kind for every attribute in the table and checks both the answer and the
// VZINQ behind it. The second half reads defined values back, which catches an accessor that asks
// correctly but returns the wrong text.
TEST_F(ObjTest, EveryQueueAccessorReachesItsAttribute) {
  defineQueue("LOCAL.Q", {"--descr", "the local one", "--initq", "INIT.Q", "--process", "PROC",
                          "--trigdata", "tdata", "--maxdepth", "77"});
  defineQueue("ALIAS.Q", {"--type", "alias", "--target", "LOCAL.Q"});
  defineQueue("REMOTE.Q", {"--type", "remote", "--target", "FAR.Q", "--rqmname", "FARQM",
                           "--xmitq", "XMIT.Q"});
  const std::pair<const char*, unsigned> queues[] = {
      {"LOCAL.Q", kL}, {"ALIAS.Q", kA}, {"REMOTE.Q", kR}};
  for (const auto& [queueName, kind] : queues) {
    auto queue = queueOf(queueName);
    for (const QueueAccessor& a : kQueueAccessors) {
      SCOPED_TRACE(std::string(queueName) + " " + a.name);
      const bool applies = (a.kinds & kind) != 0;
      // The object is reused for the whole table, so a 2068 from one row must not carry over to
      // the next.
      queue->clearErrorCodes();
      // An attribute the queue's type lacks is a warning (2068), not a
      // failure.
      bool answered;
      if (a.integer != nullptr) {
        long value = -99;
        answered = ((*queue).*a.integer)(value);
        // -2 stands for a failed inquiry. A warning must not produce it, even though the queue has
        // no such attribute.
        EXPECT_NE(value, -2);
      } else {
        IvzStr text;
        answered = ((*queue).*a.text)(text);
      }
      EXPECT_TRUE(answered) << queue->reasonCode();
      EXPECT_EQ(queue->completionCode(), applies ? 0 : 1);
      EXPECT_EQ(queue->reasonCode(), applies ? 0 : 2068);
      // The latest VZINQ belongs to the accessor just called; an implicit open on the first row
      // comes before it.
      const RecordedCall inquiry = callsNamed("VZINQ").back();
      EXPECT_EQ(inquiry.options, a.selector);
      EXPECT_EQ(inquiry.characterLength, a.width);
    }
  }
  auto local = queueOf("LOCAL.Q");
  EXPECT_EQ(std::string(local->description()), "the local one");
  EXPECT_EQ(std::string(local->initiationQueueName()), "INIT.Q");
  EXPECT_EQ(std::string(local->processName()), "PROC");
  EXPECT_EQ(std::string(local->triggerData()), "tdata");
  EXPECT_EQ(local->maximumDepth(), 77);
  EXPECT_EQ(std::string(queueOf("ALIAS.Q")->baseQueueName()), "LOCAL.Q");
  auto remote = queueOf("REMOTE.Q");
  EXPECT_EQ(std::string(remote->remoteQueueName()), "FAR.Q");
  EXPECT_EQ(std::string(remote->remoteQueueManagerName()), "FARQM");
  EXPECT_EQ(std::string(remote->transmissionQueueName()), "XMIT.Q");
}

}  // namespace
