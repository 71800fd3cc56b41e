// The quill admin command as users run it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "vztest.h"

namespace {

using vztest::RunResult;

// Runs the quill admin command through vztest::run and checks its exit status and what it prints.
// The fixture's helper puts the program name in front and compares the exit status, so a test can
// go straight on to out or err. Databases, mail and task files stay under the root between the
// runs of one test, so the order of commands matters: a database is created before it is filled,
// and note ids follow from the order of the adds. The status tells the outcomes apart: 1 for a
// wrong command line, 2 for a failure, 3 for nothing to get.
class QuillCommandTest : public vztest::RootTest {
 protected:
  // A bare call is a check in itself, since expectExit defaults to 0. The expectation is not
  // fatal, so the result still comes back for the checks on its text.
  RunResult quill(std::vector<std::string> args, int expectExit = 0, const std::string& input = "") {
    args.insert(args.begin(), "quill");
    RunResult r = vztest::run(args, input);
    EXPECT_EQ(r.exitCode, expectExit) << r.out << r.err;
    return r;
  }
};

// A wrong command line is said in one line, with a hint to --help (and the
// nearest command, or the command's own usage), never the whole usage.
TEST_F(QuillCommandTest, WrongCommandLinesGiveOneLineAndExitOne) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "command missing"},
      {{"frobnicate"}, "unknown command 'frobnicate'\n"},
      {{"shwo", "DB", "1"}, "unknown command 'shwo'; did you mean show?"},
      {{"create"}, "wrong arguments for create; usage: quill create DB..."},
      {{"show", "DB"}, "wrong arguments for show; usage: quill show DB ID|UNID [--json]"},
      {{"tell", "x"}, "wrong arguments for tell; usage: quill tell TASK quit"},
      {{"load"}, "wrong arguments for load"},
      {{"send", "DB", "--subject", "s"}, "send needs --from USER"},
  };
  // Entries that end in a newline also prove that nothing follows on that line: 'frobnicate' gets
  // no suggestion, while 'shwo' does.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    RunResult r = quill(c.args, 1);
    EXPECT_NE(r.err.find(std::string("quill: ") + c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nsee 'quill --help' for the usage\n"), std::string::npos) << r.err;
    // The capital U matters: the one-line messages hold "usage: quill create" in lower case and
    // must not match here.
    EXPECT_EQ(r.err.find("Usage: quill"), std::string::npos) << r.err;
  }
  // rfind with position 0 gives 0 only when the output starts with the text.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--help"}, {"help"}, {"show", "--help"}})
    EXPECT_EQ(quill(args, 0).out.rfind("Usage: quill COMMAND", 0), 0u);
  EXPECT_EQ(quill({"--version"}, 0).out.rfind("quill ", 0), 0u);
}

TEST_F(QuillCommandTest, FailuresExitTwoWithTheReason) {
  EXPECT_NE(quill({"list", "NOPE"}, 2).err.find("does not exist"), std::string::npos);
  EXPECT_NE(quill({"create", "../up"}, 2).err.find("not allowed"), std::string::npos);
  // From here the database exists, so the refusals below come from the items and ids and not from
  // a missing database.
  quill({"create", "DB"});
  EXPECT_NE(quill({"add", "DB", "novalue"}, 2).err.find("not an item"), std::string::npos);
  EXPECT_NE(quill({"add", "DB", "n#=abc"}, 2).err.find("not a number"), std::string::npos);
  EXPECT_NE(quill({"add", "DB", "--json", "{\"a\": {}}"}, 2).err.find("JSON"), std::string::npos);
  // Nothing to get: a document or memo that is not there.
  EXPECT_NE(quill({"show", "DB", "7"}, 3).err.find("does not exist"), std::string::npos);
  EXPECT_NE(quill({"show", "DB", std::string(32, 'A')}, 3).err.find("does not exist"),
            std::string::npos);
  EXPECT_NE(quill({"memo", "Nobody", "1"}, 3).err.find("no mail"), std::string::npos);
  // The same missing document ends with 2 in set, where show ends with 3.
  EXPECT_NE(quill({"set", "DB", "7", "a=b"}, 2).err.find("does not exist"), std::string::npos);
  EXPECT_NE(quill({"tell", "../x", "quit"}, 2).err.find("not a task name"), std::string::npos);
  EXPECT_NE(quill({"tell", "maillink", "dance"}, 2).err.find("only: quit"), std::string::npos);
}

