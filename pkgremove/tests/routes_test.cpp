// Tests of the three removal routes against a whole installed product: what
// goes, in which order the removal programs run, and everything that must
// stay (other products' keys, values, files and entries).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "paths.h"
#include "product_fixture.h"
#include "routes.h"
#include "vzregistry.h"
#include "vzwinsys.h"

namespace fs = std::filesystem;
using namespace pkgremove;
using pkgremove::testing::kEnvKey;
using pkgremove::testing::kProduct;
using pkgremove::testing::kServer;
using pkgremove::testing::ProductTest;

namespace {

// Runs the dialog, script and unattended routes against the fixture's installed product and
// compares what is left of the registry, files, environment and group. The outside removal
// programs are doubles that record their command lines, so the tests can check which ran and in
// what order. For the dialog route a FakeView stands for the window: the worker reads its
// selection, deletes entries from it and sets its title, while the slots and the completion
// message travel in a WorkerInput. Tests that run a route to its end mostly finish by checking
// that other products' things stayed.
const char kComponents[] = "SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\Components";
const char kSharedDlls[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

// The dialog as the worker sees it: a list with a selection.
class FakeView : public WorkerView {
 public:
  std::vector<std::string> entries;
  std::vector<int> selected;
  std::vector<std::string> titles;
  std::vector<std::string> deleted;

  int EntryCount() override { return static_cast<int>(entries.size()); }
  std::string EntryText(int i) override { return entries.at(static_cast<std::size_t>(i)); }
  std::vector<int> SelectedEntries() override { return selected; }
  void DeleteEntry(int i) override {
    // The name is recorded before the erase, since afterwards the index means another entry.
    deleted.push_back(entries.at(static_cast<std::size_t>(i)));
    // Entries behind the erased one move down by one. Indexes the worker read earlier stay right
    // only if it deletes from the highest to the lowest.
    entries.erase(entries.begin() + i);
  }
  void SetTitle(const std::string& t) override { titles.push_back(t); }
};

class RoutesTest : public ProductTest {
 protected:
  // The list as the dialog fills it from the fixture's Components key.
  void FillView(FakeView& view, WorkerInput& input) {
    view.entries = {kServer, "Norvane Client", "Norvane Client Extras", "Norvane Tools"};
    // Slot 0 is the base component, which has no entry in the view, so entry i goes with slot i +
    // 1: the tools are entry 3 and slot 4. A test that drops or adds an entry must change both
    // lists.
    input.slots = {"base.isu", "srv.isu", "cli.isu", "extras.isu", "tools.isu"};
    input.languageBase = kEnglishBase;
    input.completionMessage = LoadText(kEnglishBase, kTextRemoved);
  }

  // Shared by the dialog and script tests that end with the whole product removed. The data
  // directory is left to the caller, because what happens to it depends on the removal type.
  void ExpectProductGone() {
    EXPECT_FALSE(KeyExists("SOFTWARE\\Tarvex\\Norvane"));
    EXPECT_FALSE(KeyExists("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VZ Base"));
    EXPECT_FALSE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Norvane"));
    EXPECT_FALSE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\TarvexNorvane"));
    EXPECT_FALSE(ValueExists(kSharedDlls, install + "/bin/shared.dll"));
    EXPECT_TRUE(ValueExists(kSharedDlls, install + "/java/lib/bad.jar"));  // not a count
    EXPECT_FALSE(ValueExists(kEnvKey, "DVZ_PATH"));
    // "/binaries" begins with the same letters as the product's "/bin" but is another directory,
    // so an entry must not be cut on a mere prefix match.
    EXPECT_EQ(Value(kEnvKey, "PATH"), "/usr/bin;" + install + "/binaries;/Other/Bin;");
    EXPECT_EQ(Value(kEnvKey, "CLASSPATH"), "/Other/X.zip;");
    EXPECT_FALSE(Exists(menu + "/Norvane"));
    std::vector<std::string> members;
    // The lookup must fail with "not found": an emptied group that still exists would not be
    // enough.
    EXPECT_EQ(vzwin::netLocalGroupMembers("vzm", &members), vzwin::kGroupNotFound);
    for (const char* d : {"bin", "book", "html", "java", "vzv", "helvio", "tools", "uninst", "wvz"})
      EXPECT_FALSE(Exists(install + "/" + d)) << d;
    EXPECT_FALSE(Exists(install + "/readme.txt"));
  }

  RemovalContext ctx_;
  Report report_;
  void SetUp() override {
    ProductTest::SetUp();
    // The context holds only a pointer, so the report is a member of the fixture and lives as long
    // as the context does. It starts empty for each test, as GoogleTest makes a new fixture object
    // each time.
    ctx_.report = &report_;
  }
};

TEST_F(RoutesTest, DialogRouteRemovesTwoSelectedComponentsHighestFirst) {
  FakeView view;
  WorkerInput input;
  FillView(view, input);
  view.selected = {0, 3};  // the server and the tools
  RemovalWorker(view, input, ctx_);

  // Selected as 0 and 3, removed as 3 and then 0, so that deleting the tools does not shift the
  // server's index.
  EXPECT_EQ(view.deleted, (std::vector<std::string>{"Norvane Tools", kServer}));
  // artexe.exe runs just before the server's own removal program and not before the one for the
  // tools.
  EXPECT_EQ(DoubleCalls(), (std::vector<std::string>{
                               "UNINST.EXE\tUNINST.EXE -a -ftools.isu",
                               "artexe.exe\t" + install + "/bin/artexe.exe -d\"" + install +
                                   "/bin\" -u",
                               "UNINST.EXE\tUNINST.EXE -a -fsrv.isu",
                           }));
  EXPECT_EQ(view.titles, (std::vector<std::string>{
                             "Removing components... Norvane Tools",
                             std::string("Removing components... ") + kServer,
                             "Removing components... Please wait.",
                         }));
  // FillView had set the plain "removed" text, so the worker itself must put the restart text in
  // its place when the server is among the removed components.
  EXPECT_EQ(input.completionMessage, LoadText(kEnglishBase, kTextRestart));
  // The server's own steps: its service; data stays (executables only).
  EXPECT_FALSE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\TarvexNorvane"));
  EXPECT_TRUE(Exists(data + "/qmgrs/QM1/q.db"));
  // No final clean-up: two components remain.
  EXPECT_FALSE(ValueExists(kComponents, "Norvane Tools"));
  EXPECT_FALSE(ValueExists(kComponents, kServer));
  EXPECT_TRUE(ValueExists(kComponents, "Norvane Client"));
  EXPECT_TRUE(KeyExists(kProduct));
  EXPECT_TRUE(Exists(install + "/bin/avzxcs2.dll"));
  ExpectForeignThingsStay();
}

TEST_F(RoutesTest, DialogRouteServerWithDataRemovesTheQueueManagerData) {
  FakeView view;
  WorkerInput input;
  FillView(view, input);
  view.selected = {0};
  input.includeData = true;
  RemovalWorker(view, input, ctx_);
  for (const char* d : {"vzs.ini", "vzs.ori", "errors", "exits", "log", "qmgrs"})
    EXPECT_FALSE(Exists(data + "/" + d)) << d;
  // With the server alone selected, the conversion tables outlive the queue managers' data; they
  // go in the final clean-up below.
  EXPECT_TRUE(Exists(data + "/conv/table/t.tbl"));

  // What is left of the data still marks the directory as the product's:
  // a later removal of the other components ends with the final clean-up.
  FakeView rest;
  rest.entries = {"Norvane Client", "Norvane Client Extras", "Norvane Tools"};
  rest.selected = {0, 1, 2};
  WorkerInput restInput;
  // The server's slot is gone together with its entry, but slot 0 is still the base component, so
  // the first entry keeps matching slot 1.
  restInput.slots = {"base.isu", "cli.isu", "extras.isu", "tools.isu"};
  restInput.includeData = true;
  EXPECT_TRUE(RemovalWorker(rest, restInput, ctx_));
  EXPECT_FALSE(KeyExists(kProduct));
  EXPECT_FALSE(Exists(data));
  ExpectForeignThingsStay();
}

// A French installation whose registry names the server in English: the
// server's own steps run all the same, with the French texts.
TEST_F(RoutesTest, DialogRouteKnowsTheServerByItsEnglishNameInAnotherLanguage) {
  FakeView view;
  WorkerInput input;
  FillView(view, input);
  // Only the language changes here: the view still lists the server under its English name from
  // FillView.
  input.languageBase = 6000;
  input.completionMessage = LoadText(6000, kTextRemoved);
  view.selected = {0};
  input.includeData = true;
  RemovalWorker(view, input, ctx_);
  // The artexe.exe line shows that the entry was taken for the server; removing the client alone
  // in the next test starts no such program.
  EXPECT_EQ(DoubleCalls(), (std::vector<std::string>{
                               "artexe.exe\t" + install + "/bin/artexe.exe -d\"" + install +
                                   "/bin\" -u",
                               "UNINST.EXE\tUNINST.EXE -a -fsrv.isu",
                           }));
  EXPECT_EQ(input.completionMessage, LoadText(6000, kTextRestart));
  EXPECT_FALSE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\TarvexNorvane"));
  EXPECT_FALSE(Exists(data + "/qmgrs"));
  ExpectForeignThingsStay();
}

TEST_F(RoutesTest, DialogRouteOneOfThreeKeepsTheDefaultCompletion) {
  FakeView view;
  WorkerInput input;
  FillView(view, input);
  // Entry and slot are dropped together, which leaves three components with four slots. Entry 1 is
  // then still the client, in slot 2.
  view.entries.pop_back();
  input.slots.pop_back();
  view.selected = {1};
  RemovalWorker(view, input, ctx_);
  EXPECT_EQ(view.titles.back(), "Removing components... Please wait.");
  // Neither the server nor the whole product is removed, so the text set by FillView has to come
  // back unchanged.
  EXPECT_EQ(input.completionMessage, LoadText(kEnglishBase, kTextRemoved));
  EXPECT_EQ(DoubleCalls(), (std::vector<std::string>{"UNINST.EXE\tUNINST.EXE -a -fcli.isu"}));
  // The prefix rule takes the extras' value along.
  EXPECT_FALSE(ValueExists(kComponents, "Norvane Client Extras"));
  EXPECT_TRUE(KeyExists(kProduct));
}

TEST_F(RoutesTest, DialogRouteAllComponentsWithDataRemovesTheProduct) {
  FakeView view;
  WorkerInput input;
  FillView(view, input);
  view.selected = {0, 1, 2, 3};
  input.includeData = true;
  RemovalWorker(view, input, ctx_);
  EXPECT_TRUE(view.entries.empty());
  // The base component is not in the view; its program runs last, once no listed component is
  // left.
  EXPECT_EQ(DoubleCalls().back(), "UNINST.EXE\tUNINST.EXE -a -fbase.isu");
  EXPECT_EQ(input.completionMessage, LoadText(kEnglishBase, kTextRestart));
  ExpectProductGone();
  EXPECT_FALSE(Exists(data));
  EXPECT_FALSE(Exists(install + "/bin/zero.dll"));
  // Directories outside the groups keep the installation directory.
  EXPECT_TRUE(Exists(install + "/clients/c.dat"));
  ExpectForeignThingsStay();
}

TEST_F(RoutesTest, DialogRouteExecutablesOnlyWithOneDirectoryKeepsData) {
  // Installation and data in one directory.
  for (const char* f : {"vzs.ini", "conv/table/ccsid.bkp", "conv/table/t.tbl", "qmgrs/QM1/q.db"}) {
    fs::create_directories(fs::path(install + "/" + f).parent_path());
    vztest::writeFile(install + "/" + f, "x");
  }
  // These directories would keep the installation directory from being empty by themselves. With
  // them gone, its survival below has to come from the data kept in it.
  fs::remove_all(install + "/clients");
  fs::remove_all(install + "/vzsc");
  // Written after the files are in place, this makes WorkPath the same directory as FilePath, so
  // removing executables and keeping data must be told apart by name within one tree.
  WriteRegistry({{"WorkPath", "\"" + install + "\""}});
  FakeView view;
  WorkerInput input;
  FillView(view, input);
  view.selected = {0, 1, 2, 3};
  RemovalWorker(view, input, ctx_);
  EXPECT_TRUE(Exists(install + "/vzs.ini"));
  EXPECT_TRUE(Exists(install + "/qmgrs/QM1/q.db"));
  EXPECT_TRUE(Exists(install + "/conv/table/t.tbl"));
  // Of the four files put there above, this is the one expected to go. The partial script test
  // expects a file of this name to stay when the data has its own directory.
  EXPECT_FALSE(Exists(install + "/conv/table/ccsid.bkp"));
  EXPECT_FALSE(Exists(install + "/bin"));
  EXPECT_TRUE(Exists(install));  // not pruned
  EXPECT_FALSE(KeyExists("SOFTWARE\\Tarvex\\Norvane"));
}

// Without the product key there are no recorded directories to work from, so the worker has to
// stop before the first removal program and leave even the view's entries alone.
TEST_F(RoutesTest, DialogRouteWithoutProductKeyRemovesNothing) {
  ImportRegistry("REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Norvane\\CurrentVersion]\n");
  FakeView view;
  WorkerInput input;
  FillView(view, input);
  view.selected = {0, 1};
  RemovalWorker(view, input, ctx_);
  EXPECT_TRUE(view.deleted.empty());
  EXPECT_TRUE(DoubleCalls().empty());
  EXPECT_EQ(input.completionMessage, LoadText(kEnglishBase, kTextRemoved));
  EXPECT_TRUE(Exists(install + "/bin/avzxcs2.dll"));
}

TEST_F(RoutesTest, DialogRouteUnnamedComponentValueTakesNoOtherAlong) {
  // In REGEDIT4 text "@" is the key's unnamed default value, so this component has an empty name.
  ImportRegistry(std::string("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\") + kComponents +
                 "]\n@=\"unnamed.isu\"\n");
  FakeView view;
  WorkerInput input;
  FillView(view, input);
  view.entries.push_back("");
  input.slots.push_back("unnamed.isu");
  view.selected = {4};
  RemovalWorker(view, input, ctx_);
  // Removing a component also takes values whose names begin with its name. The empty text begins
  // every name, so without an exception this one entry would take all the components along.
  EXPECT_FALSE(ValueExists(kComponents, ""));
  EXPECT_TRUE(ValueExists(kComponents, "Norvane Client"));
  EXPECT_TRUE(ValueExists(kComponents, kServer));
}

TEST_F(RoutesTest, DialogRouteShowsTheStartFailure) {
  struct Sink : MessageSink {
    std::vector<std::string> shown;
    void ShowMessage(const std::string& text, const std::string&, MessageIcon icon) override {
      // The icon is written into the recorded text, so one comparison checks both the message and
      // how it was shown.
      shown.push_back(text + (icon == MessageIcon::Stop ? " (stop)" : ""));
    }
  } sink;
  setenv("PATH", "/nonexistent", 1);  // no UNINST.EXE
  // The context now points to a local object, which is fine only because the worker returns before
  // the test ends and no other test shares this context.
  ctx_.messages = &sink;
  FakeView view;
  WorkerInput input;
  FillView(view, input);
  view.selected = {1};
  RemovalWorker(view, input, ctx_);
  EXPECT_EQ(sink.shown, std::vector<std::string>{"Call to CreateProcess() failed (stop)"});
  EXPECT_EQ(view.deleted, std::vector<std::string>{"Norvane Client"});  // the next step follows
}

TEST_F(RoutesTest, ScriptRouteFullThenCommonComponents) {
  std::string script = root() + "/remove.ini";
  // Three spellings are tried at once: a full removal, a section turned off with NO, and "partial"
  // in lower case. The last does not keep the data, as the check below shows, whereas PARTIAL in
  // the next test does.
  vztest::writeFile(script,
                    "[Norvane Client]\nRemove=YES\nType=FULL\n"
                    "[Norvane Tools]\nRemove=NO\nType=FULL\n"
                    "[Norvane Common Components]\nRemove=YES\nType=partial\n");
  CScriptRemover remover(ctx_);
  // Asked before any script is run, so the directory must have been read when the remover was
  // constructed.
  EXPECT_EQ(remover.InstallDir(), install);
  remover.RemoveByScript(script);
  const std::string artexe =
      "artexe.exe\t" + install + "/bin/artexe.exe -d\"" + install + "/bin\" -u";
  // Here artexe.exe runs ahead of both removal programs, also for the client, which the dialog
  // route removes without it. The tools are absent because their section says NO.
  EXPECT_EQ(DoubleCalls(), (std::vector<std::string>{
                               artexe, "UNINST.EXE\tUNINST.EXE -a -fcli.isu", artexe,
                               "UNINST.EXE\tUNINST.EXE -a -fbase.isu"}));
  ExpectProductGone();
  EXPECT_FALSE(Exists(data));  // full: data goes too
  ExpectForeignThingsStay();
}

TEST_F(RoutesTest, ScriptRouteLowerCaseNoIsProcessedAndPartialKeepsData) {
  std::string script = root() + "/remove.ini";
  // Only the upper-case NO turns a section off. "no" does not match it, so the tools are removed,
  // as the first recorded call shows.
  vztest::writeFile(script,
                    "[Norvane Tools]\nRemove=no\n"
                    "[Norvane Common Components]\nRemove=YES\nType=PARTIAL\n");
  CScriptRemover remover(ctx_);
  remover.RemoveByScript(script);
  EXPECT_EQ(DoubleCalls().front(), "UNINST.EXE\tUNINST.EXE -a -ftools.isu");
  EXPECT_TRUE(Exists(data + "/qmgrs/QM1/q.db"));
  EXPECT_TRUE(Exists(data + "/conv/table/ccsid.bkp"));
  // The shared-DLL record of this table has reached zero, so the record and the file both go
  // although the data is otherwise kept.
  EXPECT_FALSE(ValueExists(kSharedDlls, data + "/conv/table/t.tbl"));
  EXPECT_FALSE(Exists(data + "/conv/table/t.tbl"));  // count 0
  ExpectProductGone();
}

// This route gets its directories as arguments and does less than the others: the service, the
// program folder, DVZ_PATH and the product's CLASSPATH entries all stay, and no removal program is
// started.
TEST_F(RoutesTest, UnattendedRouteExecutablesOnly) {
  RemoveByCommandLine(kRemoveExecutablesOnly, data, install, ctx_);
  EXPECT_FALSE(KeyExists("SOFTWARE\\Tarvex\\Norvane"));
  EXPECT_FALSE(ValueExists(kEnvKey, "INCLUDE"));
  EXPECT_EQ(Value(kEnvKey, "LIB"), "/Other/Lib");
  EXPECT_EQ(Value(kEnvKey, "PATH"), "/usr/bin;" + install + "/binaries;/Other/Bin;");
  EXPECT_TRUE(ValueExists(kEnvKey, "DVZ_PATH"));
  EXPECT_EQ(Value(kEnvKey, "CLASSPATH"),
            install + "/helvio/helvio.zip;/Other/X.zip;" + install + "/java/lib");
  // "clients" is in this list although the dialog route leaves it standing even when every
  // component is removed.
  for (const char* d : {"bin", "book", "clients", "vzsc", "tools"})
    EXPECT_FALSE(Exists(install + "/" + d)) << d;
  EXPECT_TRUE(Exists(install + "/html/index.htm"));
  EXPECT_TRUE(Exists(data + "/qmgrs/QM1/q.db"));
  EXPECT_TRUE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\TarvexNorvane"));
  EXPECT_TRUE(Exists(menu + "/Norvane/Start.lnk"));
  EXPECT_TRUE(DoubleCalls().empty());
  ExpectForeignThingsStay();
}

TEST_F(RoutesTest, UnattendedRouteWithData) {
  RemoveByCommandLine(kRemoveExecutablesAndData, data, install, ctx_);
  for (const char* d : {"conv", "errors", "log", "qmgrs"}) EXPECT_FALSE(Exists(data + "/" + d)) << d;
  // The set of data differs from the dialog route's: there "exits" and "vzs.ini" go and "conv"
  // stays when the server is removed, here it is the reverse.
  EXPECT_TRUE(Exists(data + "/exits/exit.so"));
  EXPECT_TRUE(Exists(data + "/vzs.ini"));
}

// Hostile registry values: nothing outside the fixture's product
// directories is removed.
TEST_F(RoutesTest, HostileValuesRemoveNothingOutsideTheProduct) {
  // The values are REGEDIT4 data texts, so quotes belong to them and a bare "-" deletes the value
  // instead of setting it.
  struct Case {
    const char* name;
    std::map<std::string, std::string> values;
  } cases[] = {
      {"dot-dot paths", {{"FilePath", "\"" + install + "/../foreign\""},
                         {"WorkPath", "\"" + data + "/../foreign\""},
                         {"ProgramFolder", "\"../Other\""}}},
      {"empty values", {{"FilePath", "\"\""}, {"WorkPath", "\"\""}, {"ProgramFolder", "\"\""}}},
      {"missing values", {{"FilePath", "-"}, {"WorkPath", "-"}}},
      {"short and root paths", {{"FilePath", "\"/\""}, {"WorkPath", "\"/ab\""}}},
      {"relative paths", {{"FilePath", "\"foreign\""}, {"WorkPath", "\"machine/foreign\""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRegistry(c.values);
    // Shared-DLL records that point outside through the product's path.
    ImportRegistry("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + std::string(kSharedDlls) + "]\n\"" +
                   install + "/bin/../../foreign/other.dll\"=dword:00000000\n\"/bin/" +
                   "x.dll\"=dword:00000000\n");
    CScriptRemover script(ctx_);
    vztest::writeFile(root() + "/s.ini", "[Norvane Common Components]\nRemove=YES\nType=FULL\n");
    script.RemoveByScript(root() + "/s.ini");
    // The registry is written again before each route, because the route before it may have
    // removed keys, and the next one would then stop early and prove nothing.
    WriteRegistry(c.values);
    FakeView view;
    WorkerInput input;
    FillView(view, input);
    view.selected = {0, 1, 2, 3};
    input.includeData = true;
    RemovalWorker(view, input, ctx_);
    WriteRegistry(c.values);
    // This route reads its directories from its arguments, so an empty installation directory is
    // handed over directly.
    RemoveByCommandLine(kRemoveExecutablesAndData, c.values.count("WorkPath") ? "" : data, "",
                        ctx_);
    ExpectForeignThingsStay();
    EXPECT_TRUE(Exists(menu + "/Other/Other.lnk"));
  }
  // Refused steps must leave lines in the report instead of being passed over in silence.
  EXPECT_FALSE(report_.Lines().empty());
  // An empty installation directory joined with the script's name would give this path in the
  // file-system root.
  EXPECT_FALSE(Exists("/DelVZNT.sh"));
}

}  // namespace
