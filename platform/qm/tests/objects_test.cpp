// Objects beyond a local queue (dynamic, alias, distribution lists), their
// attributes through VZINQ and VZSET, and a queue manager that refuses the
// version-2 records.
#include <cstring>
#include <functional>

#include "qm_test_support.h"

namespace qmtest {
namespace {

using vzqm::admin::Setting;

// Its tests are TEST_P, so each body runs once for every store the macro below supplies and must
// not rely on anything that only one of them has.
class ObjectsTest : public StoreTest {};
VZ_ON_BOTH_STORES(ObjectsTest);

// The open of the model queue creates the dynamic queue and writes its name back into
// od.objectName. That field is how the test learns the generated name, which every later step by
// name uses.
TEST_P(ObjectsTest, TemporaryDynamicQueueLivesUntilClose) {
  vz::ObjectDescriptor od;
  vz::writeField(od.dynamicQueueName, "REPLY.*", ' ');
  vz::ObjectHandle h = -1;
  ASSERT_EQ(open("SYSTEM.DEFAULT.MODEL.QUEUE", vz::kOpenInputExclusive | vz::kOpenOutput |
                                                   vz::kOpenInquire,
                 &h, 1, &od),
            kOk);
  std::string name = vz::readField(od.objectName);
  // rfind with a start of 0 can match only at the beginning, so this is a prefix test. "REPLY."
  // has 6 characters, so a size above 6 shows that the asterisk was replaced by something rather
  // than just dropped.
  EXPECT_EQ(name.rfind("REPLY.", 0), 0u) << name;
  EXPECT_GT(name.size(), 6u);
  EXPECT_EQ(inquireInt(h, vz::kSelDefinitionType), vz::kDefinitionTemporaryDynamic);
  EXPECT_EQ(inquireInt(h, vz::kSelQueueType), vz::kQueueTypeLocal);
  EXPECT_EQ(vz::readField(inquireText(h, vz::kSelQueueName, 48).c_str(), 48), name);
  vz::MessageDescriptor md;
  md.persistence = vz::kPersistent;
  vz::PutMessageOptions pmo;
  // A temporary dynamic queue refuses a persistent message. The next put, with the default
  // descriptor, is accepted and stays on the queue, so the close further down has to delete a
  // queue that is not empty.
  EXPECT_EQ(put(h, "p", &md, &pmo), failed(vz::kRcPersistentNotAllowed));
  EXPECT_EQ(put(h, "kept until close"), kOk);
  // A second handle on the same queue, kept open across the close of the creating handle. After
  // that close the two ways in fail differently: an open by name finds no such object, while the
  // handle still held learns that its queue was deleted.
  vz::ObjectHandle second = openOk(name, vz::kOpenOutput);
  EXPECT_EQ(close(&h), kOk);
  vz::ObjectHandle gone = -1;
  EXPECT_EQ(open(name, vz::kOpenInquire, &gone), failed(vz::kRcUnknownObjectName));
  EXPECT_EQ(put(second, "late"), failed(vz::kRcQueueDeleted));

  // Another dynamic name each time; a bad pattern is refused.
  vz::ObjectDescriptor od2;
  // od2 keeps its initial dynamicQueueName, so this open shows the default pattern at work: the
  // name starts with "AVZ." and differs from the first one.
  ASSERT_EQ(open("SYSTEM.DEFAULT.MODEL.QUEUE", vz::kOpenInquire, &h, 1, &od2), kOk);
  EXPECT_NE(vz::readField(od2.objectName), name);
  EXPECT_EQ(vz::readField(od2.objectName).rfind("AVZ.", 0), 0u);
  close(&h);
  vz::ObjectDescriptor bad;
  // Two asterisks make the pattern invalid, and the open fails instead of creating a queue under
  // some other name.
  vz::writeField(bad.dynamicQueueName, "A*B*", ' ');
  EXPECT_EQ(open("SYSTEM.DEFAULT.MODEL.QUEUE", vz::kOpenInquire, &h, 1, &bad),
            failed(vz::kRcDynamicQueueNameError));
}

// The handle is deliberately not closed: the disconnect alone has to remove the queue. The new
// connection goes into hconn_ because the fixture's helpers work on that handle.
TEST_P(ObjectsTest, TemporaryDynamicQueueGoesWithItsConnection) {
  vz::ObjectDescriptor od;
  vz::ObjectHandle h = -1;
  ASSERT_EQ(open("SYSTEM.DEFAULT.MODEL.QUEUE", vz::kOpenInquire, &h, 1, &od), kOk);
  std::string name = vz::readField(od.objectName);
  Codes c;
  VZDISC(&hconn_, &c.cc, &c.rc);
  ASSERT_EQ(connect(kQm, &hconn_), kOk);
  EXPECT_EQ(open(name, vz::kOpenInquire, &h), failed(vz::kRcUnknownObjectName));
}

// A dynamic queue deleted while this connection's unit of work holds a
// message got from it: the close neither waits for the unit of work nor
// brings the message back anywhere.
TEST_P(ObjectsTest, DynamicQueueClosedInsideAUnitOfWorkThatGotFromIt) {
  // Three messages cover the three states at the close: "one" is got but not committed, "two" is
  // simply on the queue, and "three" is put but not committed. Neither a commit (which would make
  // "three" visible) nor a backout (which would return "one") may bring any of them back.
  for (bool commitIt : {true, false}) {
    SCOPED_TRACE(commitIt ? "commit" : "backout");
    vz::ObjectDescriptor od;
    vz::ObjectHandle h = -1;
    ASSERT_EQ(open("SYSTEM.DEFAULT.MODEL.QUEUE", vz::kOpenInputShared | vz::kOpenOutput, &h, 1,
                   &od),
              kOk);
    std::string name = vz::readField(od.objectName);
    ASSERT_EQ(put(h, "one"), kOk);
    ASSERT_EQ(put(h, "two"), kOk);
    EXPECT_EQ(get(h, vz::kGetSyncpoint).data, "one");
    vz::PutMessageOptions sp;
    sp.options = vz::kPutSyncpoint;
    ASSERT_EQ(put(h, "three", nullptr, &sp), kOk);
    EXPECT_EQ(close(&h), kOk);
    // The unit of work still ends with an ok code although the queue it touched no longer exists.
    EXPECT_EQ(commitIt ? commit() : backout(), kOk);
    // A new queue under the old name would expose leftovers kept by queue name. Depth counts
    // messages that a get cannot see yet, so both the depth and the drain are checked.
    defineQueue(name);
    EXPECT_EQ(depth(name), 0);
    EXPECT_EQ(drain(name), std::vector<std::string>{});
  }
}

TEST_P(ObjectsTest, PermanentDynamicQueueIsDeletedOnlyOnRequest) {
  // The maximum depth of 7 serves as a marker: the created queue can have it only by taking it
  // over from this model.
  defineQueue("PERM.MODEL", vz::kQueueTypeModel,
              {{vz::kSelDefinitionType, false, vz::kDefinitionPermanentDynamic, ""},
               {vz::kSelMaximumDepth, false, 7, ""}});
  vz::ObjectDescriptor od;
  // Without an asterisk the pattern is the whole name, so the new queue is called exactly
  // "PERM.ONE".
  vz::writeField(od.dynamicQueueName, "PERM.ONE", ' ');
  vz::ObjectHandle h = -1;
  ASSERT_EQ(open("PERM.MODEL", vz::kOpenOutput | vz::kOpenInquire, &h, 1, &od), kOk);
  EXPECT_EQ(vz::readField(od.objectName), "PERM.ONE");
  EXPECT_EQ(inquireInt(h, vz::kSelMaximumDepth), 7) << "attributes come from the model";
  EXPECT_EQ(inquireInt(h, vz::kSelDefinitionType), vz::kDefinitionPermanentDynamic);
  EXPECT_EQ(put(h, "m"), kOk);
  // A plain close leaves a permanent dynamic queue in place with its message, which is why it can
  // be opened by name on the next line and why the delete after that finds it not empty.
  EXPECT_EQ(close(&h), kOk);
  h = openOk("PERM.ONE", vz::kOpenOutput);
  // The refused close leaves the handle open, and the purge on the next line uses the same h. Only
  // the purging form deletes the queue together with the message "m".
  EXPECT_EQ(close(&h, vz::kCloseDelete), failed(vz::kRcQueueNotEmpty));
  EXPECT_EQ(close(&h, vz::kCloseDeletePurge), kOk);
  EXPECT_EQ(open("PERM.ONE", vz::kOpenInquire, &h), failed(vz::kRcUnknownObjectName));
  // The same explicit name again is allowed once the first is gone, not before.
  vz::ObjectHandle a = -1, b = -1;
  // od still carries "PERM.ONE" as its dynamic name from the first open, so this creates that
  // queue anew. Since it exists now, the same request through b must fail.
  ASSERT_EQ(open("PERM.MODEL", vz::kOpenInquire, &a, 1, &od), kOk);
  // The successful open replaced objectName with the name of the created queue, so the model's
  // name is put back before od is used again.
  vz::writeField(od.objectName, "PERM.MODEL", ' ');
  EXPECT_EQ(open("PERM.MODEL", vz::kOpenInquire, &b, 1, &od), failed(vz::kRcObjectAlreadyExists));
}

TEST_P(ObjectsTest, AliasQueue) {
  // The priority of 6 is set on the alias alone. A message that arrives on Q1 with priority 6
  // therefore shows which of the two definitions supplied the default.
  defineQueue("ALIAS", vz::kQueueTypeAlias,
              {{vz::kSelBaseQueueName, true, 0, "Q1"}, {vz::kSelDefaultPriority, false, 6, ""}});
  vz::ObjectHandle a = openOk("ALIAS", vz::kOpenOutput | vz::kOpenInquire | vz::kOpenSet |
                                           vz::kOpenInputShared);
  vz::PutMessageOptions pmo;
  ASSERT_EQ(put(a, "via alias", nullptr, &pmo), kOk);
  EXPECT_EQ(vz::readField(pmo.resolvedQueueName), "Q1");
  EXPECT_EQ(inquireInt(a, vz::kSelQueueType), vz::kQueueTypeAlias);
  EXPECT_EQ(vz::readField(inquireText(a, vz::kSelBaseQueueName, 48).c_str(), 48), "Q1");
  Got g = get(a);
  EXPECT_EQ(g.data, "via alias");
  EXPECT_EQ(g.md.priority, 6) << "the default priority of the queue that was opened";
  EXPECT_EQ(vz::readField(g.gmo.resolvedQueueName), "Q1");
  // Inhibiting puts on the alias leaves the base queue open to puts.
  Int32 sel = vz::kSelInhibitPut, inhibited = 1;
  Codes c;
  // One selector with one integer and no characters. The handle was opened with the set option,
  // which this call needs, and the put that follows shows that the change applies to a handle
  // already open.
  VZSET(hconn_, a, 1, &sel, 1, &inhibited, 0, nullptr, &c.cc, &c.rc);
  ASSERT_EQ(c, kOk);
  EXPECT_EQ(put(a, "refused"), failed(vz::kRcPutInhibited));
  putText("Q1", "direct");
  // Finding "direct" alone proves two things: the refused put left nothing on the base queue, and
  // the earlier get through the alias really removed "via alias" from Q1.
  EXPECT_EQ(drain("Q1"), std::vector<std::string>{"direct"});
}

// Output for another queue manager goes to a transmission queue, behind a
// header that says where it is meant for; without one the open is refused.
TEST_P(ObjectsTest, RemoteQueuesGoThroughTransmissionQueues) {
  // TO.FAR is reached by being named in a remote queue's definition, FARQM by having the same name
  // as the remote queue manager. NOT.XMIT lacks the transmission usage, so naming it as a
  // transmission queue must fail.
  defineQueue("TO.FAR", 1, {{vz::kSelUsage, false, vz::kUsageTransmission, ""}});
  defineQueue("FARQM", 1, {{vz::kSelUsage, false, vz::kUsageTransmission, ""}});
  defineQueue("NOT.XMIT");
  auto remote = [&](const char* name, const char* rqm, const char* xmitq) {
    defineQueue(name, vz::kQueueTypeRemote,
                {{vz::kSelRemoteQueueName, true, 0, "THEIRS"},
                 {vz::kSelRemoteQueueManagerName, true, 0, rqm},
                 {vz::kSelTransmissionQueueName, true, 0, xmitq}});
  };
  // The one message on transmission queue `xmitq`: a transmission header
  // naming `queue` of `qm` and the string format, then "far".
  auto expectTransmitted = [&](const std::string& xmitq, const std::string& queue,
                               const std::string& qm) {
    // The expected bytes are a default header with three fields filled in, followed directly by
    // the text. The comparison covers the whole message, so any other header field that differs
    // from its initial value fails the test too.
    vz::ObjectHandle in = -1;
    ASSERT_EQ(open(xmitq, vz::kOpenInputShared, &in), kOk);
    Got got = get(in);
    ASSERT_EQ(got.codes, kOk);
    EXPECT_TRUE(vz::fieldIs(got.md.format, vz::kFormatTransmission));
    vz::TransmissionHeader header;
    vz::writeField(header.remoteQueueName, queue);
    vz::writeField(header.remoteQueueManagerName, qm);
    std::memcpy(header.format, vz::kFormatString, sizeof header.format);
    EXPECT_EQ(got.data, std::string(reinterpret_cast<const char*>(&header), sizeof header) + "far");
    // A second get finds nothing, so each put produced exactly one message. This also leaves the
    // transmission queue empty for the next case that lands on it.
    EXPECT_EQ(get(in).codes, failed(vz::kRcNoMessageAvailable));
    close(&in);
  };
  // Together these cover the choice of a transmission queue: an explicit name is used and must
  // exist with the right usage; an empty one falls back to a queue named like the remote queue
  // manager. R.MISSING and R.WRONG fail although FARQM would have served as the fallback.
  remote("R.NAMED", "ELSEWHERE", "TO.FAR");
  remote("R.BYQM", "FARQM", "");
  remote("R.NONE", "NOWHERE", "");
  remote("R.MISSING", "FARQM", "NO.SUCH.XMITQ");
  remote("R.WRONG", "FARQM", "NOT.XMIT");
  // A null `lands` marks a case whose open fails, so there is nothing to put or look for. `qm`
  // goes into the object descriptor: "ANY.Q" has no definition here and is routed by the queue
  // manager name alone.
  struct Case {
    const char* name;
    const char* qm;
    Codes expected;
    const char* lands;
    const char* resolvedName = "";
    const char* resolvedQm = "";
  } cases[] = {
      {"R.NAMED", "", kOk, "TO.FAR", "THEIRS", "ELSEWHERE"},
      {"R.BYQM", "", kOk, "FARQM", "THEIRS", "FARQM"},
      {"R.NONE", "", failed(vz::kRcUnknownRemoteQueueManager), nullptr},
      {"R.MISSING", "", failed(vz::kRcUnknownTransmissionQueue), nullptr},
      {"R.WRONG", "", failed(vz::kRcTransmissionQueueUsageError), nullptr},
      {"ANY.Q", "FARQM", kOk, "FARQM", "ANY.Q", "FARQM"},
      {"ANY.Q", "NOWHERE", failed(vz::kRcUnknownRemoteQueueManager), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "@" + c.qm);
    vz::ObjectDescriptor od;
    vz::writeField(od.objectQueueManagerName, c.qm, ' ');
    vz::ObjectHandle h = -1;
    EXPECT_EQ(open(c.name, vz::kOpenOutput, &h, 1, &od), c.expected);
    if (!c.lands) continue;
    vz::PutMessageOptions pmo;
    vz::MessageDescriptor md;
    std::memcpy(md.format, vz::kFormatString, sizeof md.format);
    EXPECT_EQ(put(h, "far", &md, &pmo), kOk);
    // The resolved names tell the caller the final destination, for example THEIRS on ELSEWHERE
    // for R.NAMED, and not the transmission queue TO.FAR that holds the message meanwhile.
    EXPECT_EQ(vz::readField(pmo.resolvedQueueName), c.resolvedName);
    EXPECT_EQ(vz::readField(pmo.resolvedQueueManagerName), c.resolvedQm);
    EXPECT_TRUE(vz::fieldIs(md.format, vz::kFormatString));  // the caller's stays its own
    expectTransmitted(c.lands, c.resolvedName, c.resolvedQm);
    close(&h);
  }
  // With a default transmission queue every other queue manager is reachable.
  vzqm::admin::alterObject(kQm, vz::kObjectTypeQueueManager, kQm,
                           {{vz::kSelDefaultTransmissionQueueName, true, 0, "TO.FAR"}});
  // The same "NOWHERE" that was an unknown remote queue manager in the table above now opens,
  // since the default transmission queue takes whatever has no route of its own.
  vz::ObjectDescriptor od;
  vz::writeField(od.objectQueueManagerName, "NOWHERE", ' ');
  vz::ObjectHandle h = -1;
  EXPECT_EQ(open("ANY.Q", vz::kOpenOutput, &h, 1, &od), kOk);
  vz::ObjectHandle in = -1;
  // R.NAMED opened for output in the table. Input is refused because its messages are not kept
  // here under that name.
  EXPECT_EQ(open("R.NAMED", vz::kOpenInputShared, &in), failed(vz::kRcOptionNotValidForType));
}

// What vzqm show says of distribution lists is what an application's inquire
// says: for the queue manager, whether its command level supports them; for
// a local queue, the queue's own setting (not supported until set).
TEST_P(ObjectsTest, ShowSaysDistributionListsAsInquireDoes) {
  // The placeholder makes a line absent from the description show up as a failed comparison that
  // names the cause.
  auto shown = [](Int32 objectType, const std::string& name) {
    for (const auto& l : vzqm::admin::describeObject(kQm, objectType, name))
      if (l.name == "distributionLists") return l.value;
    return std::string("(missing)");
  };
  struct Case {
    Int32 commandLevel;
    Int32 queueSetting;  // -1: left as defined
    const char* qmgr;
    const char* queue;
  };
  // The rows depend on their order, because a setting of -1 keeps what the row before left. Row 3
  // expects the queue to answer 1 at level 420 since row 2 set it, while the queue manager's
  // answer drops from 1 to 0. So the queue's setting does not follow the command level.
  const Case cases[] = {{530, -1, "1", "0"}, {530, 1, "1", "1"}, {420, -1, "0", "1"},
                        {420, 0, "0", "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.commandLevel) + " " + std::to_string(c.queueSetting));
    vzqm::admin::alterObject(kQm, vz::kObjectTypeQueueManager, kQm,
                             {{vz::kSelCommandLevel, false, c.commandLevel, ""}});
    if (c.queueSetting >= 0)
      vzqm::admin::alterObject(kQm, vz::kObjectTypeQueue, "Q1",
                               {{vz::kSelDistributionLists, false, c.queueSetting, ""}});
    vz::ObjectHandle q = openOk("Q1", vz::kOpenInquire);
    EXPECT_EQ(std::to_string(inquireInt(q, vz::kSelDistributionLists)), c.queue);
    close(&q);
    vz::ObjectHandle m = -1;
    ASSERT_EQ(open("", vz::kOpenInquire, &m, vz::kObjectTypeQueueManager), kOk);
    EXPECT_EQ(std::to_string(inquireInt(m, vz::kSelDistributionLists)), c.qmgr);
    close(&m);
    EXPECT_EQ(shown(vz::kObjectTypeQueue, "Q1"), c.queue);
    EXPECT_EQ(shown(vz::kObjectTypeQueueManager, kQm), c.qmgr);
  }
}

// A queue manager of a low command level knows only the version-1 records,
// whichever store keeps it and whichever call is given them.
TEST_P(ObjectsTest, LowCommandLevelRefusesVersionTwoRecordsOfEveryCall) {
  vzqm::admin::alterObject(kQm, vz::kObjectTypeQueueManager, kQm,
                           {{vz::kSelCommandLevel, false, 420, ""}});
  vz::ObjectHandle h = openOk("Q1", vz::kOpenOutput | vz::kOpenInputShared);
  // Initial versions differ between the records. Message descriptors and get options start at
  // version 2 and are lowered for the version-1 variants, while put options start at version 1 and
  // are raised for the version-2 one.
  vz::MessageDescriptor md1, md2;
  md1.version = 1;
  vz::PutMessageOptions pmo1, pmo2;
  pmo2.version = 2;
  vz::GetMessageOptions gmo1, gmo2;
  gmo1.version = 1;
  // Each call passes a single version-2 record among version-1 ones, so the expected reason points
  // at that record. The calls run only in the loop below and capture by reference, so the records
  // and h must outlive the table.
  struct Case {
    const char* what;
    std::function<Codes()> call;
    Codes expected;
  } cases[] = {
      {"open, descriptor 2",
       [&] {
         vz::ObjectDescriptor od2;
         od2.version = 2;
         vz::ObjectHandle o = -1;
         return open("Q1", vz::kOpenOutput, &o, 1, &od2);
       },
       failed(vz::kRcObjectDescriptorError)},
      {"put, descriptor 2", [&] { return put(h, "x", &md2, &pmo1); },
       failed(vz::kRcDescriptorError)},
      {"put, put options 2", [&] { return put(h, "x", &md1, &pmo2); },
       failed(vz::kRcPutMessageOptionsError)},
      {"put1, descriptor 2",
       [&] {
         vz::ObjectDescriptor od;
         std::memcpy(od.objectName, "Q1", 2);
         Codes c;
         VZPUT1(hconn_, &od, &md2, &pmo1, 1, const_cast<char*>("x"), &c.cc, &c.rc);
         return c;
       },
       failed(vz::kRcDescriptorError)},
      {"get, get options 2", [&] { return get(h, vz::kGetNoSyncpoint, 10, &md1, 0, &gmo2).codes; },
       failed(vz::kRcGetMessageOptionsError)},
      {"get, descriptor 2", [&] { return get(h, vz::kGetNoSyncpoint, 10, &md2, 0, &gmo1).codes; },
       failed(vz::kRcDescriptorError)},
  };
  // Q1 is empty throughout, yet the get cases expect a record error and not "no message
  // available": the versions are checked before a message is looked for.
  for (auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  EXPECT_EQ(depth("Q1"), 0) << "nothing was put";
  EXPECT_EQ(put(h, "v1", &md1, &pmo1), kOk);
  Got g = get(h, vz::kGetNoSyncpoint, 10, &md1, 0, &gmo1);
  EXPECT_EQ(g.codes, kOk);
  EXPECT_EQ(g.data, "v1");
  close(&h);
}

// The object descriptor only points at the object and response records, so the fixture owns them.
// Each openList refills both vectors, after which a descriptor from an earlier call must not be
// relied on to find its own records.
class DistributionListTest : public StoreTest {
 protected:
  // Opens a list of the given queues; records and responses stay in the test.
  // `qms`: the queue manager of each name, when not this one.
  Codes openList(const std::vector<std::string>& names, vz::ObjectHandle* h,
                 vz::ObjectDescriptor* od, const std::vector<std::string>& qms = {}) {
    records_.assign(names.size(), vz::ObjectRecord{});
    // The -1 values are neither a completion code nor a reason that the tests expect, so a
    // response the call never wrote cannot pass for a success, which is 0.
    responses_.assign(names.size(), vz::ResponseRecord{-1, -1});
    for (std::size_t i = 0; i < names.size(); ++i) {
      vz::writeField(records_[i].objectName, names[i]);
      if (i < qms.size()) vz::writeField(records_[i].objectQueueManagerName, qms[i]);
    }
    // The record count and pointers belong to version 2 of the descriptor; an ordinary open of one
    // queue leaves them out.
    od->version = 2;
    od->recordsPresent = static_cast<Int32>(names.size());
    od->objectRecordPointer = records_.data();
    od->responseRecordPointer = responses_.data();
    Codes c;
    VZOPEN(hconn_, od, vz::kOpenOutput, h, &c.cc, &c.rc);
    return c;
  }
  std::vector<vz::ObjectRecord> records_;
  std::vector<vz::ResponseRecord> responses_;
};
VZ_ON_BOTH_STORES(DistributionListTest);

TEST_P(DistributionListTest, OpenAndPutReportPerDestination) {
  // A maximum depth of 0 gives a destination that opens normally but refuses its first message, so
  // its failure appears only at the put.
  defineQueue("FULL", 1, {{vz::kSelMaximumDepth, false, 0, ""}});
  vz::ObjectDescriptor od;
  vz::ObjectHandle h = -1;
  // Three of the four names open, which makes the result a warning, with the details in the
  // response records. FULL counts among the 3 known destinations; only NOSUCH is invalid.
  EXPECT_EQ(openList({"Q1", "NOSUCH", "Q2", "FULL"}, &h, &od), warning(vz::kRcMultipleReasons));
  EXPECT_EQ(responses_[0].reasonCode, 0);
  EXPECT_EQ(responses_[1].completionCode, 2);
  EXPECT_EQ(responses_[1].reasonCode, vz::kRcUnknownObjectName);
  EXPECT_EQ(responses_[2].reasonCode, 0);
  EXPECT_EQ(od.knownDestinationCount, 3);
  EXPECT_EQ(od.invalidDestinationCount, 1);

  // Each destination gets its own message id, written into its record.
  constexpr Int32 fields = vz::kPmrMessageId | vz::kPmrCorrelationId;
  // With these two fields a record is 24 + 24 = 48 bytes, and record i starts at 48 * i. Q2 is
  // record 2, so its correlation id starts at 48 * 2 + 24 = 120.
  std::vector<unsigned char> pmr(4 * vz::putMessageRecordLength(fields), 0);
  std::memset(&pmr[48 * 2 + 24], 0x77, 24);  // correlation id for Q2 only
  std::vector<vz::ResponseRecord> resp(4, {-1, -1});
  vz::PutMessageOptions pmo;
  pmo.version = 2;
  pmo.options = vz::kPutNewMessageId;
  pmo.recordsPresent = 4;
  pmo.putMessageRecordFields = fields;
  pmo.putMessageRecordPointer = pmr.data();
  pmo.responseRecordPointer = resp.data();
  vz::MessageDescriptor md;
  // The put goes to the destinations that opened and repeats the open's reason for NOSUCH. With
  // FULL now failing as well, the counts change from 3 and 1 to 2 and 2.
  EXPECT_EQ(put(h, "to all", &md, &pmo), warning(vz::kRcMultipleReasons));
  EXPECT_EQ(resp[0].reasonCode, 0);
  EXPECT_EQ(resp[1].reasonCode, vz::kRcUnknownObjectName);
  EXPECT_EQ(resp[2].reasonCode, 0);
  EXPECT_EQ(resp[3].reasonCode, vz::kRcQueueFull);
  EXPECT_EQ(pmo.knownDestinationCount, 2);
  EXPECT_EQ(pmo.invalidDestinationCount, 2);
  // Record 0 belongs to Q1 and record 2, at byte 96, to Q2. The ids written there must be the ones
  // the messages carry when they are got below.
  std::string id1 = hex(&pmr[0], 24), id3 = hex(&pmr[96], 24);
  EXPECT_NE(id1, id3);

  vz::ObjectHandle q1 = openOk("Q1", vz::kOpenInputShared), q2 = openOk("Q2", vz::kOpenInputShared);
  Got g1 = get(q1), g2 = get(q2);
  EXPECT_EQ(g1.data, "to all");
  EXPECT_EQ(g2.data, "to all");
  EXPECT_EQ(hex(g1.md.messageId), id1);
  EXPECT_EQ(hex(g2.md.messageId), id3);
  // 24 bytes of 0x77 print as 48 digits '7'. Q1's record was left zero, so its message has a zero
  // correlation id: the values come from each destination's own record and are not shared.
  EXPECT_EQ(hex(g2.md.correlationId), std::string(48, '7'));
  EXPECT_EQ(hex(g1.md.correlationId), std::string(48, '0'));

  // The list was opened with 4 destinations, and the records of a put must match that number.
  pmo.recordsPresent = 3;
  EXPECT_EQ(put(h, "x", &md, &pmo), failed(vz::kRcRecordsPresentError));
}

// Destinations on other queue managers get the message behind a header that
// says where it is meant for, local ones get it as it is; in and out of a
// unit of work.
TEST_P(DistributionListTest, DestinationsOnOtherQueueManagersSayWhereTheyGo) {
  defineQueue("FARQM", 1, {{vz::kSelUsage, false, vz::kUsageTransmission, ""}});
  defineQueue("R.FAR", vz::kQueueTypeRemote,
              {{vz::kSelRemoteQueueName, true, 0, "THEIRS"},
               {vz::kSelRemoteQueueManagerName, true, 0, "FARQM"}});
  auto transmitted = [](const std::string& queue, const std::string& text) {
    vz::TransmissionHeader header;
    vz::writeField(header.remoteQueueName, queue);
    vz::writeField(header.remoteQueueManagerName, "FARQM");
    std::memcpy(header.format, vz::kFormatString, sizeof header.format);
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + text;
  };
  for (Int32 options : {vz::kPutNoSyncpoint, vz::kPutSyncpoint}) {
    SCOPED_TRACE(options);
    vz::ObjectDescriptor od;
    vz::ObjectHandle h = -1;
    // Three routes in one list: a local queue, a remote queue's definition, and a queue addressed
    // by its queue manager's name. The last two meet on the transmission queue FARQM, one message
    // each, in the order of the list.
    ASSERT_EQ(openList({"Q1", "R.FAR", "ANY.Q"}, &h, &od, {"", "", "FARQM"}), kOk);
    vz::MessageDescriptor md;
    std::memcpy(md.format, vz::kFormatString, sizeof md.format);
    vz::PutMessageOptions pmo;
    pmo.options = options;
    ASSERT_EQ(put(h, "to all", &md, &pmo), kOk);
    EXPECT_TRUE(vz::fieldIs(md.format, vz::kFormatString));
    // Inside a unit of work the messages are invisible to the drains below until the commit.
    if (options == vz::kPutSyncpoint) {
      ASSERT_EQ(commit(), kOk);
    }
    EXPECT_EQ(drain("Q1"), std::vector<std::string>{"to all"});
    EXPECT_EQ(drain("FARQM"),
              (std::vector<std::string>{transmitted("THEIRS", "to all"),
                                        transmitted("ANY.Q", "to all")}));
    close(&h);
  }
}

TEST_P(DistributionListTest, AllDestinationsFailingAlike) {
  vz::ObjectDescriptor od;
  vz::ObjectHandle h = -1;
  // With no destination opened the call fails outright instead of warning. A reason common to all
  // is passed on as it is; different ones, as in the next list, become kRcMultipleReasons.
  EXPECT_EQ(openList({"NO1", "NO2"}, &h, &od), failed(vz::kRcUnknownObjectName));
  vz::ObjectDescriptor od2;
  EXPECT_EQ(openList({"NO1", "BAD#NAME"}, &h, &od2), failed(vz::kRcMultipleReasons));
  vz::ObjectDescriptor od3;
  ASSERT_EQ(openList({"Q1", "Q2"}, &h, &od3), kOk);
  vz::PutMessageOptions pmo;  // version 1: no records, one message each
  EXPECT_EQ(put(h, "plain", nullptr, &pmo), kOk);
  EXPECT_EQ(pmo.knownDestinationCount, 2);
  EXPECT_EQ(drain("Q1").size(), 1u);
  EXPECT_EQ(drain("Q2").size(), 1u);
}

// These tests are TEST_F: they run once, on the fixture's own store.
class AttributesTest : public QmTest {};

TEST_F(AttributesTest, InquireAnswersInSelectorOrderAtFixedWidths) {
  defineQueue("TRIG", 1, {{vz::kSelInitiationQueueName, true, 0, "INITQ"},
                          {vz::kSelTriggerData, true, 0, "data"},
                          {vz::kSelMaximumDepth, false, 42, ""}});
  putText("TRIG", "one");
  vz::ObjectHandle h = openOk("TRIG", vz::kOpenInquire | vz::kOpenInputShared);
  vz::ObjectHandle o = openOk("TRIG", vz::kOpenOutput);
  // Integers and characters are returned in separate arrays, each filled in the order its own kind
  // appears here. The maximum depth, second in the list, is therefore ints[0], and the trigger
  // data starts at character 48, right after the initiation queue name.
  Int32 sels[] = {vz::kSelInitiationQueueName, vz::kSelMaximumDepth, vz::kSelTriggerData,
                  vz::kSelCurrentDepth, vz::kSelQueueType, vz::kSelOpenInputCount,
                  vz::kSelOpenOutputCount};
  Int32 ints[5] = {};
  char chars[48 + 64];
  Codes c;
  VZINQ(hconn_, h, 7, sels, 5, ints, sizeof chars, chars, &c.cc, &c.rc);
  ASSERT_EQ(c, kOk);
  EXPECT_EQ(std::string(chars, 48), "INITQ" + std::string(43, ' '));
  EXPECT_EQ(std::string(chars + 48, 64), "data" + std::string(60, ' '));
  EXPECT_EQ(ints[0], 42);
  EXPECT_EQ(ints[1], 1);
  EXPECT_EQ(ints[2], vz::kQueueTypeLocal);
  // One input open is h and one output open is o; both handles must still be open when the inquiry
  // is made.
  EXPECT_EQ(ints[3], 1);
  EXPECT_EQ(ints[4], 1);
  close(&o);
}

TEST_F(AttributesTest, InquireOutcomes) {
  defineProcess("PROC", {{vz::kSelApplicationId, true, 0, "/bin/app"},
                         {vz::kSelApplicationType, false, 11, ""},
                         {vz::kSelUserData, true, 0, "user"}});
  vz::ObjectHandle q = openOk("Q1", vz::kOpenInquire);
  vz::ObjectHandle out = openOk("Q1", vz::kOpenOutput);
  vz::ObjectHandle qm = -1, proc = -1;
  ASSERT_EQ(open("", vz::kOpenInquire, &qm, vz::kObjectTypeQueueManager), kOk);
  ASSERT_EQ(open("PROC", vz::kOpenInquire, &proc, vz::kObjectTypeProcess), kOk);
  // intCount and charLength are the buffer sizes the call is told, which some cases make too small
  // on purpose. A warning still delivers what it can: a character attribute that does not apply to
  // the queue's type comes back as asterisks, and the remaining selectors are answered.
  struct Case {
    const char* what;
    vz::ObjectHandle h;
    std::vector<Int32> selectors;
    Int32 intCount, charLength;
    Codes expected;
    std::vector<Int32> ints;
    std::string chars;
  } cases[] = {
      {"queue manager name and dead-letter queue", qm, {2015, 2006}, 0, 96, kOk, {},
       "QM1" + std::string(45, ' ') + "DLQ" + std::string(45, ' ')},
      {"queue manager integers", qm, {31, 32, 14, 13, 34, 30, 33, 11}, 8, 0, kOk,
       {530, 11, 9, 4194304, 1, 1, 10000, 256}, ""},
      {"process", proc, {2001, 1, 2021}, 1, 384, kOk, {11},
       "/bin/app" + std::string(248, ' ') + "user" + std::string(124, ' ')},
      {"base queue of a local queue", q, {2002, 20}, 1, 48, warning(vz::kRcSelectorNotForType),
       {1}, std::string(48, '*')},
      {"remote queue name of a local queue", q, {2018}, 0, 48,
       warning(vz::kRcSelectorNotForType), {}, std::string(48, '*')},
      {"queue manager selector of a queue", q, {31}, 1, 0, failed(vz::kRcSelectorError), {}, ""},
      {"unknown selector", q, {999}, 1, 0, failed(vz::kRcSelectorError), {}, ""},
      {"too few integers", q, {20, 3}, 1, 0, warning(vz::kRcIntAttrCountTooSmall), {1}, ""},
      {"too few characters", q, {2016}, 0, 10, warning(vz::kRcCharAttrsTooShort), {},
       "Q1        "},
      {"selector count", q, {}, 0, 0, kOk, {}, ""},
      {"not open for inquiry", out, {20}, 1, 0, failed(vz::kRcNotOpenForInquire), {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both buffers are one element longer than the call is told, and the extra element holds a
    // marker that must survive. For a size of 0 this also leaves an element to check.
    std::vector<Int32> ints(static_cast<std::size_t>(c.intCount) + 1, -99);
    std::string chars(static_cast<std::size_t>(c.charLength) + 1, '#');
    Codes got;
    VZINQ(hconn_, c.h, static_cast<Int32>(c.selectors.size()), c.selectors.data(), c.intCount,
          ints.data(), c.charLength, chars.data(), &got.cc, &got.rc);
    EXPECT_EQ(got, c.expected);
    // After a failure the output is not compared; warnings go on, since their partial answers are
    // part of what is checked.
    if (got.cc == vz::kCompFailed) continue;
    for (std::size_t i = 0; i < c.ints.size(); ++i) EXPECT_EQ(ints[i], c.ints[i]) << i;
    EXPECT_EQ(ints[static_cast<std::size_t>(c.intCount)], -99) << "nothing written past the count";
    EXPECT_EQ(chars.substr(0, c.chars.size()), c.chars);
    EXPECT_EQ(chars.back(), '#') << "nothing written past the length";
  }
  Codes bad;
  Int32 sel = 20;
  VZINQ(hconn_, q, -1, &sel, 0, nullptr, 0, nullptr, &bad.cc, &bad.rc);
  EXPECT_EQ(bad, failed(vz::kRcSelectorCountError));
  // Too many selectors give another reason than a negative count. Neither call passes an output
  // buffer, so both must be refused before an answer is written.
  std::vector<Int32> many(257, 20);
  VZINQ(hconn_, q, 257, many.data(), 0, nullptr, 0, nullptr, &bad.cc, &bad.rc);
  EXPECT_EQ(bad, failed(vz::kRcSelectorLimitExceeded));
}

TEST_F(AttributesTest, SetOutcomes) {
  vz::ObjectHandle h = openOk("Q1", vz::kOpenSet | vz::kOpenInquire);
  vz::ObjectHandle inq = openOk("Q1", vz::kOpenInquire);
  // The cases share the queue and run in order, so the good settings come first and the refused
  // ones try to disturb them. The trigger data is built with explicit lengths because it contains
  // zero bytes: 8 characters from the literal plus 56 make the full 64.
  struct Case {
    const char* what;
    vz::ObjectHandle h;
    std::vector<Int32> selectors, ints;
    std::string chars;
    Codes expected;
  } cases[] = {
      {"trigger settings", h, {24, 28, 29, 26, 2023}, {1, 3, 5, 4}, std::string("tdata\0\0\0", 8) + std::string(56, '\0'), kOk},
      {"inhibit both", h, {9, 10}, {1, 1}, "", kOk},
      {"allow both", h, {9, 10}, {0, 0}, "", kOk},
      {"bad trigger control", h, {24}, {2}, "", failed(vz::kRcTriggerControlError)},
      {"bad trigger type", h, {28}, {4}, "", failed(vz::kRcTriggerTypeError)},
      {"bad trigger depth", h, {29}, {0}, "", failed(vz::kRcTriggerDepthError)},
      {"bad trigger priority", h, {26}, {10}, "", failed(vz::kRcTriggerMessagePriorityError)},
      {"bad inhibit value", h, {9}, {2}, "", failed(vz::kRcInhibitValueError)},
      {"not settable", h, {15}, {9}, "", failed(vz::kRcSelectorError)},
      {"not for this type", h, {2002}, {}, std::string(48, ' '), failed(vz::kRcSelectorNotForType)},
      {"too few integers", h, {24, 28}, {1}, "", failed(vz::kRcIntAttrCountTooSmall)},
      {"too few characters", h, {2023}, {}, "short", failed(vz::kRcCharAttrsTooShort)},
      {"not open for set", inq, {9}, {1}, "", failed(vz::kRcNotOpenForSet)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Codes got;
    // The counts are taken from the vectors themselves, so a case is "too few" simply by its data:
    // two selectors with one integer, or the 5 characters of "short" for a 64-character attribute.
    VZSET(hconn_, c.h, static_cast<Int32>(c.selectors.size()), c.selectors.data(),
          static_cast<Int32>(c.ints.size()), c.ints.data(), static_cast<Int32>(c.chars.size()),
          c.chars.data(), &got.cc, &got.rc);
    EXPECT_EQ(got, c.expected);
  }
  // The successful sets are seen by everyone; refused ones changed nothing.
  EXPECT_EQ(inquireInt(inq, 24), 1);
  // Still 3, although a later case tried to set 4. The same holds for the others: 5 was not
  // replaced by 0, nor 4 by 10.
  EXPECT_EQ(inquireInt(inq, 28), 3);
  EXPECT_EQ(inquireInt(inq, 29), 5);
  EXPECT_EQ(inquireInt(inq, 26), 4);
  EXPECT_EQ(inquireInt(inq, 9), 0);
  // The zero bytes given to the set come back as blanks, padded to the attribute's full width.
  EXPECT_EQ(inquireText(inq, 2023, 64), "tdata" + std::string(59, ' '));
  // This reads the queue through the administration interface instead of an open handle. `seen`
  // stays false when the line is missing, so that fails as well.
  std::vector<vzqm::admin::Line> lines = vzqm::admin::describeObject(kQm, 1, "Q1");
  bool seen = false;
  for (const auto& l : lines)
    if (l.name == "triggerDepth") seen = l.value == "5";
  EXPECT_TRUE(seen) << "stored for every process";
}

// A queue manager of a low command level knows only the version-1 records.
TEST_F(AttributesTest, LowCommandLevelRefusesVersionTwoRecords) {
  // The level is given when the queue manager is created, instead of being altered later on an
  // existing one. hconn_ is moved to it so that the fixture's open, put and get speak to OLDQM.
  vzqm::admin::CreateOptions o;
  o.commandLevel = 420;
  vzqm::admin::createQueueManager("OLDQM", o);
  vzqm::admin::defineObject("OLDQM", 1, "Q", 1, {});
  Codes c;
  VZDISC(&hconn_, &c.cc, &c.rc);
  ASSERT_EQ(connect("OLDQM", &hconn_), kOk);

  vz::ObjectDescriptor od2;
  od2.version = 2;
  vz::ObjectHandle h = -1;
  EXPECT_EQ(open("Q", vz::kOpenOutput, &h, 1, &od2), failed(vz::kRcObjectDescriptorError));
  h = openOk("Q", vz::kOpenOutput | vz::kOpenInputShared);
  vz::MessageDescriptor md2, md1;
  md1.version = 1;
  vz::PutMessageOptions pmo1, pmo2;
  pmo2.version = 2;
  EXPECT_EQ(put(h, "x", &md2, &pmo1), failed(vz::kRcDescriptorError));
  EXPECT_EQ(put(h, "x", &md1, &pmo2), failed(vz::kRcPutMessageOptionsError));
  EXPECT_EQ(put(h, "v1", &md1, &pmo1), kOk);
  vz::GetMessageOptions gmo2;
  // A version-1 descriptor of its own for the gets, so that the get options are the only version-2
  // record in the first of them. That refused get must leave "v1" on the queue for the next one.
  vz::MessageDescriptor match;
  match.version = 1;
  EXPECT_EQ(get(h, vz::kGetNoSyncpoint, 10, &match, 0, &gmo2).codes,
            failed(vz::kRcGetMessageOptionsError));
  vz::GetMessageOptions gmo1;
  gmo1.version = 1;
  Got g = get(h, vz::kGetNoSyncpoint, 10, &match, 0, &gmo1);
  EXPECT_EQ(g.codes, kOk);
  EXPECT_EQ(g.data, "v1");
  vz::ObjectHandle qm = -1;
  ASSERT_EQ(open("", vz::kOpenInquire, &qm, vz::kObjectTypeQueueManager), kOk);
  EXPECT_EQ(inquireInt(qm, vz::kSelCommandLevel), 420);
  EXPECT_EQ(inquireInt(qm, vz::kSelDistributionLists), 0);
}

// A pure lookup, so it needs no queue manager or fixture. The width is 0 both for an integer
// attribute such as the current depth and for a selector that is not known, so 0 alone does not
// tell the two apart.
TEST(CharacterAttributeWidth, KnownAndUnknownSelectors) {
  EXPECT_EQ(vz::characterAttributeWidth(vz::kSelApplicationId), 256);
  EXPECT_EQ(vz::characterAttributeWidth(vz::kSelCreationDate), 12);
  EXPECT_EQ(vz::characterAttributeWidth(vz::kSelTriggerData), 64);
  EXPECT_EQ(vz::characterAttributeWidth(vz::kSelQueueManagerName), 48);
  EXPECT_EQ(vz::characterAttributeWidth(vz::kSelCurrentDepth), 0);
  EXPECT_EQ(vz::characterAttributeWidth(2999), 0);
}

}  // namespace
}  // namespace qmtest
