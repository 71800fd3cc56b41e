// samples_test.cpp - the requester and the triggered server as users run
// them: real processes against a queue manager under a fresh root, alone and
// started by the trigger monitor.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objmgr.h"
#include "vztest.h"

namespace {

// Sends requests through REQ.Q and checks the answer, the exit code and what is left on the queue.
// The requester waits on a reply queue made from REPLY.MODEL; the server learns from a trigger
// record which queue to read and replies in capitals. Some tests start the server directly with a
// record built here, one lets trigserv start it. Across both programs, exit code 1 means a wrong
// command line, 2 that no reply came and 3 that a queue manager call failed.
constexpr char kQm[] = "QMS";

class SamplesTest : public vztest::RootTest {
 protected:
  // The queue manager has to be the default one: most runs below name none, and the trigger record
  // leaves its name blank.
  void SetUp() override {
    RootTest::SetUp();
    vzqm({"create", kQm, "--default"});
    vzqm({"define", kQm, "queue", "REQ.Q"});
    vzqm({"define", kQm, "queue", "REPLY.MODEL", "--type", "model", "--deftype", "tempdyn"});
  }

  // The program name goes in front, so args[1] in the failure message is the subcommand. A failed
  // command is only recorded, because an ASSERT cannot be used in a function that returns a value.
  vztest::RunResult vzqm(std::vector<std::string> args, int expectExit = 0) {
    args.insert(args.begin(), "vzqm");
    vztest::RunResult r = vztest::run(args);
    EXPECT_EQ(r.exitCode, expectExit) << args[1] << ": " << r.out << r.err;
    return r;
  }

  // The trigger text a monitor hands to the server for REQ.Q, built by the
  // trigger class; the queue manager name stays blank (the default).
  static std::string triggerText(const char* queue) {
    IvzTrg trigger;
    trigger.setQueueName(queue);
    trigger.setProcessName("SERVER.P");
    trigger.setApplicationId(vztest::binPath("vzsample_server").c_str());
    vz::VZTMC2 record;
    EXPECT_TRUE(trigger.copyOut(&record));
    // The size is given explicitly because the record is a fixed-width structure, not a
    // NUL-terminated string.
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
  }