TEST_F(QuillCommandTest, DocumentsAreAddedShownListedChangedAndDeleted) {
  quill({"create", "users/app"});
  // The operator picks the kind of item: = a text, += one more entry of a list, #= a number.
  std::string added = quill({"add", "users/app", "Form=Order", "Note=a b", "Tags+=x", "Tags+=y",
                             "Qty#=12"}).out;
  // The note id "1", a space, 32 characters of unid and the newline make 35. This is fatal because
  // the unid is cut out at offset 2 and used in the commands below.
  ASSERT_EQ(added.size(), 1 + 1 + 32 + 1u) << added;
  std::string unid = added.substr(2, 32);
  // Qty comes before Tags although it was given after it, so the output does not follow the
  // command line.
  EXPECT_EQ(quill({"show", "users/app", "1"}).out,
            "note id 1\nunid " + unid + "\nForm= Order\nNote= a b\nQty#= 12\nTags+= x\nTags+= y\n");
  quill({"add", "users/app", "--json", "{\"Form\": \"Order\", \"L\": [\"p\", \"q\"], \"N\": 2.5}"});
  EXPECT_EQ(quill({"show", "users/app", "2", "--json"}).out.substr(0, 14), "{\"$noteid\": 2,");
  EXPECT_NE(quill({"show", "users/app", "2", "--json"}).out.find("\"L\": [\"p\", \"q\"], \"N\": 2.5}"),
            std::string::npos);
  quill({"set", "users/app", unid, "Note=changed"});
  EXPECT_NE(quill({"show", "users/app", unid}).out.find("Note= changed"), std::string::npos);
  // The second unid is cut from show's output: "note id 2\n" is 10 characters and "unid " is 5, so
  // it starts at 15.
  EXPECT_EQ(quill({"list", "users/app"}).out, "1 " + unid + " Order\n2 " +
                                                  quill({"show", "users/app", "2"}).out.substr(15, 32) +
                                                  " Order\n");
  // The same for scripts, parsed back.
  auto listed = nlohmann::json::parse(quill({"list", "users/app", "--json"}).out);
  ASSERT_EQ(listed.size(), 2u) << listed;
  EXPECT_EQ(listed[0]["noteId"], 1);
  EXPECT_EQ(listed[0]["unid"], unid);
  EXPECT_EQ(listed[1]["form"], "Order");
  quill({"delete", "users/app", "1"});
  quill({"show", "users/app", unid}, 3);  // deleted: nothing to get
}

TEST_F(QuillCommandTest, MailIsSentIntoAMailInDatabaseFromStandardInputOrAFile) {
  quill({"create", "MAILINDB"});
  // Without --body the text comes from standard input, and its line breaks are kept in the Body
  // item.
  quill({"send", "MAILINDB", "--from", "Jane Doe", "--subject", "Order"}, 0, "ORDER\nline 2\n");
  vztest::writeFile(root() + "/body.txt", "FROMFILE\n");
  quill({"send", "MAILINDB", "--from", "Joe", "--body", root() + "/body.txt"});
  std::string first = quill({"show", "MAILINDB", "1"}).out;
  EXPECT_NE(first.find("From= Jane Doe\n"), std::string::npos) << first;
  EXPECT_NE(first.find("Body= ORDER\nline 2\n"), std::string::npos) << first;
  EXPECT_NE(quill({"show", "MAILINDB", "2"}).out.find("Body= FROMFILE\n"), std::string::npos);
  quill({"send", "MAILINDB", "--from"}, 1);
  EXPECT_NE(quill({"send", "MAILINDB", "--subject", "x"}, 1, "b").err.find("--from"),
            std::string::npos);
  // No mail received yet: an empty list.
  EXPECT_EQ(quill({"memos", "Nobody"}).out, "");
  quill({"memo", "Nobody", "1"}, 3);
}

TEST_F(QuillCommandTest, TellWritesTheQuitRequestAndStatusReadsTheTask) {
  // The task name is typed in mixed case, but the request file is named in lower case.
  quill({"tell", "MailLink", "quit"});
  EXPECT_TRUE(vztest::readFile(root() + "/quill/tasks/maillink.quit").empty());
  struct stat st;
  // The request is the presence of an empty file, so existence is checked apart from the content.
  EXPECT_EQ(::stat((root() + "/quill/tasks/maillink.quit").c_str(), &st), 0);
  quill({"status", "maillink"}, 2);
  // The status file holds the pid, then the status text. Linux pids do not go beyond 4194304, so
  // no process can have this one and the task counts as ended.
  vztest::writeFile(root() + "/quill/tasks/maillink.status", "999999999\nIdle\n");
  EXPECT_EQ(quill({"status", "maillink"}).out, "maillink ended (pid 999999999): Idle\n");
  auto status = nlohmann::json::parse(quill({"status", "maillink", "--json"}).out);
  EXPECT_EQ(status, nlohmann::json::parse(
                        R"({"task": "maillink", "state": "ended", "pid": 999999999, "status": "Idle"})"));
}

}  // namespace
