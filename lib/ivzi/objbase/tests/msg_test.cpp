// IvzMsg and IvzMtr: descriptor defaults byte by byte, the version-supported
// setting, field accessors, tracked attributes, assignment, items.
#include <functional>

#include "objbase_test.h"

using namespace objtest;

namespace {

// The defaults of a new message's descriptor, from the layout table.
Bytes defaultDescriptor(std::int32_t version) {
  // The 364 bytes start as zero, and the last field written, at offset 360, ends exactly at 364.
  // Bytes writes through at(), so an offset past the end throws instead of overwriting memory.
  // Integers go in low byte first: 546 is 0x222 and becomes 22 02 00 00 at offset 24.
  Bytes want(364);
  want.chars(0, "MD  ").i32(4, version).i32(12, 8).i32(16, -1).i32(24, 546)
      .chars(32, "        ").i32(40, -1).i32(44, 2).i32(348, 1).i32(360, -1);
  return want;
}

TEST(OBJBASE_T(Message), NewMessageHasTheDescriptorDefaults) {
  MsgAccess m;
  // descriptorBytes takes the size of the real structure, so a descriptor that is not 364 bytes
  // long fails here too, not just one with a wrong byte.
  EXPECT_EQ(descriptorBytes(m), defaultDescriptor(2).v());
  EXPECT_EQ(m.totalMessageLength(), 0u);
  EXPECT_EQ(m.messageLength(), 0u);
  EXPECT_TRUE(m.automaticBuffer());
}

TEST(OBJBASE_T(Message), VersionSupportedAppliesToNewMessagesOnly) {
  MsgAccess older;
  // The setting is static and shared by the process, so it changes between the two constructions:
  // older was built under 2 and must keep it, newer picks up 1. The checks are EXPECT and not
  // ASSERT, so a mismatch does not return before the reset at the end.
  MsgAccess::setVersionSupported(1);
  MsgAccess newer;
  EXPECT_EQ(descriptorBytes(newer), defaultDescriptor(1).v());
  EXPECT_EQ(descriptorBytes(older), defaultDescriptor(2).v());
  // A copy takes the whole descriptor of its source, version included.
  MsgAccess copy(older);
  EXPECT_EQ(copy.descriptor().version, 2);
  MsgAccess::setVersionSupported(2);  // for tests run later in this process
}

TEST(OBJBASE_T(Message), Format) {
  IvzMsg m;
  m.setFormat("VZSTR");
  // The setter pads the five letters with blanks to 8 and formatIs compares with the padded form,
  // so the bare name does not match. A null argument gives false.
  EXPECT_TRUE(m.formatIs("VZSTR   "));
  EXPECT_FALSE(m.formatIs("VZSTR"));
  EXPECT_FALSE(m.formatIs(nullptr));
  EXPECT_EQ(text(m.format()), "VZSTR   ");
  m.setFormat("VZTRIGGERS");  // longer than the field: its first 8
  EXPECT_EQ(text(m.format()), "VZTRIGGE");
  // Null blanks the field instead of being refused. The codes checked below show that neither this
  // nor the cut name above counts as a warning.
  m.setFormat(nullptr);
  EXPECT_TRUE(m.formatIs("        "));
  EXPECT_CODES(m, 0, 0);
}

// Pointers to the setter and getter let one loop body check each pair against its place in the
// descriptor. The name serves just to label a failure.
struct TextField {
  const char* name;
  std::size_t offset, width;
  void (IvzMsg::*set)(const char*);
  IvzStr (IvzMsg::*get)() const;
};

const TextField kTextFields[] = {
    {"replyToQueueName", 100, 48, &IvzMsg::setReplyToQueueName, &IvzMsg::replyToQueueName},
    {"replyToQueueManagerName", 148, 48, &IvzMsg::setReplyToQueueManagerName,
     &IvzMsg::replyToQueueManagerName},
    {"userId", 196, 12, &IvzMsg::setUserId, &IvzMsg::userId},
    {"applicationIdData", 240, 32, &IvzMsg::setApplicationIdData, &IvzMsg::applicationIdData},
    {"putApplicationName", 276, 28, &IvzMsg::setPutApplicationName, &IvzMsg::putApplicationName},
    {"putDate", 304, 8, &IvzMsg::setPutDate, &IvzMsg::putDate},
    {"putTime", 312, 8, &IvzMsg::setPutTime, &IvzMsg::putTime},
    {"applicationOriginData", 320, 4, &IvzMsg::setApplicationOriginData,
     &IvzMsg::applicationOriginData},
};

TEST(OBJBASE_T(Message), CharacterFieldsAreNulPaddedAndReadBackStripped) {
  // 60 letters are more than the widest field in the table, 48, so each entry has its text cut.
  const std::string longName(60, 'N');
  for (const auto& f : kTextFields) {
    SCOPED_TRACE(f.name);
    // A fresh message for each field keeps the comparison of the whole descriptor strict: a setter
    // that also touched a neighbouring field would show up.
    MsgAccess m;
    (m.*f.set)(longName.c_str());  // keeps its first `width` characters
    EXPECT_EQ(text((m.*f.get)()), std::string(f.width, 'N'));
    Bytes want = defaultDescriptor(2);
    want.fill(f.offset, f.width, 'N');
    EXPECT_EQ(descriptorBytes(m), want.v());

    (m.*f.set)("AB ");  // trailing blanks are dropped on reading
    EXPECT_EQ(text((m.*f.get)()), "AB");
    // The field held N over its full width a moment ago, so this also proves that the setter
    // clears the rest. In the 4-byte applicationOriginData the bytes must be A, B, blank, NUL. The
    // blank is stored and goes away in the getter.
    want = defaultDescriptor(2);
    want.chars(f.offset, "AB ");
    EXPECT_EQ(descriptorBytes(m), want.v());
  }
}

TEST(OBJBASE_T(Message), TextFieldReadStopsAtTheFirstNul) {
  MsgAccess m;
  std::memcpy(m.descriptor().replyToQueueName, "AB\0CD", 5);
  EXPECT_EQ(text(m.replyToQueueName()), "AB");
  // With no NUL within the 48 bytes, the text is as long as the field.
  std::memset(m.descriptor().replyToQueueName, 'Q', 48);  // the whole width
  EXPECT_EQ(text(m.replyToQueueName()), std::string(48, 'Q'));
}

// The accessors work in long while the descriptor holds 32 bits, so a value passes through a
// narrowing on the way in and a sign extension on the way out.
struct IntField {
  const char* name;
  std::size_t offset;
  void (IvzMsg::*set)(long);
  long (IvzMsg::*get)() const;
};

TEST(OBJBASE_T(Message), IntegerFieldsSitAtTheirOffsets) {
  const IntField fields[] = {
      {"report", 8, &IvzMsg::setReport, &IvzMsg::report},
      {"messageType", 12, &IvzMsg::setMessageType, &IvzMsg::messageType},
      {"expiry", 16, &IvzMsg::setExpiry, &IvzMsg::expiry},
      {"encoding", 24, &IvzMsg::setEncoding, &IvzMsg::encoding},
      {"characterSet", 28, &IvzMsg::setCharacterSet, &IvzMsg::characterSet},
      {"priority", 40, &IvzMsg::setPriority, &IvzMsg::priority},
      {"persistence", 44, &IvzMsg::setPersistence, &IvzMsg::persistence},
      {"backoutCount", 96, &IvzMsg::setBackoutCount, &IvzMsg::backoutCount},
      {"putApplicationType", 272, &IvzMsg::setPutApplicationType, &IvzMsg::putApplicationType},
      {"messageSequenceNumber", 348, &IvzMsg::setMessageSequenceNumber,
       &IvzMsg::messageSequenceNumber},
      {"offset", 352, &IvzMsg::setOffset, &IvzMsg::offset},
      {"messageFlags", 356, &IvzMsg::setMessageFlags, &IvzMsg::messageFlags},
      {"originalLength", 360, &IvzMsg::setOriginalLength, &IvzMsg::originalLength},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name);
    MsgAccess m;
    (m.*f.set)(-123456);
    EXPECT_EQ((m.*f.get)(), -123456);
    // -123456 is 0xFFFE1DC0, stored as C0 1D FE FF. The four bytes differ from each other, so a
    // wrong byte order or a shifted offset cannot pass unnoticed.
    Bytes want = defaultDescriptor(2);
    want.i32(f.offset, -123456);
    EXPECT_EQ(descriptorBytes(m), want.v());
  }
  IvzMsg m;
  // Feedback is not in the table above; it is checked through its getter alone.
  m.setFeedback(0x10203);
  EXPECT_EQ(m.feedback(), 0x10203);
}

