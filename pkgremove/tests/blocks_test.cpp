// Tests of the uninstaller's building blocks: texts and languages, the
// command line, registry operations, shared-DLL records, the directory
// walker, the environment clean-up and the self-removal script.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "building_blocks.h"
#include "dir_walker.h"
#include "paths.h"
#include "product_fixture.h"
#include "registry_key.h"
#include "startup.h"
#include "texts.h"
#include "vzregistry.h"

namespace fs = std::filesystem;
using namespace pkgremove;
using pkgremove::testing::kEnvKey;
using pkgremove::testing::kServer;
using pkgremove::testing::ProductTest;

namespace {

// Names must match exactly. "german", "GERMAN" and "German " with a trailing space miss the table
// and get the English base 5000, just as an empty or unknown name does. A text id is the language
// base plus the text's number, so 7000 + kTextCancel is the German word for Cancel.
TEST(Texts, LanguageValuesAndFallBack) {
  struct Case {
    const char* value;
    int base;
  } cases[] = {
      {"English", 5000},  {"French", 6000},      {"German", 7000},
      {"Spanish", 8000},  {"Japanese", 9000},    {"Italian", 10000},
      {"Simplified Chinese", 11000}, {"Korean", 12000}, {"Portuguese", 13000},
      {"Traditional Chinese", 14000}, {"german", 5000}, {"GERMAN", 5000},
      {"German ", 5000},  {"", 5000},            {"Klingon", 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(LanguageBaseFor(c.value), c.base);
  }
  EXPECT_EQ(LoadText(5000 + kTextRemove), "&Remove");
  EXPECT_EQ(LoadText(7000 + kTextCancel), "Abbrechen");
  EXPECT_EQ(LoadText(42000 + kTextCancel), "Cancel");  // unknown block: English
  // A number that has no text gives an empty string even inside a known block. The fall-back to
  // English applies to an unknown block, such as 42000 above.
  EXPECT_EQ(LoadText(5000 + 22), "");
}

// Guards against gaps and copied rows when a language is added or a text is inserted. Collecting
// the texts in a set collapses equal ones, so a block filled with one placeholder would fail the
// count below.
TEST(Texts, EveryLanguageHasAllTextsTranslated) {
  for (const auto& language : kLanguages) {
    SCOPED_TRACE(language.registryName);
    std::set<std::string> distinct;
    for (int n = 1; n <= kTextsPerLanguage; ++n) {
      std::string text = LoadText(language.base + n);
      EXPECT_FALSE(text.empty()) << n;
      distinct.insert(text);
    }
    EXPECT_GE(distinct.size(), 20u);  // 3 and 17 may share the product's name
    // The prompt serves as the probe for an untranslated block: if a language fell back to
    // English, its prompt would equal the English one.
    if (language.base != kEnglishBase) {
      EXPECT_NE(LoadText(language.base + kTextPrompt), LoadText(kEnglishBase + kTextPrompt));
    }
  }
}

// The values are written as they stand in a .reg file, so the inner quotes make a string and
// "dword:" makes a number. A value of the wrong type, one in the wrong case and one that is too
// long all end at 5000 instead of failing.
TEST_F(ProductTest, LanguageFromTheProductKey) {
  WriteRegistry({{"Language", "\"Korean\""}});
  EXPECT_EQ(LanguageBase(), 12000);
  WriteRegistry({{"Language", "\"german\""}});
  EXPECT_EQ(LanguageBase(), 5000);
  WriteRegistry({{"Language", "dword:00000007"}});
  EXPECT_EQ(LanguageBase(), 5000);
  WriteRegistry({{"Language", "\"" + std::string(60, 'x') + "\""}});  // longer than 52 bytes
  EXPECT_EQ(LanguageBase(), 5000);
}

// One character after the letter is skipped without a check of what it is. "-bC:\P" therefore
// loses its "C" and yields ":\P", while "-b:C:\P" and "-d=/var/p" keep the whole path. A later
// argument replaces an earlier one: "two.ini" wins over "one.ini", and -p after -f leaves
// executables only. An option with no value, or a bare "-", changes nothing.
TEST(CommandLine, OptionsAndScriptFile) {
  struct Case {
    std::vector<std::string> args;
    int unattended;
    std::string product, data, script;
    int type;
  } cases[] = {
      {{"-bC:\\P"}, 0, ":\\P", "", "", kRemoveTypeNotSet},
      {{"-b:C:\\P"}, 0, "C:\\P", "", "", kRemoveTypeNotSet},
      {{"-b:/opt/p", "-d=/var/p"}, 0, "/opt/p", "/var/p", "", kRemoveTypeNotSet},
      {{"-B:C:\\P"}, 0, "", "", "", kRemoveTypeNotSet},
      {{"one.ini", "two.ini"}, 0, "", "", "two.ini", kRemoveTypeNotSet},
      {{"-n", "-b:/p", "-d:/d", "s.ini"}, 1, "/p", "/d", "s.ini", kRemoveTypeNotSet},
      {{"/n", "/f"}, 1, "", "", "", kRemoveExecutablesAndData},
      {{"-f", "-p"}, 0, "", "", "", kRemoveExecutablesOnly},
      {{"-b", "-d:", "-x", "-"}, 0, "", "", "", kRemoveTypeNotSet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CRemoverCmdLine cmd = ParseCommandLine(c.args);
    EXPECT_EQ(cmd.unattended, c.unattended);
    EXPECT_EQ(cmd.productDir, c.product);
    EXPECT_EQ(cmd.dataDir, c.data);
    EXPECT_EQ(cmd.scriptFile, c.script);
    EXPECT_EQ(cmd.removeType, c.type);
  }
}

// A leading "/" can start an option or an absolute path, and the existence of the file decides.
// The script is therefore written before it is parsed; "/nothing-here.ini" names no file, so it
// isn't taken as the script.
TEST_F(ProductTest, AnAbsoluteScriptPathIsAFileNotAnOption) {
  std::string script = root() + "/s.ini";
  vztest::writeFile(script, "[x]\n");
  EXPECT_EQ(ParseCommandLine({script}).scriptFile, script);
  EXPECT_EQ(ParseCommandLine({"/nothing-here.ini"}).scriptFile, "");
}

// "/abc" passes and "/ab" does not, which pins the shortest accepted path. "////" is long enough
// but names no directory. Paths with "." or ".." components are refused outright, not resolved
// first, so a prefix comparison on an accepted path can't be led out of the tree.
TEST(Paths, UsableDirectories) {
  for (const char* ok : {"/opt/p", "/tmp/x/y", "/abc"}) EXPECT_TRUE(UsableDirectory(ok)) << ok;
  for (const char* bad : {"", "/", "/ab", "////", "relative/dir", "/opt/../etc", "/opt/./p",
                          "/opt/p/.."})
    EXPECT_FALSE(UsableDirectory(bad)) << bad;
  EXPECT_TRUE(PlainName("Norvane"));
  // A plain name is a single path component: it may hold no slash and may not be "." or "..", so
  // that appending it to a directory stays directly below that directory.
  for (const char* bad : {"", ".", "..", "a/b", "../x"}) EXPECT_FALSE(PlainName(bad)) << bad;
}

class RegistryKeyTest : public ProductTest {
 protected:
  // Stores the value as plain kRegSz with its terminating zero counted in the size. The starting
  // type matters: tests tell a rewritten value from an untouched one by whether the type has
  // changed.
  void SetEnv(const char* name, const std::string& value) {
    CRegistryKey env;
    ASSERT_TRUE(env.Open(vzreg::localMachine(), kEnvKey));
    ASSERT_TRUE(env.SetValue(name, value.c_str(), static_cast<std::uint32_t>(value.size() + 1),
                             vzreg::kRegSz));
  }
  // Asks for the type alone by passing no data buffer. The type starts at 0, which is what the
  // caller sees when the query fills nothing in.
  std::uint32_t TypeOf(const char* name) {
    CRegistryKey env;
    env.Open(vzreg::localMachine(), kEnvKey);
    std::uint32_t type = 0, size = 0;
    env.Query(name, nullptr, &size, &type);
    return type;
  }
};

// The type column shows whether the value was written back: a cut turns kRegSz into kRegExpandSz,
// and a value without the entry keeps kRegSz. Cutting from "c:\a;c:\p\bin;;c:\b" also drops the
// empty entry behind the match, while cutting the last entry leaves the separator before it,
// "c:\a;". With the entry present twice, one call removes one of them.
TEST_F(RegistryKeyTest, RemoveEnvEntryCutsWholeEntriesOnly) {
  struct Case {
    std::string before, entry, after;  // after "-": the value is deleted
    std::uint32_t type;
  } cases[] = {
      {"c:\\a;c:\\p\\bin;;c:\\b", "C:\\P\\BIN", "c:\\a;c:\\b", vzreg::kRegExpandSz},
      {"c:\\a;c:\\p\\bin", "C:\\P\\BIN", "c:\\a;", vzreg::kRegExpandSz},
      {"c:\\p\\bin", "C:\\P\\BIN", "-", 0},
      {"C:\\A;c:\\b", "C:\\P\\BIN", "C:\\A;c:\\b", vzreg::kRegSz},
      // Only whole entries: a longer entry that begins with it stays, and so
      // does the case of the other entries.
      {"/Opt/P/binaries;/opt/p/bin;/Other", "/opt/p/BIN", "/Opt/P/binaries;/Other",
       vzreg::kRegExpandSz},
      {"/x/opt/p/bin;/y", "/opt/p/bin", "/x/opt/p/bin;/y", vzreg::kRegSz},
      {"/opt/p/bin;/opt/p/bin", "/opt/p/bin", "/opt/p/bin", vzreg::kRegExpandSz},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before + " - " + c.entry);
    SetEnv("PATH", c.before);
    CRegistryKey env;
    ASSERT_TRUE(env.Open(vzreg::localMachine(), kEnvKey));
    env.RemoveEnvEntry("PATH", c.entry);
    // When the cut entry was the whole value, the value itself is deleted, so there is no text or
    // type left to compare.
    if (c.after == "-") {
      EXPECT_FALSE(ValueExists(kEnvKey, "PATH"));
    } else {
      EXPECT_EQ(Value(kEnvKey, "PATH"), c.after);
      EXPECT_EQ(TypeOf("PATH"), c.type);
    }
  }
  // A value longer than 259 bytes is left alone.
  std::string longValue = std::string(300, 'a') + ";/opt/p/bin";
  SetEnv("PATH", longValue);
  CRegistryKey env;
  env.Open(vzreg::localMachine(), kEnvKey);
  // The entry does stand at the end of this value, so its length is the one thing that keeps it
  // from being cut.
  env.RemoveEnvEntry("PATH", "/opt/p/bin");
  EXPECT_EQ(Value(kEnvKey, "PATH"), longValue);
}

// DeleteTree must take nested keys with it, here three levels below T\A's parent, and must leave
// the sibling T\Z.
TEST_F(RegistryKeyTest, DeleteTreeAndValuesWithPrefix) {
  ImportRegistry(
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\T\\A\\B\\C]\n\"v\"=\"1\"\n[HKEY_LOCAL_MACHINE\\T\\A\\D]\n"
      "[HKEY_LOCAL_MACHINE\\T\\A\\E\\F]\n[HKEY_LOCAL_MACHINE\\T\\Z]\n");
  CRegistryKey a;
  ASSERT_TRUE(a.Open(vzreg::localMachine(), "T\\A"));
  EXPECT_TRUE(a.DeleteTree());
  EXPECT_FALSE(KeyExists("T\\A"));
  EXPECT_TRUE(KeyExists("T\\Z"));
  CRegistryKey none;
  EXPECT_FALSE(none.Open(vzreg::localMachine(), "T\\A"));
  // A failed Open still records the path, so a message can name the key that could not be opened.
  // DeleteTree on such a key reports false.
  EXPECT_EQ(none.Path(), "T\\A");
  EXPECT_FALSE(none.DeleteTree());

  CRegistryKey components;
  ASSERT_TRUE(components.Open(vzreg::localMachine(), "SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\Components"));
  components.DeleteValuesWithPrefix("Norvane Client");
  const std::string key = "SOFTWARE\\Tarvex\\Norvane\\CurrentVersion\\Components";
  EXPECT_FALSE(ValueExists(key, "Norvane Client"));
  EXPECT_FALSE(ValueExists(key, "Norvane Client Extras"));  // begins with the text
  EXPECT_TRUE(ValueExists(key, "Norvane Tools"));
  EXPECT_TRUE(ValueExists(key, kServer));
}

TEST_F(ProductTest, SharedDllRecords) {
  const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
  // Records that name a file below the directory only through ".." or by
  // containing its text elsewhere in the path stay.
  ImportRegistry("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + key + "]\n\"" + install +
                 "/bin/../../foreign/other.dll\"=dword:00000000\n\"" + foreign + install +
                 "/bin/x.dll\"=dword:00000000\n");
  Report report;
  CSharedDllsKey shared;
  // The directory is passed in upper case although the records are in lower case, so the match
  // must ignore case. Its trailing slash marks a component boundary.
  shared.CleanSharedDlls(install + "/BIN/", &report);
  EXPECT_FALSE(ValueExists(key, install + "/bin/shared.dll"));
  EXPECT_TRUE(Exists(install + "/bin/shared.dll"));  // still counted by others
  // A record with count zero takes its file with it, in contrast to shared.dll, where the record
  // goes and the file stays.
  EXPECT_FALSE(ValueExists(key, install + "/bin/zero.dll"));
  EXPECT_FALSE(Exists(install + "/bin/zero.dll"));
  EXPECT_TRUE(ValueExists(key, install + "/bin/../../foreign/other.dll"));
  EXPECT_TRUE(ValueExists(key, foreign + install + "/bin/x.dll"));
  EXPECT_TRUE(ValueExists(key, install + "/java/lib/bad.jar"));

