// The mail link's parts in process: options, tokens and rows, the entry's
// byte layout, the meta database, reports and memos.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "avzzst.h"
#include "maillink.h"
#include "maillink_fixture.h"

namespace {

using namespace maillink;
using mltest::MetaDoc;

// Fixture for tests that call the link's code directly. The options, the connection handle and the
// subpool all live in the one global `settings`, so a value left by one test would reach the next
// test in the same process unless it were reset.
class MailLinkParts : public mltest::MailLinkFixture {
 protected:
  void SetUp() override {
    MailLinkFixture::SetUp();
    // Tests that never call parse() start from the defaults because of this reset.
    ResetSettings();
  }
  void TearDown() override {
    // A connection of -1 means the test never connected, so there is nothing to disconnect. An
    // open connection is ended before the base fixture tears down its own part.
    if (settings.connection != -1) {
      vz::CompletionCode cc;
      vz::ReasonCode rc;
      VZDISC(&settings.connection, &cc, &rc);
    }
    MailLinkFixture::TearDown();
  }
  // Opens a real connection and stores the subpool that ReportError needs to reach the queue
  // manager's log. A failed ASSERT here returns only from this helper, not from the test that
  // called it.
  void connectWithSubpool() {
    vz::CompletionCode cc;
    vz::ReasonCode rc;
    VZCONN(mltest::kQm, &settings.connection, &cc, &rc);
    ASSERT_EQ(cc, vz::kCompOk);
    lpiQueryHpool(settings.connection, &settings.queueManagerSubpool, &cc, &rc);
    ASSERT_EQ(rc, 0);
  }
  // Builds an argv as main() would get it: program name first, null pointer last and not counted
  // in argc. The strings die on return while the tests read `settings` afterwards, so an option
  // must not keep a pointer into argv.
  OptionOutcome parse(std::vector<std::string> args) {
    args.insert(args.begin(), "maillink");
    std::vector<char*> argv;
    // The pointers are taken only after the program name has been inserted, because the insertion
    // can move the strings and would leave earlier pointers dangling.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Resetting on each call keeps one row of a case table from inheriting options set by the row
    // before it.
    ResetSettings();
    return ParseOptions(static_cast<int>(args.size()), argv.data());
  }
};

TEST_F(MailLinkParts, OptionsSetTheSettings) {
  // The lower-case 0a must read as 0x0A. Option -t takes no value, so the QMX behind it is the
  // queue manager's name.
  OptionOutcome o = parse({"-d", "IN/db", "-l", "meta2", "-q", "WQ", "-w", "5", "-r", "3", "-s",
                           "0a", "-p", "G1", "-t", "QMX"});
  EXPECT_FALSE(o.usage);
  EXPECT_EQ(o.badOption, 0);
  EXPECT_STREQ(settings.mailInDatabase, "IN/db");
  EXPECT_STREQ(settings.metaDatabase, "meta2");
  EXPECT_STREQ(settings.workQueueName, "WQ");
  EXPECT_EQ(settings.pollInterval, 5);
  EXPECT_EQ(settings.retryLimit, 3);
  EXPECT_EQ(settings.separator, 0x0A);
  EXPECT_EQ(settings.pad, 0x01);  // G counts 0
  EXPECT_TRUE(settings.metaTrace);
  EXPECT_STREQ(settings.queueManagerName, "QMX");

  // `bad` is the letter of the refused option, or 0. A single hex digit counts as the high one, so
  // "A" gives 0xA0. A database name of 127 characters fits and 128 is refused. An overlong queue
  // manager name is cut instead: 60 characters become 48, which a null `qm` stands for. Without a
  // name the setting is one blank.
  struct Case {
    std::vector<std::string> args;
    bool usage;
    char bad;
    int separator;
    const char* qm;
  } cases[] = {
      {{}, false, 0, 0xFF, " "},
      {{"-s", "0A"}, false, 0, 0x0A, " "},
      {{"-s", "fF"}, false, 0, 0xFF, " "},
      {{"-s", "A"}, false, 0, 0xA0, " "},
      {{"?"}, true, 0, 0xFF, " "},
      {{"-x"}, true, 0, 0xFF, " "},
      {{"-w"}, true, 0, 0xFF, " "},
      {{"-s", "00"}, false, 's', 0, " "},
      {{"-d", std::string(128, 'd')}, false, 'd', 0xFF, " "},
      {{"-d", std::string(127, 'd')}, false, 0, 0xFF, " "},
      {{"-q", std::string(49, 'Q')}, false, 'q', 0xFF, " "},
      {{"QM1", "ignored"}, false, 0, 0xFF, "QM1"},
      {{std::string(60, 'N')}, false, 0, 0xFF, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    OptionOutcome r = parse(c.args);
    EXPECT_EQ(r.usage, c.usage);
    EXPECT_EQ(r.badOption, c.bad);
    EXPECT_EQ(settings.separator, c.separator);
    EXPECT_STREQ(settings.queueManagerName, c.qm ? c.qm : std::string(48, 'N').c_str());
  }
}

TEST_F(MailLinkParts, RowsAreReadFromTheirTokens) {
  // A run of blanks separates tokens and leading blanks are skipped. A missing number, or one that
  // is not numeric like x1, reads as 0, and tokens after the fourth are ignored. Empty text is
  // accepted and gives an empty row, so the caller has to notice the end of a list itself.
  struct Case {
    const char* text;
    const char* name;
    int start, end;
    const char* format;
  } cases[] = {
      {"ACCT  0 9 CHAR", "ACCT", 0, 9, "CHAR"},
      {"   ACCT 0", "ACCT", 0, 0, ""},
      {"QTY 10 x1 K4T9-BINARY extra", "QTY", 10, 0, "K4T9-BINARY"},
      {"", "", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LayoutRow row;
    ASSERT_TRUE(ParseLayoutRow(c.text, &row));
    EXPECT_STREQ(row.name, c.name);
    EXPECT_EQ(+row.start, c.start);
    EXPECT_EQ(+row.end, c.end);
    EXPECT_STREQ(row.format, c.format);
  }
  // A token longer than its field refuses the row instead of being cut.
  LayoutRow row;
  EXPECT_FALSE(ParseLayoutRow((std::string(100, 'N') + " 0 1 CHAR").c_str(), &row));
  // 99 characters is the longest name that passes; one more, as above, makes the parse return
  // false.
  EXPECT_TRUE(ParseLayoutRow((std::string(99, 'N') + " 0 1 CHAR").c_str(), &row));
  char token[8];
  // Tokens count from 1, and the two blanks after "a" separate only once, so number 3 is ccc.
  // Asking for number 4 returns 0 and leaves the buffer an empty string, not the previous token.
  EXPECT_EQ(GetToken(token, sizeof token, "a  bb ccc", 3), 1);
  EXPECT_STREQ(token, "ccc");
  EXPECT_EQ(GetToken(token, sizeof token, "a  bb ccc", 4), 0);
  EXPECT_STREQ(token, "");
}

TEST_F(MailLinkParts, AnEntryIsWrittenAtItsOffsetsWithNoAddresses) {
  MetaEntry e;
  // Clearing the whole record first gives every byte not set below a known value, which the last
  // check of this test depends on.
  std::memset(&e, 0, sizeof e);
  std::memcpy(e.eyeCatcher, "EMet", 4);
  e.version = 1;
  std::strcpy(e.entryName, "ORDER");
  e.requestRowCount = 2;
  // Four different bytes make the byte order visible: the lowest, 04, must come first at offset
  // 416 and the highest, 01, at 419.
  e.requestLength = 0x01020304;
  std::strcpy(e.outputQueue, "REQUEST");
  e.outputQueueFlag = 1;
  // The format fills its eight bytes with no terminator, so it is copied and compared by length
  // and not as a C string.
  std::memcpy(e.format, "VZSTR   ", 8);
  e.conditionEnd = 9;
  std::strcpy(e.originator, "Jane");
  e.messageId[23] = 0xEE;
  // Any object may be read through an unsigned char pointer, so the checks see the stored bytes
  // and not the field names. A field added, resized or moved shifts the offsets after it and fails
  // here.
  const auto* b = reinterpret_cast<const unsigned char*>(&e);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b), 4), "EMet");
  EXPECT_EQ(b[4], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 8)), "ORDER");
  EXPECT_EQ(b[408], 2);
  EXPECT_EQ(b[416], 0x04);
  EXPECT_EQ(b[419], 0x01);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 432)), "REQUEST");
  // The queue name starts at 432 and its flag is at 481, which leaves 49 bytes: 48 characters and
  // a terminator.
  EXPECT_EQ(b[481], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 538), 8), "VZSTR   ");
  EXPECT_EQ(b[650], 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 762)), "Jane");
  // Index 23 of the message id lies at 1042, so the id itself starts at 1019.
  EXPECT_EQ(b[1042], 0xEE);
  // These four-byte places must still be zero after the fields above were filled, so none of those
  // fields reaches into them.
  for (int at : {412, 424, 758})
    EXPECT_EQ(std::memcmp(b + at, "\0\0\0\0", 4), 0) << at;
}

