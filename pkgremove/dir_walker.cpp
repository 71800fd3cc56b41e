// dir_walker.cpp - the directory walker.
#include "dir_walker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "paths.h"

namespace pkgremove {

// Empties and removes directory trees depth first, one walker for each directory. The constructor
// opens the listing, DeleteFiles or Prune reads it, and the destructor removes the directory if
// nothing is left. The listing isn't rewound, so a walker is good for one pass.
CDirWalker::CDirWalker(const std::string& path) : path_(path) {
  if (path_.empty() || path_.back() != '/') path_ += '/';
  // Opened without the trailing slash, because with it a symbolic link would be followed despite
  // O_NOFOLLOW.
  int fd = ::open(path_.substr(0, path_.size() - 1).c_str(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (path_ == "/") fd = -1;  // never the file-system root
  if (fd < 0) return;
  listing_ = ::fdopendir(fd);
  // On success the listing owns the descriptor, and closedir closes it.
  if (!listing_) ::close(fd);
}

CDirWalker::~CDirWalker() {
  if (!listing_) return;
  ::closedir(listing_);
  listing_ = nullptr;
  ::rmdir(path_.c_str());  // stays when not empty
}

std::unique_ptr<CDirWalker> CDirWalker::MakeWalker(const std::string& path) {
  return std::make_unique<CDirWalker>(path);
}

std::uint32_t CDirWalker::Attributes(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return kAttributeNormal;
  if (S_ISLNK(st.st_mode)) return kAttributeReparsePoint;
  std::uint32_t a = S_ISDIR(st.st_mode) ? kAttributeDirectory : 0;
  if (!(st.st_mode & S_IWUSR)) a |= kAttributeReadOnly;
  return a ? a : kAttributeNormal;
}

void CDirWalker::DeleteFiles() {
  if (!listing_) return;
  while (dirent* e = ::readdir(listing_)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string entry = path_ + name;
    // Tests for equality, not the bit: a read-only directory is 0x11 and goes to unlink, which
    // fails.
    if (Attributes(entry) == kAttributeDirectory) {
      std::unique_ptr<CDirWalker> sub = MakeWalker(entry + "/");
      sub->DeleteFiles();
    } else {
      ::unlink(entry.c_str());  // fails for a directory with further attributes
    }
  }
}

void CDirWalker::Prune() {
  if (!listing_) return;
  while (dirent* e = ::readdir(listing_)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string entry = path_ + name;
    if (Attributes(entry) != kAttributeDirectory) continue;
    {
      // Releasing the sub-walker removes an empty directory. The rmdir after the block also covers
      // one that couldn't be listed.
      std::unique_ptr<CDirWalker> sub = MakeWalker(entry + "/");
      sub->Prune();
    }
    ::rmdir(entry.c_str());
  }
}

void RemoveDirectoryGroup(const std::string& root, const std::vector<std::string>& subdirs,
                          bool pruneRoot) {
  if (!UsableDirectory(root)) return;
  std::vector<std::unique_ptr<CDirWalker>> walkers;
  for (const auto& sub : subdirs) {
    walkers.push_back(std::make_unique<CDirWalker>(root + "/" + sub));
    walkers.back()->DeleteFiles();
  }
  if (pruneRoot) {
    // The other walkers are still open here. Pruning removes the subdirectories they emptied, so
    // the root can go as well; their own later rmdir then fails without effect.
    CDirWalker rootWalker(root);
    rootWalker.Prune();
  }
  while (!walkers.empty()) walkers.pop_back();
}

}  // namespace pkgremove
