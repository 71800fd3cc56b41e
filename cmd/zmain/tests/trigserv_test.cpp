// The trigger monitor as users run it: real processes against the queue
// manager stand-in under a fresh platform root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <cstring>
#include <string>
#include <vector>

#include "vzrecords.h"
#include "vztest.h"

namespace {

using vztest::Background;
using vztest::RunResult;

// The queue manager created by the fixture's SetUp; expectedRecord also puts this name, padded to
// 48, at the end of the record.
constexpr char kQm[] = "TQM";

// Returns exactly `width` characters, since the records hold fixed-width fields: longer text is
// cut, shorter text filled up. "APP0" at width 48 becomes 4 characters and 44 blanks.
std::string blankPadded(const std::string& text, std::size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

// Turns pairs of hex digits back into bytes, so "544D" gives "TM". Reading ends at the first pair
// that does not start with a hex digit, such as a line end after the digits, and a single digit
// left over is ignored.
std::string fromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    // The cast matters: isxdigit is undefined for a negative char.
    if (!std::isxdigit(static_cast<unsigned char>(hex[i]))) break;
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Gives each test its own queue manager with a dead-letter queue and an initiation queue. A put on
// a queue from defineTriggeredQueue makes a trigger message on INITQ, the monitor turns that into
// a command line, and the result shows up either as files written by the recorder script or as a
// message on DLQ. Tests define their queues first, start the monitor, and then poll, because the
// monitor works in a process of its own.
class TriggerMonitorTest : public vztest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    vzqm({"create", kQm, "--dlq", "DLQ"});
    vzqm({"define", kQm, "queue", "DLQ"});
    vzqm({"define", kQm, "queue", "INITQ"});
    // The application records its argument count and its one argument; the
    // files appear by rename, whole, count first.
    recorder_ = root() + "/record.sh";
    // `$0` is the script's own path, so its files land in the test's root, and mktemp's random
    // suffix keeps several starts apart. For record.sh.tmp.Ab12Cd, n becomes Ab12Cd and the
    // results are record.sh.out.Ab12Cd and its .count. The count must be renamed first, as
    // recordedArguments reads it as soon as it sees the argument file. printf '%s' adds no
    // newline, which would spoil the exact comparison.
    vztest::writeFile(recorder_,
                      "#!/bin/sh\n"
                      "t=$(mktemp \"$0.tmp.XXXXXX\")\n"
                      "printf '%s' \"$#\" > \"$t.count\"\n"
                      "printf '%s' \"$1\" > \"$t\"\n"
                      "n=${t##*.tmp.}\n"
                      "mv \"$t.count\" \"$0.out.$n.count\"\n"
                      "mv \"$t\" \"$0.out.$n\"\n");
    chmod(recorder_.c_str(), 0755);
  }

  // Kills a monitor that a test left running, for instance after a failed ASSERT, before the base
  // class takes down the root.
  void TearDown() override {
    if (monitor_.running()) {
      monitor_.signal(SIGKILL);
      monitor_.wait(10);
    }
    RootTest::TearDown();
  }

  // Runs one vzqm subcommand to its end. `args` must hold at least the subcommand, which is
  // args[1] once the program name is in front. An unexpected exit code is recorded as a failure
  // but does not end the test.
  RunResult vzqm(std::vector<std::string> args, int expectExit = 0) {
    args.insert(args.begin(), "vzqm");
    RunResult r = vztest::run(args);
    EXPECT_EQ(r.exitCode, expectExit) << "vzqm " << args[1] << ": " << r.out << r.err;
    return r;
  }

