// Headers: chains written and read back, the record bytes, the checks that
// open every read, the reference header's string layout and its length
// checks.
#include "objbase_test.h"

using namespace objtest;

namespace {

// The caller must keep from + n within the buffer, as no check is made here.
std::vector<unsigned char> dataBytes(const IvzCac& c, std::size_t from, std::size_t n) {
  return raw(c.bufferPointer() + from, n);
}

// Writing a header puts it in front of the data and moves the message's format, encoding and
// character set into the record. The message then describes the header, and reading the header
// back restores the old description.
TEST(OBJBASE_T(Header), DeadLetterOverString) {
  IvzMsg m;
  IvzStr s("0123456789");
  ASSERT_TRUE(m.writeItem(s));
  IvzDlh dlh;
  dlh.setReason(2053);
  dlh.setDestinationQueueName("TARGET.Q");
  dlh.setPutApplicationName("app");
  EXPECT_TRUE(m.writeItem(dlh));
  // The 172-byte header plus the 10-byte string.
  EXPECT_EQ(m.messageLength(), 182u);
  EXPECT_TRUE(m.formatIs("VZDEAD  "));
  EXPECT_EQ(m.encoding(), 546);
  EXPECT_EQ(m.characterSet(), 0);

  Bytes want(172);
  want.chars(0, "DLH ").i32(4, 1).i32(8, 2053).chars(12, "TARGET.Q").i32(108, 546)
      .i32(112, 0).chars(116, "VZSTR   ").chars(128, "app");
  EXPECT_EQ(dataBytes(m, 0, 172), want.v());
  EXPECT_EQ(messageData(m).substr(172), "0123456789");
  // The header object is updated by the write too: it now holds the format the message had before.
  EXPECT_EQ(text(dlh.format()), "VZSTR   ");

  // Writing leaves the offset at the end, so it is set back to the header before reading.
  m.setDataOffset(0);
  IvzDlh in;
  EXPECT_TRUE(m.readItem(in));
  EXPECT_TRUE(m.formatIs("VZSTR   "));
  EXPECT_EQ(m.dataOffset(), 172u);
  EXPECT_EQ(in.reason(), 2053);
  EXPECT_EQ(text(in.destinationQueueName()), "TARGET.Q");
  IvzStr back;
  EXPECT_TRUE(m.readItem(back));
  EXPECT_EQ(text(back), "0123456789");
  EXPECT_CODES(m, 0, 0);
}

// Items are written from the innermost outwards, because each header goes in front of what is
// there. Reading meets them in the opposite order.
TEST(OBJBASE_T(Header), ChainOfThreeReadsBackInOrder) {
  IvzMsg m;
  IvzStr s("payload");
  IvzRfh rfh;
  rfh.setSourceName("src");
  IvzRih rih;
  rih.setAuthenticator("auth");
  IvzDlh dlh;
  ASSERT_TRUE(m.writeItem(s));
  ASSERT_TRUE(m.writeItem(rfh));
  ASSERT_TRUE(m.writeItem(rih));
  ASSERT_TRUE(m.writeItem(dlh));
  // The reference header takes 111 bytes: its fixed 108 and the 3 characters of "src".
  EXPECT_EQ(m.messageLength(), 172u + 84u + 111u + 7u);

  m.setDataOffset(0);
  // After each read the message carries the format of the next item, which is what allows the
  // following read to pass its format check. VZDEAD is missing because it describes the message
  // before the first read.
  const char* formats[] = {"VZRDX   ", "VZHREF  ", "VZSTR   "};
  IvzDlh dlhIn;
  IvzRih rihIn;
  IvzRfh rfhIn;
  IvzItm* items[] = {&dlhIn, &rihIn, &rfhIn};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(m.readItem(*items[i]));
    EXPECT_TRUE(m.formatIs(formats[i]));
  }
  EXPECT_EQ(text(rihIn.authenticator()), "auth");
  EXPECT_EQ(text(rfhIn.sourceName()), "src");
  IvzStr back;
  EXPECT_TRUE(m.readItem(back));
  EXPECT_EQ(text(back), "payload");
}

// Each header read must refuse data that is not its record, in this order:
// structure id, descriptor encoding, descriptor format, then the data length.
struct ReadCheck {
  const char* name;
  std::string data;
  long encoding;
  const char* format;
  // The reason code expected on the header and on the message.
  long reason;
};