  int depth(const char* queue) {
    IvzMgr mgr(kQm);
    IvzQue q(queue);
    q.setConnectionReference(&mgr);
    return static_cast<int>(q.currentDepth());
  }
};

TEST_F(SamplesTest, ServerAnswersTheWaitingRequester) {
  vztest::Background requester;
  const std::string output = root() + "/requester.out";
  // Runs in the background because it blocks until the reply arrives; the server is started only
  // after the request can be seen on the queue.
  ASSERT_TRUE(requester.start(
      {"vzsample_request", "-q", "REQ.Q", "-r", "REPLY.MODEL", "-w", "30", "hello", "world"},
      output));
  // The request is on the queue once the requester has put it.
  ASSERT_TRUE(vztest::eventually([&] { return depth("REQ.Q") == 1; }));

  vztest::RunResult server = vztest::run({"vzsample_server", triggerText("REQ.Q"), "ENV"});
  EXPECT_EQ(server.exitCode, 0) << server.err;
  EXPECT_EQ(requester.wait(30), 0) << vztest::readFile(output);
  EXPECT_EQ(vztest::readFile(output), "reply: HELLO WORLD\n");
  EXPECT_EQ(depth("REQ.Q"), 0);
}

TEST_F(SamplesTest, TriggerMonitorStartsTheServerForARequest) {
  // The initiation queue and the process are defined before REQ.Q is altered to refer to them, and
  // the monitor is running before the first request is put.
  vzqm({"define", kQm, "queue", "INIT.Q"});
  vzqm({"define", kQm, "process", "SERVER.P", "--appltype", "11", "--applicid",
        vztest::binPath("vzsample_server")});
  vzqm({"alter", kQm, "queue", "REQ.Q", "--initq", "INIT.Q", "--process", "SERVER.P",
        "--trigger", "first"});
  vztest::Background monitor;
  ASSERT_TRUE(monitor.start({"trigserv", "-m", kQm, "-q", "INIT.Q"}, root() + "/monitor.out"));

  // The second request may find the first server still waiting or already gone; it must be
  // answered in both cases.
  for (const char* text : {"first request", "second request"}) {
    SCOPED_TRACE(text);
    vztest::RunResult r =
        vztest::run({"vzsample_request", "-q", "REQ.Q", "-r", "REPLY.MODEL", "-w", "30", text});
    EXPECT_EQ(r.exitCode, 0) << r.err << vztest::readFile(root() + "/monitor.out");
    const IvzStr upper = IvzStr(text).upperCase();
    EXPECT_EQ(r.out, "reply: " + std::string(upper) + "\n");
  }
  // The server ends once the queue stays empty; then the monitor is stopped.
  EXPECT_TRUE(vztest::eventually([&] {
    // An input count of 0 means that no server has REQ.Q open for reading any more, so the monitor
    // is not stopped while one is still at work.
    IvzMgr mgr(kQm);
    IvzQue q("REQ.Q");
    q.setConnectionReference(&mgr);
    return q.openInputCount() == 0;
  }));
  monitor.signal(SIGTERM);
  monitor.wait(10);
}

TEST_F(SamplesTest, ReplyThatCannotBePutLeavesTheRequestOnTheQueue) {
  vzqm({"put", kQm, "REQ.Q", "--text", "orphan", "--format", "VZSTR", "--replyto", "NO.SUCH.Q"});
  vztest::RunResult server = vztest::run({"vzsample_server", triggerText("REQ.Q")});
  EXPECT_EQ(server.exitCode, 3);
  EXPECT_NE(server.err.find("reason 2085"), std::string::npos) << server.err;
  // A depth of 1 shows that the request was not lost when its reply failed.
  EXPECT_EQ(depth("REQ.Q"), 1);
}

TEST_F(SamplesTest, RequestWithoutReplyQueueIsRemoved) {
  vzqm({"put", kQm, "REQ.Q", "--text", "nobody listens", "--format", "VZSTR"});
  vztest::RunResult server = vztest::run({"vzsample_server", triggerText("REQ.Q")});
  EXPECT_EQ(server.exitCode, 0) << server.err;
  EXPECT_NE(server.err.find("nobody listens"), std::string::npos) << server.err;
  EXPECT_EQ(depth("REQ.Q"), 0);
}

TEST_F(SamplesTest, RequesterWithoutServerReportsNoReply) {
  // With a wait of 0 the requester gives up at once, but its request stays on the queue for a
  // later server.
  vztest::RunResult r =
      vztest::run({"vzsample_request", "-q", "REQ.Q", "-r", "REPLY.MODEL", "-w", "0", "anyone?"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("no reply"), std::string::npos) << r.err;
  EXPECT_EQ(depth("REQ.Q"), 1);
}

TEST_F(SamplesTest, WrongCommandLinesAndFailures) {
  struct Case {
    std::vector<std::string> argv;
    int exitCode;
  };
  // The cases with 1 fail on the arguments themselves: no reply queue, no text, a wait that is no
  // number, no trigger record or a malformed one. Those with 3 are well formed and fail on a queue
  // or queue manager that does not exist.
  const Case cases[] = {
      {{"vzsample_request", "-q", "REQ.Q", "text"}, 1},
      {{"vzsample_request", "-q", "REQ.Q", "-r", "REPLY.MODEL"}, 1},
      {{"vzsample_request", "-q", "REQ.Q", "-r", "REPLY.MODEL", "-w", "x", "text"}, 1},
      {{"vzsample_request", "-q", "NO.SUCH.Q", "-r", "REPLY.MODEL", "text"}, 3},
      {{"vzsample_request", "-m", "NOQM", "-q", "REQ.Q", "-r", "REPLY.MODEL", "text"}, 3},
      {{"vzsample_server"}, 1},
      {{"vzsample_server", "not a trigger"}, 1},
      {{"vzsample_server", triggerText("NO.SUCH.Q")}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.size() > 1 ? c.argv[0] + " " + c.argv[1] : c.argv[0]);
    vztest::RunResult r = vztest::run(c.argv);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  }
}

}  // namespace