  // A triggered application queue with its own process definition.
  void defineTriggeredQueue(const std::string& queue, const std::string& applicationId,
                            const std::string& triggerData = "", const std::string& userData = "",
                            const std::string& type = "11") {
    std::vector<std::string> process = {"define", kQm, "process", queue + ".P", "--appltype", type,
                                        "--applicid", applicationId};
    // Empty user data or trigger data leaves the option out altogether; expectedRecord then
    // expects that field to be all blanks.
    if (!userData.empty()) {
      process.push_back("--userdata");
      process.push_back(userData);
    }
    vzqm(process);
    std::vector<std::string> q = {"define", kQm, "queue", queue, "--initq", "INITQ", "--process",
                                  queue + ".P", "--trigger", "first"};
    if (!triggerData.empty()) {
      q.push_back("--trigdata");
      q.push_back(triggerData);
    }
    vzqm(q);
  }

  // A failed ASSERT here only leaves this function, not the calling test, so the failure may be
  // followed by others from the caller's polling.
  void startMonitor(const std::string& program = "trigserv") {
    output_ = root() + "/monitor.out";
    ASSERT_TRUE(monitor_.start({program, "-m", kQm, "-q", "INITQ"}, output_));
  }

  std::string monitorOutput() const { return vztest::readFile(output_); }

  // Stops the queue manager under the monitor's waiting get: exit 10.
  void stopMonitor() {
    vzqm({"stop", kQm});
    EXPECT_EQ(monitor_.wait(30), 10) << monitorOutput();
  }

  // Arguments the recorder received, one entry per start.
  std::vector<std::string> recordedArguments() const {
    std::vector<std::string> args;
    // The prefix test passes over the script itself and its record.sh.tmp.* files, so an
    // unfinished recording is not counted. Entries come in directory order, not in order of
    // starts, so callers with several starts must sort.
    for (const auto& name : vztest::listDir(root())) {
      if (name.rfind("record.sh.out.", 0) != 0 || name.find(".count") != std::string::npos)
        continue;
      EXPECT_EQ(vztest::readFile(root() + "/" + name + ".count"), "1") << "one argument";
      args.push_back(vztest::readFile(root() + "/" + name));
    }
    return args;
  }

  // The VZTMC2 text that a trigger for `queue` must produce.
  std::string expectedRecord(const std::string& queue, const std::string& applicationId,
                             const std::string& triggerData, const std::string& userData) {
    // The fields add up to 732 bytes: 4 + 4 + 48 + 48 + 64 + 4 + 256 + 128 + 128 + 48. The four
    // blanks after the trigger data are the application type, which is left blank even though the
    // process has one, and the 128 blanks are the environment data, which these tests never
    // define.
    return "TMC    2" + blankPadded(queue, 48) + blankPadded(queue + ".P", 48) +
           blankPadded(triggerData, 64) + "    " + blankPadded(applicationId, 256) +
           blankPadded("", 128) + blankPadded(userData, 128) + blankPadded(kQm, 48);
  }

  // Messages on a queue, each as its data bytes (destructive get).
  std::vector<std::string> drain(const std::string& queue) {
    std::vector<std::string> messages;
    for (;;) {
      // Calls run directly, because vzqm() would report the nonzero exit that ends this loop as a
      // failure.
      RunResult r = vztest::run({"vzqm", "get", kQm, queue, "--hex"});
      if (r.exitCode != 0) break;
      messages.push_back(fromHex(r.out));
    }
    return messages;
  }

  // Puts bytes on a queue as they are, through a file so that NULs and blanks survive. This lets a
  // test place a malformed trigger message straight on INITQ. The file is overwritten by each
  // call, which works because vzqm returns only after the put has ended.
  std::string putRaw(const std::string& queue, const std::string& bytes,
                     const std::string& format) {
    std::string file = root() + "/raw.bin";
    vztest::writeFile(file, bytes);
    return vzqm({"put", kQm, queue, "--file", file, "--format", format}).out;
  }

  std::string recorder_;
  // Set by startMonitor, or by a test that starts the monitor itself; monitorOutput reads
  // whichever file it names.
  std::string output_;
  Background monitor_;
};

