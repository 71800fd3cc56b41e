// Mail to request and reply to document, end to end: the add-in host runs
// maillink, quill sends the mail, the replying sample answers.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "maillink_fixture.h"
#include "quill.h"

namespace {

using mltest::MetaDoc;
using vztest::Background;

// The demo's request kind: reply = "OK"/"NO" + the request's bytes.
MetaDoc orderKind() {
  MetaDoc d;
  // Start and end are inclusive byte positions: ACCT takes 10 bytes, QTY and PRICE two each, so a
  // request is 14 bytes long.
  d.request = {"ACCT 0 9 CHAR", "QTY 10 11 K4T9-BINARY", "PRICE 12 13 INTEL-BINARY"};
  // Each request field sits two bytes later in the reply, behind the two-byte STATUS: ACCT moves
  // from 0-9 to 2-11, and the whole reply is 16 bytes.
  d.reply = {"STATUS 0 1 CHAR", "ACCT 2 11 CHAR", "QTY 12 13 K4T9-BINARY",
             "PRICE 14 15 INTEL-BINARY"};
  d.condition = "NO 0 1 CHAR";
  // These are the fields quoted to the user when the condition is met, so the memo text expected
  // below ends after ACCT.
  d.error = {"STATUS 0 1 CHAR", "ACCT 2 11 CHAR"};
  return d;
}

// Upper-case digits, high half first, to match what `vzqm get --hex` prints. The loop takes
// unsigned char because a byte above 0x7F in a signed char would shift to a negative index.
std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

class MailLinkFlow : public mltest::MailLinkFixture {
 protected:
  void start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"quill", "load", "maillink", "-w", "1", "-s", "7C", "-p", "2A"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(link_.start(args, root() + "/link.out"));
  }
  // The link as a process of its own in the server's folder (as `quill load`
  // runs it), so that a kill reaches the link itself.
  void startAlone(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"/bin/sh", "-c",
                                     "cd \"$VZ_ROOT/quill\" && exec \"$0\" \"$@\"",
                                     vztest::binPath("maillink"), "-w", "1", "-s", "7C", "-p", "2A"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(link_.start(args, root() + "/link.out"));
  }
  void kill() {
    link_.signal(SIGKILL);
    link_.wait(30);
  }
  void stop() {
    tool({"quill", "tell", "maillink", "quit"});
    EXPECT_EQ(link_.wait(30), 0);
  }
  // A user document with empty items for the reply; its document id.
  std::string userDocument() {
    std::string out = tool({"quill", "add", "users/app", "Form=Blank", "STATUS=", "ACCT="}).out;
    return out.substr(out.find(' ') + 1, 32);
  }
  void mail(const std::string& body, const std::string& from = "Jane Doe") {
    tool({"quill", "send", "MAILINDB", "--from", from}, 0, body);
  }
  // A number attribute of the queue as `vzqm show` gives it (-1: none).
  int attribute(const std::string& queue, const std::string& name) {
    std::string out = tool({"vzqm", "show", mltest::kQm, "queue", queue}).out;
    std::size_t at = out.find("\n" + name + ": ");
    return at == std::string::npos ? -1 : std::stoi(out.substr(at + name.size() + 3));
  }
  int depth(const std::string& queue) { return attribute(queue, "currentDepth"); }
  // Descriptor fields and data (hex) of the next message, browsed or got.
  std::map<std::string, std::string> message(const std::string& queue, bool browse = true) {
    std::vector<std::string> args = {"vzqm", "get", mltest::kQm, queue, "--md", "--hex"};
    if (browse) args.push_back("--browse");
    std::string out = tool(args).out;
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start < out.size()) {
      std::size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(start, end - start);
      std::size_t colon = line.find(": ");
      if (colon != std::string::npos && line.find(' ') > colon)
        fields[line.substr(0, colon)] = line.substr(colon + 2);
      else if (colon == std::string::npos && !line.empty() && line.back() != ':')
        fields["data"] = line;
      start = end + 1;
    }
    return fields;
  }
  std::string document(const std::string& id) { return tool({"quill", "show", "users/app", id}).out; }
  bool waitFor(const std::function<bool()>& pred) { return vztest::eventually(pred, 30000); }
};

