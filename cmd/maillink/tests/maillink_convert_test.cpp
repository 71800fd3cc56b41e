// The conversions of the two passes in process: mail bodies into request
// bytes, replies into document items, error conditions and work records.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "avzzst.h"
#include "maillink.h"
#include "maillink_fixture.h"

namespace {

using namespace maillink;
using mltest::MetaDoc;

// Runs the link's functions inside the test process. The connection sits in the global settings,
// where those functions look for it, and requestQueue_ is the test's own handle for reading the
// requests they put.
class Conversions : public mltest::MailLinkFixture {
 protected:
  void SetUp() override {
    MailLinkFixture::SetUp();
    // The settings are global, so a separator, pad byte or meta pointer from the test before would
    // otherwise still be set.
    ResetSettings();
    vz::CompletionCode cc;
    vz::ReasonCode rc;
    VZCONN(mltest::kQm, &settings.connection, &cc, &rc);
    ASSERT_EQ(cc, vz::kCompOk);
    vz::ObjectDescriptor od;
    vz::writeField(od.objectName, "REQUEST");
    VZOPEN(settings.connection, &od, vz::kOpenInputShared, &requestQueue_, &cc, &rc);
    ASSERT_EQ(cc, vz::kCompOk);
  }
  void TearDown() override {
    // Must run before the next SetUp, whose ResetSettings overwrites the pointer. Tests that never
    // call load come here without a meta database.
    FreeMetaInfo(settings.meta);
    vz::CompletionCode cc;
    vz::ReasonCode rc;
    VZDISC(&settings.connection, &cc, &rc);
    MailLinkFixture::TearDown();
  }
  // The entry is added before the database is read, because ReadMetaDatabase builds the copy in
  // memory that the conversions use. The ASSERT leaves only this helper, not the test that called
  // it.
  void load(const MetaDoc& d) {
    addMeta(d);
    settings.meta = ReadMetaDatabase("maillink");
    ASSERT_NE(settings.meta, nullptr);
  }
  // Converts one body (the lines after the key, already joined).
  std::int32_t convert(const std::string& key, std::string body, MetaSlot** slot = nullptr) {
    // Both results start as null, so a conversion that sets neither still gives the caller a null
    // slot and the free below a defined pointer. The body is taken by value since the converter
    // gets a pointer through which it can write.
    MetaSlot* s = nullptr;
    unsigned char* request = nullptr;
    std::int32_t rc = ConvertMailToRequest(settings.meta, key.c_str(), body.data(), body.size(),
                                           &s, &request);
    xcsFreeMem(kComponent, request);
    if (slot) *slot = s;
    return rc;
  }
  std::string nextRequest() {
    vz::MessageDescriptor md;
    vz::GetMessageOptions gmo;
    char buffer[4096];
    vz::Int32 length = 0;
    vz::CompletionCode cc;
    vz::ReasonCode rc;
    VZGET(settings.connection, requestQueue_, &md, &gmo, sizeof buffer, buffer, &length, &cc, &rc);
    // The string is built with the message's length, so NUL bytes in a request are kept. A failed
    // get gives "(none" and the reason, and the tests compare just those first five characters to
    // see that the queue is empty.
    return cc == vz::kCompFailed ? "(none " + std::to_string(rc) + ")" : std::string(buffer, length);
  }
  vz::ObjectHandle requestQueue_ = 0;
};

TEST_F(Conversions, SegmentsFillTheRequestRowsOverThePadByte) {
  MetaDoc d;
  // Start and end offsets are both inclusive: A takes bytes 0 to 3, B 4 to 5 and C 6 to 7, so each
  // request is 8 bytes long.
  d.request = {"A 0 3 CHAR", "B 4 5 K4T9-BINARY", "C 6 7 INTEL-BINARY"};
  d.rqn = "";
  load(d);
  settings.separator = '|';
  settings.pad = '*';
  // The number 300 is 0x012C, which gives 01 2C in B, high byte first, and 2C 01 in C, low byte
  // first. 70000 is 0x11170, of which 0x1170 is left, and -1 gives FF FF. Expected strings with a
  // NUL inside need the explicit length 8, or they would end at it.
  struct Case {
    std::string body;
    std::string bytes;
  } cases[] = {
      {"ID|ab|300|300", std::string("ab**\x01\x2C\x2C\x01", 8)},
      {"ID|abcdef|70000|1", std::string("abcd\x11\x70\x01\x00", 8)},  // 70000 kept in 16 bits
      {"ID|ab", "ab******"},                                          // fewer segments
      {"ID||5|", std::string("****\x00\x05**", 8)},                   // empty segments: pad
      {"ID", "********"},
      {"ID|abcd|-1|", std::string("abcd\xFF\xFF**", 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(convert("ORDER", c.body), 0);
    EXPECT_EQ(nextRequest(), c.bytes);
  }
}

TEST_F(Conversions, TheDocumentIdIsAtMostNinetyNineBytesAndTheKeyMatchesExactly) {
  MetaDoc d;
  d.rqn = "";
  load(d);
  settings.separator = '|';
  MetaSlot* slot = nullptr;
  // 99 characters are the longest id taken. One more is refused rather than cut, because a cut id
  // would name another document.
  EXPECT_EQ(convert("ORDER", std::string(99, 'D') + "|x", &slot), 0);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(std::string(slot->entry.documentId), std::string(99, 'D'));
  EXPECT_EQ(convert("ORDER", std::string(100, 'D') + "|x", &slot), -1);
  EXPECT_EQ(slot, nullptr);
  EXPECT_NE(serverLog().find("AVZ5712: A value of request ORDER could not be taken or set "
                             "(status 0): the document id is 100 bytes long, at most 99 are "
                             "allowed."),
            std::string::npos)
      << serverLog();
  // The key differs from ORDER only in its case, which is enough for no request kind to match.
  EXPECT_EQ(convert("Order", "ID|x", &slot), -1);
  EXPECT_EQ(slot, nullptr);
  EXPECT_NE(serverLog().find("AVZ5727: No request kind of the meta database matches the first "
                             "line Order."),
            std::string::npos);
  // Takes away the request of the one conversion that succeeded, so that the next read shows
  // whether a refused one also put a message.
  nextRequest();
  EXPECT_EQ(nextRequest().substr(0, 5), "(none");  // only the first made a request
}

TEST_F(Conversions, NextSegmentEndsAtTheSeparatorAndThenGivesEmptySegments) {
  settings.separator = 0xFF;
  // The literal is in two pieces because the digits 345 would otherwise be read as part of the hex
  // escape before them.
  std::string body = "12\xFF" "345\xFF";
  char* cursor = body.data();
  char* end = body.data() + body.size();
  std::vector<std::string> got;
  // Two more calls than there are segments: once the cursor has reached the end, each further call
  // must give an empty segment rather than read past the body.
  for (int i = 0; i < 4; ++i) {
    char* segment;
    std::size_t length;
    NextSegment(&segment, &cursor, end, &length);
    got.emplace_back(segment, length);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"12", "345", "", ""}));
}

// Uses capital digits, as the pending-request records must; a record with lower-case digits is not
// read.
std::string hexBytes(const unsigned char* bytes, std::size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// A pass that died between committing a mail's request and deleting the mail
// left a record of the request beside the mail-in database. The next pass
// finds the request's work record and only deletes the mail. A record of a
// request that was never committed, or a damaged file, lets the pass make
// the request. Either way the record goes once the mail is deleted.
TEST_F(Conversions, ARecordedRequestIsNotMadeAgainForItsMail) {
  load(MetaDoc{});
  settings.separator = '|';
  vz::ObjectDescriptor od;
  vz::writeField(od.objectName, settings.workQueueName);
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  // The same options as the link's own open of its work queue: the pass has to browse for work
  // records, take them off and put new ones.
  VZOPEN(settings.connection, &od, vz::kOpenInputExclusive | vz::kOpenBrowse | vz::kOpenOutput,
         &settings.workQueue, &cc, &rc);
  ASSERT_EQ(cc, vz::kCompOk);
  std::string here = std::filesystem::current_path();
  std::filesystem::current_path(root() + "/quill");  // where the body file goes
  const std::string file = root() + "/quill/MAILINDB.qdb.requests";
  // Also the whole content expected at the end of each case, when the record of the deleted mail
  // is gone.
  const std::string header = "VZMLPEND 1\n";

  enum class Recorded { kCommitted, kNeverCommitted, kDamaged };
  struct Case {
    const char* name;
    Recorded recorded;
    bool requestMade;  // by the pass
  } cases[] = {{"committed", Recorded::kCommitted, false},
               {"never committed", Recorded::kNeverCommitted, true},
               {"damaged file", Recorded::kDamaged, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = "DOC|ACC1";
    tool({"quill", "send", "MAILINDB", "--from", "Jane"}, 0, "ORDER\n" + body + "\n");
    std::string listed = tool({"quill", "list", "MAILINDB"}).out;
    unsigned char unid[16];
    // The listing shows the mail's id as 32 hex digits after the first blank; the record must name
    // this very mail to be matched with it.
    ASSERT_EQ(QuillUnidFromText(listed.substr(listed.find(' ') + 1, 32).c_str(), unid), kQuillOk);
    unsigned char requestId[24];
    // A made-up message id for the case where nothing was committed: no work record carries it, so
    // the pass must make the request.
    std::memset(requestId, 0x5A, sizeof requestId);
    if (c.recorded == Recorded::kCommitted) {
      // Puts a real request and its work record, just as the pass does, but leaves the mail in the
      // database.
      ASSERT_EQ(convert("ORDER", body), 0);  // as the pass that died did
      // Its request is taken by its server; its work record waits.
      vz::MessageDescriptor md;
      vz::GetMessageOptions gmo;
      char data[64];
      vz::Int32 length = 0;
      VZGET(settings.connection, requestQueue_, &md, &gmo, sizeof data, data, &length, &cc, &rc);
      ASSERT_EQ(cc, vz::kCompOk);
      // The message id of the request ties the mail's record to the work record, so it is taken
      // from the message itself.
      std::memcpy(requestId, md.messageId, sizeof requestId);
    }
    // The damaged file has a line that starts with the right mail id but breaks off after two
    // digits of the message id. It must count as no record at all.
    vztest::writeFile(file, c.recorded == Recorded::kDamaged
                                ? header + hexBytes(unid, 16) + " 12\nnot a record\n"
                                : header + hexBytes(unid, 16) + " " + hexBytes(requestId, 24) + "\n");
    ASSERT_EQ(ProcessMailInDatabase("MAILINDB", settings.meta), 0);
    EXPECT_EQ(tool({"quill", "list", "MAILINDB"}).out, "");
    if (c.requestMade) {
      // The body is "DOC|ACC1": DOC is taken as the document id, so the request's data starts with
      // ACC1.
      EXPECT_EQ(nextRequest().substr(0, 4), "ACC1");
    }
    EXPECT_EQ(nextRequest().substr(0, 5), "(none");  // one request for the mail, not two
    EXPECT_EQ(vztest::readFile(file), header);
  }
  std::filesystem::current_path(here);
}

// Records are lines of the file's form after its header line; anything
// else is skipped.
TEST_F(Conversions, PendingRequestsAreReadOnlyFromWellFormedLines) {
  // One record is 81 characters before its line end: 32 digits for the 16-byte mail id, a blank,
  // and 48 digits for the 24-byte message id.
  const std::string good = std::string(32, 'A') + " " + std::string(48, '0');
  // A full record without its line end does not count, and neither does one with an extra digit.
  // After a bad line reading goes on with the next, so the good record behind the longer line is
  // still found.
  struct Case {
    const char* name;
    std::string text;
    std::size_t records;
  } cases[] = {
      {"two records", "VZMLPEND 1\n" + good + "\n" + good + "\n", 2},
      {"no header", good + "\n", 0},
      {"other version", "VZMLPEND 2\n" + good + "\n", 0},
      {"lower-case digits", "VZMLPEND 1\n" + std::string(32, 'a') + good.substr(32) + "\n", 0},
      {"a line cut short", "VZMLPEND 1\n" + good + "\n" + good.substr(0, 50), 1},
      {"no line end", "VZMLPEND 1\n" + good, 0},
      {"a longer line", "VZMLPEND 1\n" + good + "0\n" + good + "\n", 1},
      {"no blank", "VZMLPEND 1\n" + std::string(32, 'A') + "0" + good.substr(33) + "\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PendingRequest> out;
    ParsePendingRequests(c.text.data(), c.text.size(), &out);
    EXPECT_EQ(out.size(), c.records);
  }
}

class Replies : public Conversions {
 protected:
  // A user document with the given text items; its document id.
  std::string document(const std::vector<std::string>& items) {
    std::vector<std::string> args = {"quill", "add", "users/app", "Form=Blank"};
    args.insert(args.end(), items.begin(), items.end());
    std::string out = tool(args).out;
    return out.substr(out.find(' ') + 1, 32);
  }
  std::string show(const std::string& id) { return tool({"quill", "show", "users/app", id}).out; }
  MetaEntry entryFor(const std::string& id, std::int32_t rows) {
    MetaEntry e;
    // Zeroed first, so that the text fields not set here are empty strings and the other counts
    // are 0.
    std::memset(&e, 0, sizeof e);
    std::strcpy(e.userDatabase, "users/app");
    std::strcpy(e.formName, "Order");
    std::strcpy(e.entryName, "ORDER");
    std::strcpy(e.documentId, id.c_str());
    e.replyRowCount = rows;
    return e;
  }
};

TEST_F(Replies, ReplyRowsSetTheDocumentsItems) {
  std::string id = document({"NAME=", "BLANK=x", "NOTE=", "TAIL="});
  std::vector<LayoutRow> rows(7);
  // The rows cover the different kinds of result: trailing blanks and NULs are dropped from NAME,
  // an all-blank field empties BLANK, and numbers go into items whose names end in "#".
  ParseLayoutRow("NAME 0 5 CHAR", &rows[0]);
  ParseLayoutRow("BLANK 6 8 CHAR", &rows[1]);
  ParseLayoutRow("BIG 20 21 K4T9-BINARY", &rows[2]);
  ParseLayoutRow("LITTLE 20 21 INTEL-BINARY", &rows[3]);
  // A LENGTH row sets no item but gives the size of the row after it. NOTE spans only 2 bytes by
  // its offsets, yet the 5 in this field makes it "hello".
  ParseLayoutRow("LENGTH 10 13 INTEL-BINARY", &rows[4]);
  ParseLayoutRow("NOTE 14 15 CHAR", &rows[5]);
  ParseLayoutRow("LENGTHTAIL 24 27", &rows[6]);  // ends the list: measures nothing
  unsigned char reply[1025] = {};
  std::memcpy(reply, "OK  \0\0   ", 9);
  reply[10] = 5;                  // the NOTE is 5 bytes long
  std::memcpy(reply + 14, "hello world", 11);
  // BIG and LITTLE read the same two bytes, 01 2C: high byte first they are 0x012C = 300, low byte
  // first 0x2C01 = 11265.
  reply[20] = 0x01;
  reply[21] = 0x2C;
  MetaEntry e = entryFor(id, 7);
  EXPECT_EQ(WriteUserDocument(&e, rows.data(), reply, 30, 1024, nullptr, kUpdateReply), kUpdated);
  std::string doc = show(id);
  EXPECT_NE(doc.find("Form= Order\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("NAME= OK\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("BLANK= \n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("BIG#= 300\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("LITTLE#= 11265\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("NOTE= hello\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("TAIL= \n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("error_field_msg= \n"), std::string::npos) << doc;
}

TEST_F(Replies, ALengthIsBoundedByTheReplysDataAndAMissingItemMarksTheDocument) {
  std::string id = document({"NOTE="});
  std::vector<LayoutRow> rows(3);
  ParseLayoutRow("LENGTH 0 3", &rows[0]);
  ParseLayoutRow("NOTE 4 5 CHAR", &rows[1]);
  ParseLayoutRow("ABSENT 6 7 CHAR", &rows[2]);
  unsigned char reply[1025] = {};
  // The bytes 88 13, low byte first, are 0x1388 = 5000. The reply has 10 bytes and NOTE starts at
  // offset 4, so 6 bytes are left and the item becomes "abcdef".
  reply[0] = 0x88;  // 5000 bytes claimed, 10 there
  reply[1] = 0x13;
  std::memcpy(reply + 4, "abcdef", 6);
  MetaEntry e = entryFor(id, 3);
  // A missing item does not fail the update: NOTE is still written and the result is kUpdated. The
  // failure shows in the document's error_field_msg, in the server log and in a memo to the name
  // passed here.
  EXPECT_EQ(WriteUserDocument(&e, rows.data(), reply, 10, 1024, "Jane", kUpdateReply), kUpdated);
  std::string doc = show(id);
  EXPECT_NE(doc.find("NOTE= abcdef\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("error_field_msg= AVZ5729"), std::string::npos) << doc;
  EXPECT_NE(serverLog().find("AVZ5712: A value of request ORDER could not be taken or set "
                             "(status 262): ABSENT."),
            std::string::npos)
      << serverLog();
  EXPECT_NE(tool({"quill", "memo", "Jane", "1"}).out.find("AVZ5712"), std::string::npos);
}

TEST_F(Replies, TheErrorConditionIsTestedOnTheReplysField) {
  std::vector<LayoutRow> errorRows(3);
  ParseLayoutRow("STATUS 0 1 CHAR", &errorRows[0]);
  ParseLayoutRow("NUM 2 3 INTEL-BINARY", &errorRows[1]);
  // Lies beyond the 20 bytes of data passed to the check, so the error text has a note about the
  // offset in place of a value.
  ParseLayoutRow("FAR 500 510 CHAR", &errorRows[2]);
  // Result 6 means the condition holds, 0 that it does not, and -1 that its format is unknown. A
  // leading "!" turns the comparison round. A field that ends past the data, as with 0 to 40,
  // gives 6 and a text about the condition itself. An empty value never matches.
  struct Case {
    const char* condition;  // value start end format
    const char* data;
    std::int32_t result;
    const char* text;
  } cases[] = {
      {"NO 0 1 CHAR", "NO", 6, "STATUS=NO;FAR=Invalid offset in Meta DB;"},
      {"NO 0 1 CHAR", "OK", 0, nullptr},
      {"!OK 0 1 CHAR", "OK", 0, nullptr},
      {"!OK 0 1 CHAR", "NO", 6, "STATUS=NO;FAR=Invalid offset in Meta DB;"},
      {"NO 0 1 INTEL-BINARY", "NO", 0, nullptr},
      {"NO 0 1 K4T9-BINARY", "NO", 0, nullptr},
      {"NO 0 1 ODD", "NO", -1, nullptr},
      {"NO 0 40 CHAR", "NO", 6, "Invalid error condition in the Meta DB "},
      {" 0 1 CHAR", "NO", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    MetaEntry e;
    std::memset(&e, 0, sizeof e);
    char start[16], end[16];
    GetToken(e.conditionValue, sizeof e.conditionValue, c.condition, 1);
    GetToken(start, sizeof start, c.condition, 2);
    GetToken(end, sizeof end, c.condition, 3);
    GetToken(e.conditionFormat, sizeof e.conditionFormat, c.condition, 4);
    // A condition that starts with a blank stands for one without a value, so the field is emptied
    // whatever GetToken made of the text.
    if (c.condition[0] == ' ') e.conditionValue[0] = '\0';
    e.conditionStart = std::atoi(start);
    e.conditionEnd = std::atoi(end);
    e.errorRowCount = 3;
    unsigned char reply[1025] = {};
    // Only bytes 0 and 1 are set. NUM reads bytes 2 and 3, which stay zero, and the expected texts
    // do not mention it.
    std::memcpy(reply, c.data, 2);
    char* text = nullptr;
    std::size_t length = 0;
    EXPECT_EQ(CheckErrorCondition(&e, errorRows.data(), reply, &text, &length, 20), c.result);
    // A null text is shown as "(none)", so it cannot pass for an empty one.
    EXPECT_EQ(text ? std::string(text, length) : std::string("(none)"),
              c.text ? c.text : "(none)");
    xcsFreeMem(kComponent, text);
  }
  EXPECT_NE(serverLog().find("AVZ5715: An error condition names the unknown format ODD."),
            std::string::npos);
}

TEST_F(Replies, AnErrorTextIsCutAtItsBuffer) {
  std::vector<LayoutRow> rows(60);
  // Each row adds its 90-character name, an equals sign and a semicolon at the least, so 60 rows
  // come to 5520 characters or more.
  for (auto& r : rows) ParseLayoutRow((std::string(90, 'N') + " 0 9 CHAR").c_str(), &r);
  MetaEntry e;
  std::memset(&e, 0, sizeof e);
  std::strcpy(e.conditionValue, "NO");
  e.conditionEnd = 1;
  std::strcpy(e.conditionFormat, "CHAR");
  e.errorRowCount = 60;
  unsigned char reply[1025] = {};
  std::memcpy(reply, "NO", 2);
  char* text = nullptr;
  std::size_t length = 0;
  EXPECT_EQ(CheckErrorCondition(&e, rows.data(), reply, &text, &length, 100), 6);
  // One byte of the buffer is kept for the NUL, and the reported length agrees with where the text
  // really ends.
  EXPECT_EQ(length, kErrorTextMax - 1);
  EXPECT_EQ(std::strlen(text), kErrorTextMax - 1);
  xcsFreeMem(kComponent, text);
}

TEST_F(Replies, AWorkRecordIsReadOnlyWhenItsRowsLieInsideIt) {
  // A record is the 1043-byte entry followed by its 208-byte rows, the request rows first, then
  // the reply rows, then the error rows. One of each makes 1043 + 624 = 1667 bytes.
  std::vector<unsigned char> record(1043 + 3 * 208, 0);
  MetaEntry e;
  std::memset(&e, 0, sizeof e);
  std::memcpy(e.eyeCatcher, "EMet", 4);
  e.version = 1;
  e.requestRowCount = 1;
  e.replyRowCount = 1;
  e.errorRowCount = 1;
  std::memset(e.entryName, 'E', sizeof e.entryName);  // no terminator in the record
  std::memcpy(record.data(), &e, sizeof e);
  LayoutRow row;
  ParseLayoutRow("R 1 2 CHAR", &row);
  // The reply row starts after the entry and the one request row, at 1251. It is copied in
  // bytewise, since that offset is not aligned.
  std::memcpy(record.data() + 1043 + 208, &row, sizeof row);
  WorkRecordView view;
  ASSERT_TRUE(ParseWorkRecord(record.data(), static_cast<std::int32_t>(record.size()), &view));
  // The name filled its whole field without a NUL; the parser has to end it at the field's last
  // byte, or strlen would run on into what follows.
  EXPECT_EQ(std::strlen(view.entry.entryName), 99u);
  EXPECT_STREQ(view.replyRows[0].name, "R");
  // One byte short of the rows the counts promise, and then one short of the entry alone: both
  // must be refused.
  EXPECT_FALSE(ParseWorkRecord(record.data(), static_cast<std::int32_t>(record.size()) - 1, &view));
  EXPECT_FALSE(ParseWorkRecord(record.data(), 1042, &view));
  // Each change is made to a fresh copy of the good record, so a refusal can only come from the
  // one field changed.
  auto with = [&](auto change) {
    std::vector<unsigned char> r = record;
    MetaEntry m;
    std::memcpy(&m, r.data(), sizeof m);
    change(m);
    std::memcpy(r.data(), &m, sizeof m);
    return ParseWorkRecord(r.data(), static_cast<std::int32_t>(r.size()), &view);
  };
  EXPECT_FALSE(with([](MetaEntry& m) { m.version = 2; }));
  EXPECT_FALSE(with([](MetaEntry& m) { m.replyRowCount = -1; }));
  // This count times 208 does not fit in 32 bits, so a size check done in that width could wrap
  // round and accept it.
  EXPECT_FALSE(with([](MetaEntry& m) { m.errorRowCount = 0x7FFFFFFF; }));
  EXPECT_FALSE(with([](MetaEntry& m) { m.eyeCatcher[0] = 'X'; }));
}

TEST_F(Replies, ADocumentIdTextNamesItsUniversalId) {
  unsigned char unid[16], expected[16];
  DocumentIdToUnid("0000000100000002000000030000000A", unid);
  ASSERT_EQ(QuillUnidFromText("0000000100000002000000030000000A", expected), kQuillOk);
  EXPECT_EQ(std::memcmp(unid, expected, 16), 0);
  // Lower case and other characters count 0.
  DocumentIdToUnid("0000000a0000000200000003000000zA", unid);
  ASSERT_EQ(QuillUnidFromText("0000000000000002000000030000000A", expected), kQuillOk);
  EXPECT_EQ(std::memcmp(unid, expected, 16), 0);
}

}  // namespace