// Both setters of an attribute share one name, and the member types here select the overload. The
// IvzBin form knows its length and can refuse a value; the pointer form carries no length, so the
// caller must supply `width` readable bytes or null.
struct BinaryAttribute {
  const char* name;
  std::size_t offset, width;
  bool (IvzMtr::*setBin)(const IvzBin&);
  void (IvzMtr::*setBytes)(const unsigned char*);
  IvzBin (IvzMtr::*get)() const;
};

const BinaryAttribute kAttributes[] = {
    {"messageId", 48, 24, &IvzMtr::setMessageId, &IvzMtr::setMessageId, &IvzMtr::messageId},
    {"correlationId", 72, 24, &IvzMtr::setCorrelationId, &IvzMtr::setCorrelationId,
     &IvzMtr::correlationId},
    {"accountingToken", 208, 32, &IvzMtr::setAccountingToken, &IvzMtr::setAccountingToken,
     &IvzMtr::accountingToken},
    {"groupId", 324, 24, &IvzMtr::setGroupId, &IvzMtr::setGroupId, &IvzMtr::groupId},
};

TEST(OBJBASE_T(Message), TrackedAttributesLiveInTheDescriptor) {
  for (const auto& a : kAttributes) {
    SCOPED_TRACE(a.name);
    MsgAccess m;
    const std::string full(a.width, 'i');
    EXPECT_TRUE((m.*a.setBin)(IvzBin(full.data(), full.size())));
    Bytes want = defaultDescriptor(2);
    want.fill(a.offset, a.width, 'i');
    EXPECT_EQ(descriptorBytes(m), want.v());
    EXPECT_TRUE((m.*a.get)() == IvzBin(full.data(), full.size()));

    // A value of the wrong length is refused and changes nothing.
    EXPECT_FALSE((m.*a.setBin)(IvzBin("0123456789", 10)));
    // Ten bytes match neither width in the table, 24 or 32. The refusal must leave the earlier
    // value in place, which the comparison with the unchanged `want` proves.
    EXPECT_CODES(m, 2, 6111);
    EXPECT_EQ(descriptorBytes(m), want.v());

    // An empty value sets zero bytes.
    EXPECT_TRUE((m.*a.setBin)(IvzBin()));
    EXPECT_EQ(descriptorBytes(m), defaultDescriptor(2).v());

    (m.*a.setBytes)(reinterpret_cast<const unsigned char*>(full.data()));
    EXPECT_EQ(descriptorBytes(m), want.v());
    (m.*a.setBytes)(nullptr);
    EXPECT_EQ(descriptorBytes(m), defaultDescriptor(2).v());
  }
}

