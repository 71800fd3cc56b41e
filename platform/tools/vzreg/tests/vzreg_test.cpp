// Tests of the vzreg command, run as a user runs it: set, query, export,
// import and delete against a fresh platform root, errors with their exit
// status and message, and several vzreg processes writing at once.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vzregistry.h"
#include "vztest.h"

namespace {

using vztest::run;

// Its ancestors are also written out as literals: one test queries and another deletes the Tarvex
// key, and both rely on this path lying below it. A change here has to be repeated there.
constexpr char kKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Norvane\\CurrentVersion";

class VzregTest : public vztest::RootTest {};

// The first entry of args must be the value's name, because the test passes args[0] to the query
// that reads the value back.
struct SetCase {
  std::vector<std::string> args;  // after "set KEY"
  std::string queried;            // output of "query KEY NAME"
  std::string line;               // the value's line in "query KEY"
};

TEST_F(VzregTest, SetAndQueryEveryType) {
  // Row order matters: the listing of the key is compared with the line fields joined in this
  // order, so values must be listed in the order they were set. Numbers go in as decimal or hex
  // and come out as decimal from a query but as eight hex digits in a listing: 0x1F gives 31 and
  // 0000001f. 4294967295 is the largest value a dword holds.
  const std::vector<SetCase> cases = {
      {{"FilePath", "/opt/norvane"}, "/opt/norvane\n", "\"FilePath\"=\"/opt/norvane\"\n"},
      {{"WorkPath", "%ROOT%/data", "--type", "expand_sz"}, "%ROOT%/data\n",
       "\"WorkPath\"=hex(2):25,52,4f,4f,54,25,2f,64,61,74,61,00\n"},
      {{"Level", "0x1F", "--type=dword"}, "31\n", "\"Level\"=dword:0000001f\n"},
      {{"Count", "4294967295", "--type", "dword"}, "4294967295\n", "\"Count\"=dword:ffffffff\n"},
      {{"Blob", "01,a0,FF", "--type", "binary"}, "01,a0,ff\n", "\"Blob\"=hex:01,a0,ff\n"},
      {{"", "default text"}, "default text\n", "@=\"default text\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> argv = {"vzreg", "set", kKey};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Naming a value prints its data alone. The empty name in the last row selects the key's
    // default value, which the listing shows as @.
    r = run({"vzreg", "query", kKey, c.args[0]});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.queried);
  }
  auto r = run({"vzreg", "query", kKey});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string expected = std::string("[") + kKey + "]\n";
  for (const auto& c : cases) expected += c.line;
  EXPECT_EQ(r.out, expected);

  // What vzreg wrote, the library reads.
  EXPECT_EQ(vzreg::filePath(), "/opt/norvane");
  // The library returns the text with %ROOT% still unexpanded, just as it was stored.
  EXPECT_EQ(vzreg::workPath(), "%ROOT%/data");

  // Tarvex holds no values of its own, so only its header appears, followed by its direct subkey.
  // CurrentVersion lies two levels down and is not listed.
  r = run({"vzreg", "query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex"});
  EXPECT_EQ(r.out, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex]\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Norvane]\n");
}