// Needs no queue manager, as the arguments are refused before any connection. Each case needs at
// least two words, since the trace label reads argv[1].
TEST(TriggerMonitorUsage, RefusedCommandLines) {
  struct Case {
    std::vector<std::string> argv;
    const char* message;
  } cases[] = {
      {{"trigserv", "?"}, "AVZ8603"},
      {{"trigclnt", "?"}, "AVZ8621"},
      {{"trigserv", "-m", "-QM"}, "AVZ8603"},
      {{"trigserv", "-q/INITQ"}, "AVZ8603"},
      {{"trigserv", "-x"}, "AVZ8603"},
      {{"trigserv", "-m"}, "AVZ8603"},
      {{"trigserv", "-m", "QM", "left-over"}, "AVZ8603"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
    RunResult r = vztest::run(c.argv);
    EXPECT_EQ(r.exitCode, 20);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("AVZ8601"), std::string::npos) << "nothing else done";
  }
}

// The first case fails on connecting, the second on opening the queue. Both end with exit 20,
// unlike the 10 that stopMonitor expects from a monitor that had been working.
TEST_F(TriggerMonitorTest, CannotStart) {
  struct Case {
    std::vector<std::string> argv;
    const char* message;
  } cases[] = {
      {{"trigserv", "-m", "NOSUCHQM"}, "AVZ8605"},           // queue manager not available
      {{"trigserv", "-m", kQm, "-q", "NO.SUCH.QUEUE"}, "AVZ8609"},  // unknown object
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    RunResult r = vztest::run(c.argv);
    EXPECT_EQ(r.exitCode, 20) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("AVZ8602"), std::string::npos) << r.out;
  }
}

// Trigger and user data come from anyone who can put a message: whatever
// they hold reaches the application as one argument, byte for byte.
TEST_F(TriggerMonitorTest, TriggerRecordArrivesAsOneExactArgument) {
  struct Case {
    std::string triggerData, userData;
  } cases[] = {
      {"plain", "user data"},
      {"with \"double\" quotes", "and 'single' ones"},
      {"$(touch pwned)", "`touch pwned2`"},
      {"back\\slash \\\" end\\", "semi; colon && touch pwned3 | x"},
      {"${HOME} $0 $$", "*"},
  };
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string queue = "APP" + std::to_string(i);
    defineTriggeredQueue(queue, recorder_, cases[i].triggerData, cases[i].userData);
    expected.push_back(expectedRecord(queue, recorder_, cases[i].triggerData, cases[i].userData));
  }
  startMonitor();
  for (std::size_t i = 0; i < std::size(cases); ++i)
    vzqm({"put", kQm, "APP" + std::to_string(i), "--text", "request"});

  ASSERT_TRUE(vztest::eventually([&] { return recordedArguments().size() == std::size(cases); }))
      << monitorOutput();
  std::vector<std::string> got = recordedArguments();
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  for (const char* f : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_TRUE(vztest::readFile(root() + "/" + f).empty());
    // touch would create an empty file, which the emptiness check above accepts, so only this
    // check shows that no command inside the data was run.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root()) / f));
  }
  stopMonitor();
  std::string out = monitorOutput();
  EXPECT_NE(out.find("AVZ8616"), std::string::npos);
  EXPECT_NE(out.find("__________________________________________________\nAVZ8612"),
            std::string::npos)
      << out;
  EXPECT_TRUE(drain("INITQ").empty());
  EXPECT_TRUE(drain("DLQ").empty());
}

