// vzqm as a script sees it: the platform root checked before anything is
// shown, many messages put and got in one process, JSON that parses back
// with one set of conventions, and help that reads as a table.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vztest.h"

namespace {

using vztest::RunResult;

class VzqmScriptTest : public vztest::RootTest {
 protected:
  RunResult vzqm(std::vector<std::string> args, const std::string& input = "",
                 const std::map<std::string, std::string>& env = {}) {
    args.insert(args.begin(), "vzqm");
    return vztest::run(args, input, env);
  }
  std::string ok(const std::vector<std::string>& args, const std::string& input = "") {
    RunResult r = vzqm(args, input);
    EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.out << r.err;
    return r.out;
  }
  nlohmann::json json(const std::vector<std::string>& args) {
    return nlohmann::json::parse(ok(args));
  }
  long depth(const std::string& q) {
    auto rows = json({"list", "QM", q, "--json"});
    return rows.size() == 1 ? rows[0]["currentDepth"].get<long>() : -1;
  }
};

// A platform root that is not there fails in every command and every tool,
// with a message that names it, instead of an empty table.
TEST_F(VzqmScriptTest, MissingPlatformRootFailsEverywhere) {
  ok({"create", "QM"});
  const std::string typo = root() + "/mistyped";
  const std::vector<std::vector<std::string>> commands = {
      {"vzqm", "status"},
      {"vzqm", "status", "--json"},
      {"vzqm", "list"},
      {"vzqm", "list", "--json"},
      {"vzqm", "show", "QM"},
      {"vzqm", "browse", "QM", "Q"},
      {"vzqm", "get", "QM", "Q"},
      {"vztrace", "status"},
      {"vztrace", "status", "--json"},
      {"vzreg", "query", "HKEY_LOCAL_MACHINE\\SOFTWARE"},
      {"vzreg", "export"},
      {"quill", "list", "DB"},
      {"quill", "status", "TASK"},
  };
  for (const auto& c : commands) {
    std::string line;
    for (const auto& w : c) line += w + " ";
    SCOPED_TRACE(line);
    RunResult r = vztest::run(c, "", {{"VZ_ROOT", typo}});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("the platform root " + typo + " does not exist"), std::string::npos)
        << r.err;
  }
  // Nothing was made where the typo pointed, and help needs no root.
  struct stat st;
  EXPECT_NE(::stat(typo.c_str(), &st), 0);
  EXPECT_EQ(vztest::run({"vzqm", "reason", "2035"}, "", {{"VZ_ROOT", typo}}).exitCode, 0);
  EXPECT_EQ(vztest::run({"vzqm", "--help"}, "", {{"VZ_ROOT", typo}}).exitCode, 0);
  // create makes a root whose parent exists.
  RunResult made = vztest::run({"vzqm", "create", "QM2"}, "", {{"VZ_ROOT", typo}});
  EXPECT_EQ(made.exitCode, 0) << made.err;
  RunResult deep = vztest::run({"vzqm", "create", "QM2"}, "", {{"VZ_ROOT", typo + "/a/b"}});
  EXPECT_EQ(deep.exitCode, 2) << deep.err;
}