// The integer fields of the packed records are compared as values (unary +):
// a check binds its arguments to references, and a reference to a field of
// a packed record may be misaligned.
TEST_F(MailLinkParts, TheMetaDatabaseIsReadWholeIntoEntries) {
  MetaDoc first;
  first.request = {"ACCT 0 9 CHAR", "QTY 20 21 K4T9-BINARY"};
  addMeta(first);
  MetaDoc second;
  second.entry = "ORDER";  // the same key: lookups find the first
  second.fname = "Second";
  addMeta(second);
  MetaDoc third;
  third.entry = "LIST";
  third.request = {"A 0 1 CHAR", "", "C 4 5 CHAR"};
  third.rqn = "";
  addMeta(third);
  MetaInfo* meta = ReadMetaDatabase("maillink");
  ASSERT_NE(meta, nullptr);
  // The document with the repeated key is counted too; it is loaded although FindMetaEntry returns
  // the first.
  EXPECT_EQ(+meta->header.entryCount, 3);
  EXPECT_EQ(+meta->header.databaseReference, 0u);
  EXPECT_EQ(+meta->header.tableAddress, 0u);
  MetaSlot* order = FindMetaEntry(meta, "ORDER");
  ASSERT_NE(order, nullptr);
  EXPECT_STREQ(order->entry.formName, "Order");
  EXPECT_EQ(+order->entry.requestRowCount, 2);
  // Row ends are inclusive offsets from 0, so a last row that ends at byte 21 makes a request of
  // 22 bytes.
  EXPECT_EQ(+order->entry.requestLength, 22);
  EXPECT_EQ(+order->entry.replyLength, 12);
  EXPECT_EQ(+order->entry.requestListAddress, 0u);
  EXPECT_STREQ(order->requestRows[1].name, "QTY");
  EXPECT_STREQ(order->entry.conditionValue, "NO");
  EXPECT_EQ(+order->entry.conditionEnd, 1);
  EXPECT_STREQ(order->entry.conditionFormat, "CHAR");
  // The five letters are padded with zero bytes to eight. The expected string needs its explicit
  // length, or it would stop at the first zero byte.
  EXPECT_EQ(std::string(order->entry.format, 8), std::string("VZSTR\0\0\0", 8));
  MetaSlot* list = FindMetaEntry(meta, "LIST");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(+list->entry.requestRowCount, 0);  // the empty second entry ends the list
  // Only row A counts: it ends at 1, giving 2. Had row C behind the empty entry been read, the
  // length would be 6.
  EXPECT_EQ(+list->entry.requestLength, 2);
  EXPECT_STREQ(list->entry.replyQueue, "");
  // Keys match exactly: a difference in case or a trailing blank finds nothing.
  EXPECT_EQ(FindMetaEntry(meta, "order"), nullptr);
  EXPECT_EQ(FindMetaEntry(meta, "ORDER "), nullptr);
  // The caller has to release what ReadMetaDatabase returned; `order` and `list` are not read
  // after this.
  FreeMetaInfo(meta);
}