  shared.CleanSharedDlls(install + "/JAVA/LIB/", &report);
  EXPECT_TRUE(ValueExists(key, install + "/java/lib/bad.jar"));  // not a 32-bit count
  EXPECT_TRUE(Exists(install + "/java/lib/bad.jar"));
  // The report spans both cleaning calls, so a size of one also proves that the pass over /bin/
  // had nothing to complain about.
  ASSERT_EQ(report.Lines().size(), 1u);
  EXPECT_NE(report.Lines()[0].find("bad.jar"), std::string::npos);
  EXPECT_NE(vztest::readFile(Report::LogFile()).find("bad.jar"), std::string::npos);
  ExpectForeignThingsStay();
}

TEST_F(ProductTest, WalkerStaysInsideItsTree) {
  // A read-only subdirectory is handed to the file deletion and stays; a
  // link to a foreign directory is removed as a link, never followed.
  fs::create_directories(install + "/bin/locked/inner");
  vztest::writeFile(install + "/bin/locked/inner/f", "x");
  ::chmod((install + "/bin/locked").c_str(), 0555);
  fs::create_directory_symlink(foreign, install + "/bin/link");
  {
    // The inner block ends the walker's life before the checks, so they see the tree after its
    // destructor has run.
    CDirWalker walker(install + "/bin");
    walker.DeleteFiles();
  }
  EXPECT_TRUE(Exists(install + "/bin/locked/inner/f"));
  EXPECT_FALSE(Exists(install + "/bin/link"));
  EXPECT_FALSE(Exists(install + "/bin/avzxcs2.dll"));
  // The subdirectory goes as well as the files in it, once it has been emptied.
  EXPECT_FALSE(Exists(install + "/bin/sub"));
  EXPECT_TRUE(Exists(install + "/bin"));  // not empty: it stays
  ::chmod((install + "/bin/locked").c_str(), 0755);

  // A walker on a link lists nothing.
  fs::create_directory_symlink(foreign, install + "/book2");
  {
    CDirWalker walker(install + "/book2");
    EXPECT_FALSE(walker.Listing());
    walker.DeleteFiles();
  }
  ExpectForeignThingsStay();

  // Prune removes empty trees only.
  fs::create_directories(install + "/vzv/e1/e2");
  {
    CDirWalker walker(install + "/vzv");
    walker.Prune();
  }
  // Removing e1 requires e2 to go first, so the walk has to work from the innermost directory
  // outwards. The file v.dat keeps /vzv itself alive.
  EXPECT_FALSE(Exists(install + "/vzv/e1"));
  EXPECT_TRUE(Exists(install + "/vzv/v.dat"));
}