// What the monitor cannot act on goes to the dead-letter queue, unchanged,
// behind a dead-letter record that names the reason.
TEST_F(TriggerMonitorTest, DeadLettersWhatItCannotStart) {
  defineTriggeredQueue("FAILS", "/bin/false");
  defineTriggeredQueue("TYPE7", recorder_, "", "", "7");
  // Only some fields are filled in; the structure id and version come from the type's own
  // defaults. The two messages made from it are wrong in length alone: 683 bytes is one too short,
  // 685 one too long.
  vz::TriggerMessage good;
  vz::writeField(good.queueName, "HANDMADE", ' ');
  good.applicationType = 11;
  vz::writeField(good.applicationId, recorder_, ' ');
  std::string goodBytes(reinterpret_cast<const char*>(&good), sizeof good);

  startMonitor();
  vzqm({"put", kQm, "FAILS", "--text", "x"});
  vzqm({"put", kQm, "TYPE7", "--text", "x"});
  putRaw("INITQ", goodBytes.substr(0, 683), "VZTRIG");
  putRaw("INITQ", goodBytes + "!", "VZTRIG");

  std::vector<std::string> dead;
  ASSERT_TRUE(vztest::eventually([&] {
    // drain removes what it returns, so each poll must add to `dead`. The count has to reach
    // exactly 4; an extra message would make the wait fail.
    for (auto& m : drain("DLQ")) dead.push_back(m);
    return dead.size() == 4;
  })) << monitorOutput();
  stopMonitor();

  std::vector<vz::Int32> reasons;
  for (const auto& m : dead) {
    ASSERT_GE(m.size(), sizeof(vz::DeadLetterRecord));
    vz::DeadLetterRecord dlh;
    std::memcpy(&dlh, m.data(), sizeof dlh);
    EXPECT_EQ(std::string(dlh.structureId, 4), "DLH ");
    EXPECT_EQ(vz::readField(dlh.destinationQueueName), "INITQ");
    EXPECT_EQ(vz::readField(dlh.destinationQueueManagerName), kQm);
    EXPECT_EQ(vz::readField(dlh.format), "VZTRIG");
    EXPECT_EQ(dlh.putApplicationType, 11);
    EXPECT_EQ(vz::readField(dlh.putApplicationName), "TRIGSERV");
    EXPECT_EQ(std::string(dlh.putDate, 8).find_first_not_of("0123456789"), std::string::npos);
    std::string data = m.substr(sizeof dlh);
    // The reason tells which input this was, as the order of arrival is not relied on. 266 belongs
    // to the short message, and 2079 to the long one, whose final "!" is cut off. The other two
    // reasons come from the defined queues FAILS and TYPE7.
    if (dlh.reason == 266) {
      EXPECT_EQ(data, goodBytes.substr(0, 683));
    } else if (dlh.reason == 2079) {
      EXPECT_EQ(data, goodBytes) << "truncated to 684 bytes";
    } else {
      ASSERT_EQ(data.size(), 684u);
      EXPECT_EQ(data.substr(0, 4), "TM  ") << "the trigger message goes out unchanged";
    }
    reasons.push_back(dlh.reason);
  }
  std::sort(reasons.begin(), reasons.end());
  EXPECT_EQ(reasons, (std::vector<vz::Int32>{265, 266, 267, 2079}));
  std::string out = monitorOutput();
  for (const char* m : {"AVZ8617", "AVZ8618", "AVZ8619", "AVZ8620"})
    EXPECT_NE(out.find(m), std::string::npos) << m << "\n" << out;
  EXPECT_TRUE(drain("INITQ").empty());
  // TYPE7 and the handmade messages all name the recorder as their application, so an empty result
  // shows that none of them was started.
  EXPECT_TRUE(recordedArguments().empty());
}

TEST_F(TriggerMonitorTest, DeadLetterQueueTooSmallOrMissing) {
  // A dead-letter queue of maximum length 100 cannot hold even the record.
  vzqm({"alter", kQm, "queue", "DLQ", "--maxmsgl", "100"});
  defineTriggeredQueue("FAILS", "/bin/false");
  startMonitor();
  vzqm({"put", kQm, "FAILS", "--text", "x"});
  // Waits on the monitor's output, because here nothing will arrive on DLQ to wait for.
  ASSERT_TRUE(vztest::eventually(
      [&] { return monitorOutput().find("AVZ8618") != std::string::npos; }));
  stopMonitor();
  EXPECT_TRUE(drain("DLQ").empty());
  EXPECT_TRUE(drain("INITQ").empty()) << "the trigger is committed away all the same";
}

