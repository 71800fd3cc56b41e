// test_user.h - a throw-away local user for tests that show what someone
// outside root may and may not do: made with useradd when the test starts,
// removed with userdel at its end. Needs root; without it `make` says why
// and the test skips.
//
// Threads: one object per test, used from the test's thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "vztest.h"

namespace vztest {

class TestUser {
 public:
  TestUser() = default;
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;
  ~TestUser();

  // Makes the user (a system user without a home, with a group of its
  // own). False with *why set when not root or useradd fails.
  bool make(std::string* why);

  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  const std::string& name() const { return name_; }

  // Runs `body` in a child process as the user, its supplementary groups
  // its own group and `extraGroups`; the child's exit status (120 when the
  // identity could not be taken, 128 + signal when killed). The body's
  // return value is the exit status.
  int runAs(const std::vector<gid_t>& extraGroups, const std::function<int()>& body) const;
  // Runs a program of the build (or a path) as the user; output and status.
  RunResult runProgramAs(const std::vector<gid_t>& extraGroups,
                         const std::vector<std::string>& argv, const std::string& outDir) const;
  // Takes the user's identity in the calling process for good (for a child
  // just forked). False when it could not.
  bool become(const std::vector<gid_t>& extraGroups) const;

 private:
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool made_ = false;
};

}  // namespace vztest