TEST_F(VzregTest, ExportImportAndDelete) {
  ASSERT_EQ(run({"vzreg", "set", kKey, "FilePath", "/opt/a b"}).exitCode, 0);
  // A second key below the first makes the export, the tree delete and the import cover nesting.
  ASSERT_EQ(run({"vzreg", "set", std::string(kKey) + "\\Components", "ServerBase", "base", "--type", "sz"}).exitCode, 0);
  auto exported = run({"vzreg", "export"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(exported.out.rfind("REGEDIT4\n", 0), 0u);
  std::string file = root() + "/saved.reg";
  ASSERT_EQ(run({"vzreg", "export", file}).exitCode, 0);
  EXPECT_EQ(vztest::readFile(file), exported.out);

  // Deleting a value, then the whole tree, then importing it back.
  ASSERT_EQ(run({"vzreg", "delete", kKey, "FilePath"}).exitCode, 0);
  EXPECT_EQ(run({"vzreg", "query", kKey, "FilePath"}).exitCode, 3);
  // Deleting an ancestor must take the whole subtree with it, which the next query confirms
  // through kKey, two levels down.
  ASSERT_EQ(run({"vzreg", "delete", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex"}).exitCode, 0);
  EXPECT_EQ(run({"vzreg", "query", kKey}).exitCode, 3);
  auto r = run({"vzreg", "import", file});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The export was taken before either delete, so the import has to bring back FilePath as well as
  // the tree, and in the same order for the texts to be equal.
  EXPECT_EQ(run({"vzreg", "export"}).out, exported.out);
}

struct ErrorCase {
  std::vector<std::string> args;
  // The rows expect 1 for a command line that is rejected, 2 for a set, delete, import or export
  // that fails while running, and 3 for a query that finds nothing.
  int exitCode;
  // An empty string is found in any output, so the row that succeeds passes this check whatever is
  // printed.
  std::string message;  // part of standard error
};

TEST_F(VzregTest, EveryErrorGivesAMessageAndNonZeroExit) {
  std::string bad = root() + "/bad.reg";
  vztest::writeFile(bad, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=dword:nothex\n");
  // The key must exist for the "Missing" rows to fail on the value and not on the key.
  ASSERT_EQ(run({"vzreg", "set", kKey, "FilePath", "/x"}).exitCode, 0);
  // All rows run in order against one root, so the row that succeeds leaves a value N for those
  // after it. 4294967296 is one more than the largest dword.
  const std::vector<ErrorCase> cases = {
      {{}, 1, "command missing\nsee 'vzreg --help' for the usage\n"},
      {{"frobnicate"}, 1, "unknown command \"frobnicate\"\n"},
      {{"qurey", kKey}, 1, "unknown command \"qurey\"; did you mean query?"},
      {{"set", kKey, "N", "V", "--typ", "dword"}, 1, "unknown option --typ; did you mean --type?"},
      {{"query"}, 1, "query takes KEY"},
      {{"query", "SOFTWARE\\Tarvex"}, 1, "key must start with HKEY_LOCAL_MACHINE"},
      {{"query", "HKEY_LOCAL_MACHINE\\NoSuch"}, 3, "open of HKEY_LOCAL_MACHINE\\NoSuch failed (error 2)"},
      {{"query", kKey, "Missing"}, 3, "query of \"Missing\""},
      {{"set", kKey, "N"}, 1, "set takes KEY NAME VALUE"},
      {{"set", kKey, "N", "V", "--type", "qword"}, 1, "unknown type \"qword\""},
      {{"set", kKey, "N", "--not-an-option"}, 0, ""},  // a value may begin with "--"
      {{"set", kKey, "N", "V", "--type"}, 1, "--type needs"},
      {{"set", kKey, "N", "4294967296", "--type", "dword"}, 1, "not a 32-bit number"},
      {{"set", kKey, "N", "-1", "--type", "dword"}, 1, "not a 32-bit number"},
      {{"set", kKey, "N", "0g", "--type", "binary"}, 1, "not hex bytes"},
      {{"delete", kKey, "Missing"}, 2, "delete of \"Missing\""},
      {{"delete", "HKEY_LOCAL_MACHINE\\NoSuch"}, 2, "error 2"},
      {{"delete", "HKEY_LOCAL_MACHINE"}, 1, "cannot be deleted"},
      {{"import"}, 1, "import takes one FILE"},
      {{"import", root() + "/none.reg"}, 2, "cannot read"},
      {{"import", bad}, 2, "bad.reg: line 4: dword data"},
      {{"export", root() + "/no/such/dir/out.reg"}, 2, "cannot write"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"vzreg"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto r = run(argv);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(run({"vzreg", "query", "HKEY_LOCAL_MACHINE\\X"}).exitCode, 3) << "the bad import changed nothing";
  // The rejected sets and failed deletes on this key must have left its earlier value alone.
  EXPECT_EQ(run({"vzreg", "query", kKey, "FilePath"}).out, "/x\n");
}

TEST_F(VzregTest, HelpAndVersion) {
  // The first element is spelled out as a vector because a bare brace list gives the loop no
  // element type to deduce; the second list then converts to it.
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"vzreg", "--help"}, {"vzreg", "set", "--help"}}) {
    auto r = run(argv);
    EXPECT_EQ(r.exitCode, 0);
    // Help for a single command prints the whole usage: the import line is expected even after
    // "set --help".
    EXPECT_NE(r.out.find("usage: vzreg import FILE"), std::string::npos) << r.out;
  }
  auto v = run({"vzreg", "--version"});
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out.rfind("vzreg ", 0), 0u) << v.out;
}

TEST_F(VzregTest, MalformedRegistryIsNamedAndKept) {
  std::filesystem::create_directories(root() + "/registry");
  const std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"ok\"=\"1\"\n\"broken\"=hex:1,2,333\n";
  vztest::writeFile(root() + "/registry/HKLM.reg", text);
  // One command that only reads and two that would rewrite the file must all stop at the same
  // parse error.
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"vzreg", "export"}, {"vzreg", "set", "HKEY_LOCAL_MACHINE\\A", "n", "v"},
        {"vzreg", "delete", "HKEY_LOCAL_MACHINE\\A"}}) {
    SCOPED_TRACE(argv[1]);
    auto r = run(argv);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("HKLM.reg: line 5: bad byte \"333\""), std::string::npos) << r.err;
  }
  // Had set or delete saved what it managed to parse, the broken line would be gone from the text.
  EXPECT_EQ(vztest::readFile(root() + "/registry/HKLM.reg"), text);
}

