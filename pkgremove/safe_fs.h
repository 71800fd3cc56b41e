// safe_fs.h - opening and removing below a directory without following a
// link that another user could have put there.
//
// Other users may write below the product's directories (the product group
// writes the queue managers' data), so a path text is resolved once, part
// by part from the file-system root, into an open directory descriptor, and
// everything below is reached relative to descriptors (openat with
// O_NOFOLLOW, fstatat without following, unlinkat). A symbolic link met on
// the way is followed only where no one but root could have made it: in a
// directory that root owns and that no one else may write, or in a sticky
// directory of root's when root owns the link too. Everywhere else a link
// stops the walk.
//
// Threads: every function may be called from any thread.
#pragma once

#include <string>

namespace pkgremove {

// A descriptor owned by the object; -1 when none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens the directory an absolute path names, part by part as described
// above (O_RDONLY | O_DIRECTORY). Invalid (errno set) when a part is
// missing, not a directory, or an untrusted link.
UniqueFd OpenDirectoryNoFollow(const std::string& path);

// Opens the directory `name` (one part) of the directory `dirFd`, never
// through a link.
UniqueFd OpenSubdirectory(int dirFd, const std::string& name);

// Deletes the file (or link, as a link) that an absolute path names, its
// directory opened as OpenDirectoryNoFollow does. A directory is not deleted.
// True when it was deleted.
bool UnlinkFileNoFollow(const std::string& path);

// The path of the directory an open descriptor refers to, as the kernel
// knows it ("" when it can't be told).
std::string DirectoryPathOf(int dirFd);

}  // namespace pkgremove
