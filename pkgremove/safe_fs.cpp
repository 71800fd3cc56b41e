// safe_fs.cpp - descriptor-relative opening and removal.
#include "safe_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

namespace pkgremove {

// Walks an absolute path one part at a time, keeping a descriptor of the directory reached so far,
// so that each lookup is made in a directory that is already open. Parts still to visit wait in a
// queue, and a followed link puts its target's parts at the front of it. Deleting runs the same
// walk for the parent directory, then unlinks the last name relative to the descriptor. Assigning
// to a UniqueFd closes the descriptor it held, so earlier directories of the walk do not stay
// open.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

constexpr int kMaxLinks = 40;

void splitInto(const std::string& path, std::deque<std::string>* parts, bool front) {
  std::deque<std::string> split;
  std::size_t start = 0;
  // Empty pieces are dropped: "/a//b/" gives "a" and "b". A last piece moves start to size() + 1,
  // which ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) split.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (front) {
    parts->insert(parts->begin(), split.begin(), split.end());
  } else {
    parts->insert(parts->end(), split.begin(), split.end());
  }
}

// A link in directory `dir` (stat `dirSt`) that only root could have made or
// changed.
bool trustedLink(const struct stat& dirSt, const struct stat& linkSt) {
  if (dirSt.st_uid != 0) return false;
  if ((dirSt.st_mode & 022) == 0) return true;
  return (dirSt.st_mode & S_ISVTX) && linkSt.st_uid == 0;
}

UniqueFd openRoot() { return UniqueFd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

}  // namespace

UniqueFd OpenSubdirectory(int dirFd, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    errno = EINVAL;
    return UniqueFd();
  }
  return UniqueFd(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFd OpenDirectoryNoFollow(const std::string& path) {
  if (path.empty() || path[0] != '/') {
    errno = EINVAL;
    return UniqueFd();
  }
  std::deque<std::string> parts;
  splitInto(path, &parts, false);
  UniqueFd current = openRoot();
  int links = 0;
  while (current.valid() && !parts.empty()) {
    const std::string part = parts.front();
    parts.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // The parent is that of the directory really reached, so after a link ".." leads above the
      // link's target.
      current = UniqueFd(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      continue;
    }
    struct stat st {};
    if (::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return UniqueFd();
    if (S_ISLNK(st.st_mode)) {
      struct stat dirSt {};
      if (::fstat(current.get(), &dirSt) != 0) return UniqueFd();
      // Only links that pass the first test are counted; the 41st ends the walk, which stops links
      // that lead back to themselves.
      if (!trustedLink(dirSt, st) || ++links > kMaxLinks) {
        errno = ELOOP;
        return UniqueFd();
      }
      char target[4096];
      ssize_t n = ::readlinkat(current.get(), part.c_str(), target, sizeof target - 1);
      if (n <= 0) return UniqueFd();
      // readlinkat writes no terminating null, so the length must come from its result.
      std::string text(target, static_cast<std::size_t>(n));
      if (text[0] == '/') current = openRoot();
      // With "b" still waiting, a target "x/y" makes the queue x, y, b. A relative target goes on
      // from the directory that holds the link.
      splitInto(text, &parts, true);
      continue;
    }
    // Opened without following: if the entry became a link since, this fails.
    current = OpenSubdirectory(current.get(), part);
  }
  return current;
}

bool UnlinkFileNoFollow(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 >= path.size()) return false;
  const std::string name = path.substr(slash + 1);
  if (name == "." || name == "..") return false;
  // For "/f" the text before the slash is empty, which the walk refuses, so "/" is passed instead.
  UniqueFd dir = OpenDirectoryNoFollow(slash == 0 ? "/" : path.substr(0, slash));
  if (!dir.valid()) return false;
  return ::unlinkat(dir.get(), name.c_str(), 0) == 0;
}

std::string DirectoryPathOf(int dirFd) {
  char buf[4096];
  std::string self = "/proc/self/fd/" + std::to_string(dirFd);
  ssize_t n = ::readlink(self.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace pkgremove
