// Tests of pkgremove as a program: the start-up refusals, the routes chosen
// by the command line, and the self-removal after the product key is gone.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "product_fixture.h"
#include "texts.h"
#include "vzwinsys.h"

namespace fs = std::filesystem;
using namespace pkgremove;
using pkgremove::testing::kProduct;
using pkgremove::testing::ProductTest;

namespace {

class StartupTest : public ProductTest {
 protected:
  vztest::RunResult Run(const std::vector<std::string>& args,
                        const std::string& program = vztest::binPath("pkgremove")) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return vztest::run(argv, "", ProgramEnv());
  }
};

TEST_F(StartupTest, RefusesWhenNotAnAdministrator) {
  WriteRegistry({{"Language", "\"French\""}});
  const std::string expected = "pkgremove: " + LoadText(6000, kTextNotAdministrator);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  if (geteuid() == 0) {
    // Run it as an unprivileged user who can still read the fixture.
    // (The temporary directory above it is open to all already.)
    ::chmod(root().c_str(), 0755);
    ::chmod((root() + "/registry").c_str(), 0755);
  } else if (vzwin::isAdministrator()) {
    GTEST_SKIP() << "runs in group 0 without being root";
  }
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 2);
    if (geteuid() == 0) {
      gid_t none[1] = {65534};
      if (setgroups(1, none) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    }
    std::string program = vztest::binPath("pkgremove");
    execl(program.c_str(), program.c_str(), "-n", ("-b:" + install).c_str(),
          ("-d:" + data).c_str(), "-f", static_cast<char*>(nullptr));
    _exit(98);
  }
  close(out[1]);
  std::string err;
  char buf[512];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (geteuid() == 0 && (WEXITSTATUS(status) == 98 || WEXITSTATUS(status) == 127))
    GTEST_SKIP() << "the build is not readable by an unprivileged user: " << err;
  EXPECT_EQ(WEXITSTATUS(status), 1) << err;
  EXPECT_NE(err.find(expected), std::string::npos) << err;
  EXPECT_TRUE(KeyExists(kProduct));
  EXPECT_TRUE(Exists(install + "/bin/avzxcs2.dll"));
  EXPECT_TRUE(Exists(data + "/qmgrs/QM1/q.db"));
}

