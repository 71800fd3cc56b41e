// dir_walker.cpp - the directory walker.
#include "dir_walker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "paths.h"

namespace pkgremove {

namespace {

UniqueFd duplicate(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// Splits an absolute path into its directory and last part; false for "/".
bool splitLast(const std::string& path, std::string* dir, std::string* name) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::size_t slash = p.rfind('/');
  if (slash == std::string::npos || slash + 1 >= p.size()) return false;
  *dir = slash == 0 ? "/" : p.substr(0, slash);
  *name = p.substr(slash + 1);
  return true;
}

}  // namespace

CDirWalker::CDirWalker(const std::string& path) : path_(path) {
  if (path_.empty() || path_.back() != '/') path_ += '/';
  std::string dir, name;
  if (!splitLast(path_, &dir, &name)) return;  // never the file-system root
  StartListing(OpenDirectoryNoFollow(dir), name);
}

CDirWalker::CDirWalker(int parentFd, const std::string& name, const std::string& path)
    : path_(path) {
  if (path_.empty() || path_.back() != '/') path_ += '/';
  StartListing(duplicate(parentFd), name);
}

void CDirWalker::StartListing(UniqueFd parent, const std::string& name) {
  if (!parent.valid()) return;
  UniqueFd dir = OpenSubdirectory(parent.get(), name);
  if (!dir.valid()) return;
  listing_ = ::fdopendir(dir.get());
  if (!listing_) return;
  dir.release();  // the listing owns it now
  parent_ = std::move(parent);
  name_ = name;
}

CDirWalker::~CDirWalker() {
  if (!listing_) return;
  ::closedir(listing_);
  listing_ = nullptr;
  // Removes what is named so in the parent only if it is still an (empty)
  // directory: a link put in its place stays.
  ::unlinkat(parent_.get(), name_.c_str(), AT_REMOVEDIR);
}

std::unique_ptr<CDirWalker> CDirWalker::MakeWalker(int parentFd, const std::string& name,
                                                   const std::string& path) {
  return std::make_unique<CDirWalker>(parentFd, name, path);
}

std::uint32_t CDirWalker::Attributes(int dirFd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return kAttributeNormal;
  if (S_ISLNK(st.st_mode)) return kAttributeReparsePoint;
  std::uint32_t a = S_ISDIR(st.st_mode) ? kAttributeDirectory : 0;
  if (!(st.st_mode & S_IWUSR)) a |= kAttributeReadOnly;
  return a ? a : kAttributeNormal;
}

void CDirWalker::DeleteFiles() {
  if (!listing_) return;
  const int fd = ::dirfd(listing_);
  while (dirent* e = ::readdir(listing_)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (Attributes(fd, name) == kAttributeDirectory) {
      std::unique_ptr<CDirWalker> sub = MakeWalker(fd, name, path_ + name + "/");
      sub->DeleteFiles();
    } else {
      // Without AT_REMOVEDIR this fails for a directory (one with further
      // attributes); a link goes as a link.
      ::unlinkat(fd, name.c_str(), 0);
    }
  }
}

void CDirWalker::Prune() {
  if (!listing_) return;
  const int fd = ::dirfd(listing_);
  while (dirent* e = ::readdir(listing_)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (Attributes(fd, name) != kAttributeDirectory) continue;
    {
      std::unique_ptr<CDirWalker> sub = MakeWalker(fd, name, path_ + name + "/");
      sub->Prune();
    }
    ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
}

void RemoveDirectoryGroup(const std::string& root, const std::vector<std::string>& subdirs,
                          bool pruneRoot) {
  if (!UsableDirectory(root)) return;
  UniqueFd rootFd = OpenDirectoryNoFollow(root);
  if (!rootFd.valid()) return;
  std::string rootPath = root;
  while (rootPath.size() > 1 && rootPath.back() == '/') rootPath.pop_back();
  std::vector<std::unique_ptr<CDirWalker>> walkers;
  for (const auto& sub : subdirs) {
    walkers.push_back(std::make_unique<CDirWalker>(rootFd.get(), sub, rootPath + "/" + sub));
    walkers.back()->DeleteFiles();
  }
  std::string parentPath, rootName;
  if (pruneRoot && splitLast(DirectoryPathOf(rootFd.get()), &parentPath, &rootName)) {
    // The root's walker needs the root's parent to remove it; it prunes
    // only when that name still holds the directory the group worked in.
    UniqueFd parent = OpenDirectoryNoFollow(parentPath);
    if (parent.valid()) {
      CDirWalker rootWalker(parent.get(), rootName, rootPath);
      struct stat was {}, now {};
      if (rootWalker.Listing() && ::fstat(rootFd.get(), &was) == 0 &&
          ::fstat(rootWalker.DirectoryFd(), &now) == 0 && was.st_dev == now.st_dev &&
          was.st_ino == now.st_ino)
        rootWalker.Prune();
    }
  }
  while (!walkers.empty()) walkers.pop_back();
}

}  // namespace pkgremove