TEST(OBJBASE_T(Message), TrackerOfItsOwnTakesStorageWhenFirstSet) {
  for (const auto& a : kAttributes) {
    SCOPED_TRACE(a.name);
    IvzMtr t;
    // A tracker without a message behind it has no value at first, so the length is 0. Setting
    // null bytes then gives it storage of the full width, filled with zeros: isNull is true
    // although the length is no longer 0.
    EXPECT_EQ((t.*a.get)().dataLength(), 0u);
    (t.*a.setBytes)(nullptr);
    IvzBin value = (t.*a.get)();
    EXPECT_EQ(value.dataLength(), a.width);
    EXPECT_TRUE(value.isNull());
    EXPECT_FALSE((t.*a.setBin)(IvzBin("x", 1)));
    EXPECT_CODES(t, 2, 6111);
  }
  IvzMtr t;
  EXPECT_EQ(t.feedback(), 0);
  t.setFeedback(5);
  EXPECT_EQ(t.feedback(), 5);
}

TEST(OBJBASE_T(Message), TrackerAssignmentZeroesWhatTheOtherNeverSet) {
  IvzMtr source;
  // The temporary string lives until the end of this statement, so the tracker must have taken
  // over the 24 bytes before the setter returns.
  source.setCorrelationId(IvzBin(std::string(24, 'c').data(), 24));
  MsgAccess m;
  m.setMessageId(IvzBin(std::string(24, 'm').data(), 24));
  m.setFeedback(9);
  // The cast picks the tracker's assignment, not the message's. The source never set a message
  // identifier or feedback, so the values m had are cleared; the identifier keeps its 24 bytes
  // because it lives in the descriptor.
  static_cast<IvzMtr&>(m) = source;
  EXPECT_TRUE(m.messageId().isNull());
  EXPECT_EQ(m.messageId().dataLength(), 24u);
  EXPECT_TRUE(m.correlationId() == source.correlationId());
  EXPECT_EQ(m.feedback(), 0);

  IvzMtr copy(m);
  EXPECT_TRUE(copy.correlationId() == source.correlationId());
  // Nobody set groupId, yet it has 24 bytes: the copy was made from a message, whose attributes
  // have their full width from the start.
  EXPECT_EQ(copy.groupId().dataLength(), 24u);
}

