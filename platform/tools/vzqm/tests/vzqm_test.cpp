// The vzqm command as administrators and scripts run it: exit status, output
// and the state it leaves, under a fresh platform root.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vztest.h"

namespace {

using vztest::RunResult;

// Runs vzqm as a separate program for each step and checks the exit status, both output streams
// and what later commands then find. Queue managers, queues and messages live under the test's
// root, so the commands of one test build on each other and their order matters: create, define,
// put, and a stop before a delete. The fixture offers three ways to run a step: with the raw
// result when the status or the error text is the point, with success expected and the output
// returned, or with a show listing turned into a map. Tables and messages are compared as text,
// while JSON is parsed and compared by key.
class VzqmTest : public vztest::RootTest {
 protected:
  // Expects nothing about the exit status, so a caller that ignores the result also ignores a
  // failure.
  RunResult vzqm(std::vector<std::string> args) {
    args.insert(args.begin(), "vzqm");
    return vztest::run(args);
  }
  // Runs and expects success.
  std::string ok(const std::vector<std::string>& args) {
    // Standard error is dropped on success, so a test that looks for warnings has to call vzqm()
    // itself. The arguments must not be empty, because args[0] goes into the failure message.
    RunResult r = vzqm(args);
    EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.out << r.err;
    return r.out;
  }
  // "name: value" lines of a show.
  std::map<std::string, std::string> show(const std::vector<std::string>& args) {
    std::map<std::string, std::string> fields;
    std::istringstream in(ok(args));
    std::string line;
    // The first ": " splits a line, so a value may hold colons of its own: "creationTime: 14:05:09
    // (14.05.09)" gives the whole clock time. A line that merely ends in a colon becomes an empty
    // value, other lines are skipped, and of two lines with the same name the last one stays.
    while (std::getline(in, line)) {
      std::size_t colon = line.find(": ");
      if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
      else if (!line.empty() && line.back() == ':') fields[line.substr(0, line.size() - 1)] = "";
    }
    return fields;
  }
};

// The queue manager exists but the queue Q is never defined. Exit status 1 for the cases that name
// Q therefore also shows that the command line is judged before the queue is looked up, as a
// missing queue would give 2.
TEST_F(VzqmTest, WrongCommandLinesGiveOneHintLine) {
  ok({"create", "QM"});
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"create"},
      {"create", "QM2", "--nonsense"},
      {"define", "QM", "queue"},
      {"define", "QM", "queue", "Q", "--trigger", "sometimes"},
      {"define", "QM", "queue", "Q", "--maxdepth", "many"},
      {"define", "QM", "thing", "X"},
      {"define", "QM", "process", "P", "--applicid", "/bin/true"},
      {"define", "QM", "process", "P", "--appltype", "11", "--applicid", "x", "--initq", "I"},
      {"alter", "QM", "queue", "Q", "--type", "alias"},
      {"put", "QM", "Q"},
      {"put", "QM", "Q", "--text", "a", "--file", "b"},
      {"put", "QM", "Q", "--text", "a", "--correlid", "XYZ"},
      {"put", "QM", "Q", "--text", "a", "--format", "TOOLONGNAME"},
      {"get", "QM"},
      {"get", "QM", "Q", "--wait", "soon"},
      {"stop", "QM", "--timeout"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c) line += a + " ";
    SCOPED_TRACE(line);
    RunResult r = vzqm(c);
    EXPECT_EQ(r.exitCode, 1);
    // The problem, then one line that says where the usage is.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    // The full usage starts with "usage: vzqm", so its absence keeps the error down to the two
    // lines counted above.
    EXPECT_EQ(r.err.find("usage: vzqm"), std::string::npos) << r.err;
  }
  RunResult help = vzqm({"help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("usage: vzqm COMMAND"), std::string::npos);
  EXPECT_NE(help.out.find("Exit status: 0 done, 1 wrong command line, 2 failed, 3 nothing"),
            std::string::npos);

  // Mistyped options and commands are named, with the nearest one.
  const std::pair<std::vector<std::string>, std::string> typos[] = {
      {{"create", "QM2", "--defualt"}, "unknown option --defualt; did you mean --default?"},
      {{"put", "QM", "Q", "--txt", "a"}, "unknown option --txt; did you mean --text?"},
      {{"define", "QM", "queue", "Q", "--maxdpeth", "3"}, "did you mean --maxdepth?"},
      {{"lsit"}, "unknown command 'lsit'; did you mean list?"},
      {{"get", "QM", "Q", "--zzzzzzzz"}, "unknown option --zzzzzzzz\n"},
      {{"get", "QM", "Q", "--hex=1"}, "option --hex takes no value"},
  };
  // The text for --zzzzzzzz ends in a newline, which proves that no suggestion follows when
  // nothing is near. The --hex=1 case shows that an option may be written with =, but that a plain
  // switch refuses a value.
  for (const auto& [args, says] : typos) {
    SCOPED_TRACE(says);
    RunResult r = vzqm(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
  }
  // Several of the lines above were a create of QM2 with a bad option. The exact listing shows
  // that a refused create leaves nothing behind.
  EXPECT_EQ(vzqm({"list"}).out, "QM running\n") << "nothing was created by a typo";

  // Each command's own usage, on standard output, and the version.
  RunResult putHelp = vzqm({"put", "--help"});
  EXPECT_EQ(putHelp.exitCode, 0);
  // A position of 0 means that the output begins with this text, so no general heading comes
  // before the command's own usage.
  EXPECT_EQ(putHelp.out.rfind("usage: vzqm put QM Q", 0), 0u) << putHelp.out;
  EXPECT_EQ(putHelp.out.find("vzqm get"), std::string::npos) << "only the one command";
  EXPECT_EQ(vzqm({"help", "stop"}).out.rfind("usage: vzqm stop QM", 0), 0u);
  RunResult version = vzqm({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("vzqm ", 0), 0u) << version.out;
}

// A stopped queue manager, an unknown one and a missing default each say so;
// "" reaches the default in the commands that take a queue manager.
TEST_F(VzqmTest, QueueManagersNamedAndFound) {
  // This has to run before the create below, which makes a default queue manager.
  RunResult noDefault = vzqm({"show", ""});
  EXPECT_EQ(noDefault.exitCode, 2);
  EXPECT_NE(noDefault.err.find("there is no default queue manager"), std::string::npos)
      << noDefault.err;
  ok({"create", "QM1", "--default"});
  ok({"define", "", "queue", "Q"});
  ok({"put", "", "Q", "--text", "via the default"});
  EXPECT_EQ(show({"show", ""})["name"], "QM1");
  EXPECT_NE(ok({"stop", ""}).find("QM1 stopped"), std::string::npos);
  // The queue manager is named here and exists, so the failure is about its state, and the message
  // gives the command that helps.
  RunResult stopped = vzqm({"put", "QM1", "Q", "--text", "x"});
  EXPECT_EQ(stopped.exitCode, 2);
  EXPECT_NE(stopped.err.find("queue manager QM1 is stopped; start it with vzqm start QM1"),
            std::string::npos) << stopped.err;
  // QM2 is one character away from QM1, near enough for a suggestion.
  RunResult unknown = vzqm({"get", "QM2", "Q"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.err.find("there is no queue manager QM2; did you mean QM1?"),
            std::string::npos) << unknown.err;
  // The default mark outlives the stop, so a blank name can start the queue manager again. The
  // message put before the stop is then still on the queue, although neither the queue nor the put
  // asked for persistence.
  ok({"start", ""});
  EXPECT_EQ(ok({"get", "", "Q"}), "via the default\n");
  RunResult noQueue = vzqm({"get", "QM1", "NOPE"});
  EXPECT_NE(noQueue.err.find("queue NOPE on queue manager QM1"), std::string::npos)
      << noQueue.err;
}

// Follows one queue manager from create to delete beside a second one, QMB, which must stay
// untouched. Repeating a create is an error, while repeating a stop or a start succeeds and merely
// says that there was nothing to do, so scripts can run those two without asking for the state
// first.
TEST_F(VzqmTest, QueueManagerLifecycle) {
  ok({"create", "QMA", "--default", "--dlq", "DEAD", "--maxmsgl", "1000", "--command-level",
      "420", "--descr", "first"});
  RunResult again = vzqm({"create", "QMA"});
  EXPECT_EQ(again.exitCode, 2);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
  ok({"create", "QMB"});
  EXPECT_EQ(ok({"list"}), "QMA running\nQMB running\n");

  auto qm = show({"show", "QMA"});
  EXPECT_EQ(qm["name"], "QMA");
  EXPECT_EQ(qm["deadLetterQueueName"], "DEAD");
  EXPECT_EQ(qm["maximumMessageLength"], "1000");
  EXPECT_EQ(qm["commandLevel"], "420");
  EXPECT_EQ(qm["distributionLists"], "not supported (0)");
  EXPECT_EQ(qm["description"], "first");
  EXPECT_EQ(qm["state"], "running");
  EXPECT_EQ(qm["default"], "yes");
  // Both show QMA and show QMA qmgr give the queue manager's own fields, so the change is read
  // back through the second form.
  ok({"alter", "QMA", "qmgr", "--dlq", "OTHER.DLQ"});
  EXPECT_EQ(show({"show", "QMA", "qmgr"})["deadLetterQueueName"], "OTHER.DLQ");

  // A running queue manager is not deleted. The refusal leaves it as it was, so the stop that
  // follows still finds it running.
  RunResult busy = vzqm({"delete", "QMA"});
  EXPECT_EQ(busy.exitCode, 2);
  EXPECT_NE(busy.err.find("stop it first"), std::string::npos) << busy.err;
  EXPECT_NE(ok({"stop", "QMA"}).find("stopped"), std::string::npos);
  EXPECT_NE(ok({"stop", "QMA"}).find("was not running"), std::string::npos);
  // show still answers for a stopped queue manager, unlike put below, which needs it running.
  EXPECT_EQ(show({"show", "QMA"})["state"], "stopped");
  RunResult put = vzqm({"put", "QMA", "SYSTEM.DEFAULT.LOCAL.QUEUE", "--text", "x"});
  EXPECT_EQ(put.exitCode, 2);
  EXPECT_NE(put.err.find("is stopped; start it with vzqm start QMA"), std::string::npos) << put.err;
  EXPECT_NE(ok({"start", "QMA"}).find("started"), std::string::npos);
  EXPECT_NE(ok({"start", "QMA"}).find("already running"), std::string::npos);
  // The start above made it run again, so it must be stopped once more before the delete. No
  // --force is needed, as no message was ever put.
  ok({"stop", "QMA"});
  ok({"delete", "QMA"});
  EXPECT_EQ(ok({"list"}), "QMB running\n");
  EXPECT_EQ(vzqm({"show", "QMA"}).exitCode, 2);
  // The default went with it: a blank name now reaches nothing.
  RunResult blank = vzqm({"put", "", "Q", "--text", "x"});
  EXPECT_EQ(blank.exitCode, 2);
  EXPECT_NE(blank.err.find("there is no default queue manager"), std::string::npos) << blank.err;
}

// Each option is checked through the field that show prints for it, since the two names often
// differ. The later steps rely on the earlier ones: APP names INITQ and APP.P, the alias AL points
// to INITQ, and both INITQ and APP.P are deleted at the end.
TEST_F(VzqmTest, DefineAlterShowAndDeleteObjects) {
  ok({"create", "QM"});
  ok({"define", "QM", "process", "APP.P", "--appltype", "11", "--applicid", "/bin/app",
      "--envrdata", "E=1", "--userdata", "hello world"});
  ok({"define", "QM", "queue", "INITQ"});
  // One option can set two fields: --trigger depth turns triggerControl on and also sets
  // triggerType to depth, as the expected values below show.
  ok({"define", "QM", "queue", "APP", "--initq", "INITQ", "--process", "APP.P", "--trigger",
      "depth", "--trigger-depth", "4", "--trigdata", "some data", "--maxmsgl", "100",
      "--maxdepth", "7", "--defsopt", "exclusive", "--descr", "the app queue", "--defprty", "3",
      "--defpsist", "yes", "--msgdlvsq", "fifo"});
  auto q = show({"show", "QM", "queue", "APP"});
  // Enumerations in words with the stored number beside them; the JSON form
  // keeps the numbers alone.
  const std::map<std::string, std::string> expected = {
      {"queueType", "local (1)"},  {"initiationQueueName", "INITQ"},
      {"processName", "APP.P"},    {"triggerControl", "on (1)"},
      {"triggerType", "depth (3)"}, {"triggerDepth", "4"},
      {"triggerData", "some data"}, {"maximumMessageLength", "100"},
      {"maximumDepth", "7"},       {"defaultInputOpenOption", "exclusive (4)"},
      {"description", "the app queue"}, {"defaultPriority", "3"},
      {"defaultPersistence", "persistent (1)"}, {"messageDeliverySequence", "fifo (1)"},
      {"currentDepth", "0"},       {"uncommittedPuts", "0"},
      {"retentionInterval", "unlimited (999999999)"}, {"usage", "normal (0)"},
  };
  // q[name] adds an empty text for a field that show did not print, so a missing field appears as
  // a failed comparison under its name.
  for (const auto& [name, value] : expected) EXPECT_EQ(q[name], value) << name;
  auto raw = nlohmann::json::parse(ok({"show", "QM", "queue", "APP", "--json"}));
  // The JSON form: numbers as numbers, the words beside them.
  EXPECT_EQ(raw["triggerType"], 3);
  EXPECT_EQ(raw["triggerTypeText"], "depth");
  EXPECT_EQ(raw["defaultInputOpenOption"], 4);
  EXPECT_EQ(raw["defaultInputOpenOptionText"], "exclusive");
  EXPECT_EQ(raw["maximumDepth"], 7);
  EXPECT_EQ(raw["description"], "the app queue");
  EXPECT_EQ(raw["triggerData"], "some data");
  // The creation time as a clock time, the stored HH.MM.SS beside it.
  const std::string stamp = raw["creationTime"];
  ASSERT_EQ(stamp.size(), 8u);
  // The time is not known beforehand, so the expected text is built from the stored one:
  // "14.05.09" becomes "14:05:09", and show must print "14:05:09 (14.05.09)".
  std::string clock = stamp;
  std::replace(clock.begin(), clock.end(), '.', ':');
  EXPECT_EQ(q["creationTime"], clock + " (" + stamp + ")");

  // Switching the trigger off changes just the control, from 1 to 0. The type stays at depth.
  ok({"alter", "QM", "queue", "APP", "--trigger", "off", "--put", "inhibited"});
  q = show({"show", "QM", "queue", "APP"});
  EXPECT_EQ(q["triggerControl"], "off (0)");
  EXPECT_EQ(q["triggerType"], "depth (3)") << "off leaves the type";
  EXPECT_EQ(q["inhibitPut"], "inhibited (1)");

  auto p = show({"show", "QM", "process", "APP.P"});
  EXPECT_EQ(p["applicationId"], "/bin/app");
  EXPECT_EQ(p["applicationType"], "started by the trigger monitor (11)");
  EXPECT_EQ(p["environmentData"], "E=1");
  EXPECT_EQ(p["userData"], "hello world");

  // --target fills a different field by queue type: baseQueueName for an alias, remoteQueueName
  // for a remote queue. THEIRS and XQ are defined nowhere here, and the remote queue is accepted
  // all the same.
  ok({"define", "QM", "queue", "AL", "--type", "alias", "--target", "INITQ"});
  ok({"define", "QM", "queue", "MOD", "--type", "model", "--deftype", "permdyn"});
  ok({"define", "QM", "queue", "REM", "--type", "remote", "--target", "THEIRS", "--rqmname",
      "FAR", "--xmitq", "XQ"});
  EXPECT_EQ(show({"show", "QM", "queue", "AL"})["baseQueueName"], "INITQ");
  EXPECT_EQ(show({"show", "QM", "queue", "MOD"})["definitionType"], "permanent dynamic (2)");
  auto r = show({"show", "QM", "queue", "REM"});
  EXPECT_EQ(r["remoteQueueName"], "THEIRS");
  EXPECT_EQ(r["remoteQueueManagerName"], "FAR");
  EXPECT_EQ(r["transmissionQueueName"], "XQ");
  // The list holds other queues too, so the lines are searched for one by one. A local queue has
  // its depth after the type, an alias has none.
  std::string list = ok({"show", "QM", "queue"});
  EXPECT_NE(list.find("AL alias\n"), std::string::npos) << list;
  EXPECT_NE(list.find("APP local 0\n"), std::string::npos) << list;
  EXPECT_EQ(ok({"show", "QM", "process"}), "APP.P\n");

  struct Refusal {
    std::vector<std::string> args;
    const char* says;
  } refusals[] = {
      {{"define", "QM", "queue", "APP"}, "already exists"},
      {{"alter", "QM", "queue", "NOPE", "--maxdepth", "1"}, "no object"},
      {{"define", "QM", "queue", "AL2", "--type", "alias", "--initq", "X"}, "does not belong"},
      {{"define", "QM", "queue", "BAD", "--maxmsgl", "999999999"}, "bad value"},
      {{"define", "QM", "queue", "BAD#NAME"}, "not a valid"},
      {{"define", "QM", "queue", "Q", "--trigdata", std::string(65, 'x')}, "longer than 64"},
  };
  // These command lines are well formed, so the status is 2 and not 1: the values or names are
  // refused. The trigger data of 65 characters is one over its limit of 64.
  for (const auto& f : refusals) {
    SCOPED_TRACE(f.says);
    RunResult res = vzqm(f.args);
    EXPECT_EQ(res.exitCode, 2);
    EXPECT_NE(res.err.find(f.says), std::string::npos) << res.err;
  }

  // One message is enough to make the delete refuse, and the error names the option that removes
  // the messages along with the queue.
  ok({"put", "QM", "INITQ", "--text", "m"});
  RunResult full = vzqm({"delete", "QM", "queue", "INITQ"});
  EXPECT_EQ(full.exitCode, 2);
  EXPECT_NE(full.err.find("--purge"), std::string::npos) << full.err;
  // INITQ is still named by APP and is the base of AL, but neither reference holds up the delete.
  // The same goes for the process APP.P, which APP names as well.
  ok({"delete", "QM", "queue", "INITQ", "--purge"});
  ok({"delete", "QM", "process", "APP.P"});
  EXPECT_EQ(ok({"show", "QM", "process"}), "");
  // Status 2 says that the queue itself is gone. An existing queue without messages would give 3.
  EXPECT_EQ(vzqm({"get", "QM", "INITQ"}).exitCode, 2);
}

// Two messages with different priorities are browsed and then taken, and a large binary one
// follows. The browses must leave both in place, because the gets after them count on finding each
// of them.
TEST_F(VzqmTest, PutAndGet) {
  ok({"create", "QM", "--default"});
  ok({"define", "QM", "queue", "Q"});
  EXPECT_EQ(ok({"put", "QM", "Q", "--text", "first"}), "");
  std::string id = ok({"put", "", "Q", "--text", "second", "--persistent", "--correlid",
                       "C0FFEE", "--replyto", "REPLY.Q", "--priority", "5", "--print-id"});
  // The id is 48 hexadecimal digits, that is 24 bytes, and a newline. The newline is cut off with
  // substr(0, 48) wherever the id is compared.
  ASSERT_EQ(id.size(), 49u) << id;

  // Browse with --md: the descriptor first, then the data; nothing is taken.
  RunResult b = vzqm({"get", "QM", "Q", "--browse", "--md"});
  // The browse meets "second" although it was put later, because its priority 5 puts it ahead of
  // "first".
  ASSERT_EQ(b.exitCode, 0) << b.err;
  EXPECT_NE(b.out.find("messageId: " + id.substr(0, 48) + "\n"), std::string::npos) << b.out;
  // A short correlation id is filled up with zeros on the right: the 6 digits given and 42 zeros
  // make the full 48.
  EXPECT_NE(b.out.find("correlationId: C0FFEE" + std::string(42, '0') + "\n"), std::string::npos);
  EXPECT_NE(b.out.find("persistence: 1\n"), std::string::npos);
  EXPECT_NE(b.out.find("priority: 5\n"), std::string::npos);
  EXPECT_NE(b.out.find("messageType: 1\n"), std::string::npos);
  EXPECT_NE(b.out.find("replyToQueueName: REPLY.Q\n"), std::string::npos);
  EXPECT_NE(b.out.find("format: VZSTR\n"), std::string::npos);
  EXPECT_NE(b.out.find("putApplicationName: vzqm\n"), std::string::npos);
  // "second" and its newline are 7 characters, so this compares the very end of the output.
  EXPECT_EQ(b.out.substr(b.out.size() - 7), "second\n") << "data after the descriptor";

  // The same for scripts: one JSON object, parsed back.
  auto j = nlohmann::json::parse(ok({"get", "QM", "Q", "--browse", "--md", "--json"}));
  EXPECT_EQ(j["descriptor"]["messageId"], id.substr(0, 48));
  EXPECT_EQ(j["descriptor"]["priority"], 5);
  EXPECT_EQ(j["descriptor"]["persistence"], 1);
  EXPECT_EQ(j["descriptor"]["replyToQueueName"], "REPLY.Q");
  EXPECT_EQ(j["data"], "second");
  // The wrong option pair is refused before a message is taken, since the two gets below still
  // find both.
  EXPECT_EQ(vzqm({"get", "QM", "Q", "--json"}).exitCode, 1) << "--json goes with --md";

  // Matching by correlation id, then in priority order.
  EXPECT_EQ(ok({"get", "QM", "Q", "--correlid", "C0FFEE"}), "second\n");
  EXPECT_EQ(ok({"get", "QM", "Q", "--hex"}), "6669727374\n");
  // The wait is in seconds and may be a fraction. When it runs out, the status is 3 and standard
  // output stays empty, so a script cannot mistake the message for data.
  RunResult none = vzqm({"get", "QM", "Q", "--wait", "0.1"});
  EXPECT_EQ(none.exitCode, 3);
  EXPECT_NE(none.err.find("2033"), std::string::npos) << none.err;
  EXPECT_EQ(none.out, "");

  // Bytes go through unchanged, however long; the format is the one given.
  std::string bytes;
  // The values run from 0 to 250 and start over, so zero bytes and newlines are among them. As 251
  // is not a power of two, a block that is lost or repeated at a usual buffer size would shift the
  // pattern and be seen.
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i % 251);
  vztest::writeFile(root() + "/in.bin", bytes);
  ok({"put", "QM", "Q", "--file", root() + "/in.bin", "--format", "RAW"});
  RunResult big = vzqm({"get", "QM", "Q", "--md"});
  ASSERT_EQ(big.exitCode, 0);
  EXPECT_NE(big.out.find("format: RAW\n"), std::string::npos);
  // The data stands at the end with one newline after it, hence the extra 1 in the start position.
  // The exit status is checked fatally above because substr throws when that position lies beyond
  // the output.
  EXPECT_EQ(big.out.substr(big.out.size() - bytes.size() - 1, bytes.size()), bytes);
  RunResult unknown = vzqm({"put", "QM", "NO.SUCH.Q", "--text", "x"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.err.find("reason 2085 (no object of that name)"), std::string::npos)
      << unknown.err;
}

// Reason codes come with their meaning, in errors and on request.
TEST_F(VzqmTest, ReasonCodesAreExplained) {
  // The answers come in the order asked, not in numerical order.
  EXPECT_EQ(ok({"reason", "2053", "2033"}), "2053 the queue is full\n2033 no message is available\n");
  // A number without a known meaning is a failure with status 2, while a word in its place or no
  // argument at all is a wrong command line with status 1.
  RunResult unknown = vzqm({"reason", "1234"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.err.find("not a known reason code"), std::string::npos) << unknown.err;
  EXPECT_EQ(vzqm({"reason", "x"}).exitCode, 1);
  EXPECT_EQ(vzqm({"reason"}).exitCode, 1);

  ok({"create", "QM"});
  // With room for one message the second put must fail, which brings up reason 2053. Taking that
  // one message then empties the queue for reason 2033.
  ok({"define", "QM", "queue", "SMALL", "--maxdepth", "1"});
  ok({"put", "QM", "SMALL", "--text", "a"});
  RunResult full = vzqm({"put", "QM", "SMALL", "--text", "b"});
  EXPECT_EQ(full.exitCode, 2);
  EXPECT_NE(full.err.find("reason 2053 (the queue is full)"), std::string::npos) << full.err;
  ok({"get", "QM", "SMALL"});
  RunResult none = vzqm({"get", "QM", "SMALL"});
  EXPECT_EQ(none.exitCode, 3);
  EXPECT_NE(none.err.find("reason 2033 (no message is available)"), std::string::npos) << none.err;
}

// The queues of a queue manager as a table and as JSON, with name patterns.
TEST_F(VzqmTest, ListQueuesAsATable) {
  ok({"create", "QM"});
  ok({"define", "QM", "process", "P", "--appltype", "11", "--applicid", "/bin/true"});
  ok({"define", "QM", "queue", "APP.IN", "--maxdepth", "50", "--initq", "APP.INIT", "--process",
      "P", "--trigger", "depth", "--trigger-depth", "2"});
  // APP.INIT is defined after APP.IN, which already names it as its initiation queue. The earlier
  // define still succeeds.
  ok({"define", "QM", "queue", "APP.INIT"});
  ok({"define", "QM", "queue", "APP.AL", "--type", "alias", "--target", "APP.IN"});
  ok({"define", "QM", "queue", "OTHER"});
  ok({"put", "QM", "APP.IN", "--text", "one"});

  std::string table = ok({"list", "QM", "APP.*"});
  std::istringstream in(table);
  std::vector<std::vector<std::string>> rows;
  // Rows are split at white space, so the widths of the columns do not matter. This works because
  // a field without a value is printed as "-", which keeps nine words in a row.
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    rows.emplace_back();
    for (std::string w; words >> w;) rows.back().push_back(w);
  }
  // The header and three queues make four rows. They come in name order, with APP.AL first
  // although it was defined after the other two.
  ASSERT_EQ(rows.size(), 4u) << table;
  EXPECT_EQ(rows[0], (std::vector<std::string>{"NAME", "TYPE", "DEPTH", "MAXDEPTH", "IN", "OUT",
                                               "UNCOM-PUT", "UNCOM-GET", "TRIGGER"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"APP.AL", "alias", "-", "-", "-", "-", "-", "-", "-"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"APP.IN", "local", "1", "50", "0", "0", "0", "0",
                                               "depth"}));
  EXPECT_EQ(rows[3][0], "APP.INIT");
  EXPECT_EQ(table.find("OTHER"), std::string::npos);

  // The narrower pattern takes APP.IN and APP.INIT and leaves out APP.AL.
  auto json = nlohmann::json::parse(ok({"list", "QM", "APP.I*", "--json"}));
  ASSERT_EQ(json.size(), 2u) << json;
  EXPECT_EQ(json[0]["name"], "APP.IN");
  EXPECT_EQ(json[0]["currentDepth"], 1);
  EXPECT_EQ(json[0]["maximumDepth"], 50);
  EXPECT_EQ(json[0]["queueType"], 1);
  EXPECT_EQ(json[0]["queueTypeText"], "local");
  EXPECT_EQ(json[0]["trigger"], "depth");
  // A pattern that fits no queue is not an error: the command succeeds with an empty array, which
  // a script can loop over as usual.
  EXPECT_EQ(nlohmann::json::parse(ok({"list", "QM", "NONE.*", "--json"})).size(), 0u);

  auto qms = nlohmann::json::parse(ok({"list", "--json"}));
  ASSERT_EQ(qms.size(), 1u);
  EXPECT_EQ(qms[0]["state"], "running");
  auto shown = nlohmann::json::parse(ok({"show", "QM", "queue", "APP.IN", "--json"}));
  EXPECT_EQ(shown["maximumDepth"], 50);
  EXPECT_EQ(shown["processName"], "P");
  // The same keys, and values, in show and list.
  for (const char* key : {"currentDepth", "maximumDepth", "openInputCount", "openOutputCount",
                          "uncommittedPuts", "uncommittedGets", "queueType", "queueTypeText"})
    EXPECT_EQ(shown[key], json[0][key]) << key;
  // An alias holds no messages of its own, so its depth is null in JSON where the table has "-". A
  // 0 would read as an empty queue.
  auto alias = nlohmann::json::parse(ok({"list", "QM", "APP.AL", "--json"}));
  EXPECT_TRUE(alias[0]["currentDepth"].is_null()) << alias;
  auto processes = nlohmann::json::parse(ok({"show", "QM", "process", "--json"}));
  EXPECT_EQ(processes, nlohmann::json::parse(R"([{"name": "P"}])"));
}

// One queue manager is the default and running, the other is neither, so each field is seen with
// both of its values. Without a name, status lists both of them, stopped ones included.
TEST_F(VzqmTest, StatusOfTheQueueManagers) {
  ok({"create", "QMA", "--default", "--descr", "first one"});
  ok({"create", "QMB"});
  ok({"stop", "QMB"});
  auto status = nlohmann::json::parse(ok({"status", "--json"}));
  ASSERT_EQ(status.size(), 2u) << status;
  EXPECT_EQ(status[0]["name"], "QMA");
  EXPECT_EQ(status[0]["default"], true);
  EXPECT_EQ(status[0]["state"], "running");
  EXPECT_EQ(status[0]["description"], "first one");
  EXPECT_EQ(status[1]["name"], "QMB");
  EXPECT_EQ(status[1]["default"], false);
  EXPECT_EQ(status[1]["state"], "stopped");
  // A blank name narrows the table to the default queue manager. The row is compared with its
  // exact spacing, so a change of column widths fails here.
  std::string one = ok({"status", ""});
  EXPECT_EQ(one.rfind("NAME", 0), 0u) << one;
  EXPECT_NE(one.find("\nQMA   yes      running  0            first one\n"), std::string::npos)
      << one;
  EXPECT_EQ(one.find("QMB"), std::string::npos);
}

// status QM lists the live connections with their process ids, never one
// whose process died; stop says which of them it waits for.
TEST_F(VzqmTest, ConnectionsInStatusAndStop) {
  ok({"create", "QM"});
  ok({"define", "QM", "queue", "Q"});
  // Each call runs a new status command. Its own process is not in the list, as the comparisons
  // below expect exactly the getter's pid and nothing else.
  auto connectedPids = [&] {
    std::vector<int> pids;
    const auto status = nlohmann::json::parse(ok({"status", "QM", "--json"}));
    for (const auto& c : status[0]["connectionList"]) pids.push_back(c["pid"].get<int>());
    return pids;
  };
  // A getter killed while it waits leaves a connection behind in the store.
  vztest::Background dead;
  // The queue is empty, so the getter stays connected for up to 60 seconds, long enough for the
  // steps that follow.
  ASSERT_TRUE(dead.start({"vzqm", "get", "QM", "Q", "--wait", "60"}, root() + "/dead.out"));
  // The child needs a moment to start and connect, so the list is asked again until the pid
  // appears.
  ASSERT_TRUE(vztest::eventually([&] { return connectedPids() == std::vector<int>{dead.pid()}; }));
  const int deadPid = dead.pid();
  // SIGKILL cannot be caught, so the getter has no chance to disconnect and its entry stays in the
  // store.
  dead.signal(SIGKILL);
  dead.wait(30);

  vztest::Background live;
  ASSERT_TRUE(live.start({"vzqm", "get", "QM", "Q", "--wait", "60"}, root() + "/live.out"));
  // The whole list is compared, so this holds only when the live pid is there and the dead one is
  // not.
  ASSERT_TRUE(vztest::eventually([&] { return connectedPids() == std::vector<int>{live.pid()}; }))
      << "the dead connection of pid " << deadPid << " is not listed";
  auto status = nlohmann::json::parse(ok({"status", "--json"}));
  EXPECT_EQ(status[0]["connections"], 1);
  EXPECT_EQ(status[0]["connectionList"][0]["program"], "vzqm");
  std::string table = ok({"status", "QM"});
  EXPECT_NE(table.find("\nID  PID"), std::string::npos) << table;
  EXPECT_NE(table.find(" " + std::to_string(live.pid()) + "  vzqm  "), std::string::npos) << table;

  // Frozen, the getter cannot notice the quiesce: the stop waits for it,
  // says so, and stops at the end of its timeout.
  live.signal(SIGSTOP);
  // The timeout is in seconds, and it ends the wait while the getter is still frozen. The stop
  // counts as done with status 0 even so.
  RunResult stop = vzqm({"stop", "QM", "--timeout", "2"});
  // The getter is let go before the results are checked, so that it is not left frozen whatever
  // they are.
  live.signal(SIGCONT);
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_EQ(stop.out, "queue manager QM is quiescing: waiting for 1 connection, pid " +
                          std::to_string(live.pid()) + " (vzqm)\nqueue manager QM stopped\n");
  // status still answers after the stop, and the connection that the stop had waited for is no
  // longer listed.
  EXPECT_TRUE(connectedPids().empty());
}

// browse shows without taking; move carries messages with their ids, in
// units of work; clear empties; put takes the queue's default persistence.
TEST_F(VzqmTest, MessageTools) {
  ok({"create", "QM"});
  ok({"define", "QM", "queue", "DLQ"});
  ok({"define", "QM", "queue", "APP", "--defpsist", "yes"});
  ok({"define", "QM", "queue", "SMALL", "--maxdepth", "2"});
  std::vector<std::string> ids;
  // The correlation id 02 is used twice, for the second and the fourth message, so that a move by
  // id has two matches that are not next to each other. Their ids are kept at ids[1] and ids[3].
  for (const char* c : {"01", "02", "03", "02"})
    ids.push_back(ok({"put", "QM", "DLQ", "--text", std::string("message ") + c, "--correlid", c,
                      "--print-id"}).substr(0, 48));

  std::string table = ok({"browse", "QM", "DLQ"});
  EXPECT_EQ(table.rfind("POS", 0), 0u) << table;
  EXPECT_NE(table.find("\n1    " + ids[0] + "  01"), std::string::npos) << table;
  EXPECT_NE(table.find("not-persistent"), std::string::npos) << table;
  auto browsed = nlohmann::json::parse(ok({"browse", "QM", "DLQ", "--json"}));
  ASSERT_EQ(browsed.size(), 4u);
  // Positions count from 1, the array from 0. All four messages are still there after the table
  // browse above.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(browsed[i]["position"], i + 1);
    EXPECT_EQ(browsed[i]["messageId"], ids[i]);
  }
  EXPECT_EQ(browsed[1]["data"], "message 02");
  EXPECT_EQ(browsed[1]["length"], 10);
  EXPECT_EQ(browsed[1]["format"], "VZSTR");
  EXPECT_EQ(nlohmann::json::parse(ok({"browse", "QM", "DLQ", "--json", "--count", "2"})).size(), 2u);

  // By correlation id: both matching messages, keeping their message ids.
  EXPECT_EQ(ok({"move", "QM", "DLQ", "APP", "--correlid", "02"}),
            "2 messages moved from DLQ to APP on queue manager QM\n");
  auto moved = nlohmann::json::parse(ok({"browse", "QM", "APP", "--json"}));
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0]["messageId"], ids[1]);
  EXPECT_EQ(moved[1]["messageId"], ids[3]);
  // Without an id the move takes from the front: 01 goes and 03 is left on DLQ.
  EXPECT_EQ(ok({"move", "QM", "DLQ", "APP", "--count", "1"}),
            "1 message moved from DLQ to APP on queue manager QM\n");

  // A target that fills up: the unit of work is backed out, nothing is lost.
  ok({"put", "QM", "DLQ", "--text", "extra"});
  ok({"put", "QM", "DLQ", "--text", "extra"});
  // DLQ now holds 03 and two extras, while SMALL has room for two. The third message fails, and
  // since all three were in one unit of work the first two go back as well: 3 on DLQ and 0 on
  // SMALL.
  RunResult full = vzqm({"move", "QM", "DLQ", "SMALL", "--all"});
  EXPECT_EQ(full.exitCode, 2);
  EXPECT_NE(full.err.find("reason 2053 (the queue is full)"), std::string::npos) << full.err;
  EXPECT_EQ(nlohmann::json::parse(ok({"browse", "QM", "DLQ", "--json"})).size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(ok({"browse", "QM", "SMALL", "--json"})).size(), 0u);

  EXPECT_EQ(ok({"clear", "QM", "DLQ"}), "3 messages removed from queue DLQ on queue manager QM\n");
  EXPECT_EQ(nlohmann::json::parse(ok({"browse", "QM", "DLQ", "--json"})).size(), 0u);
  EXPECT_EQ(vzqm({"move", "QM", "DLQ", "APP"}).exitCode, 1) << "which messages must be said";

  // Persistence: the queue's default unless the command line says.
  ok({"clear", "QM", "APP"});
  ok({"put", "QM", "APP", "--text", "a"});
  ok({"put", "QM", "APP", "--text", "b", "--not-persistent"});
  ok({"put", "QM", "DLQ", "--text", "c"});
  ok({"put", "QM", "DLQ", "--text", "d", "--persistent"});
  // APP defaults to persistent and DLQ does not. So "a" and "c" take their queue's default, 1 and
  // 0, while "b" and "d" go against it, 0 and 1.
  auto app = nlohmann::json::parse(ok({"browse", "QM", "APP", "--json"}));
  auto dlq = nlohmann::json::parse(ok({"browse", "QM", "DLQ", "--json"}));
  EXPECT_EQ(app[0]["persistence"], 1);
  EXPECT_EQ(app[0]["persistenceText"], "persistent");
  EXPECT_EQ(app[1]["persistence"], 0);
  EXPECT_EQ(app[1]["persistenceText"], "not persistent");
  EXPECT_EQ(dlq[0]["persistence"], 0);
  EXPECT_EQ(dlq[1]["persistence"], 1);
  EXPECT_EQ(vzqm({"put", "QM", "APP", "--text", "x", "--persistent", "--not-persistent"}).exitCode,
            1);
}

// Names that lead nowhere are warned about; a queue manager that holds
// messages is deleted only with --force.
TEST_F(VzqmTest, WarningsAndForce) {
  ok({"create", "QM"});
  // The backout queue named here is the queue being defined. It gives no warning, so by the time
  // the names are looked up the new queue counts as existing.
  RunResult def = vzqm({"define", "QM", "queue", "APP", "--initq", "NO.INITQ", "--process", "NO.P",
                        "--boqname", "APP"});
  EXPECT_EQ(def.exitCode, 0) << "a warning does not refuse";
  EXPECT_NE(def.err.find("warning: initiation queue NO.INITQ does not exist on queue manager QM"),
            std::string::npos) << def.err;
  EXPECT_NE(def.err.find("warning: process NO.P does not exist"), std::string::npos) << def.err;
  EXPECT_EQ(def.err.find("backout queue"), std::string::npos) << "APP exists: " << def.err;
  RunResult al = vzqm({"define", "QM", "queue", "AL", "--type", "alias", "--target", "NOWHERE"});
  EXPECT_NE(al.err.find("base queue NOWHERE does not exist"), std::string::npos) << al.err;
  RunResult dlq = vzqm({"alter", "QM", "qmgr", "--dlq", "NO.DLQ"});
  EXPECT_NE(dlq.err.find("dead-letter queue NO.DLQ does not exist"), std::string::npos) << dlq.err;
  // APP still names a missing initiation queue and process, but this alter does not mention them,
  // so nothing is said about them again.
  EXPECT_EQ(vzqm({"alter", "QM", "queue", "APP", "--maxdepth", "9"}).err, "");

  ok({"put", "QM", "APP", "--text", "keep me"});
  // A running queue manager would be refused for that reason alone. It is stopped first so that
  // the message on APP is what holds up the delete.
  ok({"stop", "QM"});
  RunResult refused = vzqm({"delete", "QM"});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("queue manager QM holds 1 message; give --force"), std::string::npos)
      << refused.err;
  // The refused delete changes nothing: the queue manager is still listed, and still stopped.
  EXPECT_EQ(ok({"list"}), "QM stopped\n");
  ok({"delete", "QM", "--force"});
  EXPECT_EQ(ok({"list"}), "");
}

