// dir_walker.h - emptying and removing directory trees.
//
// A walker lists one directory from its construction on. DeleteFiles deletes
// every file below it and every subdirectory that becomes empty; Prune
// removes only empty subdirectory trees. Releasing a walker that has a
// listing removes its directory when it has become empty.
//
// Other users may write below the directories being emptied, and may swap a
// directory for a symbolic link while a walk runs. So a walker holds its
// directory open and works only relative to open descriptors: entries are
// judged by fstatat without following, subdirectories are opened with
// O_NOFOLLOW from their parent's descriptor, and files are deleted with
// unlinkat in the directory that was listed. A link is deleted as a link and
// never followed; a directory swapped for a link while it was being emptied
// stays, and the link too. A subdirectory that may not be written (the
// read-only attribute) is handed to the file deletion, which fails, so it
// stays with its contents.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "safe_fs.h"

namespace pkgremove {

inline constexpr std::uint32_t kAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeNormal = 0x80;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;

class CDirWalker {
 public:
  // Starts the listing of `path` (a "/" is added when it does not end with
  // one), opened as OpenDirectoryNoFollow opens it; a directory that can't
  // be listed, a symbolic link or the file-system root leaves the listing
  // empty.
  explicit CDirWalker(const std::string& path);
  // Starts the listing of the directory `name` of the open directory
  // `parentFd` (which the walker keeps a copy of); `path` is its path for
  // messages.
  CDirWalker(int parentFd, const std::string& name, const std::string& path);
  CDirWalker(const CDirWalker&) = delete;
  CDirWalker& operator=(const CDirWalker&) = delete;
  virtual ~CDirWalker();

  virtual void DeleteFiles();
  virtual void Prune();

  const std::string& Path() const { return path_; }
  bool Listing() const { return listing_ != nullptr; }
  // The listed directory's descriptor, -1 without a listing.
  int DirectoryFd() const { return listing_ ? ::dirfd(listing_) : -1; }

  // The attribute word of the entry `name` of directory `dirFd`, as the
  // platform gives it (a link is a reparse point, never what it points to).
  static std::uint32_t Attributes(int dirFd, const std::string& name);

 protected:
  // Sub-walkers are made through this, so a specialisation changes the
  // recursion too.
  virtual std::unique_ptr<CDirWalker> MakeWalker(int parentFd, const std::string& name,
                                                 const std::string& path);

 private:
  void StartListing(UniqueFd parent, const std::string& name);

  std::string path_;
  UniqueFd parent_;
  std::string name_;
  DIR* listing_ = nullptr;
};

// One directory group: a walker on each subdirectory of `root` in turn,
// emptied at once; with prune, a walker on the root itself made last that
// prunes and is released first; then the others in reverse order. Nothing
// is done when `root` is not a usable directory. Every walker is opened
// from the one descriptor of `root`.
void RemoveDirectoryGroup(const std::string& root, const std::vector<std::string>& subdirs,
                          bool pruneRoot);

}  // namespace pkgremove
