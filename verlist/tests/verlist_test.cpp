// Tests of verlist run as a user runs it, on a tree of real PE files (the
// fixtures of the version reader) under a fresh platform root.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../dirsearch.h"
#include "vzregistry.h"
#include "vztest.h"

namespace fs = std::filesystem;

namespace {

// The trailing slash matters, because copy() appends the bare fixture name to this path.
const std::string kFixtures = std::string(VZ_SOURCE_DIR) + "/platform/win/tests/fixtures/";

// Each test lays out an installation with copy(), points the registry at it with setFilePath(),
// then runs verlist and checks its console output and, where one is expected, the report.
class VerlistTest : public vztest::RootTest {
 protected:
  // Calling this again in one test overwrites the value, so a test can move the installation
  // between runs. A failed assertion in here leaves only this helper; the calling test goes on.
  void setFilePath(const std::string& dir) {
    vzreg::HKEY key = nullptr;
    ASSERT_EQ(vzreg::regCreateKey(vzreg::localMachine(), vzreg::kProductKey, vzreg::kKeyAllAccess, &key), 0);
    // The stored size counts the terminating NUL, so an empty path is stored as one byte rather
    // than none.
    ASSERT_EQ(vzreg::regSetValue(key, "FilePath", vzreg::kRegSz, dir.c_str(), static_cast<std::uint32_t>(dir.size() + 1)), 0);
    vzreg::regCloseKey(key);
  }
  void copy(const std::string& fixture, const std::string& to) {
    // copy_file does not create missing directories, so the parents must be made first.
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(kFixtures + fixture, to);
  }
};

const char kNotFound[] = "verlist: Tarvex Norvane for Windows NT Server cannot be found on this machine\n";

TEST_F(VerlistTest, MissingInstallationIsToldWhateverTheArguments) {
  struct Case {
    const char* what;
    const char* filePath;  // nullptr: no key at all
  };
  const std::string tooLong(300, 'x');
  // "no key" has to come first: all cases share one root, and the later ones create the key.
  const Case cases[] = {{"no key", nullptr}, {"empty value", ""}, {"value longer than 260 bytes", tooLong.c_str()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.filePath) setFilePath(c.filePath);
    // The installation is looked up before the arguments are, so even "-?" must give the not-found
    // message.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"verlist"}, std::vector<std::string>{"verlist", "-?"}}) {
      auto r = vztest::run(argv);
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.out, kNotFound);
    }
  }
}

TEST_F(VerlistTest, AnyArgumentShowsHelpAndWritesNothing) {
  std::string inst = root() + "/inst";
  copy("full32.exe", inst + "/a.exe");
  setFilePath(inst);
  for (const char* arg : {"-?", "/h", "--help", "anything"}) {
    SCOPED_TRACE(arg);
    auto r = vztest::run({"verlist", arg});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "verlist:  Output Version Information for Tarvex Norvane Files\n"
                     "  This utility will create a file called VERLIST.TXT in " + inst + "\n");
    EXPECT_FALSE(fs::exists(inst + "/VERLIST.TXT"));
  }
}