// Two kinds of clean-up meet here: some values disappear altogether, while the path lists lose the
// product's entries and keep the rest. The entry for /binaries begins with the same text as /bin
// and must survive, because entries are compared whole.
TEST_F(ProductTest, EnvironmentCleanupKeepsOtherEntries) {
  RemovalContext ctx;
  EnvironmentCleanup(install, ctx);
  for (const char* v : {"DVZ_PATH", "DVZ_XLAT_PATH", "VZCHLLIB", "VZCHLTAB", "INCLUDE"})
    EXPECT_FALSE(ValueExists(kEnvKey, v)) << v;
  EXPECT_EQ(Value(kEnvKey, "CLASSPATH"), "/Other/X.zip;");
  EXPECT_EQ(Value(kEnvKey, "PATH"), "/usr/bin;" + install + "/binaries;/Other/Bin;");
  EXPECT_EQ(Value(kEnvKey, "LIB"), "/Other/Lib");
  EXPECT_EQ(Value(kEnvKey, "OTHER"), "keep");
}

TEST_F(ProductTest, EnvironmentCleanupWithoutAnInstallDirectoryCutsNoEntry) {
  // "/BIN" would match a system entry; with no installation directory no
  // entry is cut, and the run says so.
  CRegistryKey env;
  ASSERT_TRUE(env.Open(vzreg::localMachine(), kEnvKey));
  std::string path = "/bin;/usr/bin;/tools/lib";
  env.SetValue("PATH", path.c_str(), static_cast<std::uint32_t>(path.size() + 1), vzreg::kRegSz);
  Report report;
  RemovalContext ctx;
  ctx.report = &report;
  EnvironmentCleanup("", ctx);
  EXPECT_EQ(Value(kEnvKey, "PATH"), path);
  // This value is deleted by name, which needs no installation directory, so that part of the
  // clean-up still happens.
  EXPECT_FALSE(ValueExists(kEnvKey, "DVZ_PATH"));
  EXPECT_EQ(report.Lines().size(), 1u);
}