TEST(OBJBASE_T(Message), AssignmentCopiesDataDescriptorAttributesAndTotalLength) {
  MsgAccess source;
  const std::string data(30, 'd');
  source.write(data.size(), data.data());
  source.setReplyToQueueName("REPLY.Q");
  source.setMessageId(IvzBin(std::string(24, 'm').data(), 24));
  // 5000 differs on purpose from the 30 bytes of data, so the target can get it just by copying
  // and not by measuring.
  source.setTotalMessageLength(5000);

  MsgAccess target;
  target = source;
  EXPECT_EQ(messageData(target), data);
  EXPECT_EQ(descriptorBytes(target), descriptorBytes(source));
  EXPECT_TRUE(target.messageId() == source.messageId());
  EXPECT_EQ(target.totalMessageLength(), 5000u);
  EXPECT_CODES(target, 0, 0);

  // Into a user buffer only what it takes, with the truncation warning.
  char lent[10];
  MsgAccess small;
  // The 10-byte buffer takes the first 10 of 30 bytes. Truncation is a warning, code 1, and the
  // descriptor is still copied whole.
  small.useEmptyBuffer(lent, sizeof lent);
  small = source;
  EXPECT_EQ(messageData(small), std::string(10, 'd'));
  EXPECT_EQ(descriptorBytes(small), descriptorBytes(source));
  EXPECT_CODES(small, 1, 6115);
}

TEST(OBJBASE_T(Message), CopyOutlivesItsSource) {
  // The source lives on the heap so that reset() can destroy it before the copy is read. A copy
  // that shared its buffer or descriptor would then read freed memory.
  auto source = std::make_unique<MsgAccess>();
  source->write(3, "abc");
  source->setCorrelationId(IvzBin(std::string(24, 'c').data(), 24));
  MsgAccess copy(*source);
  source.reset();
  EXPECT_EQ(messageData(copy), "abc");
  EXPECT_TRUE(copy.correlationId() == IvzBin(std::string(24, 'c').data(), 24));
  // The copy's tracker writes into its own descriptor.
  copy.setCorrelationId(nullptr);
  EXPECT_TRUE(copy.correlationId().isNull());
  // Looking at the descriptor directly matters: a tracker still pointing elsewhere could satisfy
  // the getter above and leave these 24 bytes unchanged.
  EXPECT_TRUE(IvzBin(copy.descriptor().correlationId, 24).isNull());
}

// An item whose outcome the test chooses, to see the message take its codes.
class FixedItem : public IvzItm {
 public:
  FixedItem(bool result, long cc, long rc) : result_(result), cc_(cc), rc_(rc) {}
  bool copyOut(IvzMsg&) override { return finish(); }
  bool pasteIn(IvzMsg&) override { return finish(); }

 private:
  // The codes are set on the item alone and the message argument is ignored, so codes found on the
  // message afterwards must have been passed on by writeItem or readItem.
  bool finish() {
    setCompletionCode(cc_);
    setReasonCode(rc_);
    return result_;
  }
  bool result_;
  long cc_, rc_;
};

TEST(OBJBASE_T(Message), ItemsHandTheirCodesToTheMessage) {
  const struct {
    bool result;
    long cc, rc;
  } cases[] = {{true, 0, 0}, {true, 1, 6115}, {false, 2, 6119}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rc);
    IvzMsg m;
    char* p = nullptr;
    // Reading from an empty message fails and leaves error codes behind. Without that, the 0, 0
    // case would pass even if the item's codes were never handed over. The read is repeated before
    // readItem for the same reason.
    m.read(1, p);  // an earlier failure
    FixedItem item(c.result, c.cc, c.rc);
    EXPECT_EQ(m.writeItem(item), c.result);
    EXPECT_CODES(m, c.cc, c.rc);
    m.read(1, p);
    EXPECT_EQ(m.readItem(item), c.result);
    EXPECT_CODES(m, c.cc, c.rc);
  }
}

}  // namespace