// Apart from the id the record is all zeros, which is enough because each case must fail before
// the other fields matter. Every case but one breaks a single condition; the one with both id and
// encoding wrong pins down that the id is checked first. Three bytes count as a wrong id, 6107,
// and not as short data.
template <typename H>
void expectReadChecks(const char* id, const char* format, std::size_t length) {
  std::string record(length, '\0');
  std::memcpy(record.data(), id, 4);
  const ReadCheck cases[] = {
      {"other structure id", "XXXX" + record.substr(4), 546, format, 6107},
      {"too little data for the id", record.substr(0, 3), 546, format, 6107},
      {"other encoding", record, 273, format, 6106},
      {"id and encoding wrong", "XXXX" + record.substr(4), 273, format, 6107},
      {"other format", record, 546, "VZSTR   ", 6119},
      {"short record", record.substr(0, length - 1), 546, format, 6114},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IvzMsg m;
    setMessageData(m, c.data, c.format);
    m.setEncoding(c.encoding);
    H header;
    EXPECT_FALSE(m.readItem(header));
    // Both objects report the failure, so a caller may look at either. The offset stays at 0, so
    // the same data can still be read as another item.
    EXPECT_CODES(header, 2, c.reason);
    EXPECT_CODES(m, 2, c.reason);
    EXPECT_EQ(m.dataOffset(), 0u);
  }
}

TEST(OBJBASE_T(Header), DeadLetterReadChecks) { expectReadChecks<IvzDlh>("DLH ", "VZDEAD  ", 172); }
TEST(OBJBASE_T(Header), BridgeReadChecks) { expectReadChecks<IvzRih>("RIH ", "VZRDX   ", 84); }
// For the reference header the length is only the fixed part; the strings behind it are checked in
// ReferenceLengthChecks.
TEST(OBJBASE_T(Header), ReferenceReadChecks) { expectReadChecks<IvzRfh>("RMH ", "VZHREF  ", 108); }

TEST(OBJBASE_T(Header), BridgeRecordBytes) {
  IvzMsg m;
  m.setFormat("APPFMT");
  m.setCharacterSet(1208);
  IvzRih rih;
  rih.setReplyToFormat("RF");
  rih.setLogicalTerminalOverride("LT");
  unsigned char id[16];
  for (int i = 0; i < 16; ++i) id[i] = static_cast<unsigned char>(i + 1);
  // No length is passed with this pointer, so the array must hold all 16 bytes.
  rih.setTransactionInstanceId(id);
  rih.setCommitMode('1');
  ASSERT_TRUE(m.writeItem(rih));
  Bytes want(84);
  // The message's format and character set have moved to offsets 20 and 16. The logical terminal
  // name is filled with zeros while the other names are filled with blanks, and the string's
  // length is given because it contains zeros. In the last four bytes only the '1' was set by this
  // test.
  want.chars(0, "RIH ").i32(4, 1).i32(8, 84).i32(12, 546).i32(16, 1208).chars(20, "APPFMT  ")
      .chars(32, std::string("LT\0\0\0\0\0\0", 8)).chars(40, "        ").chars(48, "RF      ")
      .chars(56, "        ").chars(80, " 1C ");
  // The id lies at 64 to 79 as plain bytes, 1 to 16, with no terminator.
  for (int i = 0; i < 16; ++i) want.chars(64 + i, std::string(1, static_cast<char>(i + 1)));
  EXPECT_EQ(dataBytes(m, 0, 84), want.v());
  EXPECT_EQ(m.messageLength(), 84u);
  EXPECT_TRUE(m.formatIs("VZRDX   "));
  EXPECT_EQ(m.characterSet(), 0);
}

TEST(OBJBASE_T(Header), BinarySettersRefuseOtherLengths) {
  IvzRih rih;
  EXPECT_FALSE(rih.setTransactionInstanceId(IvzBin("12345678", 8)));
  EXPECT_CODES(rih, 2, 6111);
  // The refused value leaves the id as it was, still null, instead of storing 8 bytes of it.
  EXPECT_TRUE(rih.transactionInstanceId().isNull());
  EXPECT_TRUE(rih.setTransactionInstanceId(IvzBin("0123456789abcdef", 16)));
  EXPECT_TRUE(rih.transactionInstanceId() == IvzBin("0123456789abcdef", 16));
  // An empty value is the exception to the length rule and sets the id back to null.
  EXPECT_TRUE(rih.setTransactionInstanceId(IvzBin()));
  EXPECT_TRUE(rih.transactionInstanceId().isNull());

  IvzRfh rfh;
  EXPECT_FALSE(rfh.setInstanceId(IvzBin("short", 5)));
  EXPECT_CODES(rfh, 2, 6111);
  // The instance id of the reference header is 24 bytes long, not 16.
  const std::string id(24, 'x');
  EXPECT_TRUE(rfh.setInstanceId(IvzBin(id.data(), 24)));
  EXPECT_TRUE(rfh.instanceId() == IvzBin(id.data(), 24));
}

