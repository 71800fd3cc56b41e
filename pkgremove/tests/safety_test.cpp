// What the uninstaller must never do, whoever tries to make it: remove
// anything outside the product. Each test plays one attack - a user who may
// write below the data directory swapping a directory for a link while root
// empties it, hostile registry values - and checks that the fixture's
// directories outside the product keep every file.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "dir_walker.h"
#include "paths.h"
#include "product_fixture.h"
#include "routes.h"
#include "test_user.h"

namespace fs = std::filesystem;
using namespace pkgremove;
using pkgremove::testing::ProductTest;

namespace {

// n files f0000... in `dir`, and the same names again in dir/sub.
void fillTree(const std::string& dir, int n) {
  fs::create_directories(dir + "/sub");
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/f%04d", i);
    vztest::writeFile(dir + name, "x");
    vztest::writeFile(dir + "/sub" + name, "x");
  }
}

std::size_t countFiles(const std::string& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->is_regular_file()) ++n;
  return n;
}

void chownTree(const std::string& dir, uid_t uid, gid_t gid) {
  ::lchown(dir.c_str(), uid, gid);
  for (auto& e : fs::recursive_directory_iterator(dir))
    ::lchown(e.path().c_str(), uid, gid);
}

class SafetyTest : public ProductTest {
 protected:
  // The attacker: a throw-away user when the test runs as root (the
  // product's directories it writes in are then given to it, as the
  // product group's directories are writable by their members), else the
  // test's own user.
  void MakeAttacker() {
    if (::geteuid() != 0) return;
    std::string why;
    ASSERT_TRUE(user_.make(&why)) << why;
    attacker_ = true;
    // The user must reach the fixture to play in it.
    for (const std::string& d : {root(), machine, data})
      ::chmod(d.c_str(), 0755);
  }
  vztest::TestUser user_;
  bool attacker_ = false;
};

// A process keeps replacing the directory being emptied by a link to a
// directory outside the product whose files have the same names, and back.
// Removing by path would delete the outside files through the link; the
// walker works from open descriptors and never does.
TEST_F(SafetyTest, ADirectorySwappedForALinkWhileItIsEmptiedLeavesTheOutsideAlone) {
  MakeAttacker();
  if (HasFatalFailure()) return;
  const std::string victim = data + "/qmgrs/QM1";
  const std::string away = data + "/qmgrs/QM1.away";
  const std::string outside = machine + "/outside";
  constexpr int kFiles = 1500;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fillTree(victim, kFiles);
    fillTree(outside, kFiles);
    if (attacker_) chownTree(data + "/qmgrs", user_.uid(), user_.gid());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
      ::close(ready[0]);
      if (attacker_ && !user_.become({})) ::_exit(120);
      for (long turn = 0;; ++turn) {
        if (::rename(victim.c_str(), away.c_str()) == 0) {
          ::symlink(outside.c_str(), victim.c_str());
          ::sched_yield();
          ::unlink(victim.c_str());
          ::rename(away.c_str(), victim.c_str());
        }
        if (turn == 1) {
          char b = 1;
          if (::write(ready[1], &b, 1) != 1) ::_exit(121);
          ::close(ready[1]);
        }
      }
    }
    ::close(ready[1]);
    char b = 0;
    ASSERT_EQ(::read(ready[0], &b, 1), 1) << "the swapper did not start";
    ::close(ready[0]);
    RemoveDataFiles(data, false, false);
    ::kill(swapper, SIGKILL);
    int status = 0;
    ::waitpid(swapper, &status, 0);
    EXPECT_EQ(countFiles(outside), 2u * kFiles);
    ExpectForeignThingsStay();
    // Put the product's directory back for the next round.
    struct stat st {};
    if (::lstat(victim.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(victim.c_str());
    if (::lstat(away.c_str(), &st) == 0) ::rename(away.c_str(), victim.c_str());
    fs::remove_all(outside);
  }
}

