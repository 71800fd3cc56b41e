// security.cpp - the administrator check, the file-in-use check and
// environment references.
//
// "In use" follows what an exclusive open on the original platform refuses:
// some process has the file open (any mode), mapped, or locked with flock or
// a record lock. Open files and mappings are found through /proc.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "vzwinsys.h"

namespace vzwin {

namespace {

bool isNumber(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// True when some file descriptor or mapping of a process other than `self`
// (or of this process through another descriptor than `skipFd`) refers to
// the file (device, inode).
bool openedByAnyProcess(dev_t dev, ino_t ino, int skipFd) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool found = false;
  const std::string self = std::to_string(::getpid());
  while (!found) {
    dirent* e = ::readdir(proc);
    if (!e) break;
    if (!isNumber(e->d_name)) continue;
    std::string base = std::string("/proc/") + e->d_name;
    if (DIR* fds = ::opendir((base + "/fd").c_str())) {
      while (dirent* f = ::readdir(fds)) {
        if (!isNumber(f->d_name)) continue;
        if (self == e->d_name && std::atoi(f->d_name) == skipFd) continue;
        struct stat st {};
        if (::stat((base + "/fd/" + f->d_name).c_str(), &st) == 0 && st.st_dev == dev &&
            st.st_ino == ino) {
          found = true;
          break;
        }
      }
      ::closedir(fds);
    }
    if (found) break;
    std::ifstream maps(base + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
      // address perms offset dev inode path
      std::istringstream in(line);
      std::string addr, perms, offset, device;
      unsigned long long inode = 0;
      if (!(in >> addr >> perms >> offset >> device >> inode) || inode == 0) continue;
      if (inode != static_cast<unsigned long long>(ino)) continue;
      unsigned int major = 0, minor = 0;
      if (std::sscanf(device.c_str(), "%x:%x", &major, &minor) == 2 &&
          makedev(major, minor) == dev) {
        found = true;
        break;
      }
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace

bool isAdministrator() {
  if (::geteuid() == 0 || ::getegid() == 0) return true;
  int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  n = ::getgroups(n, groups.data());
  for (int i = 0; i < n; ++i)
    if (groups[static_cast<std::size_t>(i)] == 0) return true;
  return false;
}

Result checkExclusiveOpen(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENOENT ? (path.empty() ? kPathNotFound : kFileNotFound)
           : errno == ENOTDIR ? kPathNotFound
                              : kAccessDenied;
  if (S_ISDIR(st.st_mode)) return kAccessDenied;
  // A read-only descriptor suffices to test both kinds of lock without
  // changing the file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? kFileNotFound : kAccessDenied;
  Result r = kOk;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    r = errno == EWOULDBLOCK ? kSharingViolation : kAccessDenied;
  } else {
    ::flock(fd, LOCK_UN);
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &lk) == 0 && lk.l_type != F_UNLCK) r = kSharingViolation;
  }
  if (r == kOk && openedByAnyProcess(st.st_dev, st.st_ino, fd)) r = kSharingViolation;
  ::close(fd);
  if (r == kOk && ::access(path.c_str(), W_OK) != 0) r = kAccessDenied;
  return r;
}

std::string expandEnvironmentStrings(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = text.find('%', i);
    if (open == std::string::npos) {
      out.append(text, i, std::string::npos);
      break;
    }
    out.append(text, i, open - i);
    std::size_t close = text.find('%', open + 1);
    if (close == std::string::npos) {
      out.append(text, open, std::string::npos);
      break;
    }
    std::string name = text.substr(open + 1, close - open - 1);
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value) {
      out += value;
      i = close + 1;
    } else {
      // Not a reference: the first "%" stays and the second may open one.
      out.append(text, open, close - open);
      i = close;
    }
  }
  return out;
}

}  // namespace vzwin