// The four strings follow the fixed 108 bytes without gaps or terminators, each described by a
// length and an offset from the start of the record. "S" is at 108 with length 1, so "DN" starts
// at 109 with length 2 and the header ends at 111. An empty string has length 0 but still gets the
// offset where it would start.
TEST(OBJBASE_T(Header), ReferenceStringLayout) {
  IvzMsg m;
  IvzRfh rfh;
  rfh.setSourceName("S");
  rfh.setDestinationName("DN");
  rfh.setReferenceType("REFTYPE");
  ASSERT_TRUE(m.writeItem(rfh));
  EXPECT_EQ(m.messageLength(), 111u);
  EXPECT_TRUE(m.formatIs("VZHREF  "));
  Bytes want(111);
  want.chars(0, "RMH ").i32(4, 1).i32(8, 111).i32(12, 546).i32(16, 0).chars(20, "        ")
      .i32(28, 1).chars(32, "REFTYPE")
      .i32(64, 0).i32(68, 108)    // source environment
      .i32(72, 1).i32(76, 108)    // source name
      .i32(80, 0).i32(84, 109)    // destination environment
      .i32(88, 2).i32(92, 109)    // destination name
      .chars(108, "SDN");
  EXPECT_EQ(dataBytes(m, 0, 111), want.v());
  EXPECT_EQ(rfh.structureLength(), 111);

  m.setDataOffset(0);
  IvzRfh in;
  // The record holds no destination environment, so the read has to replace this old text with an
  // empty one.
  in.setDestinationEnvironment("stale");
  EXPECT_TRUE(m.readItem(in));
  EXPECT_EQ(text(in.sourceName()), "S");
  EXPECT_EQ(text(in.destinationName()), "DN");
  EXPECT_EQ(text(in.destinationEnvironment()), "");
  EXPECT_EQ(text(in.referenceType()), "REFTYPE");
  EXPECT_EQ(m.dataOffset(), 111u);
  // The message had no format when the header was written, so the blank one comes back.
  EXPECT_TRUE(m.formatIs("        "));
}

// A reference header built by hand: fixed part, strings, then filler up to
// `total` bytes of data.
std::string referenceData(std::int32_t structureLength, std::int32_t nameOffset,
                          std::int32_t nameLength, std::size_t total) {
  // Only the source name's length and offset vary. The other three strings point to 108 and are
  // given no length.
  Bytes b(total);
  b.chars(0, "RMH ").i32(4, 1).i32(8, structureLength).i32(12, 546).chars(20, "VZSTR   ")
      .i32(68, 108).i32(72, nameLength).i32(76, nameOffset).i32(84, 108).i32(92, 108);
  // The sign is tested first because a negative offset turned into size_t would become huge. For
  // the offset -8, or when the three letters would not fit, nothing is written and only the bad
  // number stays in the record.
  if (nameOffset >= 0 && static_cast<std::size_t>(nameOffset) + 3 <= total) {
    b.chars(nameOffset, "abc");
  }
  return std::string(b.v().begin(), b.v().end());
}