TEST_F(StartupTest, RefusesWhileTheProductRuns) {
  if (!vzwin::isAdministrator()) GTEST_SKIP() << "needs administrator rights";
  // A product process holds its common-services library.
  int fd = ::open((install + "/bin/avzxcs2.dll").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_SH), 0);
  vztest::RunResult r = Run({"-n", "-b:" + install, "-d:" + data, "-f"});
  ::close(fd);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(LoadText(5000, kTextProductRunning)), std::string::npos) << r.err;
  EXPECT_TRUE(KeyExists(kProduct));
  EXPECT_TRUE(Exists(install + "/bin/avzxcs2.dll"));

  // Once released, the same command removes.
  r = Run({"-n", "-b:" + install, "-d:" + data, "-f"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(Exists(install + "/bin"));
}

TEST_F(StartupTest, UnattendedRouteNeedsBothDirectories) {
  if (!vzwin::isAdministrator()) GTEST_SKIP() << "needs administrator rights";
  std::string script = root() + "/s.ini";
  vztest::writeFile(script, "[Norvane Common Components]\nRemove=YES\nType=FULL\n");
  // n with b only: nothing, and the script file is ignored.
  vztest::RunResult r = Run({"-n", "-b:" + install, script});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(KeyExists(kProduct));
  EXPECT_TRUE(Exists(install + "/bin/avzxcs2.dll"));
  EXPECT_TRUE(DoubleCalls().empty());
}

TEST_F(StartupTest, UnattendedRemovalEndsWithTheSelfRemoval) {
  if (!vzwin::isAdministrator()) GTEST_SKIP() << "needs administrator rights";
  // The uninstaller runs from the installation, as installed.
  std::string program = install + "/uninst/pkgremove";
  fs::remove(install + "/uninst/setup.isu");
  fs::copy_file(vztest::binPath("pkgremove"), program);
  vztest::RunResult r = Run({"-n", "-b:" + install, "-d:" + data, "-p"}, program);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(KeyExists("SOFTWARE\\Tarvex\\Norvane"));
  EXPECT_FALSE(Exists(install + "/bin"));
  EXPECT_TRUE(Exists(data + "/qmgrs/QM1/q.db"));  // -p: executables only
  // The script removes the program, its directory and itself.
  EXPECT_TRUE(vztest::eventually([&] {
    return !Exists(install + "/DelVZNT.sh") && !Exists(install + "/uninst");
  }));
  EXPECT_FALSE(Exists(program));
  EXPECT_TRUE(Exists(install + "/html/index.htm"));
  ExpectForeignThingsStay();
}

TEST_F(StartupTest, ScriptRouteByCommandLine) {
  if (!vzwin::isAdministrator()) GTEST_SKIP() << "needs administrator rights";
  std::string script = root() + "/remove.ini";
  vztest::writeFile(script, "[Norvane Common Components]\nRemove=YES\nType=FULL\n");
  vztest::RunResult r = Run({"ignored.ini", script});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(KeyExists("SOFTWARE\\Tarvex\\Norvane"));
  EXPECT_FALSE(Exists(data));
  EXPECT_FALSE(Exists(install + "/bin"));
  // The program of the build is outside the installation: it stays, and
  // the run says why.
  EXPECT_TRUE(Exists(vztest::binPath("pkgremove")));
  EXPECT_NE(r.err.find("self-removal not arranged"), std::string::npos) << r.err;
  ExpectForeignThingsStay();
}

TEST_F(StartupTest, WithoutADisplayTheDialogRouteSaysHowElseToRemove) {
  if (!vzwin::isAdministrator()) GTEST_SKIP() << "needs administrator rights";
  // A script file that can't be opened leads to the dialog route: a missing
  // one, and a directory of that name (which opens, but not as a file).
  fs::create_directories(root() + "/dir.ini/[Norvane Common Components]");
  for (const char* script : {"/missing.ini", "/dir.ini"}) {
    SCOPED_TRACE(script);
    std::vector<std::string> argv = {vztest::binPath("pkgremove"), root() + script};
    auto env = ProgramEnv();
    env["DISPLAY"] = "";
    env["WAYLAND_DISPLAY"] = "";
    env["QT_QPA_PLATFORM"] = "";
    vztest::RunResult r = vztest::run(argv, "", env);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pkgremove SCRIPT.INI"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("-n -b:PRODUCTDIR -d:DATADIR"), std::string::npos) << r.err;
    EXPECT_TRUE(KeyExists(kProduct));
    EXPECT_TRUE(DoubleCalls().empty());
  }
}

// The program refuses before any route when what it would remove is named
// by registry keys others than root could have written, and when the
// directories it is given are system directories.
TEST_F(StartupTest, RefusalsBeforeAnyRouteRemoveNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string admin = root() + "/admin";
  ::chmod(admin.c_str(), 02775);  // the product group could rewrite the product's key
  vztest::RunResult r = Run({root() + "/missing.ini"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("AVZ7972: The uninstaller removes nothing"), std::string::npos) << r.err;
  ::chmod(admin.c_str(), 0755);
  // Names of system directories that are not there: a refusal that failed
  // would find nothing to remove. (Real ones are tried in a mount namespace
  // of their own by the route tests.)
  r = Run({"-n", "-b:/usr/no-such-dir-here", "-d:" + data, "-f"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("AVZ7970: The uninstaller removes nothing: the installation directory "
                       "/usr/no-such-dir-here is a system directory"),
            std::string::npos)
      << r.err;
  r = Run({"-n", "-b:" + foreign, "-d:" + data, "-f"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("AVZ7971"), std::string::npos) << r.err;
  EXPECT_TRUE(KeyExists(kProduct));
  EXPECT_TRUE(Exists(install + "/bin/avzxcs2.dll"));
  EXPECT_TRUE(Exists(data + "/qmgrs/QM1/q.db"));
  ExpectForeignThingsStay();
}

}  // namespace