TEST_F(ProductTest, SelfRemovalScriptRemovesProgramDirectoryAndItself) {
  std::string programDir = install + "/uninst";
  // The program's directory is removed only when empty, so the fixture's file has to go before the
  // script starts.
  fs::remove(programDir + "/setup.isu");
  std::string program = programDir + "/pkgremove";
  vztest::writeFile(program, "binary");
  // It waits for the uninstaller's end: here a process the test ends.
  vztest::Background uninstaller;
  ASSERT_TRUE(uninstaller.start({"/bin/sleep", "30"}, root() + "/sleep.out"));
  Report report;
  std::string script = WriteSelfRemoval(install, program, uninstaller.pid(), report);
  ASSERT_EQ(script, install + "/DelVZNT.sh");
  // The process being waited for is still alive, so the script must not have touched the program
  // yet.
  EXPECT_TRUE(Exists(program));
  uninstaller.signal(SIGKILL);
  // A killed child keeps its process id until its parent has waited for it, and the script could
  // go on taking it for alive.
  uninstaller.wait(10);
  // The script deletes itself as its last step. Once it is gone the other removals are finished
  // and can be checked without polling.
  EXPECT_TRUE(vztest::eventually([&] { return !Exists(script); }));
  EXPECT_FALSE(Exists(program));
  EXPECT_FALSE(Exists(programDir));
  EXPECT_TRUE(Exists(install + "/bin"));
}

