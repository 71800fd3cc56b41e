// wizstart as users run it: a fresh platform root with the product path in
// the registry, a PATH that holds only launcher doubles (which record their
// arguments), and no display, so messages come on standard error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "vztest.h"
#include "wizstart_launch.h"
#include "xcs.h"

namespace {

class Wizstart : public vztest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    bin_ = root() + "/launchers";
    product_ = root() + "/product";
    ASSERT_EQ(::mkdir(bin_.c_str(), 0755), 0);
  }
  void setProductPath() {
    auto r = vztest::run({"vzreg", "set", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Norvane\\CurrentVersion",
                          "FilePath", product_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // A launcher double: writes its arguments, one a line, and "END".
  void addLauncher(const std::string& name, bool runnable = true) {
    std::string path = bin_ + "/" + name;
    vztest::writeFile(path, "#!/bin/sh\n{ printf '%s\\n' \"$@\"; echo END; } > \"" + root() +
                                "/launched-${0##*/}\"\n");
    ASSERT_EQ(::chmod(path.c_str(), runnable ? 0755 : 0644), 0);
  }
  std::string launched(const std::string& name) {
    return vztest::readFile(root() + "/launched-" + name);
  }
  vztest::RunResult wizstart(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"wizstart"};
    argv.insert(argv.end(), args.begin(), args.end());
    return vztest::run(argv, "",
                       {{"PATH", bin_}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
  }
  // The message box line on standard error for a message and its inserts.
  static std::string boxLine(std::uint32_t number, const MessageInserts& inserts) {
    char text[200];
    xcsGetMessage(number, kXcsPartText, inserts, text, sizeof text, 0, 0);
    return std::string("Tarvex Norvane: ") + text + "\n";
  }
  std::string classPath() const {
    return product_ + "/helvio/avzxhv.zip:" + product_ + "/helvio/helvio.zip:";
  }

  std::string bin_, product_;
};

// The launchers are tried in order; the first that exists starts. The jre
// launchers get the class path option, the java launchers do not.
TEST_F(Wizstart, FirstLauncherFoundStarts) {
  setProductPath();
  struct Case {
    std::vector<std::string> present;
    std::string started;
    bool withClassPath;
  } cases[] = {
      {{"jrew", "javaw", "jre", "java"}, "jrew", true},
      {{"javaw", "java"}, "javaw", false},
      {{"jre.exe", "java"}, "jre.exe", true},
      {{"java"}, "java", false},  // the first three missing
      {{"java.exe"}, "java.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.started);
    for (const auto& f : vztest::listDir(bin_)) ::unlink((bin_ + "/" + f).c_str());
    for (const auto& f : vztest::listDir(root()))
      if (f.rfind("launched-", 0) == 0) ::unlink((root() + "/" + f).c_str());
    for (const auto& name : c.present) addLauncher(name);

    auto r = wizstart({"SETUP1"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    std::string expected = (c.withClassPath ? "-cp\n" + classPath() + "\n" : std::string()) +
                           "Helvio\n" + product_ + "/helvio/SETUP1\nEND\n";
    EXPECT_TRUE(vztest::eventually([&] { return launched(c.started) == expected; }))
        << launched(c.started);
    for (const auto& name : c.present) {
      if (name == c.started) continue;
      EXPECT_EQ(launched(name), "") << name;
    }
  }
}

TEST_F(Wizstart, MessagesOfEachFailure) {
  // Empty command line: no launcher is tried, not even the product path read.
  addLauncher("java");
  MessageInserts none{};
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {""}, {"  "}}) {
    auto r = wizstart(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, boxLine(0x20007965, none));
  }

  // No product path.
  auto r = wizstart({"SETUP1"});
  MessageInserts ini{};
  ini.textInsert1 = "vzs.ini";
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, boxLine(0x20009518, ini));
  EXPECT_EQ(launched("java"), "");

  // A launcher that is there but cannot start ends the search at once.
  setProductPath();
  addLauncher("jrew.exe", false);
  r = wizstart({"SETUP1"});
  MessageInserts failed{};
  failed.integerInsert1 = kXcsProgramNotStarted;
  failed.textInsert1 = "java.exe";
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, boxLine(0x20006191, failed));
  EXPECT_NE(r.err.find("0x20006026"), std::string::npos) << r.err;
  EXPECT_EQ(launched("java"), "");

  // No launcher at all.
  ::unlink((bin_ + "/jrew.exe").c_str());
  ::unlink((bin_ + "/java").c_str());
  r = wizstart({"SETUP1"});
  MessageInserts missing{};
  missing.textInsert1 = "java.exe";
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, boxLine(0x20006190, missing));
}

TEST_F(Wizstart, SelectorIsTheFirstWordCutTo39) {
  EXPECT_EQ(wizstart::setupSelector("  SETUP1 more words"), "SETUP1");
  EXPECT_EQ(wizstart::setupSelector("\tSETUP1"), "SETUP1");
  EXPECT_EQ(wizstart::setupSelector(std::string(45, 'S')), std::string(39, 'S'));
  EXPECT_EQ(wizstart::setupSelector(" \t "), "");

  setProductPath();
  addLauncher("java");
  auto r = wizstart({std::string(45, 'S'), "ignored"});
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(vztest::eventually([&] {
    return launched("java") == "Helvio\n" + product_ + "/helvio/" + std::string(39, 'S') + "\nEND\n";
  })) << launched("java");
}

// A product path near its 259-character limit: the class path option and the
// argument block grow to hold it whole.
TEST_F(Wizstart, LongProductPathReachesTheLauncherWhole) {
  product_ += "/" + std::string(250 - product_.size(), 'p');
  ASSERT_EQ(product_.size(), 251u);
  setProductPath();
  addLauncher("jrew");
  auto r = wizstart({"SETUP1"});
  EXPECT_EQ(r.err, "");
  std::string expected = "-cp\n" + classPath() + "\nHelvio\n" + product_ + "/helvio/SETUP1\nEND\n";
  EXPECT_TRUE(vztest::eventually([&] { return launched("jrew") == expected; })) << launched("jrew");
}

// With trace on, the tool directory, class path and each launcher tried are
// traced under component 23, function 116.
TEST_F(Wizstart, TracesItsValues) {
  setProductPath();
  addLauncher("java");
  xcsHSUBPOOL pool;
  ASSERT_EQ(xcsInitialize(0x30, 0, nullptr, 0, &pool), 0);
  xtrTraceIsOn = 1;
  auto r = wizstart({"SETUP1"});
  xtrTraceIsOn = 0;
  EXPECT_EQ(r.exitCode, 0);
  std::string trace;
  for (const auto& f : vztest::listDir(dataDir() + "/trace"))
    if (f.size() > 4 && f.substr(f.size() - 4) == ".TRC") trace += vztest::readFile(dataDir() + "/trace/" + f);
  for (const std::string& line :
       {"parms 0x5C74: szHelvio: " + product_ + "/helvio/SETUP1\n",
        "parms 0x5C74: szClassPath: -cp " + classPath() + "\n", std::string("parms 0x5C74: szProgram: jrew.exe\n"),
        std::string("parms 0x5C74: szProgram: jre.exe\n"), std::string("parms 0x5C74: szProgram: java.exe\n")})
    EXPECT_NE(trace.find(line), std::string::npos) << line << trace;
}

}  // namespace