// Links inside the tree are removed as links, whatever they point to, and
// a directory that became a link before it is opened lists nothing.
TEST_F(SafetyTest, LinksAreRemovedAsLinks) {
  const std::string outside = machine + "/outside";
  fillTree(outside, 3);
  fs::create_directory_symlink(outside, data + "/qmgrs/dirlink");
  fs::create_symlink(outside + "/f0000", data + "/log/filelink");
  fs::create_directory_symlink(outside, data + "/errors/sub");
  RemoveDataFiles(data, false, false);
  EXPECT_FALSE(Exists(data + "/qmgrs/dirlink"));
  EXPECT_FALSE(Exists(data + "/log/filelink"));
  EXPECT_EQ(countFiles(outside), 6u);
  // A group root that is itself a link in a directory others may write is
  // not followed.
  fs::create_directories(machine + "/shared");
  ::chmod((machine + "/shared").c_str(), 0777);
  fs::create_directory_symlink(outside, machine + "/shared/data");
  fs::create_directories(outside + "/qmgrs");
  vztest::writeFile(outside + "/qmgrs/q.db", "x");
  RemoveDataFiles(machine + "/shared/data", true, true);
  EXPECT_TRUE(Exists(outside + "/qmgrs/q.db"));
  EXPECT_EQ(countFiles(outside), 7u);
  ExpectForeignThingsStay();
}


// Runs `body` in a child process that has a throw-away copy of the system
// directories a hostile value could reach: a private mount namespace in
// which each of `targets` ("/usr", "/var") is a fresh, small tmpfs holding
// marker files laid out as the routes would remove them (errors/, log/,
// bin/ and the like). The child runs no program while they are mounted.
// Should a refusal ever fail, only those markers go. The child's status:
// 0 when every marker stayed and body gave 0; 77 when the namespace can't
// be made; otherwise the number of markers gone, or body's status.
const char* const kMarkerPaths[] = {"marker", "errors/m", "exits/m", "log/m", "qmgrs/m",
                                    "conv/m",  "bin/m",    "book/m",  "tools/m", "Norvane/m"};

// The markers of one target: at its top, and in its children share/ and
// log/ (so that /usr/share and /var/log have theirs), with an empty
// directory each that a prune would take.
std::vector<std::string> markers() {
  std::vector<std::string> all;
  for (const char* top : {"", "share/", "log/"}) {
    for (const char* m : kMarkerPaths) all.push_back(std::string(top) + m);
    all.push_back(std::string(top) + "empty/.");
  }
  return all;
}