TEST_F(MailLinkFlow, AMailBecomesARequestAndItsReplyFillsTheUsersDocument) {
  addMeta(orderKind());
  std::string id = userDocument();
  // The key line with trailing blanks, the body lines joined without their
  // line ends, '|' as the separator.
  mail("ORDER   \n" + id + "|ACC\n1|300|300\n");
  start();
  // The request stays on its queue until the sample is run below, so it can be browsed here
  // without a race.
  ASSERT_TRUE(waitFor([&] { return depth("REQUEST") == 1; }));
  auto request = message("REQUEST");
  EXPECT_EQ(request["messageType"], "1");
  EXPECT_EQ(request["format"], "VZSTR");
  EXPECT_EQ(request["persistence"], "1");
  EXPECT_EQ(request["replyToQueueName"], "REPLY");
  // ACCT "ACC1" then the pad byte 0x2A up to 10 bytes; 300 big-endian; 300
  // little-endian.
  EXPECT_EQ(request["data"], hexOf("ACC1******") + "012C2C01");
  ASSERT_TRUE(waitFor([&] { return depth("SYSTEM.QUILL.WORKQUEUE") == 1; }));
  auto work = message("SYSTEM.QUILL.WORKQUEUE");
  std::string record = work["data"];
  // The record is a fixed part of 1043 bytes followed by 208 bytes for each row: three request,
  // four reply and two error rows make 2915 bytes. Sizes and offsets are doubled throughout
  // because the data is in hex, two digits a byte.
  ASSERT_EQ(record.size(), 2u * (1043 + (3 + 4 + 2) * 208));
  // The eye catcher is followed by version 1 as a four-byte number, low byte first.
  EXPECT_EQ(record.substr(0, 16), hexOf("EMet") + "01000000");
  EXPECT_EQ(record.substr(2 * 308, 64), hexOf(id));                  // document id
  EXPECT_EQ(record.substr(2 * 408, 8), "03000000");                  // request rows
  EXPECT_EQ(record.substr(2 * 412, 8), "00000000");                  // no addresses
  EXPECT_EQ(record.substr(2 * 424, 8), "00000000");
  EXPECT_EQ(record.substr(2 * 758, 8), "00000000");
  EXPECT_EQ(record.substr(2 * 762, 16), hexOf("Jane Doe"));          // originator
  // This id ties the later reply to its record. It fills the last 24 bytes of the fixed part, 1019
  // to 1042, hence 48 digits.
  EXPECT_EQ(record.substr(2 * 1019, 48), request["messageId"]);      // the request's id
  EXPECT_EQ(record.substr(2 * 1043, 8), hexOf("ACCT"));              // first request row
  EXPECT_EQ(tool({"quill", "list", "MAILINDB"}).out, "");           // the mail is gone

  EXPECT_EQ(tool({"vzsample_mailreply", "-q", "REQUEST", "-m", mltest::kQm, "-w", "100"}).exitCode, 0);
  // The document was made with the form Blank, so the form name of the meta document appearing in
  // it shows that the reply has been applied.
  ASSERT_TRUE(waitFor([&] { return document(id).find("Form= Order") != std::string::npos; }));
  std::string doc = document(id);
  EXPECT_NE(doc.find("STATUS= OK\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("ACCT= ACC1******\n"), std::string::npos) << doc;
  // Both numbers read 300 although their bytes differ in order, 012C for QTY and 2C01 for PRICE,
  // so each row's format has been used on the way back too.
  EXPECT_NE(doc.find("QTY#= 300\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("PRICE#= 300\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("error_field_msg= \n"), std::string::npos) << doc;
  // The queues a pass opened are closed when it ends, while the link runs on.
  EXPECT_TRUE(waitFor([&] {
    return attribute("REPLY", "openInputCount") == 0 &&
           attribute("REQUEST", "openOutputCount") == 0;
  }));
  EXPECT_EQ(attribute("SYSTEM.QUILL.WORKQUEUE", "openInputCount"), 1);  // open for the run
  stop();
  EXPECT_EQ(depth("SYSTEM.QUILL.WORKQUEUE"), 0);
  EXPECT_EQ(depth("REPLY"), 0);
  EXPECT_EQ(depth("DLQ"), 0);
}

TEST_F(MailLinkFlow, AReplyMeetingItsErrorConditionMarksTheDocumentAndMailsTheUser) {
  addMeta(orderKind());
  std::string id = userDocument();
  // The account XBAD draws a "NO" from the sample, which meets the condition on bytes 0 to 1.
  mail("ORDER\n" + id + "|XBAD\n");
  start();
  ASSERT_TRUE(waitFor([&] { return depth("SYSTEM.QUILL.WORKQUEUE") == 1; }));
  EXPECT_EQ(tool({"vzsample_mailreply", "-q", "REQUEST", "-m", mltest::kQm, "-w", "100"}).exitCode, 0);
  // The mark is an item added to the document; the form keeps its old name because the reply's
  // fields are not applied.
  ASSERT_TRUE(waitFor([&] { return document(id).find("error_field_msg= AVZ5729") != std::string::npos; }));
  EXPECT_NE(document(id).find("Form= Blank"), std::string::npos);  // nothing else written
  // The memos go to the sender of the mail, Jane Doe by default. Both must have arrived before
  // they are read by number, so the wait is for a list line starting with 2.
  ASSERT_TRUE(waitFor([&] {
    return tool({"quill", "memos", "Jane Doe"}).out.find("\n2 ") != std::string::npos;
  }));
  std::string first = tool({"quill", "memo", "Jane Doe", "1"}).out;
  EXPECT_NE(first.find("Body= AVZ5720: The reply to your request met its error condition: "
                       "STATUS=NO;ACCT=XBAD******;"),
            std::string::npos)
      << first;
  std::string second = tool({"quill", "memo", "Jane Doe", "2"}).out;
  EXPECT_NE(second.find("Body= AVZ5744: A document of user database users/app could not be "
                        "updated (status 0)."),
            std::string::npos)
      << second;
  stop();
  EXPECT_EQ(depth("SYSTEM.QUILL.WORKQUEUE"), 0);
  EXPECT_EQ(depth("REPLY"), 0);
}

TEST_F(MailLinkFlow, AReplyForAMissingDocumentIsRetriedThenDeadLetteredAsAPair) {
  addMeta(orderKind());
  // A well-formed id of 32 digits that no document of users/app has, so the failure comes when the
  // document is opened and not when the mail is read.
  std::string missing = "0000000100000002000000030000000A";
  mail("ORDER\n" + missing + "|ACC2\n");
  start({"-r", "1"});
  // The wait is for the work record because the reply can only be matched to its document through
  // it.
  ASSERT_TRUE(waitFor([&] { return depth("SYSTEM.QUILL.WORKQUEUE") == 1; }));
  // The id is noted now because the sample takes the request off the queue, and the dead-lettered
  // record is compared with it at the end.
  std::string requestId = message("REQUEST")["messageId"];
  EXPECT_EQ(tool({"vzsample_mailreply", "-q", "REQUEST", "-m", mltest::kQm, "-w", "100"}).exitCode, 0);
  ASSERT_TRUE(waitFor([&] { return depth("DLQ") == 2; }));
  stop();
  std::string log = serverLog();
  std::size_t first = log.find("AVZ5743: Document " + missing + " of user database users/app "
                               "could not be opened (status 261).");
  // The search starts one past the first report, so a second report is needed to satisfy it: the
  // first attempt and the one retry that -r 1 allows.
  EXPECT_NE(mltest::after(log, "AVZ5743", first + 1), std::string::npos) << log;  // retried once
  EXPECT_EQ(depth("SYSTEM.QUILL.WORKQUEUE"), 0);
  EXPECT_EQ(depth("REPLY"), 0);
  // Both gets remove their message, so their order matters: the work record was put first and the
  // reply second. The shared message id is what marks the two as a pair.
  auto work = message("DLQ", false);
  auto reply = message("DLQ", false);
  EXPECT_EQ(work["format"], "VZDEAD");
  EXPECT_EQ(work["applicationIdData"], "Work");
  EXPECT_EQ(reply["applicationIdData"], "Reply");
  EXPECT_EQ(work["messageId"], reply["messageId"]);
  EXPECT_EQ(work["data"].substr(0, 8), hexOf("DLH "));
  // A dead-letter header of 172 bytes comes before the original data, so every record offset moves
  // by 172: the request id, at 1019 in the record, is found at 1191.
  EXPECT_EQ(work["data"].substr(2 * 172, 8), hexOf("EMet"));
  EXPECT_EQ(work["data"].size(), 2u * (172 + 1043 + 9 * 208));
  // The reply is kept as it came: "OK" followed by the account ACC2.
  EXPECT_EQ(reply["data"].substr(2 * 172, 6), hexOf("OKA"));
  EXPECT_EQ(work["data"].substr(2 * (172 + 1019), 48), requestId);
  // The first attempt wrote a first-failure report; the retry did not.
  ASSERT_EQ(ffsts().size(), 1u);
  EXPECT_NE(ffstText().find("(0x00000024)"), std::string::npos);
}

TEST_F(MailLinkFlow, WithoutADeadLetterQueueAFailedReplyStaysOnItsQueues) {
  // An empty name takes the dead-letter queue away from the queue manager, though the queue DLQ
  // itself still exists. The report then shows "(none)" where the name would stand.
  tool({"vzqm", "alter", mltest::kQm, "qmgr", "--dlq", ""});
  addMeta(orderKind());
  mail("ORDER\n0000000100000002000000030000000A|ACC3\n");
  start({"-r", "1"});
  ASSERT_TRUE(waitFor([&] { return depth("SYSTEM.QUILL.WORKQUEUE") == 1; }));
  EXPECT_EQ(tool({"vzsample_mailreply", "-q", "REQUEST", "-m", mltest::kQm, "-w", "100"}).exitCode, 0);
  ASSERT_TRUE(waitFor([&] {
    return serverLog().find("AVZ5719: The request 0000000100000002000000030000000A and its reply "
                            "could not be moved to the dead-letter queue (none)") != std::string::npos;
  }));
  stop();
  // Record and reply must stay together: if only one of them remained, the reply could no longer
  // be matched to its document.
  EXPECT_EQ(depth("SYSTEM.QUILL.WORKQUEUE"), 1);
  EXPECT_EQ(depth("REPLY"), 1);
}

// A pair that cannot be dead-lettered stays, and every later poll tries the
// move again: the failure is reported and mailed once per work record (also
// across a restart of the link), and the move is made once it succeeds.
TEST_F(MailLinkFlow, APairThatCannotBeDeadLetteredIsReportedAndMailedOnce) {
  tool({"vzqm", "alter", mltest::kQm, "queue", "DLQ", "--put", "inhibited"});
  addMeta(orderKind());
  std::string missing = "0000000100000002000000030000000B";
  mail("ORDER\n" + missing + "|ACC6\n");
  startAlone({"-r", "1"});
  ASSERT_TRUE(waitFor([&] { return depth("SYSTEM.QUILL.WORKQUEUE") == 1; }));
  EXPECT_EQ(tool({"vzsample_mailreply", "-q", "REQUEST", "-m", mltest::kQm, "-w", "100"}).exitCode, 0);
  // Each poll backs the reply out again: its backout count counts the polls.
  // (-1 while a pass holds it in its unit of work.)
  auto backouts = [&] {
    auto r = vztest::run({"vzqm", "get", mltest::kQm, "REPLY", "--md", "--browse"});
    std::size_t at = r.out.find("\nbackoutCount: ");
    return r.exitCode != 0 || at == std::string::npos ? -1 : std::stoi(r.out.substr(at + 15));
  };
  ASSERT_TRUE(waitFor([&] { return backouts() >= 5; }));
  kill();
  int before = -1;
  ASSERT_TRUE(waitFor([&] { return (before = backouts()) >= 5; }));
  startAlone({"-r", "1"});
  ASSERT_TRUE(waitFor([&] { return backouts() >= before + 3; }));
  std::string log = serverLog();
  std::string notMoved = "AVZ5719: The request " + missing + " and its reply could not be moved "
                         "to the dead-letter queue DLQ (reason 2051)";
  std::size_t first = log.find(notMoved);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(notMoved, first + 1), std::string::npos) << log;
  std::string memos = tool({"quill", "memos", "Jane Doe"}).out;
  EXPECT_EQ(std::count(memos.begin(), memos.end(), '\n'), 1) << memos;
  EXPECT_NE(tool({"quill", "memo", "Jane Doe", "1"}).out.find("AVZ5743"), std::string::npos);
  // Puts allowed again: the next poll moves the pair.
  tool({"vzqm", "alter", mltest::kQm, "queue", "DLQ", "--put", "enabled"});
  ASSERT_TRUE(waitFor([&] { return depth("DLQ") == 2; }));
  stop();
  EXPECT_EQ(depth("SYSTEM.QUILL.WORKQUEUE"), 0);
  EXPECT_EQ(depth("REPLY"), 0);
  memos = tool({"quill", "memos", "Jane Doe"}).out;
  EXPECT_EQ(std::count(memos.begin(), memos.end(), '\n'), 1) << memos;
}

// The link killed while it handles a reply, after it mailed the user and
// before it committed: the restarted link handles the reply again, but does
// not send the memos it sent already. The kill point: the user database is
// held locked, so the link waits in writing the error mark, after the first
// memo went out.
TEST_F(MailLinkFlow, ALinkKilledAfterAMemoDoesNotSendItAgain) {
  addMeta(orderKind());
  std::string id = userDocument();
  mail("ORDER\n" + id + "|XBAD\n");
  startAlone();
  ASSERT_TRUE(waitFor([&] { return depth("SYSTEM.QUILL.WORKQUEUE") == 1; }));
  sqlite3* db = nullptr;
  char path[4096];
  ASSERT_EQ(QuillDbFilePath("users/app", path, sizeof path), kQuillOk);
  ASSERT_EQ(sqlite3_open(path, &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(tool({"vzsample_mailreply", "-q", "REQUEST", "-m", mltest::kQm, "-w", "100"}).exitCode, 0);
  ASSERT_TRUE(waitFor([&] {
    return tool({"quill", "memos", "Jane Doe"}).out.find("\n") != std::string::npos;
  }));
  kill();
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(depth("REPLY"), 1);  // backed out with the link's death
  startAlone();
  ASSERT_TRUE(waitFor([&] { return document(id).find("error_field_msg= AVZ5729") != std::string::npos; }));
  ASSERT_TRUE(waitFor([&] { return depth("SYSTEM.QUILL.WORKQUEUE") == 0; }));
  stop();
  std::string memos = tool({"quill", "memos", "Jane Doe"}).out;
  ASSERT_EQ(std::count(memos.begin(), memos.end(), '\n'), 2) << memos;
  EXPECT_NE(tool({"quill", "memo", "Jane Doe", "1"}).out.find("AVZ5720"), std::string::npos);
  EXPECT_NE(tool({"quill", "memo", "Jane Doe", "2"}).out.find("AVZ5744"), std::string::npos);
  // The second handling was logged, as handlings are.
  std::string log = serverLog();
  EXPECT_NE(log.find("AVZ5720", log.find("AVZ5720") + 1), std::string::npos) << log;
}

// Messages on the work queue that are no work records this link can read
// would wait there for ever: they go to the dead-letter queue with a report.
// A work record of another version is left for a link of that version, and
// reported once, also across a restart.
TEST_F(MailLinkFlow, MessagesThatAreNoWorkRecordsAreReportedOnce) {
  MetaDoc d = orderKind();
  d.rqn = "";  // one-way requests: the mails show that passes went by
  addMeta(d);
  std::string head(1043, '\0');
  head.replace(0, 8, std::string("EMet\x02\0\0\0", 8));
  std::string absurd = head;
  absurd[4] = 1;
  absurd.replace(408, 4, std::string("\xFF\xFF\xFF\x7F", 4));  // request rows
  struct Put {
    std::string name, bytes;
  } puts[] = {{"short", "ELEVENBYTES"}, {"absurd", absurd}, {"version2", head}};
  for (const auto& p : puts) {
    vztest::writeFile(root() + "/" + p.name, p.bytes);
    tool({"vzqm", "put", mltest::kQm, "SYSTEM.QUILL.WORKQUEUE", "--file", root() + "/" + p.name});
  }
  int mails = 0;
  // A mail made into a request after the last one: a whole poll went by.
  auto aPollWentBy = [&] {
    mail("ORDER\nID|M" + std::to_string(++mails) + "\n");
    return waitFor([&] { return depth("REQUEST") == mails; });
  };
  startAlone();
  ASSERT_TRUE(waitFor([&] { return depth("DLQ") == 2; }));
  ASSERT_TRUE(aPollWentBy());
  ASSERT_TRUE(aPollWentBy());
  kill();
  startAlone();
  ASSERT_TRUE(aPollWentBy());
  ASSERT_TRUE(aPollWentBy());
  stop();
  EXPECT_EQ(depth("SYSTEM.QUILL.WORKQUEUE"), 1);
  std::string log = serverLog();
  const std::string reports[] = {
      "AVZ5724: A message of work queue SYSTEM.QUILL.WORKQUEUE is not a work record that the mail "
      "link can read: 11 bytes, shorter than the 1043 bytes of a work record's head; it was moved "
      "to the dead-letter queue DLQ.",
      "AVZ5724: A message of work queue SYSTEM.QUILL.WORKQUEUE is not a work record that the mail "
      "link can read: its row counts 2147483647, 0 and 0 need 446676599619 bytes, it holds 1043; "
      "it was moved to the dead-letter queue DLQ.",
      "AVZ5724: A message of work queue SYSTEM.QUILL.WORKQUEUE is not a work record that the mail "
      "link can read: a work record of version 2; it stays on the work queue.",
  };
  for (const auto& r : reports) {
    std::size_t at = log.find(r);
    EXPECT_NE(at, std::string::npos) << r << "\n" << log;
    EXPECT_EQ(log.find(r, at + 1), std::string::npos) << r << "\n" << log;
  }
  auto first = message("DLQ", false);
  EXPECT_EQ(first["data"], hexOf("DLH ") + first["data"].substr(8, 2 * 168) + hexOf("ELEVENBYTES"));
}

// A NUL byte in a mail body would cut the value it is in: no request is made
// from such a body; the mail ends with its report, memo and error mark.
TEST_F(MailLinkFlow, AMailBodyWithANulByteIsRefusedOnce) {
  addMeta(orderKind());
  std::string id = userDocument();
  mail("ORDER\n" + id + std::string("|AC\0C\n", 6));
  start();
  ASSERT_TRUE(waitFor([&] { return document(id).find("error_field_msg= AVZ5729") != std::string::npos; }));
  ASSERT_TRUE(waitFor([&] { return tool({"quill", "list", "MAILINDB"}).out.empty(); }));
  stop();
  EXPECT_EQ(depth("REQUEST"), 0);
  EXPECT_EQ(depth("SYSTEM.QUILL.WORKQUEUE"), 0);
  std::string refused = "AVZ5726: The body of the mail document holds a NUL byte (at byte 36 "
                        "after the first line); no request was made.";
  std::string log = serverLog();
  std::size_t at = log.find(refused);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(refused, at + 1), std::string::npos) << log;
  EXPECT_NE(tool({"quill", "memo", "Jane Doe", "1"}).out.find(refused), std::string::npos);
}

// A work record whose put failed leaves nothing: the request and its work
// record are one unit of work, so the request is backed out with it, and the
// mail ends with its report, memo and error mark.
TEST_F(MailLinkFlow, AFailedWorkRecordPutTakesItsRequestBack) {
  addMeta(orderKind());
  std::string id = userDocument();
  tool({"vzqm", "alter", mltest::kQm, "queue", "SYSTEM.QUILL.WORKQUEUE", "--put", "inhibited"});
  mail("ORDER\n" + id + "|ACC7\n");
  start();
  ASSERT_TRUE(waitFor([&] { return document(id).find("error_field_msg= AVZ5729") != std::string::npos; }));
  ASSERT_TRUE(waitFor([&] { return tool({"quill", "list", "MAILINDB"}).out.empty(); }));
  stop();
  EXPECT_EQ(depth("REQUEST"), 0);
  EXPECT_EQ(depth("SYSTEM.QUILL.WORKQUEUE"), 0);
  EXPECT_NE(serverLog().find("AVZ5746: A message could not be put on queue SYSTEM.QUILL.WORKQUEUE, "
                             "reason 2051."),
            std::string::npos)
      << serverLog();
  EXPECT_NE(tool({"quill", "memo", "Jane Doe", "1"}).out.find("AVZ5746"), std::string::npos);
}

TEST_F(MailLinkFlow, AReplyShorterThanItsLayoutIsDeadLetteredAtTheRetryLimit) {
  MetaDoc d = orderKind();
  // The sample's reply has 16 bytes, far short of the last field's end at 1999.
  d.reply = {"STATUS 0 1 CHAR", "FAR 1990 1999 CHAR"};  // a layout of 2,000 bytes
  addMeta(d);
  // The document exists this time, so the length of the reply is the only cause of failure.
  std::string id = userDocument();
  mail("ORDER\n" + id + "|ACC4\n");
  start({"-r", "1"});
  ASSERT_TRUE(waitFor([&] { return depth("SYSTEM.QUILL.WORKQUEUE") == 1; }));
  EXPECT_EQ(tool({"vzsample_mailreply", "-q", "REQUEST", "-m", mltest::kQm, "-w", "100"}).exitCode, 0);
  ASSERT_TRUE(waitFor([&] { return depth("DLQ") == 2; }));
  stop();
  EXPECT_NE(serverLog().find("AVZ5744: A document of user database users/app could not be updated "
                             "(status 65535)."),
            std::string::npos);
  EXPECT_EQ(depth("SYSTEM.QUILL.WORKQUEUE"), 0);
  EXPECT_EQ(depth("REPLY"), 0);
}

TEST_F(MailLinkFlow, MailsThatCannotBecomeRequestsStayWithAMemoEachPoll) {
  addMeta(orderKind());
  mail("order\nX|Y\n", "Joe");                               // other letter case: no entry
  mail("ORDER\n" + std::string(100, 'D') + "|Y\n", "Ann");   // document id too long
  mail("ORDER\n", "Bob");                                    // empty body
  start();
  // A second memo for Bob means that a whole poll lies between the two, so Joe and Ann have had
  // their first memo as well, whatever order the mails are taken in.
  ASSERT_TRUE(waitFor([&] {
    return tool({"quill", "memos", "Bob"}).out.find("\n2 ") != std::string::npos;
  }));
  stop();
  EXPECT_NE(tool({"quill", "memo", "Joe", "1"}).out.find(
                "AVZ5727: No request kind of the meta database matches the first line order."),
            std::string::npos);
  EXPECT_NE(tool({"quill", "memo", "Ann", "1"}).out.find("AVZ5712"), std::string::npos);
  EXPECT_NE(tool({"quill", "memo", "Bob", "1"}).out.find("AVZ5725"), std::string::npos);
  std::string left = tool({"quill", "list", "MAILINDB"}).out;
  // The list has one line for each document, so three line ends mean that all three mails are
  // still there.
  EXPECT_EQ(std::count(left.begin(), left.end(), '\n'), 3);
  EXPECT_EQ(depth("REQUEST"), 0);
  EXPECT_NE(serverLog().find("AVZ5718"), std::string::npos);
}

TEST_F(MailLinkFlow, AOneWayKindGetsADatagramAndNoWorkRecord) {
  MetaDoc d = orderKind();
  // The item is present but empty, which makes the kind one-way. Leaving the item out would be
  // different: the whole meta database would be refused.
  d.rqn = "";
  addMeta(d);
  // "ID" is no real document id, but with no reply to come it need not lead to a document.
  mail("ORDER\nID|ACC5\n");
  start();
  ASSERT_TRUE(waitFor([&] { return depth("REQUEST") == 1; }));
  // The link is stopped before the work queue is looked at, so a record written just after the
  // request would still be seen.
  stop();
  EXPECT_EQ(message("REQUEST")["messageType"], "8");
  EXPECT_EQ(depth("SYSTEM.QUILL.WORKQUEUE"), 0);
}

}  // namespace