TEST_F(VzregTest, ConcurrentProcessesLoseNoUpdate) {
  constexpr int kWriters = 8;
  constexpr int kEach = 5;
  // Each writer runs a small shell loop of vzreg calls, so the processes
  // overlap for the length of the run.
  std::vector<std::unique_ptr<vztest::Background>> writers;
  for (int w = 0; w < kWriters; ++w) {
    std::string script = "for i in";
    for (int i = 0; i < kEach; ++i) script += " " + std::to_string(i);
    // Each pass writes one value to the writer's own subkey and one to the key shared by all
    // writers, where w0v0 to w0v4 come from writer 0. Single quotes keep the shell from touching
    // the backslashes, and "exit 1" turns any failed set into the writer's exit code.
    script += "; do \"$VZREG\" set 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Race\\W" + std::to_string(w) +
              "' v$i $i --type dword || exit 1; \"$VZREG\" set 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Race' w" +
              std::to_string(w) + "v$i x || exit 1; done";
    writers.push_back(std::make_unique<vztest::Background>());
    ASSERT_TRUE(writers.back()->start({"/bin/sh", "-c", script}, root() + "/w" + std::to_string(w) + ".out",
                                      {{"VZREG", vztest::binPath("vzreg")}}));
  }
  // Waiting starts only once every writer is running; a wait inside the loop above would run them
  // one after another.
  for (auto& w : writers) EXPECT_EQ(w->wait(60), 0);
  auto r = run({"vzreg", "query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Race"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The shared key must end up with all 8 * 5 = 40 names. A process that saved over another's
  // change would leave one out.
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kEach; ++i) {
      std::string name = "w" + std::to_string(w) + "v" + std::to_string(i);
      EXPECT_NE(r.out.find("\"" + name + "\"=\"x\"\n"), std::string::npos) << name;
    }
    // v4 is the value of the last pass, kEach - 1, so this name and the expected 4 must change
    // along with kEach.
    auto sub = run({"vzreg", "query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Race\\W" + std::to_string(w), "v4"});
    EXPECT_EQ(sub.out, "4\n");
  }
}

}  // namespace