// Many messages in one process: N copies, one per line of standard input or
// a file, and every message got back in order, each exactly once.
TEST_F(VzqmScriptTest, BulkPutAndGet) {
  ok({"create", "QM"});
  ok({"define", "QM", "queue", "Q"});
  EXPECT_EQ(ok({"put", "QM", "Q", "--text", "same", "--count", "250"}),
            "250 messages put to queue Q on queue manager QM\n");
  EXPECT_EQ(depth("Q"), 250);
  std::string lines;
  for (int i = 0; i < 230; ++i) lines += "line " + std::to_string(i) + "\n";
  lines += "last without newline";
  EXPECT_EQ(ok({"put", "QM", "Q", "--lines", "-"}, lines),
            "231 messages put to queue Q on queue manager QM\n");
  vztest::writeFile(root() + "/lines.txt", "a\n\nc\n");
  std::string ids = ok({"put", "QM", "Q", "--lines", root() + "/lines.txt", "--print-id"});
  EXPECT_EQ(std::count(ids.begin(), ids.end(), '\n'), 3) << ids;

  std::string all = ok({"get", "QM", "Q", "--all"});
  std::string expected;
  for (int i = 0; i < 250; ++i) expected += "same\n";
  expected += lines + "\na\n\nc\n";
  EXPECT_EQ(all, expected);
  EXPECT_EQ(depth("Q"), 0);
  RunResult none = vzqm({"get", "QM", "Q", "--all"});
  EXPECT_EQ(none.exitCode, 3);
  EXPECT_NE(none.err.find("2033"), std::string::npos);

  // --all --md --json: one array, parsed back; browse leaves them.
  ok({"put", "QM", "Q", "--text", "x", "--count", "3"});
  auto browsed = json({"get", "QM", "Q", "--all", "--browse", "--md", "--json"});
  ASSERT_EQ(browsed.size(), 3u);
  EXPECT_EQ(browsed[2]["data"], "x");
  EXPECT_EQ(depth("Q"), 3);
  // --wait with --all: what is there, then it waits for more and ends.
  EXPECT_EQ(ok({"get", "QM", "Q", "--all", "--wait", "0.2"}), "x\nx\nx\n");

  // A queue that fills up part way: the units of work already committed
  // stay, the one that failed is backed out whole, and the count is said.
  ok({"define", "QM", "queue", "SMALL", "--maxdepth", "150"});
  RunResult full = vzqm({"put", "QM", "SMALL", "--text", "y", "--count", "400"});
  EXPECT_EQ(full.exitCode, 2);
  EXPECT_NE(full.err.find("100 messages put before the failure"), std::string::npos) << full.err;
  EXPECT_NE(full.err.find("reason 2053"), std::string::npos) << full.err;
  EXPECT_EQ(depth("SMALL"), 100);

  EXPECT_EQ(vzqm({"put", "QM", "Q", "--lines", "-", "--count", "2"}).exitCode, 1);
  EXPECT_EQ(vzqm({"put", "QM", "Q", "--text", "a", "--count", "0"}).exitCode, 1);
}

// A program under test meets the store fault its test names in VZ_FAULTS
// (here its first store call, at connect), with the reason of the fault's
// kind; a list that is not valid is said, and the program runs without it.
TEST_F(VzqmScriptTest, TheStoreFaultATestNamesFailsTheProgramsCall) {
  ok({"create", "QM"});
  ok({"define", "QM", "queue", "Q"});
  struct Case {
    const char* faults;
    int exitCode;
    const char* err;  // a part of standard error
  } cases[] = {
      {"qm.store:1", 2, "failed with reason 2195"},
      {"qm.store:1=io", 2, "failed with reason 2195"},
      {"qm.store:1=full", 2, "failed with reason 2071"},
      {"qm.store:1=13", 2, "failed with reason 2071"},  // SQLITE_FULL by its number
      {"qm.stor:1", 0, "AVZ6050: The test fault list VZ_FAULTS=qm.stor:1 is not valid"},
  };
  long put = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    RunResult r = vzqm({"put", "QM", "Q", "--text", "m"}, "", {{"VZ_FAULTS", c.faults}});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (r.exitCode == 0) ++put;
    EXPECT_EQ(depth("Q"), put);
  }
}

// A mistyped queue name gets the nearest queue.
TEST_F(VzqmScriptTest, QueueNamesAreSuggested) {
  ok({"create", "QM"});
  ok({"define", "QM", "queue", "APP.REQUEST"});
  for (const std::vector<std::string>& c :
       {std::vector<std::string>{"put", "QM", "APP.REQEUST", "--text", "x"},
        std::vector<std::string>{"get", "QM", "APP.REQUST"},
        std::vector<std::string>{"browse", "QM", "APP.REQUESTS"}}) {
    RunResult r = vzqm(c);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("reason 2085 (no object of that name); did you mean APP.REQUEST?"),
              std::string::npos)
        << r.err;
  }
  RunResult far = vzqm({"get", "QM", "ZZZZZZZZ"});
  EXPECT_EQ(far.err.find("did you mean"), std::string::npos) << far.err;
}