// Bash completion offers commands, a command's options, queue manager names
// and the queue names of the queue manager already typed.
TEST_F(VzqmTest, BashCompletion) {
  ok({"create", "QMA"});
  ok({"create", "QMB"});
  ok({"define", "QMA", "queue", "APP.ONE"});
  ok({"define", "QMA", "queue", "APP.TWO"});
  // Plays the part of bash: the script loads the completion file, fills COMP_WORDS and COMP_CWORD,
  // calls the function and prints COMPREPLY one entry per line. The word numbers start at 0 with
  // the command itself, so in "put QM" the number 2 stands for QM. The words are pasted into the
  // script unquoted, so they split at spaces, and '' stands for an empty word.
  auto complete = [&](const std::string& words, int current) {
    std::string script = "source '" + vztest::binPath("vzqm-completion.bash") +
                         "'; COMP_WORDS=('" + vztest::binPath("vzqm") + "' " + words +
                         "); COMP_CWORD=" + std::to_string(current) +
                         "; _vzqm; printf '%s\\n' \"${COMPREPLY[@]}\"";
    RunResult r = vztest::run({"/bin/bash", "-c", script});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  };
  EXPECT_EQ(complete("br", 1), "browse\n");
  EXPECT_EQ(complete("st", 1), "start\nstatus\nstop\n");
  EXPECT_EQ(complete("stop QMA --im", 3), "--immediate\n");
  EXPECT_EQ(complete("put QM", 2), "QMA\nQMB\n");
  // The queue names are looked up on QMA, the queue manager typed earlier on the line.
  EXPECT_EQ(complete("browse QMA APP.", 3), "APP.ONE\nAPP.TWO\n");
  // After show and a queue manager the next word is a kind of object, so words are offered here
  // and not queue names.
  EXPECT_EQ(complete("show QMA q", 3), "queue\nqmgr\n");
  // Values of options that take words, and names that fit an option.
  EXPECT_EQ(complete("define QMA queue Q --trigger ''", 6), "off\nfirst\nevery\ndepth\n");
  EXPECT_EQ(complete("alter QMA queue Q --defsopt e", 6), "exclusive\n");
  // The value of --initq is a queue, so existing queue names are offered. The queue Q being
  // defined does not have to exist for that.
  EXPECT_EQ(complete("define QMA queue Q --initq APP.T", 6), "APP.TWO\n");
  EXPECT_EQ(complete("show QMA queue APP.O", 4), "APP.ONE\n");

  // The other admin commands' completions, as installed for bash.
  auto other = [&](const std::string& tool, const std::string& words, int current) {
    std::string script = "source '" + vztest::binPath(tool + "-completion.bash") +
                         "'; COMP_WORDS=(" + tool + " " + words + "); COMP_CWORD=" +
                         std::to_string(current) + "; _" + tool +
                         "; printf '%s\\n' \"${COMPREPLY[@]}\"";
    RunResult r = vztest::run({"/bin/bash", "-c", script});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  };
  EXPECT_EQ(other("vztrace", "st", 1), "status\n");
  EXPECT_EQ(other("vztrace", "on --m", 2), "--max-size\n");
  EXPECT_EQ(other("vzreg", "set KEY NAME V --type d", 6), "dword\n");
  EXPECT_EQ(other("vzreg", "qu", 1), "query\n");
  EXPECT_EQ(other("quill", "me", 1), "memos\nmemo\n");
  EXPECT_EQ(other("vzchl", "sender -t s", 3), "spxcomm\n");
  // The database has to exist before its name can be offered. It is made with quill directly,
  // because the fixture's helpers put vzqm in front.
  ASSERT_EQ(vztest::run({"quill", "create", "orders/in"}).exitCode, 0);
  EXPECT_EQ(other("quill", "list ord", 2), "orders/in\n");
}

}  // namespace