TEST_F(MailLinkParts, AnIncompleteOrEmptyMetaDatabaseIsRefusedWithItsReports) {
  // No documents at all.
  EXPECT_EQ(ReadMetaDatabase("maillink"), nullptr);
  EXPECT_NE(serverLog().find("AVZ5748: Meta database maillink holds no documents."),
            std::string::npos)
      << serverLog();
  // A database that does not exist.
  EXPECT_EQ(ReadMetaDatabase("nothere"), nullptr);
  EXPECT_NE(serverLog().find("AVZ5734: Database nothere could not be opened"), std::string::npos);
  // A document that lacks an item, or holds a value too long for its field,
  // is refused, and with it the whole database. The report says which.
  struct Case {
    const char* name;
    std::function<void(MetaDoc&)> spoil;
    std::string report;
  } cases[] = {
      {"rqn", [](MetaDoc& d) { d.omit = {"rqn"}; },
       "AVZ5714: A document of the meta database lacks the item rqn."},
      {"bsi_bei", [](MetaDoc& d) { d.omit = {"bsi_bei"}; },
       "AVZ5714: A document of the meta database lacks the item bsi_bei."},
      {"error_condition", [](MetaDoc& d) { d.omit = {"error_condition"}; },
       "AVZ5714: A document of the meta database lacks the item error_condition."},
      {"oqn", [](MetaDoc& d) { d.oqn = std::string(49, 'Q'); },
       "AVZ5713: Item oqn of a document of the meta database is too long: 49 characters, at "
       "most 48 are allowed."},
      {"vzFormat", [](MetaDoc& d) { d.vzFormat = "VZSTRINGSX"; },
       "AVZ5713: Item vzFormat of a document of the meta database is too long: 10 characters, "
       "at most 8 are allowed."},
      {"entry", [](MetaDoc& d) { d.entry = std::string(100, 'E'); },
       "AVZ5713: Item entry of a document of the meta database is too long: 100 characters, "
       "at most 99 are allowed."},
      {"udbname", [](MetaDoc& d) { d.udbname = std::string(120, 'u'); },
       "AVZ5713: Item udbname of a document of the meta database is too long: 120 characters, "
       "at most 99 are allowed."},
      {"row name", [](MetaDoc& d) { d.reply.push_back(std::string(150, 'N') + " 0 1 CHAR"); },
       "AVZ5713: Item fno_bso_beo of a document of the meta database is too long: row 3, a "
       "name of 150 characters, at most 99 are allowed."},
      {"row format", [](MetaDoc& d) { d.request[0] = "ACCT 0 9 " + std::string(101, 'F'); },
       "AVZ5713: Item bsi_bei of a document of the meta database is too long: row 1, a format "
       "of 101 characters, at most 99 are allowed."},
      {"condition value", [](MetaDoc& d) { d.condition = std::string(100, 'V') + " 0 1 CHAR"; },
       "AVZ5713: Item error_condition of a document of the meta database is too long: the "
       "value of 100 characters, at most 99 are allowed."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A database of its own for each case keeps the spoiled documents of earlier cases from
    // causing the refusal.
    std::string db = "meta_" + std::to_string(++n);
    tool({"quill", "create", db});
    // The sound document goes in first, so a null result shows that one bad document refuses the
    // good one along with it.
    MetaDoc good;
    good.entry = "GOOD";
    addMeta(good, db);
    MetaDoc bad;
    c.spoil(bad);
    addMeta(bad, db);
    // The server log keeps growing over the cases. Remembering its length lets the checks look
    // only at what this read added.
    std::size_t before = serverLog().size();
    EXPECT_EQ(ReadMetaDatabase(db.c_str()), nullptr);
    std::string log = serverLog().substr(before);
    std::size_t report = log.find(c.report);
    EXPECT_NE(report, std::string::npos) << log;
    // The search starts at the item's report, so the general failure message has to follow it in
    // the log.
    EXPECT_NE(mltest::after(log, "AVZ5736: A search of database " + db + " failed (status 65535).",
                            report),
              std::string::npos)
        << log;
    // In a case about a missing item, the first AVZ5714 in the log must be the expected report. In
    // a case about length no AVZ5714 may appear, so the expected position is npos.
    EXPECT_EQ(log.find("AVZ5714"), c.report.find("AVZ5714") == 0 ? report : std::string::npos)
        << log;
  }
}

// A request row whose value can never reach a request is kept but reported
// once, when the meta database is read.
TEST_F(MailLinkParts, ARequestRowThatIsNeverFilledIsReportedWhenRead) {
  MetaDoc d;
  // ACCT starts before byte 0 and NOTE ends before it starts, so both are reported. QTY is a valid
  // row and shows that sound rows are not named.
  d.request = {"ACCT -5 9 CHAR", "NOTE 12 10 CHAR", "QTY 10 11 K4T9-BINARY"};
  addMeta(d);
  MetaInfo* meta = ReadMetaDatabase("maillink");
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->table[0].entry.requestRowCount, 3);
  FreeMetaInfo(meta);
  std::string log = serverLog();
  EXPECT_NE(log.find("AVZ5709: Item bsi_bei of a document of the meta database has a row whose "
                     "value is never put into a request: ACCT starts at -5, before the request's "
                     "first byte."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("a request: NOTE ends at 10, before its start 12."), std::string::npos)
      << log;
  EXPECT_EQ(log.find("QTY"), std::string::npos) << log;
}

TEST_F(MailLinkParts, AReportShowsTheLowSixteenBitsOfItsStatusInBothLogs) {
  connectWithSubpool();
  // The low sixteen bits of 0x1234ABCD are 0xABCD, which is 43981 in decimal; the upper half
  // 0x1234 must not show.
  ReportError(kMsgPutFailed, 0x1234ABCD, "Q1");
  EXPECT_NE(serverLog().find("AVZ5746: A message could not be put on queue Q1, reason 43981."),
            std::string::npos)
      << serverLog();
  EXPECT_NE(qmErrorLog().find("AVZ5746: A message could not be put on queue Q1, reason 43981."),
            std::string::npos)
      << qmErrorLog();
  // A broken connection is not news to the queue manager's log.
  ReportError(kMsgGetFailed, 2009, "Q2", nullptr, "DOC1");
  EXPECT_NE(serverLog().find("AVZ5747: A message could not be got from queue Q2, reason 2009."),
            std::string::npos);
  EXPECT_NE(serverLog().find("AVZ5710: The report above concerns request document DOC1."),
            std::string::npos);
  EXPECT_EQ(qmErrorLog().find("Q2"), std::string::npos);
  EXPECT_TRUE(ffsts().empty());  // probe 0: no first-failure report
  // With a reason other than a broken connection, the queue manager's log gets both the report
  // and, after it, the line that names the document.
  ReportError(kMsgQueueNotOpened, 2085, "Q3", nullptr, "DOC3", " ");
  std::string qmLog = qmErrorLog();
  std::size_t q3 = qmLog.find("Queue Q3 could not be opened, reason 2085.");
  EXPECT_NE(mltest::after(qmLog, "AVZ5710: The report above concerns request document DOC3.", q3),
            std::string::npos)
      << qmLog;
}

TEST_F(MailLinkParts, WithoutASubpoolReportsReachOnlyTheServerLog) {
  // connectWithSubpool() is not called, so the subpool is still as ResetSettings left it and the
  // report has no way into the queue manager's log.
  ReportError(kMsgPutFailed, 2053, "Q1");
  EXPECT_NE(serverLog().find("AVZ5746"), std::string::npos);
  EXPECT_EQ(qmErrorLog().find("AVZ5746"), std::string::npos);
  EXPECT_EQ(vztest::readFile(root() + "/data/errors/AVZERROR.LOG").find("AVZ5746"),
            std::string::npos);
}

TEST_F(MailLinkParts, AProbeWritesAFirstFailureReportWithTheQuillTextWhereItApplies) {
  // The last argument is the probe; a value other than 0 asks for a first-failure report, here
  // with the Quill message text added.
  ReportError(kMsgSearchFailed, kQuillErrNoNote, "MAILINDB", nullptr, nullptr, nullptr, 1);
  ASSERT_EQ(ffsts().size(), 1u);
  EXPECT_NE(ffstText(0).find("Quill Msg."), std::string::npos) << ffstText(0);
  // The report shows the text in pieces between bars, so only the first 16 characters of the
  // message can be searched for as one string.
  EXPECT_NE(ffstText(0).find("|The document doe|"), std::string::npos);
  ReportError(kMsgDatabaseNotOpened, kQuillErrNoDatabase, "MAILINDB", nullptr, nullptr, nullptr, 2);
  ASSERT_EQ(ffsts().size(), 2u);
  // The reports add up within a test, so index 1 is the one just written. It exists but carries no
  // Quill text.
  EXPECT_EQ(ffstText(1).find("Quill Msg."), std::string::npos) << ffstText(1);
}

TEST_F(MailLinkParts, AnErrorMemoArrivesInTheUsersMail) {
  // The fourth argument is the user who gets the memo. The calls in the tests above pass null
  // there.
  ReportError(kMsgErrorCondition, 0, "STATUS=NO;", "Jane Doe", "0123");
  vztest::RunResult list = tool({"quill", "memos", "Jane Doe"});
  EXPECT_NE(list.out.find("Norvane add-in task | AVZ5730: Norvane mail link error"),
            std::string::npos)
      << list.out;
  std::string memo = tool({"quill", "memo", "Jane Doe", "1"}).out;
  EXPECT_NE(memo.find("Body= AVZ5720: The reply to your request met its error condition: "
                      "STATUS=NO;\n"),
            std::string::npos)
      << memo;
  EXPECT_NE(memo.find("SendTo+= Jane Doe"), std::string::npos);
  EXPECT_NE(memo.find("Importance= N"), std::string::npos);
  EXPECT_NE(memo.find("Receipt= B"), std::string::npos);
  // The memo is also kept in the server's mail box.
  EXPECT_NE(tool({"quill", "list", "Mail.box"}).out.find(" Memo"), std::string::npos);
}

TEST_F(MailLinkParts, EveryFailedMemoCallIsReportedWithItsNameAndProbe) {
  // The counted library calls of one memo, in order: open the mail box,
  // create, two list allocations, two list entries with their header and
  // recipients items, five header items, the body's three calls, the posted
  // date and the transfer.
  struct Case {
    // Number, counted from 1, of the library call that is made to fail.
    int failAt;
    const char* text;
    // Probes do not follow from failAt by a fixed distance: calls 4 and 5 have 0x0F and 0x11. A
    // new call in the memo code shifts failAt for all later rows.
    int probe;  // 0: no first-failure report
  } cases[] = {
      {1, "AVZ5735: The message file Mail.box could not be opened", 0},
      {2, "AVZ5741: The call MailCreateMessage failed", 0x0D},
      {3, "AVZ5741: The call ListAllocate failed", 0x0E},
      {4, "AVZ5741: The call ListAllocate failed", 0x0F},
      {5, "AVZ5741: The call ListAddEntry failed", 0x11},
      {6, "AVZ5741: The call MailAddHeaderItemByHandle failed", 0x12},
      {7, "AVZ5741: The call ListAddEntry failed", 0x13},
      {8, "AVZ5741: The call MailAddRecipientsItem failed", 0x14},
      {9, "AVZ5741: The call MailAddHeaderItem failed", 0x15},
      {12, "AVZ5741: The call MailAddHeaderItem failed", 0x18},
      {13, "AVZ5741: The call MailAddHeaderItem failed", 0x1A},
      {14, "AVZ5741: The call MailCreateBodyItem failed", 0x1B},
      {15, "AVZ5741: The call MailAppendBodyItemLine failed", 0x1C},
      {16, "AVZ5741: The call MailAddBodyItem failed", 0x1D},
      {17, "AVZ5741: The call MailAddHeaderItem failed", 0x1E},
      {18, "AVZ5742: The error memo to User could not be transferred", 0x1F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failAt);
    // A root of its own gives each run empty logs and mail files, so a report found there belongs
    // to this case.
    std::string caseRoot = root() + "/case" + std::to_string(c.failAt);
    // The helper runs as a new process for each case, so the count of library calls starts again
    // and the fault hits the intended one.
    vztest::RunResult r =
        vztest::run({"maillink_memo_helper", "User"}, "",
                    {{"VZ_FAULTS", "quill.call:" + std::to_string(c.failAt)}, {"VZ_ROOT", caseRoot}});
    // The helper turns any result of SendErrorMemo other than 0 into exit code 255.
    EXPECT_EQ(r.exitCode, 255) << r.out << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    auto files = vztest::listDir(caseRoot + "/data/errors");
    std::string report;
    // The name of a report file is not known beforehand, so all .FDC files are joined; an empty
    // string means that none was written.
    for (const auto& f : files)
      if (f.find(".FDC") != std::string::npos) report += vztest::readFile(caseRoot + "/data/errors/" + f);
    if (c.probe == 0) {
      EXPECT_EQ(report, "");
    } else {
      EXPECT_NE(report.find("Probe"), std::string::npos) << report;
      // The table gives probes in hex but the search is for decimal digits, so 0x0D is looked for
      // as 13.
      EXPECT_NE(report.find(std::to_string(c.probe)), std::string::npos) << report;
    }
    // Nothing reached the user.
    EXPECT_EQ(vztest::run({"quill", "memos", "User"}, "", {{"VZ_ROOT", caseRoot}}).out, "");
  }
  // The same helper without an injected fault must succeed, which shows that the failures above
  // came from the faults and not from the setup.
  vztest::RunResult ok = vztest::run({"maillink_memo_helper", "User"});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
}

}  // namespace
