// test_user.cpp - the throw-away user of a test.
#include "test_user.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace vztest {

namespace {

int waitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::atomic<int> counter{0};

}  // namespace

TestUser::~TestUser() {
  if (!made_) return;
  // userdel takes the user database's lock, which another test may hold (10).
  for (int i = 0; i < 100 && run({"/usr/sbin/userdel", name_}).exitCode == 10; ++i) sleepMs(100);
}

bool TestUser::make(std::string* why) {
  if (::geteuid() != 0) {
    *why = "needs root to make a throw-away user";
    return false;
  }
  name_ = "vzu" + std::to_string(::getpid()) + "x" + std::to_string(counter++);
  int rc = -1;
  for (int i = 0; i < 100; ++i) {
    rc = run({"/usr/sbin/useradd", "--system", "--no-create-home", "--shell",
              "/usr/sbin/nologin", "--user-group", name_})
             .exitCode;
    if (rc != 10) break;  // 10: the user database is locked by someone else
    sleepMs(100);
  }
  if (rc != 0) {
    *why = "useradd " + name_ + " failed with " + std::to_string(rc);
    return false;
  }
  made_ = true;
  struct passwd* pw = ::getpwnam(name_.c_str());
  if (!pw) {
    *why = "the new user " + name_ + " is not found";
    return false;
  }
  uid_ = pw->pw_uid;
  gid_ = pw->pw_gid;
  return true;
}

bool TestUser::become(const std::vector<gid_t>& extraGroups) const {
  std::vector<gid_t> groups{gid_};
  groups.insert(groups.end(), extraGroups.begin(), extraGroups.end());
  return ::setgroups(groups.size(), groups.data()) == 0 && ::setresgid(gid_, gid_, gid_) == 0 &&
         ::setresuid(uid_, uid_, uid_) == 0;
}

int TestUser::runAs(const std::vector<gid_t>& extraGroups, const std::function<int()>& body) const {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!become(extraGroups)) ::_exit(120);
    ::_exit(body());
  }
  return waitChild(pid);
}

RunResult TestUser::runProgramAs(const std::vector<gid_t>& extraGroups,
                                 const std::vector<std::string>& argv,
                                 const std::string& outDir) const {
  RunResult result;
  const std::string out = outDir + "/as-" + name_ + ".out";
  const std::string err = outDir + "/as-" + name_ + ".err";
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (o < 0 || e < 0) ::_exit(121);
    ::dup2(o, 1);
    ::dup2(e, 2);
    if (!become(extraGroups)) ::_exit(120);
    std::string program = argv[0].find('/') == std::string::npos ? binPath(argv[0]) : argv[0];
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(program.c_str(), args.data());
    ::_exit(127);
  }
  result.exitCode = pid < 0 ? -1 : waitChild(pid);
  result.out = readFile(out);
  result.err = readFile(err);
  return result;
}

}  // namespace vztest