// Uses a second queue manager created without --dlq. The 683 bytes fail the length check, and the
// message is already on INITQ when the monitor starts.
TEST_F(TriggerMonitorTest, NoDeadLetterQueueDefined) {
  vzqm({"create", "NODLQ"});
  vzqm({"define", "NODLQ", "queue", "INITQ"});
  std::string raw = root() + "/raw.bin";
  vztest::writeFile(raw, std::string(683, 'x'));
  vzqm({"put", "NODLQ", "INITQ", "--file", raw, "--format", "VZTRIG"});
  output_ = root() + "/monitor.out";
  ASSERT_TRUE(monitor_.start({"trigserv", "-m", "NODLQ", "-q", "INITQ"}, output_));
  ASSERT_TRUE(vztest::eventually(
      [&] { return monitorOutput().find("AVZ8617") != std::string::npos; }));
  vzqm({"stop", "NODLQ"});
  EXPECT_EQ(monitor_.wait(30), 10);
  // Started again so that the get below can reach the queue; its nonzero exit then means that the
  // message is gone from INITQ although there was nowhere to send it.
  vzqm({"start", "NODLQ"});
  EXPECT_NE(vztest::run({"vzqm", "get", "NODLQ", "INITQ"}).exitCode, 0);
}

// A monitor killed while its application runs loses nothing: the trigger
// message is backed out and the next monitor starts the application again.
TEST_F(TriggerMonitorTest, KilledMonitorLosesNoTrigger) {
  std::string slow = root() + "/slow.sh";
  // `$$` is the shell's process id, so each start leaves a file of its own, and starts() counts
  // them by prefix. The sleep keeps the application running while the monitor is killed.
  vztest::writeFile(slow, "#!/bin/sh\ntouch \"$0.started.$$\"\nexec sleep 30\n");
  chmod(slow.c_str(), 0755);
  defineTriggeredQueue("SLOW", slow);
  startMonitor();
  vzqm({"put", kQm, "SLOW", "--text", "x"});
  auto starts = [&] {
    int n = 0;
    for (const auto& f : vztest::listDir(root())) n += f.rfind("slow.sh.started.", 0) == 0;
    return n;
  };
  // The kill must come after the application has started; earlier, the test would not cover a
  // trigger that is already being worked on.
  ASSERT_TRUE(vztest::eventually([&] { return starts() == 1; })) << monitorOutput();
  monitor_.signal(SIGKILL);
  EXPECT_EQ(monitor_.wait(10), 128 + SIGKILL);
  // The orphaned application goes on; the trigger is still not committed.
  std::string first = root() + "/first.out";
  // Reuses monitor_, which is free again after the wait above. Despite its name, `first` takes the
  // output of the second monitor. No new message is put, so a second start can only come from the
  // trigger that was backed out.
  ASSERT_TRUE(monitor_.start({"trigserv", "-m", kQm, "-q", "INITQ"}, first));
  EXPECT_TRUE(vztest::eventually([&] { return starts() == 2; })) << vztest::readFile(first);
  monitor_.signal(SIGKILL);
  monitor_.wait(10);
  system(("pkill -f '" + slow + "' >/dev/null 2>&1").c_str());
}

TEST_F(TriggerMonitorTest, ClientVariantStartsApplications) {
  defineTriggeredQueue("APP", recorder_);
  startMonitor("trigclnt");
  vzqm({"put", kQm, "APP", "--text", "x"});
  ASSERT_TRUE(vztest::eventually([&] { return recordedArguments().size() == 1; }))
      << monitorOutput();
  // The client variant must build the same record as trigserv, here with trigger and user data all
  // blank.
  EXPECT_EQ(recordedArguments()[0], expectedRecord("APP", recorder_, "", ""));
  stopMonitor();
}

}  // namespace