TEST_F(ProductTest, SelfRemovalKeepsANonEmptyDirectoryAndGivesUpInTime) {
  // A program that can't be removed (its directory is read-only to the
  // script, which runs as the user: use a directory the loop can't empty).
  std::string program = install + "/uninst/pkgremove";
  vztest::writeFile(program, "binary");
  Report report;
  std::string script = WriteSelfRemoval(install, program, 0, report);
  ASSERT_FALSE(script.empty());
  EXPECT_TRUE(vztest::eventually([&] { return !Exists(script); }));
  EXPECT_FALSE(Exists(program));
  EXPECT_TRUE(Exists(install + "/uninst/setup.isu"));  // not empty: stays

  // A program below a directory it can't leave: replaced by a directory
  // that rm -f can't delete, so the loop ends after its rounds.
  fs::create_directories(install + "/uninst/stuck/pkgremove");
  // Two rounds a second apart keep the test short; the default of 300 would take about five
  // minutes. Both runs use the same script path, so this call has to come after the first script
  // is seen to be gone.
  script = WriteSelfRemoval(install, install + "/uninst/stuck/pkgremove", 0, report, 2);
  ASSERT_FALSE(script.empty());
  EXPECT_TRUE(vztest::eventually([&] { return !Exists(script); }));
  EXPECT_TRUE(Exists(install + "/uninst/stuck/pkgremove"));
  EXPECT_NE(vztest::readFile(Report::LogFile()).find("self-removal gave up"), std::string::npos);
}

// Covers the three refusals: a program outside the installation, an empty installation directory,
// and one containing "..". Each returns an empty path and adds one line to the report, which makes
// the three lines counted at the end.
TEST_F(ProductTest, SelfRemovalStaysInsideTheInstallation) {
  Report report;
  std::string outside = foreign + "/pkgremove";
  vztest::writeFile(outside, "binary");
  EXPECT_EQ(WriteSelfRemoval(install, outside, 0, report), "");
  EXPECT_EQ(WriteSelfRemoval("", install + "/uninst/x", 0, report), "");
  EXPECT_EQ(WriteSelfRemoval(install + "/../foreign", outside, 0, report), "");
  EXPECT_TRUE(Exists(outside));
  EXPECT_FALSE(Exists(install + "/DelVZNT.sh"));
  // This is where the script would land if an empty installation directory were simply joined with
  // the file name.
  EXPECT_FALSE(Exists("/DelVZNT.sh"));
  EXPECT_EQ(report.Lines().size(), 3u);
}

}  // namespace
