// qm_space.cpp - the store's reserve of disk space.
#include "qm_space.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "vzaccess.h"

namespace vzqm {

std::string reservePath(const std::string& storePath) {
  return storePath.substr(0, storePath.rfind('/')) + "/qm.reserve";
}

void keepReserve(const std::string& storePath) {
  std::string path = reservePath(storePath);
  if (::access(path.c_str(), F_OK) == 0) return;
  struct statvfs fs;
  if (::statvfs(storePath.c_str(), &fs) != 0) return;
  unsigned long long room = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
  if (room < 2ULL * kReserveBytes) return;
  // Made under another name and renamed, so a reserve that exists is whole.
  std::string tmp = path + "." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, vzaccess::kDataFileMode);
  if (fd < 0) return;
  vzaccess::secure(fd, vzaccess::kDataFileMode);
  bool ok = ::posix_fallocate(fd, 0, kReserveBytes) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

bool releaseReserve(const std::string& storePath) {
  return ::unlink(reservePath(storePath).c_str()) == 0;
}

}  // namespace vzqm
