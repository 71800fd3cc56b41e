// The mail link as the Quill server runs it: a real process under the add-in
// host, a real queue manager and real Quill databases.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "maillink_fixture.h"
#include "vzcalls.h"

namespace {

using mltest::after;
using mltest::MetaDoc;
using vztest::Background;

// Drives the link as a separate process and judges it by what it leaves behind: exit code, server
// log, status line, queue depth and mail list. Tests that must act while the link runs use
// start(), wait for a log line or status, then send a quit request or signal and wait for exit
// code 0. Tests where the link must give up by itself use runToEnd() and search the log it
// returns. The log keeps growing within a test, so after a second run it still holds the messages
// of the first.
class MailLinkTask : public mltest::MailLinkFixture {
 protected:
  // A failed ASSERT here returns from this helper only; the calling test goes on to its own waits,
  // which then fail.
  void start(std::vector<std::string> args) {
    args.insert(args.begin(), {"quill", "load", "maillink"});
    ASSERT_TRUE(link_.start(args, root() + "/link.out"));
  }
  // Polls the log, because the link writes it from another process some time after start() has
  // returned.
  bool logHas(const std::string& text) {
    return vztest::eventually([&] { return serverLog().find(text) != std::string::npos; });
  }
  // Runs the link to its end (it must end by itself) and gives the log.
  std::string runToEnd(std::vector<std::string> args) {
    args.insert(args.begin(), {"quill", "load", "maillink"});
    vztest::RunResult r = vztest::run(args, "", {}, 60);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value;
    // the log is returned even after a bad exit code.
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return serverLog();
  }
  // The task's status line as `quill status` shows it ("" before the task ran).
  std::string status() { return vztest::run({"quill", "status", "maillink"}).out; }
};

TEST_F(MailLinkTask, StartsUpPollsAndEndsWithItsMessagesInOrder) {
  addMeta(MetaDoc{});
  start({"-w", "1"});
  ASSERT_TRUE(logHas("AVZ5707"));
  ASSERT_TRUE(vztest::eventually([&] {
    std::string line = status();
    return line.find("running (pid") != std::string::npos &&
           line.find("): Idle") != std::string::npos;
  }));
  tool({"quill", "tell", "maillink", "quit"});
  EXPECT_EQ(link_.wait(30), 0);
  std::string log = serverLog();
  std::size_t at = log.find("maillink: AVZ5733: The Norvane mail link is starting.");
  at = after(log, "maillink: Starting\n", at);
  at = after(log, "Tarvex Norvane - (C) Copyright", at);
  at = after(log, "AVZ5706: Poll interval 1, mail-in database MAILINDB, meta database maillink.", at);
  // The default queue manager's own name replaces the blank.
  at = after(log, "AVZ5700: The mail link is connected to queue manager MLQM and serves work "
                  "queue SYSTEM.QUILL.WORKQUEUE.", at);
  // The build date is the link's own, which need not be the test's: a
  // build across midnight, or one that rebuilt only the link, differs.
  at = after(log, "AVZ5707: The meta database is loaded. Mail link built ", at);
  at = after(log, "AVZ5703: The mail link has ended.", at);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_NE(tool({"quill", "status", "maillink"}).out.find("ended"), std::string::npos);
  EXPECT_NE(tool({"quill", "status", "maillink"}).out.find("Ending"), std::string::npos);
}

TEST_F(MailLinkTask, ASignalEndsTheTaskLikeAQuitRequest) {
  addMeta(MetaDoc{});
  start({"-w", "1"});
  ASSERT_TRUE(logHas("AVZ5707"));
  link_.signal(SIGTERM);
  EXPECT_EQ(link_.wait(30), 0);
  EXPECT_NE(serverLog().find("AVZ5703: The mail link has ended."), std::string::npos);
  // The work queue is free again: a second link starts on it.
  start({"-w", "1"});
  // With one AVZ5707 in the log, find and rfind give the same position, and with none both give
  // npos; they differ only once the second link has logged its own.
  ASSERT_TRUE(vztest::eventually([&] {
    std::string log = serverLog();
    return log.find("AVZ5707") != log.rfind("AVZ5707");
  }));
  link_.signal(SIGINT);
  EXPECT_EQ(link_.wait(30), 0);
}

TEST_F(MailLinkTask, AQuestionMarkAloneConnectsLogsTheUsageAndEnds) {
  std::string log = runToEnd({"?"});
  EXPECT_NE(log.find("maillink: Usage: maillink [-d MailInDatabase]"), std::string::npos) << log;
  EXPECT_EQ(log.find("AVZ5733"), std::string::npos) << log;
  EXPECT_EQ(log.find("AVZ5716"), std::string::npos) << log;  // it did connect
  // An unknown option asks for the usage too.
  log = runToEnd({"-x"});
  // The log now holds both runs, so this also checks the first one again.
  EXPECT_EQ(log.find("AVZ5733"), std::string::npos) << log;
}

TEST_F(MailLinkTask, ASeparatorOfZeroIsRefusedAtStart) {
  std::string log = runToEnd({"-s", "00"});
  EXPECT_NE(log.find("AVZ5708: The value 00 of option -s is not valid. The mail link ends."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Usage: maillink"), std::string::npos);
  EXPECT_EQ(log.find("AVZ5733"), std::string::npos);
}

TEST_F(MailLinkTask, AFailedConnectEndsTheTaskWithItsOneMessage) {
  std::string log = runToEnd({"NOSUCHQM"});
  EXPECT_NE(log.find("maillink: AVZ5716: The mail link could not connect to queue manager "
                     "NOSUCHQM, reason 2059."),
            std::string::npos)
      << log;
  // Neither the starting nor the ended message may appear: a failed connect leaves the task before
  // both.
  EXPECT_EQ(log.find("AVZ5733"), std::string::npos);
  EXPECT_EQ(log.find("AVZ5703"), std::string::npos);
}

// Without a name the link asks for the default queue manager; when that one
// cannot be reached the report says so instead of showing a blank name.
TEST_F(MailLinkTask, AFailedConnectToTheDefaultQueueManagerSaysSo) {
  tool({"vzqm", "stop", mltest::kQm});
  std::string log = runToEnd({});
  EXPECT_NE(log.find("maillink: AVZ5716: The mail link could not connect to queue manager "
                     "(the default queue manager), reason 2059."),
            std::string::npos)
      << log;
}

TEST_F(MailLinkTask, AWorkQueueHeldByAnotherLinkIsReportedAndTheTaskEnds) {
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  vz::ConnectionHandle hconn;
  VZCONN(mltest::kQm, &hconn, &cc, &rc);
  ASSERT_EQ(cc, vz::kCompOk);
  vz::ObjectDescriptor od;
  vz::writeField(od.objectName, "SYSTEM.QUILL.WORKQUEUE");
  vz::ObjectHandle q;
  // Holding the queue open for exclusive input makes the link's own open fail with reason 2042.
  // The handle must stay open until runToEnd() has returned.
  VZOPEN(hconn, &od, vz::kOpenInputExclusive, &q, &cc, &rc);
  ASSERT_EQ(cc, vz::kCompOk) << rc;

  addMeta(MetaDoc{});
  std::string log = runToEnd({"-w", "1"});
  std::string text = "AVZ5745: Queue SYSTEM.QUILL.WORKQUEUE could not be opened, reason 2042. "
                     "[In use]";
  EXPECT_NE(log.find(text), std::string::npos) << log;
  // The same text has to reach the queue manager's error log as well as the server log.
  EXPECT_NE(qmErrorLog().find(text), std::string::npos) << qmErrorLog();
  EXPECT_EQ(log.find("AVZ5733"), std::string::npos);
  EXPECT_EQ(log.find("AVZ5703"), std::string::npos);
  VZCLOSE(hconn, &q, 0, &cc, &rc);
  VZDISC(&hconn, &cc, &rc);
}

TEST_F(MailLinkTask, AMetaDatabaseThatCannotBeReadEndsTheTask) {
  std::string log = runToEnd({"-l", "nometa", "-w", "1"});
  // AVZ5700 comes first because the link connects and opens its work queue before it loads the
  // meta database. Unlike a failed connect, this failure therefore still logs AVZ5703.
  std::size_t at = log.find("AVZ5700");
  at = after(log, "AVZ5734: Database nometa could not be opened (status 258).", at);
  at = after(log, "AVZ5711: The meta database could not be loaded. The mail link ends.", at);
  at = after(log, "AVZ5703: The mail link has ended.", at);
  EXPECT_NE(at, std::string::npos) << log;
  ASSERT_EQ(ffsts().size(), 1u);
  EXPECT_NE(ffstText().find("Probe             : 34 (0x00000022)"), std::string::npos)
      << ffstText();
  // An empty meta database is refused too.
  log = runToEnd({"-w", "1"});
  EXPECT_NE(log.find("AVZ5748: Meta database maillink holds no documents."), std::string::npos);
}

TEST_F(MailLinkTask, AStopRequestDuringAPassTakesEffectWhenThePassHasFinished) {
  MetaDoc d;
  d.rqn = "";  // one-way: the pass only makes requests
  addMeta(d);
  for (int i = 0; i < 40; ++i)
    tool({"quill", "send", "MAILINDB", "--from", "Jane"}, 0, "ORDER\nID\xFF" + std::to_string(i) + "\n");
  start({"-w", "1"});
  // The request to stop is made once the first pass has begun: the status
  // line says so while the pass reads the mail-in database and then while it
  // handles replies, and a request on the request queue shows it too (should
  // the test be kept from running for the whole of a short pass). The status
  // file is read directly, every millisecond, because a pass may be short.
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  vz::ConnectionHandle hconn;
  VZCONN(mltest::kQm, &hconn, &cc, &rc);
  ASSERT_EQ(cc, vz::kCompOk) << rc;
  vz::ObjectDescriptor od;
  vz::writeField(od.objectName, "REQUEST");
  vz::ObjectHandle request;
  VZOPEN(hconn, &od, vz::kOpenInquire, &request, &cc, &rc);
  ASSERT_EQ(cc, vz::kCompOk) << rc;
  std::string statusFile = root() + "/quill/tasks/maillink.status";
  auto passHasBegun = [&] {
    std::string status = vztest::readFile(statusFile);
    if (status.find("\nReading MAILINDB") != std::string::npos ||
        status.find("\nProcessing replies") != std::string::npos)
      return true;
    vz::Int32 selector = vz::kSelCurrentDepth, depth = 0;
    VZINQ(hconn, request, 1, &selector, 1, &depth, 0, nullptr, &cc, &rc);
    return cc == vz::kCompOk && depth > 0;
  };
  ASSERT_TRUE(vztest::waitFor(passHasBegun, std::chrono::seconds(60),
                              "the first pass to begin (status Reading MAILINDB)",
                              std::chrono::milliseconds(1)));
  vztest::writeFile(root() + "/quill/tasks/maillink.quit", "");
  VZCLOSE(hconn, &request, 0, &cc, &rc);
  VZDISC(&hconn, &cc, &rc);
  EXPECT_EQ(link_.wait(60), 0);
  // The pass that was running when the request came went through every mail.
  EXPECT_EQ(tool({"quill", "list", "MAILINDB"}).out, "");
  std::string shown = tool({"vzqm", "show", mltest::kQm, "queue", "REQUEST"}).out;
  EXPECT_NE(shown.find("currentDepth: 40"), std::string::npos) << shown;
  EXPECT_NE(serverLog().find("AVZ5703: The mail link has ended."), std::string::npos);
}

TEST_F(MailLinkTask, TheFirstPollComesOnlyAfterOneInterval) {
  addMeta(MetaDoc{});
  tool({"quill", "send", "MAILINDB", "--from", "Jane"}, 0, "ORDER\nX\n");
  // With this long interval the quit request arrives well before the first poll is due, so a mail
  // that is gone could only have been taken by a pass at startup.
  start({"-w", "3600"});
  ASSERT_TRUE(vztest::eventually(
      [&] { return status().find("): Idle") != std::string::npos; }));
  tool({"quill", "tell", "maillink", "quit"});
  EXPECT_EQ(link_.wait(30), 0);
  EXPECT_NE(tool({"quill", "list", "MAILINDB"}).out, "");  // still there: no pass ran
  EXPECT_EQ(serverLog().find("Reading"), std::string::npos);
}

}  // namespace
