// access.cpp - the product group and the modes of message data.
#include "vzaccess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

// Decides whether the current user may use the queue managers, and gives files the product group
// and a mode. mayUse asks for membership of the group, or for ownership of the data path on a
// machine that lacks the group. securePath turns a path into a descriptor without following a link
// and leaves the change to secure. ensureProductGroup runs groupadd when the group is missing. The
// group is looked up anew by productGroup each time, so one created meanwhile is noticed.
extern char** environ;

namespace vzaccess {

bool productGroup(gid_t* gid) {
  struct group g;
  struct group* found = nullptr;
  std::vector<char> buf(16384);
  // ERANGE means the group's entry, member list included, did not fit, so the buffer doubles until
  // it does. The strings in g point into buf; only the number is handed out.
  while (getgrnam_r(kProductGroup, &g, buf.data(), buf.size(), &found) == ERANGE)
    buf.resize(buf.size() * 2);
  if (!found) return false;
  *gid = found->gr_gid;
  return true;
}

namespace {

bool memberOf(gid_t gid) {
  // getgroups need not include the effective group, so that one is tested separately.
  if (::getegid() == gid) return true;
  int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  // The second call returns the count really filled in; if it fails with -1, the loop does not run
  // and the answer is no.
  n = ::getgroups(n, groups.data());
  for (int i = 0; i < n; ++i)
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  return false;
}

std::string userName() {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found)
    return found->pw_name;
  return "uid " + std::to_string(::geteuid());
}

}  // namespace

bool mayUse(const std::string& dataPath, std::string* why) {
  if (::geteuid() == 0) return true;
  gid_t gid;
  if (productGroup(&gid)) {
    if (memberOf(gid)) return true;
    if (why)
      *why = "user " + userName() + " is not a member of the group " + kProductGroup +
             " that may use the queue managers";
    return false;
  }
  struct stat st;
  if (::stat(dataPath.c_str(), &st) != 0 || st.st_uid == ::geteuid()) return true;
  if (why)
    *why = "the machine has no group " + std::string(kProductGroup) + " and user " + userName() +
           " does not own " + dataPath;
  return false;
}

// True also covers a file of another owner that was left untouched, so it does not prove that the
// mode was set.
bool secure(int fd, mode_t mode) {
  gid_t gid;
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  // Only the owner (or root) may change group and mode; others leave them.
  if (st.st_uid != ::geteuid() && ::geteuid() != 0) return true;
  if (productGroup(&gid) && st.st_gid != gid) {
    int ignored = ::fchown(fd, static_cast<uid_t>(-1), gid);  // not a member: keeps its group
    (void)ignored;
  }
  // The mode goes last because a change of group can clear the set-id bits.
  return ::fchmod(fd, mode) == 0;
}

bool securePath(const std::string& path, mode_t mode) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // O_PATH needs no read permission on the file and, with O_NOFOLLOW, opens a link itself, which
  // the S_IFLNK test below then recognises.
  if (fd < 0) fd = ::open(path.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool ok;
  struct stat st;
  if (::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == S_IFLNK) {
    ok = true;  // a link is never followed
  } else {
    // fchown/fchmod do not work on O_PATH descriptors: go through /proc.
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    // Reopening through the descriptor reaches the same file even if the path has been replaced
    // meanwhile.
    int rfd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (rfd >= 0) {
      ok = secure(rfd, mode);
      ::close(rfd);
    } else {
      // For a file of another owner secure needs only fstat, which works on an O_PATH descriptor
      // too.
      ok = secure(fd, mode);
    }
  }
  // close may change errno, so the value left by secure is kept for the caller.
  int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

bool ensureProductGroup(std::string* why) {
  gid_t gid;
  if (productGroup(&gid)) return true;
  if (::geteuid() != 0) {
    if (why)
      *why = std::string("the group ") + kProductGroup +
             " does not exist and only root can create it (groupadd --system " + kProductGroup +
             ")";
    return false;
  }
  // groupadd refuses while another one holds the group file's lock: try a few times.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const char* argv[] = {"groupadd", "--system", kProductGroup, nullptr};
    pid_t pid;
    // Stays -1 only if neither program could be started; a groupadd ended by a signal counts as
    // 255.
    int rc = -1;
    for (const char* program : {"/usr/sbin/groupadd", "/sbin/groupadd"}) {
      argv[0] = program;
      if (posix_spawn(&pid, program, nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        rc = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
        break;
      }
    }
    if (productGroup(&gid)) return true;  // made, by us or by someone at the same time
    // Waiting will not make a missing program appear, so this case is not retried.
    if (rc == -1) {
      if (why) *why = std::string("cannot create the group ") + kProductGroup + ": no groupadd";
      return false;
    }
    ::usleep(50000);
  }
  // Reached after 20 attempts with 50 ms pauses, about one second of waiting besides groupadd's
  // own time.
  if (why) *why = std::string("cannot create the group ") + kProductGroup + ": groupadd failed";
  return false;
}

}  // namespace vzaccess
