// Who may come in: the queue managers' data and the registry belong to the
// product group with fixed modes whatever the umask, and a user outside the
// group is refused (2035) by the calls and by vzqm, while a member gets in.
// The outsider is a throw-away user made for the test, so the test needs
// root; it is skipped, saying so, otherwise.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "qm_paths.h"
#include "qm_test_support.h"
#include "vzaccess.h"
#include "vzregistry.h"

namespace qmtest {
namespace {

// Runs a command line with useradd/userdel and the like; its exit status.
int system(const std::vector<std::string>& argv) {
  return vztest::run(argv, "", {}, 60).exitCode;
}

class AccessTest : public QmTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a throw-away user";
    std::string why;
    ASSERT_TRUE(vzaccess::ensureProductGroup(&why)) << why;
    ASSERT_TRUE(vzaccess::productGroup(&group_));
    // Whatever the umask, the data gets its own modes.
    mode_t old = ::umask(0);
    QmTest::SetUp();
    ::umask(old);
    if (HasFatalFailure()) return;
    ::chmod(root().c_str(), 0755);  // the outsider must reach the root to be refused inside it
    user_ = "vzt" + std::to_string(::getpid());
    // useradd takes a lock on the user database; another test may hold it
    // (10: cannot lock the file), so it is tried again for up to a minute.
    int rc = -1;
    vztest::waitFor(
        [&] {
          rc = system({"/usr/sbin/useradd", "--system", "--no-create-home", "--shell",
                       "/usr/sbin/nologin", "--user-group", user_});
          return rc != 10;
        },
        std::chrono::minutes(1), "the lock on the user database", std::chrono::milliseconds(100));
    ASSERT_EQ(rc, 0) << "useradd " << user_;
    made_ = true;
    struct passwd* pw = ::getpwnam(user_.c_str());
    ASSERT_NE(pw, nullptr);
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    int usage = runAs(false, {"qm_outsider"}).exitCode;
    if (usage == 126 || usage == 127)
      GTEST_SKIP() << "the build's programs cannot be run by an unprivileged user here";
    ASSERT_EQ(usage, 1) << "qm_outsider without arguments prints its usage";
  }
  void TearDown() override {
    if (made_) {
      vztest::waitFor([&] { return system({"/usr/sbin/userdel", user_}) != 10; },
                      std::chrono::minutes(1), "the lock on the user database",
                      std::chrono::milliseconds(100));
    }
    QmTest::TearDown();
  }

  // Runs a program as the throw-away user (a member of the product group
  // when asked); exit status and output.
  vztest::RunResult runAs(bool member, const std::vector<std::string>& argv) {
    vztest::RunResult result;
    std::string out = root() + "/as.out", err = root() + "/as.err";
    pid_t pid = ::fork();
    if (pid == 0) {
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, 1);
      ::dup2(e, 2);
      std::vector<gid_t> groups{gid_};
      if (member) groups.push_back(group_);
      if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid_, gid_, gid_) != 0 ||
          ::setresuid(uid_, uid_, uid_) != 0)
        ::_exit(120);
      std::string program = vztest::binPath(argv[0]);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(program.c_str(), args.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = vztest::readFile(out);
    result.err = vztest::readFile(err);
    return result;
  }

  void expectSecured(const std::string& path, mode_t mode) {
    SCOPED_TRACE(path);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << std::strerror(errno);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_gid, group_);
  }

  gid_t group_ = 0;
  std::string user_;
  bool made_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST_F(AccessTest, DataAndRegistryBelongToTheProductGroup) {
  putText("Q1", "secret", 0, -1, vz::kPersistent);
  vzqm::logEvent(kQm, "a line");
  std::string qm = vzqm::queueManagerDirectory(kQm);
  for (const std::string& dir : {vzqm::qmgrsDirectory(), qm, qm + "/conn", qm + "/errors"})
    expectSecured(dir, vzaccess::kDataDirectoryMode);
  std::vector<std::string> files = {qm + "/qm.db", qm + "/qm.db-wal", qm + "/qm.db-shm",
                                    qm + "/qm.db-sync", qm + "/qm.shm", qm + "/errors/AVZERROR.LOG",
                                    vzqm::qmgrsDirectory() + "/@default"};
  for (const auto& lock : vztest::listDir(qm + "/conn")) files.push_back(qm + "/conn/" + lock);
  EXPECT_EQ(files.size(), 8u) << "the test's own connection has its lock file";
  for (const auto& f : files) expectSecured(f, vzaccess::kDataFileMode);

  mode_t old = ::umask(0077);
  vztest::RunResult r = vztest::run({"vzreg", "set", "HKEY_LOCAL_MACHINE\\SOFTWARE\\T", "V", "x"});
  ::umask(old);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  expectSecured(root() + "/registry", vzaccess::kRegistryDirectoryMode);
  expectSecured(root() + "/registry/HKLM.reg", vzaccess::kRegistryFileMode);
}