// A header length below the end of its strings gives 6123: they end at 108 + 3 = 111, so 100 is
// too short. Anything that lies outside the data gives 6114, such as a name ending at 108 + 30 =
// 138 in 120 bytes, or a header of 140 in 130.
TEST(OBJBASE_T(Header), ReferenceLengthChecks) {
  const struct {
    const char* name;
    std::int32_t structureLength, nameOffset, nameLength;
    std::size_t total;
    bool ok;
    long reason;
    std::size_t offsetAfter;
  } cases[] = {
      {"strings end at 111, header 120", 120, 108, 3, 130, true, 0, 120},
      {"header exactly its strings", 111, 108, 3, 111, true, 0, 111},
      {"header shorter than its strings", 100, 108, 3, 130, false, 6123, 0},
      {"negative header length", -5, 108, 3, 130, false, 6123, 0},
      {"name past the end of the data", 200, 108, 30, 120, false, 6114, 0},
      {"name before the record", 120, -8, 3, 130, false, 6114, 0},
      {"header longer than the data", 140, 108, 3, 130, false, 6114, 0},
      {"data shorter than the fixed part", 108, 108, 0, 100, false, 6114, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IvzMsg m;
    setMessageData(m, referenceData(c.structureLength, c.nameOffset, c.nameLength, c.total),
                   "VZHREF  ");
    IvzRfh rfh;
    EXPECT_EQ(m.readItem(rfh), c.ok);
    // A good read moves to the stated header length and not to the end of the strings: with length
    // 120 the 9 filler bytes from 111 are skipped.
    EXPECT_EQ(m.dataOffset(), c.offsetAfter);
    if (c.ok) {
      EXPECT_CODES(m, 0, 0);
      EXPECT_EQ(text(rfh.sourceName()), "abc");
      EXPECT_TRUE(m.formatIs("VZSTR   "));
      // Reading moves the offset only; the header's bytes stay in the message.
      EXPECT_EQ(m.messageLength(), c.total);
    } else {
      EXPECT_CODES(rfh, 2, c.reason);
      // A refused read must leave the description alone, as the header is still the next item.
      EXPECT_TRUE(m.formatIs("VZHREF  "));
    }
  }
}

// An automatic buffer grows for a header as it does for any write: room for
// the header at the data offset first, then for the data written again
// behind it (each step at least doubling the buffer).
TEST(OBJBASE_T(Header), WritingGrowsTheBufferAsTheCacheDoes) {
  // With 10 bytes and offset 0, the header needs 172, more than 20; the data then needs 182, so
  // the buffer doubles to 344. With 100 bytes, 84 fits at once, then 184 doubles it to 200. With
  // 50 bytes at offset 30, the header needs 202 and the data 222, giving 404. At the end of 10
  // bytes, 182 is enough for both steps.
  const struct {
    const char* name;
    std::size_t data, offset;
    bool deadLetter;  // else the 84-byte bridge header
    std::size_t bufferAfter;
  } cases[] = {
      {"empty message", 0, 0, true, 172},
      {"10 bytes, offset at their end", 10, 10, true, 182},
      {"10 bytes, offset at their start", 10, 0, true, 344},
      {"100 bytes, offset at their start", 100, 0, false, 200},
      {"50 bytes, offset 30", 50, 30, true, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IvzMsg m;
    const std::string data(c.data, 'd');
    m.write(data.size(), data.data());
    m.setDataOffset(c.offset);
    // The sums above hold only if the buffer starts without spare room, which the first write
    // ensures by taking exactly what it needs.
    ASSERT_EQ(m.bufferLength(), c.data);
    IvzDlh dlh;
    IvzRih rih;
    std::size_t header = c.deadLetter ? 172 : 84;
    EXPECT_TRUE(c.deadLetter ? m.writeItem(dlh) : m.writeItem(rih));
    EXPECT_EQ(m.bufferLength(), c.bufferAfter);
    EXPECT_EQ(m.messageLength(), header + c.data);
    // The header goes in front of all the data wherever the offset was, and the offset ends up
    // behind everything.
    EXPECT_EQ(m.dataOffset(), header + c.data);
    EXPECT_EQ(messageData(m).substr(header), data);
    EXPECT_CODES(m, 0, 0);
  }
}

// A header that does not fit a lent buffer together with the data already
// there fails before anything is changed.
TEST(OBJBASE_T(Header), FullUserBufferKeepsTheMessage) {
  char lent[100];
  IvzMsg m;
  m.useEmptyBuffer(lent, sizeof lent);
  IvzStr s("0123456789");
  ASSERT_TRUE(m.writeItem(s));
  m.setDataOffset(0);
  IvzRih rih;  // 84 + 10 fits
  EXPECT_TRUE(m.writeItem(rih));
  EXPECT_EQ(m.messageLength(), 94u);
  // The total would be 266 bytes in a buffer of 100. The size has to be checked before the data is
  // moved, otherwise the lent memory would be left half changed.
  IvzDlh dlh;  // 172 + 94 does not
  EXPECT_FALSE(m.writeItem(dlh));
  EXPECT_CODES(m, 2, 6113);
  EXPECT_EQ(m.messageLength(), 94u);
  // The format still names the bridge header, so the message can be read as before.
  EXPECT_TRUE(m.formatIs("VZRDX   "));
  EXPECT_EQ(std::string(lent, 4), "RIH ");
  EXPECT_EQ(std::string(lent + 84, 10), "0123456789");
}

TEST(OBJBASE_T(Header), CopiesTakeRecordAndExtras) {
  IvzDlh dlh;
  dlh.setHeaderFlags(5);
  dlh.setPutDate("20240101");
  IvzDlh dlhCopy(dlh);
  EXPECT_EQ(dlhCopy.headerFlags(), 5);
  EXPECT_EQ(text(dlhCopy.putDate()), "20240101");

  IvzRfh rfh;
  // This string has variable length and no place in the fixed part of the record, so copying that
  // part alone would lose it. The logical length below stands for the fixed fields.
  rfh.setSourceEnvironment("env");
  rfh.setDataLogicalLength(77);
  IvzRfh rfhCopy;
  rfhCopy = rfh;
  EXPECT_EQ(text(rfhCopy.sourceEnvironment()), "env");
  EXPECT_EQ(rfhCopy.dataLogicalLength(), 77);
  EXPECT_EQ(rfhCopy.headerFlags(), 1);
}

}  // namespace