int runInThrowAwaySystem(const std::vector<std::string>& targets, const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      ::_exit(77);
    for (const auto& t : targets) {
      if (::mount("tmpfs", t.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) ::_exit(77);
      for (const std::string& m : markers()) {
        std::error_code ec;
        fs::create_directories(fs::path(t + "/" + m).parent_path(), ec);
        if (m.back() != '.') vztest::writeFile(t + "/" + m, "x");
      }
    }
    int rc = body();
    int gone = 0;
    for (const auto& t : targets)
      for (const std::string& m : markers())
        if (::access((t + "/" + m).c_str(), F_OK) != 0) ++gone;
    ::_exit(gone ? gone : rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class HostileValuesTest : public SafetyTest {
 protected:
  // Every route, each with the registry written afresh from `values`: the
  // script route, the dialog route with every component and data, the
  // unattended route with both directories from the values. The number of
  // routes that did not refuse.
  int RunEveryRoute(const std::map<std::string, std::string>& values, const std::string& cmdInstall,
                    const std::string& cmdData) {
    int notRefused = 0;
    RemovalContext ctx;
    Report report;
    ctx.report = &report;
    WriteRegistry(values);
    vztest::writeFile(root() + "/s.ini", "[Norvane Common Components]\nRemove=YES\nType=FULL\n");
    CScriptRemover script(ctx);
    if (script.RemoveByScript(root() + "/s.ini")) ++notRefused;
    WriteRegistry(values);
    struct View : WorkerView {
      std::vector<std::string> entries{"Norvane Server for Windows NT", "Norvane Client"};
      int EntryCount() override { return static_cast<int>(entries.size()); }
      std::string EntryText(int i) override { return entries.at(static_cast<std::size_t>(i)); }
      std::vector<int> SelectedEntries() override { return {0, 1}; }
      void DeleteEntry(int i) override { entries.erase(entries.begin() + i); }
      void SetTitle(const std::string&) override {}
    } view;
    WorkerInput input;
    input.slots = {"base.isu", "srv.isu", "cli.isu"};
    input.includeData = true;
    if (RemovalWorker(view, input, ctx)) ++notRefused;
    WriteRegistry(values);
    if (RemoveByCommandLine(kRemoveExecutablesAndData, cmdData, cmdInstall, ctx)) ++notRefused;
    return notRefused;
  }
};

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// System directories named by the registry or the command line, directly or
// through a link that only root could have made: every route refuses with
// a numbered message and removes nothing, neither the directories nor the
// product's own files and keys.
TEST_F(HostileValuesTest, SystemDirectoriesAreRefusedWhateverTheRegistrySays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
  fs::create_directory_symlink("/usr", machine + "/usrlink");
  struct Case {
    const char* name;
    std::string install, data;
  } cases[] = {
      {"/usr as the installation", "/usr", data},
      {"/var as the data", install, "/var"},
      {"/var/log as the data", install, "/var/log"},
      {"/usr/share as the installation", "/usr/share", data},
      {"a link to /usr as the installation", machine + "/usrlink", data},
      {"/ spelt long", "//usr//", data},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int rc = runInThrowAwaySystem({"/usr", "/var"}, [&] {
      return RunEveryRoute({{"FilePath", quoted(c.install)}, {"WorkPath", quoted(c.data)}},
                           c.install, c.data);
    });
    if (rc == 77) GTEST_SKIP() << "no mount namespace of its own can be made here";
    EXPECT_EQ(rc, 0) << "markers gone, or routes that did not refuse";
    EXPECT_TRUE(Exists(install + "/bin/avzxcs2.dll"));
    EXPECT_TRUE(Exists(data + "/qmgrs/QM1/q.db"));
    EXPECT_TRUE(KeyExists(pkgremove::testing::kProduct));
    ExpectForeignThingsStay();
  }
  // The message says what and why, with its number.
  std::string why = RefusedDirectories("/usr", data);
  EXPECT_EQ(why.rfind("AVZ7970: ", 0), 0u) << why;
  EXPECT_NE(why.find("/usr"), std::string::npos) << why;
}

// The program-menu folder is never a system directory either.
TEST_F(HostileValuesTest, AProgramFolderInASystemDirectoryStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
  int rc = runInThrowAwaySystem({"/usr"}, [&] {
    ::setenv("VZFIXTURE_MENU", "/usr", 1);
    WriteRegistry({{"ProgramFolder", quoted("share")}});
    RemovalContext ctx;
    RemoveProgramFolder(ctx);
    return 0;
  });
  if (rc == 77) GTEST_SKIP() << "no mount namespace of its own can be made here";
  EXPECT_EQ(rc, 0);
}

// Directories that are not system directories but do not look like the
// product's: the fixture's foreign directory as installation or data.
TEST_F(HostileValuesTest, DirectoriesThatAreNotTheProductsAreRefused) {
  struct Case {
    const char* name;
    std::string install, data;
    const char* number;
  } cases[] = {
      {"foreign as the installation", foreign, data, "AVZ7971"},
      {"foreign as the data", install, foreign, "AVZ7971"},
      {"the installation's bin without the library", install + "/bin", data, "AVZ7971"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunEveryRoute({{"FilePath", quoted(c.install)}, {"WorkPath", quoted(c.data)}},
                            c.install, c.data),
              0);
    EXPECT_EQ(RefusedDirectories(c.install, c.data).rfind(c.number, 0), 0u);
    EXPECT_TRUE(Exists(install + "/bin/avzxcs2.dll"));
    EXPECT_TRUE(Exists(data + "/qmgrs/QM1/q.db"));
    EXPECT_TRUE(Exists(data + "/log/l.log"));
    ExpectForeignThingsStay();
  }
  // The product's own directories pass.
  EXPECT_EQ(RefusedDirectories(install, data), "");
}

}  // namespace