TEST_F(VerlistTest, UnwritableReportIsTold) {
  std::string inst = root() + "/inst";
  fs::create_directories(inst + "/VERLIST.TXT");  // a directory cannot be opened for writing
  setFilePath(inst);
  auto r = vztest::run({"verlist"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "verlist: Could not write " + inst + "/VERLIST.TXT.\n"
                   "Check that the path exists, Norvane is installed, and the named file is not read only\n");

  // Second cause of failure: opening the report does not create missing parent directories.
  setFilePath(root() + "/no/such/dir");
  r = vztest::run({"verlist"});
  EXPECT_NE(r.out.find("verlist: Could not write " + root() + "/no/such/dir/VERLIST.TXT."), std::string::npos);
}

// Mirrors verlist's "%-60.60s" progress format: a 45-character path gets 15 blanks, a 75-character
// one loses its last 15. The carriage return lets the next path overwrite this one on the console.
std::string progress(const std::string& dir) {
  std::string shown = dir.size() > 60 ? dir.substr(0, 60) : dir + std::string(60 - dir.size(), ' ');
  return "Looking in " + shown + "\r";
}

const char kFullBlock[] =
    "FileDescription      Norvane trigger monitor\n"
    "BuildDate            2001-03-14\n"
    "CompanyName          Tarvex Systems\n"
    "FileVersion          9.1.0.7\n"
    "InternalName         trigserv\n"
    "LegalCopyright       \xC2\xA9 Tarvex 1996, 2001 \xF0\x9D\x84\x9E\n"
    "Level                p910-L010314\n"
    "OriginalFilename     TRIGSERV.EXE\n"
    "ProductName          Norvane for Windows NT\n"
    "ProductVersion       9.1\n"
    "Package              Server\n"
    "Release              R1\n"
    "\n";

TEST_F(VerlistTest, ReportOfATree) {
  const std::string inst = root() + "/inst";
  const std::string longDir = inst + "/a-directory-whose-name-makes-the-path-longer-than-sixty";
  // Guards the test itself: with a shorter path, the cutting of the progress line would go
  // untested.
  ASSERT_GT(longDir.size(), 60u);
  copy("full32.exe", inst + "/TRIGSERV.EXE");     // upper-case extension
  copy("notrans32.dll", inst + "/notrans.exe");   // no translation table
  copy("noversion64.exe", inst + "/plain.exe");   // no version resource
  copy("nolevel64.dll", inst + "/objbase.dll");   // no "Level"
  vztest::writeFile(inst + "/notpe.dll", "not a program at all\n");
  copy("full32.exe", inst + "/readme.txt");       // not an .exe or .dll
  copy("full64.dll", longDir + "/deep.dll");
  copy("full64.dll", inst + "/bin/objmgr.DLL");
  copy("full64.dll", inst + "/v1.2/skipped.dll");   // a dotted directory is not walked
  copy("full64.dll", inst + "/.cache/skipped.dll");
  // Its name passes the file pattern but yields no version information, and its dot keeps it from
  // being walked.
  fs::create_directories(inst + "/tools.exe");      // a directory that matches *.exe
  vztest::writeFile(inst + "/VERLIST.TXT", "an old report that must go\n");
  fs::create_directory_symlink(inst, inst + "/loop");  // a link back up is not followed
  setFilePath(inst);

  auto r = vztest::run({"verlist"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Directories are walked depth first in name order. Since the whole output is compared, a visit
  // to v1.2, .cache, tools.exe or loop would fail here.
  EXPECT_EQ(r.out, "verlist: Working, please wait...\n" + progress(inst) + progress(longDir) +
                       progress(inst + "/bin") + "\nCreated file " + inst + "/VERLIST.TXT\n");

  // Ignoring case puts notrans.exe before TRIGSERV.EXE; plain byte order would reverse them.
  // notrans.exe has no Translation line, yet its strings are found under the default 040904B0. In
  // objbase.dll the bytes 07 04 E4 04 are two little-endian numbers, printed as 040704E4. Files
  // without version information leave no block at all.
  const std::string expected =
      // .exe files of the top directory, in name order without regard to case
      "Version information for file: " + inst + "/notrans.exe     \n"
      "CompanyName          Tarvex Systems\n"
      "FileVersion          1.0\n"
      "\n"
      "Version information for file: " + inst + "/TRIGSERV.EXE     \n"
      "Translation 040904B0\n" + kFullBlock +
      // then its .dll files
      "Version information for file: " + inst + "/objbase.dll     \n"
      "Translation 040704E4\n"
      "FileDescription      Norvane object library\n"
      "CompanyName          Tarvex Systems\n"
      "FileVersion          9.1.0.2\n"
      "ProductName          Norvane for Windows NT\n"
      "\n"
      // then the subdirectories
      "Version information for file: " + longDir + "/deep.dll     \n"
      "Translation 040904B0\n" + kFullBlock +
      "Version information for file: " + inst + "/bin/objmgr.DLL     \n"
      "Translation 040904B0\n" + kFullBlock;
  EXPECT_EQ(vztest::readFile(inst + "/VERLIST.TXT"), expected);
}

struct PatternCase {
  const char* name;
  const char* pattern;
  bool matches;
};

// "*." is the special case: it accepts names without any dot, such as "bin", where ordinary
// wildcard matching would demand a final dot. In "*.exe" the dot is literal, so "aexe" fails.
TEST(DirSearchTest, PatternsMatchWithoutRegardToCase) {
  const PatternCase cases[] = {
      {"a.exe", "*.exe", true},   {"A.EXE", "*.exe", true},   {"a.Dll", "*.dll", true},
      {"a.exe.bak", "*.exe", false}, {"aexe", "*.exe", false}, {"bin", "*.", true},
      {"v1.2", "*.", false},      {".cache", "*.", false},    {"Program Files", "*.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.pattern);
    EXPECT_EQ(verlist::matchesPattern(c.name, c.pattern), c.matches);
  }
}

}  // namespace