TEST_F(AccessTest, OutsidersAreRefusedAndMembersComeIn) {
  putText("Q1", "secret");
  std::string store = vzqm::databasePath(kQm);
  struct Case {
    const char* what;
    bool member;
    std::vector<std::string> argv;
    int exitCode;
    const char* says;
  } cases[] = {
      {"outsider connects (client binding)", false, {"qm_outsider", "connect", kQm}, 0,
       "connect 2 2035"},
      {"outsider connects (server binding)", false, {"qm_outsider_vzm", "connect", kQm}, 0,
       "connect 2 2035"},
      {"outsider asks vzqm", false, {"vzqm", "show", kQm, "queue", "Q1"}, 2, "(reason 2035)"},
      {"outsider gets with vzqm", false, {"vzqm", "get", kQm, "Q1"}, 2, "2035"},
      // An outsider is told, not shown empty tables.
      {"outsider asks vzqm status", false, {"vzqm", "status"}, 2, "(reason 2035)"},
      {"outsider asks vzqm list", false, {"vzqm", "list", "--json"}, 2, "(reason 2035)"},
      {"member asks vzqm status", true, {"vzqm", "status"}, 0, kQm},
      {"outsider reads the store", false, {"/bin/cat", store}, 1, "Permission denied"},
      {"outsider reads the registry", false,
       {"vzreg", "query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\T", "V"}, 0, "x"},
      {"outsider writes the registry", false,
       {"vzreg", "set", "HKEY_LOCAL_MACHINE\\SOFTWARE\\T", "V", "y"}, 2, "Permission denied"},
      {"member connects", true, {"qm_outsider", "connect", kQm}, 0, "disc 0 0"},
      {"member gets", true, {"qm_outsider_vzm", "get", kQm, "Q1", "1"}, 0, "gets 1"},
  };
  ASSERT_EQ(vztest::run({"vzreg", "set", "HKEY_LOCAL_MACHINE\\SOFTWARE\\T", "V", "x"}).exitCode, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vztest::RunResult r = runAs(c.member, c.argv);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
  }
  vztest::RunResult refused = runAs(false, {"vzqm", "show", kQm});
  EXPECT_NE(refused.err.find("not a member of the group vzm"), std::string::npos) << refused.err;
  EXPECT_EQ(depth("Q1"), 0) << "the member got the message";

  // A member who still cannot open the queue manager's files has a
  // permission problem, and is told so (2035), not that it is unavailable.
  std::string dir = vzqm::queueManagerDirectory(kQm);
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  vztest::RunResult blocked = runAs(true, {"qm_outsider", "connect", kQm});
  ::chmod(dir.c_str(), vzaccess::kDataDirectoryMode);
  EXPECT_NE(blocked.out.find("connect 2 2035"), std::string::npos) << blocked.out << blocked.err;
}

// The transaction resolver sets its user up before anything else: an
// outsider is told he is not authorised, a member gets in.
TEST_F(AccessTest, ResolverRefusesOutsiders) {
  auto outsider = runAs(false, {"txresolve", "-m", kQm, "-a"});
  EXPECT_EQ(outsider.out.substr(0, 8), "AVZ7077:") << outsider.out << outsider.err;
  EXPECT_EQ(outsider.exitCode, 20);
  auto member = runAs(true, {"txresolve", "-m", kQm, "-a"});
  EXPECT_EQ(member.out.substr(0, 8), "AVZ7108:") << member.out << member.err;
  EXPECT_EQ(member.exitCode, 0);
}

}  // namespace
}  // namespace qmtest
