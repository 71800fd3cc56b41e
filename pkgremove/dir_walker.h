// dir_walker.h - emptying and removing directory trees.
//
// A walker lists one directory from its construction on. DeleteFiles deletes
// every file below it and every subdirectory that becomes empty; Prune
// removes only empty subdirectory trees. Releasing a walker that has a
// listing removes its directory when it has become empty.
//
// Entries are judged by their own attributes, never through a symbolic link:
// a link is deleted as a file, so a walk never leaves the tree it started
// in. A subdirectory that may not be written (the read-only attribute) is
// handed to the file deletion, which fails, so it stays with its contents.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pkgremove {

inline constexpr std::uint32_t kAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeNormal = 0x80;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;

class CDirWalker {
 public:
  // Starts the listing of `path` (a "/" is added when it does not end with
  // one); a directory that can't be listed, or a symbolic link, leaves the
  // listing empty.
  explicit CDirWalker(const std::string& path);
  CDirWalker(const CDirWalker&) = delete;
  CDirWalker& operator=(const CDirWalker&) = delete;
  virtual ~CDirWalker();

  virtual void DeleteFiles();
  virtual void Prune();

  const std::string& Path() const { return path_; }
  bool Listing() const { return listing_ != nullptr; }

  // The attribute word of an entry, as the platform gives it.
  static std::uint32_t Attributes(const std::string& path);

 protected:
  // Sub-walkers are made through this, so a specialisation changes the
  // recursion too.
  virtual std::unique_ptr<CDirWalker> MakeWalker(const std::string& path);

 private:
  std::string path_;
  DIR* listing_ = nullptr;
};

// One directory group: a walker on each subdirectory of `root` in turn,
// emptied at once; with prune, a walker on the root itself made last that
// prunes and is released first; then the others in reverse order. Nothing
// is done when `root` is not a usable directory.
void RemoveDirectoryGroup(const std::string& root, const std::vector<std::string>& subdirs,
                          bool pruneRoot);

}  // namespace pkgremove
