// Triggering: which committed puts put a trigger message on the initiation
// queue, and what the trigger message holds.
#include <cstring>

#include "qm_test_support.h"

namespace qmtest {
namespace {

using vzqm::admin::Setting;

class TriggerTest : public StoreTest {
 protected:
  void SetUp() override {
    // The store's set-up, so that the PostgreSQL runs are made on PostgreSQL.
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    defineQueue("INITQ");
    defineProcess("APP.P", {{vz::kSelApplicationType, false, 11, ""},
                            {vz::kSelApplicationId, true, 0, "/opt/app/run"},
                            {vz::kSelEnvironmentData, true, 0, "ENV=1"},
                            {vz::kSelUserData, true, 0, "user data"}});
  }
  void defineTriggered(const std::string& name, Int32 type, std::vector<Setting> more = {}) {
    std::vector<Setting> s = {{vz::kSelInitiationQueueName, true, 0, "INITQ"},
                              {vz::kSelProcessName, true, 0, "APP.P"},
                              {vz::kSelTriggerControl, false, 1, ""},
                              {vz::kSelTriggerType, false, type, ""},
                              {vz::kSelTriggerData, true, 0, "trigger data"}};
    s.insert(s.end(), more.begin(), more.end());
    defineQueue(name, 1, s);
  }
  // Trigger messages waiting on the initiation queue (taken off).
  std::vector<std::string> triggers() { return drain("INITQ"); }
};

VZ_ON_BOTH_STORES(TriggerTest);

TEST_P(TriggerTest, FirstMessageOnAnEmptyQueue) {
  defineTriggered("APP", vz::kTriggerTypeFirst);
  putText("APP", "one");
  vz::ObjectHandle init = openOk("INITQ", vz::kOpenInputShared);
  Got g = get(init, vz::kGetNoSyncpoint, 1000);
  ASSERT_EQ(g.codes, kOk);
  EXPECT_EQ(std::string(g.md.format, 8), "VZTRIG  ");
  // 684 is the sum of the fields: 4+4+48+48+64+4+256+128+128. Stopping on another length keeps the
  // substr and memcpy calls below inside the data.
  ASSERT_EQ(g.dataLength, 684);
  // Every character field is blank-padded.
  auto pad = [](const std::string& s, std::size_t w) { return s + std::string(w - s.size(), ' '); };
  const std::string& d = g.data;
  EXPECT_EQ(d.substr(0, 4), "TM  ");
  Int32 version, applType;
  std::memcpy(&version, d.data() + 4, 4);
  std::memcpy(&applType, d.data() + 168, 4);
  EXPECT_EQ(version, 1);
  EXPECT_EQ(d.substr(8, 48), pad("APP", 48));
  EXPECT_EQ(d.substr(56, 48), pad("APP.P", 48));
  EXPECT_EQ(d.substr(104, 64), pad("trigger data", 64));
  EXPECT_EQ(applType, 11);
  EXPECT_EQ(d.substr(172, 256), pad("/opt/app/run", 256));
  EXPECT_EQ(d.substr(428, 128), pad("ENV=1", 128));
  EXPECT_EQ(d.substr(556, 128), pad("user data", 128));
  close(&init);

  // "one" is still on APP, so this put takes the depth from 1 to 2; after the drain, "three" takes
  // it from 0 to 1.
  putText("APP", "two");
  EXPECT_TRUE(triggers().empty()) << "the queue was not empty";
  drain("APP");
  putText("APP", "three");
  EXPECT_EQ(triggers().size(), 1u) << "empty again: a new trigger";
}

TEST_P(TriggerTest, TriggerTypesAndUnitsOfWork) {
  defineTriggered("FIRST", vz::kTriggerTypeFirst);
  defineTriggered("EVERY", vz::kTriggerTypeEvery);
  defineTriggered("DEPTH", vz::kTriggerTypeDepth, {{vz::kSelTriggerDepth, false, 3, ""}});
  struct Case {
    const char* queue;
    int puts;
    bool syncpoint;
    bool commit;
    std::size_t expected;
  } cases[] = {
      {"FIRST", 3, false, true, 1},
      {"FIRST", 3, true, false, 0},  // backed out: nothing was put
      {"FIRST", 3, true, true, 1},
      {"EVERY", 3, false, true, 3},
      {"EVERY", 3, true, true, 3},
      {"DEPTH", 2, false, true, 0},
      {"DEPTH", 3, true, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.queue) + " x" + std::to_string(c.puts) +
                 (c.syncpoint ? " in a unit of work" : ""));
    // The cases need an empty queue to start from: three messages left by the first FIRST case
    // would keep the third from triggering.
    drain(c.queue);
    vz::ObjectHandle out = openOk(c.queue, vz::kOpenOutput);
    vz::PutMessageOptions pmo;
    pmo.options = c.syncpoint ? vz::kPutSyncpoint : vz::kPutNoSyncpoint;
    for (int i = 0; i < c.puts; ++i) ASSERT_EQ(put(out, "m", nullptr, &pmo), kOk);
    if (c.syncpoint) {
      // triggers() gets outside syncpoint, so looking here leaves the open unit of work alone.
      EXPECT_TRUE(triggers().empty()) << "nothing before the commit";
    }
    EXPECT_EQ(c.commit ? commit() : backout(), kOk);
    close(&out);
    // Three puts in one commit still give EVERY three triggers but FIRST just one; DEPTH gives
    // none at 2 messages and one at 3.
    EXPECT_EQ(triggers().size(), c.expected);
  }
  // A depth trigger switches triggering off.
  vz::ObjectHandle q = openOk("DEPTH", vz::kOpenInquire);
  // This holds only once the last DEPTH case has fired. Its three messages remain, and the put
  // below makes four without a trigger.
  EXPECT_EQ(inquireInt(q, vz::kSelTriggerControl), vz::kTriggerOff);
  putText("DEPTH", "more");
  EXPECT_TRUE(triggers().empty());
}

TEST_P(TriggerTest, ConditionsThatSuppressTheTrigger) {
  defineTriggered("SERVED", vz::kTriggerTypeFirst);
  defineTriggered("HIGH.ONLY", vz::kTriggerTypeFirst,
                  {{vz::kSelTriggerMessagePriority, false, 5, ""}});
  defineTriggered("NOPROC", vz::kTriggerTypeFirst, {{vz::kSelProcessName, true, 0, "MISSING"}});
  defineTriggered("NOINIT", vz::kTriggerTypeFirst,
                  {{vz::kSelInitiationQueueName, true, 0, "MISSING"}});
  defineTriggered("OFF", vz::kTriggerTypeEvery, {{vz::kSelTriggerControl, false, 0, ""}});

  vz::ObjectHandle reader = openOk("SERVED", vz::kOpenInputShared);
  putText("SERVED", "m");
  EXPECT_TRUE(triggers().empty()) << "an application has it open for input";
  close(&reader);
  // The first "m" must go before the retry, or the depth would move from 1 to 2 and no
  // first-message trigger would be due.
  drain("SERVED");
  putText("SERVED", "m");
  EXPECT_EQ(triggers().size(), 1u);

  putText("HIGH.ONLY", "low", 0, 4);
  EXPECT_TRUE(triggers().empty());
  // Messages below priority 5 don't count, so this one fires although "low" is still queued; the
  // next, at 6, is already the second that counts.
  putText("HIGH.ONLY", "high", 0, 5);
  EXPECT_EQ(triggers().size(), 1u) << "the first message that counts";
  putText("HIGH.ONLY", "high again", 0, 6);
  EXPECT_TRUE(triggers().empty());

  for (const char* q : {"NOPROC", "NOINIT", "OFF"}) {
    SCOPED_TRACE(q);
    putText(q, "m");
    EXPECT_TRUE(triggers().empty());
    // These queues start empty, so a depth of 1 shows that the message was kept even though no
    // trigger came.
    EXPECT_EQ(depth(q), 1) << "the put itself succeeds";
  }
}

// The queue manager puts the trigger message: its origin, type, persistence
// and priority are the queue manager's and the initiation queue's, not the
// application's whose put made the trigger.
TEST_P(TriggerTest, TriggerMessageIsTheQueueManagersDatagram) {
  defineQueue("INIT.HIGH", vz::kQueueTypeLocal, {{vz::kSelDefaultPriority, false, 7, ""}});
  defineTriggered("APP", vz::kTriggerTypeFirst,
                  {{vz::kSelInitiationQueueName, true, 0, "INIT.HIGH"}});
  vz::MessageDescriptor md;
  md.persistence = vz::kPersistent;
  md.priority = 2;
  md.messageType = vz::kMsgTypeRequest;
  std::memcpy(md.replyToQueueName, "REPLY", 5);
  vz::ObjectHandle out = openOk("APP", vz::kOpenOutput);
  ASSERT_EQ(put(out, "m", &md), kOk);
  close(&out);
  vz::ObjectHandle init = openOk("INIT.HIGH", vz::kOpenInputShared);
  Got g = get(init, vz::kGetNoSyncpoint, 1000);
  close(&init);
  ASSERT_EQ(g.codes, kOk);
  EXPECT_EQ(g.md.messageType, vz::kMsgTypeDatagram);
  EXPECT_EQ(g.md.persistence, vz::kNotPersistent);
  EXPECT_EQ(g.md.priority, 7);
  EXPECT_EQ(g.md.putApplicationType, 7) << "put by the queue manager";
  EXPECT_EQ(std::string(g.md.putApplicationName, 3), "QM1");
  EXPECT_EQ(std::string(g.md.putApplicationName + 3, sizeof g.md.putApplicationName - 3),
            std::string(sizeof g.md.putApplicationName - 3, ' '));
}

// A full initiation queue takes no trigger message, and the put that made
// the trigger still succeeds.
TEST_P(TriggerTest, AFullInitiationQueueTakesNoTriggerMessage) {
  defineQueue("INIT.SMALL", vz::kQueueTypeLocal, {{vz::kSelMaximumDepth, false, 1, ""}});
  defineTriggered("EVERY", vz::kTriggerTypeEvery,
                  {{vz::kSelInitiationQueueName, true, 0, "INIT.SMALL"}});
  putText("EVERY", "one");
  EXPECT_EQ(depth("INIT.SMALL"), 1);
  putText("EVERY", "two");
  EXPECT_EQ(depth("EVERY"), 2) << "the put itself succeeds";
  EXPECT_EQ(depth("INIT.SMALL"), 1) << "no more than its maximum depth";
  EXPECT_EQ(drain("INIT.SMALL").size(), 1u);
}

// "first" means the queue held no message that counts before: a message got
// in the committing unit of work itself counts until the commit, so a unit
// that takes the only message and puts another does not trigger.
TEST_P(TriggerTest, FirstCountsTheUnitsOwnGetsUntilItCommits) {
  defineTriggered("APP", vz::kTriggerTypeFirst);
  putText("APP", "old");
  ASSERT_EQ(triggers().size(), 1u);
  vz::ObjectHandle in = openOk("APP", vz::kOpenInputShared);
  ASSERT_EQ(get(in, vz::kGetSyncpoint).codes, kOk);
  close(&in);
  vz::ObjectHandle out = openOk("APP", vz::kOpenOutput);
  vz::PutMessageOptions pmo;
  pmo.options = vz::kPutSyncpoint;
  ASSERT_EQ(put(out, "new", nullptr, &pmo), kOk);
  close(&out);
  ASSERT_EQ(commit(), kOk);
  EXPECT_EQ(depth("APP"), 1);
  EXPECT_TRUE(triggers().empty()) << "the queue never went empty";
  // Emptied and committed: the next message is a first again.
  drain("APP");
  putText("APP", "again");
  EXPECT_EQ(triggers().size(), 1u);
}

}  // namespace
}  // namespace qmtest
