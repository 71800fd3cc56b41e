// IvzTrg and IvzGmo: the trigger message as an item and in its
// all-character form; get-message options defaults, version and syncpoint.
#include "objbase_test.h"

using namespace objtest;

namespace {

// Gives the settable fields distinct, non-default values, so one lost or swapped between offsets
// changes the record bytes that the tests compare.
IvzTrg sampleTrigger() {
  IvzTrg t;
  t.setQueueName("APP.QUEUE");
  t.setProcessName("APP.PROCESS");
  t.setTriggerData("trigger data");
  t.setApplicationType(7);
  t.setApplicationId("/opt/app/bin/run");
  t.setEnvironmentData("ENV=1");
  t.setUserData("user data");
  return t;
}

TEST(OBJBASE_T(Trigger), DefaultRecordBytes) {
  IvzTrg t;
  IvzMsg m;
  ASSERT_TRUE(m.writeItem(t));
  Bytes want(684);
  // Beyond the id and the version 1 at offset 4, a new record holds only NULs: unset text fields
  // are not blank-filled.
  want.chars(0, "TM  ").i32(4, 1);
  EXPECT_EQ(raw(m.bufferPointer(), m.messageLength()), want.v());
  EXPECT_TRUE(m.formatIs("VZTRIG  "));
  EXPECT_EQ(m.encoding(), 546);
  EXPECT_EQ(m.characterSet(), 0);
}

TEST(OBJBASE_T(Trigger), RoundTripThroughAMessage) {
  IvzTrg out = sampleTrigger();
  IvzMsg m;
  m.write(5, "stale");  // replaced: the trigger is the whole data
  ASSERT_TRUE(m.writeItem(out));
  EXPECT_EQ(m.messageLength(), 684u);
  // Reading starts at the data offset, so it goes back to the record's first byte; a successful
  // read then moves it past all 684 bytes.
  m.setDataOffset(0);
  IvzTrg in;
  EXPECT_TRUE(m.readItem(in));
  EXPECT_EQ(m.dataOffset(), 684u);
  EXPECT_TRUE(m.formatIs("VZTRIG  "));  // the descriptor is not changed

  // Writing the item read back and comparing whole records also covers the fields without a check
  // of their own below, such as the environment data.
  IvzMsg again;
  ASSERT_TRUE(again.writeItem(in));
  EXPECT_EQ(messageData(again), messageData(m));
  EXPECT_EQ(text(in.queueName()), "APP.QUEUE");
  EXPECT_EQ(text(in.applicationId()), "/opt/app/bin/run");
  EXPECT_EQ(in.applicationType(), 7);
}

TEST(OBJBASE_T(Trigger), ReadChecks) {
  IvzMsg source;
  IvzTrg t = sampleTrigger();
  source.writeItem(t);
  // Each case spoils one property of this readable record, so the reason code can be traced to
  // that property alone.
  const std::string record = messageData(source);
  const struct {
    const char* name;
    std::string data;
    long encoding;
    const char* format;
    long reason;
  } cases[] = {
      {"format VZSTR", record, 546, "VZSTR   ", 6119},
      {"other encoding", record, 785, "VZTRIG  ", 6106},
      {"other structure id", "TMC " + record.substr(4), 546, "VZTRIG  ", 6107},
      {"short record", record.substr(0, 600), 546, "VZTRIG  ", 6114},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IvzMsg m;
    setMessageData(m, c.data, c.format);
    m.setEncoding(c.encoding);
    IvzTrg in;
    EXPECT_FALSE(m.readItem(in));
    EXPECT_CODES(in, 2, c.reason);
    // A refused read must not consume data: the offset stays put and the codes go to the item.
    EXPECT_EQ(m.dataOffset(), 0u);
  }
}

// The type becomes four characters, right-aligned with blanks. A longer number keeps its first
// four, so 12345 and 1234 both give "1234".
TEST(OBJBASE_T(Trigger), CharacterForm) {
  const struct {
    long type;
    const char* field;
  } types[] = {{7, "   7"}, {-1, "  -1"}, {12345, "1234"}, {0, "   0"}, {1234, "1234"}};
  for (const auto& c : types) {
    SCOPED_TRACE(c.type);
    IvzTrg t;
    t.setQueueName("Q1");
    t.setApplicationType(c.type);
    t.setUserData(std::string(200, 'u').c_str());  // longer than its field
    vz::VZTMC2 tmc;
    // Prefilled with a character that is not expected anywhere, so a byte that copyOut leaves
    // unwritten shows up in the comparison.
    std::memset(&tmc, '#', sizeof tmc);
    EXPECT_TRUE(t.copyOut(&tmc));
    Bytes want(732);
    // Unlike the 684-byte item, this form is blank-padded. The 200 u's are cut to 128, ending at
    // 684, and the last 48 bytes stay blank.
    want.fill(0, 732, ' ').chars(0, "TMC ").chars(4, "   2").chars(8, "Q1")
        .chars(168, c.field).fill(556, 128, 'u');
    EXPECT_EQ(raw(&tmc, sizeof tmc), want.v());
  }
  IvzTrg t;
  EXPECT_FALSE(t.copyOut(static_cast<vz::VZTMC2*>(nullptr)));
  EXPECT_CODES(t, 2, 6108);
}

// Trailing blanks are dropped only by the getter; the record keeps "PROC  " as set, with NULs
// after it.
TEST(OBJBASE_T(Trigger), FieldsReadStrippedAndWriteNulPadded) {
  IvzTrg t;
  t.setProcessName("PROC  ");
  EXPECT_EQ(text(t.processName()), "PROC");
  IvzMsg m;
  m.writeItem(t);
  Bytes want(684);
  want.chars(0, "TM  ").i32(4, 1).chars(56, "PROC  ");
  EXPECT_EQ(raw(m.bufferPointer(), 684), want.v());
}

TEST(OBJBASE_T(GetOptions), NewRecordHasTheDefaults) {
  GmoAccess g;
  Bytes want(80);
  want.chars(0, "GMO ").i32(4, 2).i32(72, 3).chars(76, "    ");
  EXPECT_EQ(raw(&g.record(), sizeof g.record()), want.v());
  EXPECT_EQ(g.options(), 0);
  EXPECT_EQ(g.matchOptions(), 3);
  EXPECT_EQ(g.groupStatus(), ' ');
  EXPECT_EQ(g.segmentStatus(), ' ');
  EXPECT_EQ(g.segmentation(), ' ');
  EXPECT_EQ(text(g.resolvedQueueName()), "");
}

TEST(OBJBASE_T(GetOptions), VersionSupportedAppliesToNewRecords) {
  GmoAccess older;
  GmoAccess::setVersionSupported(1);
  GmoAccess newer;
  EXPECT_EQ(newer.record().version, 1);
  EXPECT_EQ(older.record().version, 2);
  // Both objects below are built while the setting is 1, so a version 2 in target can only have
  // come from older's record through copy and assignment.
  IvzGmo copy(older);
  GmoAccess target;
  static_cast<IvzGmo&>(target) = copy;
  EXPECT_EQ(target.record().version, 2);
  // The message class keeps its own setting.
  MsgAccess m;
  EXPECT_EQ(m.descriptor().version, 2);
  // The checks above are EXPECTs, which continue after a failure, so this reset is still reached;
  // a failing ASSERT would skip it.
  GmoAccess::setVersionSupported(2);  // for tests run later in this process
}

TEST(OBJBASE_T(GetOptions), SyncPointParticipation) {
  const struct {
    long before;
    bool participate;
    long after;
  } sets[] = {
      {0x1004, true, 0x2}, {0x1002, false, 0x4}, {0x0, true, 0x2},     {0x0, false, 0x4},
      {0x8011, true, 0x8013}, {0x8016, false, 0x8014},
  };
  // Bits 0x2 and 0x4 replace each other and 0x1000 is cleared either way; other bits survive, as
  // in 0x8011 to 0x8013.
  for (const auto& c : sets) {
    SCOPED_TRACE(c.before);
    IvzGmo g;
    g.setOptions(c.before);
    g.setSyncPointParticipation(c.participate);
    EXPECT_EQ(g.options(), c.after);
    EXPECT_EQ(g.syncPointParticipation(), c.participate);
  }
  const struct {
    long options;
    bool participates;
  } reads[] = {{0x1000, true}, {0x2, true}, {0x4, false}, {0x0, false}, {0x1004, true}};
  // Either 0x1000 or 0x2 counts as participating, even beside 0x4, as 0x1004 shows; with neither
  // set the answer is false.
  for (const auto& c : reads) {
    SCOPED_TRACE(c.options);
    IvzGmo g;
    g.setOptions(c.options);
    EXPECT_EQ(g.syncPointParticipation(), c.participates);
  }
}

TEST(OBJBASE_T(GetOptions), ResolvedQueueNameReadsStripped) {
  GmoAccess g;
  // Copies ten name characters and three blanks without a terminator; the NULs of the new record
  // end the text.
  std::memcpy(g.record().resolvedQueueName, "RESOLVED.Q   ", 13);
  EXPECT_EQ(text(g.resolvedQueueName()), "RESOLVED.Q");
  g.setWaitInterval(-1);
  g.setMatchOptions(1);
  IvzGmo copy(g);
  EXPECT_EQ(copy.waitInterval(), -1);
  EXPECT_EQ(copy.matchOptions(), 1);
  EXPECT_EQ(text(copy.resolvedQueueName()), "RESOLVED.Q");
}

}  // namespace