// One set of conventions: numbers are numbers, codes have their words
// beside them, times are ISO 8601 with their zone, and a message has the
// same keys in browse as in get --md.
TEST_F(VzqmScriptTest, JsonConventions) {
  ok({"create", "QM", "--default"});
  ok({"define", "QM", "queue", "Q", "--defpsist", "yes"});
  ok({"put", "QM", "Q", "--text", "hello", "--priority", "4"});
  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d\d)?(Z|[+-]\d\d:\d\d))");

  auto browsed = json({"browse", "QM", "Q", "--json"});
  auto got = json({"get", "QM", "Q", "--browse", "--md", "--json"});
  ASSERT_EQ(browsed.size(), 1u);
  for (const auto& [key, value] : got["descriptor"].items()) {
    SCOPED_TRACE(key);
    EXPECT_EQ(browsed[0][key], value);
  }
  EXPECT_EQ(got["descriptor"]["priority"], 4);
  EXPECT_EQ(got["descriptor"]["persistence"], 1);
  EXPECT_EQ(got["descriptor"]["persistenceText"], "persistent");
  EXPECT_EQ(got["descriptor"]["messageType"], 8);
  EXPECT_EQ(got["descriptor"]["messageTypeText"], "datagram");
  EXPECT_TRUE(std::regex_match(got["descriptor"]["putDateTime"].get<std::string>(), iso))
      << got["descriptor"]["putDateTime"];
  EXPECT_EQ(browsed[0]["length"], 5);

  // Data that is not text comes exactly as hexadecimal under its own key,
  // and byte for byte as characters under "data".
  vztest::writeFile(root() + "/bin", std::string("\x01\xff\x00", 3));
  ok({"put", "QM", "Q", "--file", root() + "/bin"});
  auto two = json({"browse", "QM", "Q", "--json"});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1]["dataHex"], "01FF00");
  EXPECT_EQ(two[1]["data"], std::string("\x01\xc3\xbf\x00", 4));
  EXPECT_FALSE(browsed[0].contains("dataHex")) << "text has no hexadecimal beside it";

  auto qm = json({"show", "QM", "--json"});
  EXPECT_TRUE(qm["unitsInDoubt"].is_array());
  auto queue = json({"show", "QM", "queue", "Q", "--json"});
  ASSERT_TRUE(queue["created"].is_string()) << queue;
  EXPECT_TRUE(std::regex_match(queue["created"].get<std::string>(), iso)) << queue["created"];
  for (const auto& [key, value] : qm.items()) {
    SCOPED_TRACE(key);
    // No number is left as a text of digits.
    if (value.is_string() && key != "creationDate" && key != "creationTime" &&
        key.find("Name") == std::string::npos && key != "description")
      EXPECT_FALSE(std::regex_match(value.get<std::string>(), std::regex(R"(-?\d+)")));
  }

  vztest::Background waiter;
  ASSERT_TRUE(waiter.start({"vzqm", "get", "QM", "Q", "--wait", "60", "--browse", "--msgid",
                            "AB"},
                           root() + "/waiter.out"));
  nlohmann::json status;
  ASSERT_TRUE(vztest::eventually([&] {
    status = json({"status", "QM", "--json"});
    return status[0]["connectionList"].size() == 1;
  }));
  EXPECT_TRUE(std::regex_match(status[0]["connectionList"][0]["started"].get<std::string>(), iso))
      << status;
  EXPECT_EQ(status[0]["connectionList"][0]["pid"], waiter.pid());
}

// --help: every line of a command's usage entry is indented under the
// "usage:" line, so that the commands stand out.
TEST_F(VzqmScriptTest, HelpIndentsEveryLine) {
  std::istringstream in(ok({"--help"}));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "usage: vzqm COMMAND ARGUMENTS");
  int commands = 0;
  while (std::getline(in, line) && line.rfind("Exit status", 0) != 0) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.rfind("  ", 0), 0u);
    if (line.rfind("  vzqm ", 0) == 0) ++commands;
  }
  EXPECT_GE(commands, 16);
}

}  // namespace
