// paths.cpp - path checks of the uninstaller.
#include "paths.h"

namespace pkgremove {

// Checks paths purely as text, without touching the file system, so that removals can refuse a bad
// path before using it.
bool PlainAbsolutePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.find('\0') != std::string::npos) return false;
  std::size_t start = 0;
  // "/a/.." is split into "", "a" and "..", and the last one fails. Empty parts pass, so doubled
  // or trailing slashes are accepted.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

bool UsableDirectory(const std::string& dir) {
  if (dir.size() <= 3 || !PlainAbsolutePath(dir)) return false;
  // "////" passes the length test but still names the root.
  return dir.find_first_not_of('/') != std::string::npos;
}

bool PlainName(const std::string& name) {
  // The explicit length 2 keeps the NUL in the searched set.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace pkgremove

#include <fcntl.h>
#include <sys/stat.h>

#include "messages.h"
#include "safe_fs.h"

namespace pkgremove {

namespace {

// Directories of the system, whose first-level children are the system's
// too. Every top-level name beginning with "lib" counts as well.
const char* const kSystemDirectories[] = {
    "/bin",   "/boot", "/dev",  "/etc",       "/home",      "/media", "/mnt",      "/opt",
    "/proc",  "/root", "/run",  "/sbin",      "/snap",      "/srv",   "/sys",      "/tmp",
    "/usr",   "/var",  "/usr/local", "/var/tmp", "/lost+found",
};

// The path with runs of "/" made one and no "/" at the end.
std::string withoutTrailingSlashes(const std::string& text) {
  std::string path;
  for (char c : text)
    if (c != '/' || path.empty() || path.back() != '/') path += c;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool isSystemDirectory(const std::string& path) {
  if (path == "/") return true;
  for (const char* d : kSystemDirectories)
    if (path == d) return true;
  std::size_t second = path.find('/', 1);
  return second == std::string::npos && path.compare(0, 4, "/lib") == 0;
}

// A system directory or a first-level child of one (not of "/opt").
bool systemPath(const std::string& text) {
  const std::string path = withoutTrailingSlashes(text);
  if (isSystemDirectory(path)) return true;
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  if (parent == "/" || parent == "/opt") return false;
  return isSystemDirectory(parent);
}

bool hasEntry(int dirFd, const char* name, bool directory) {
  struct stat st {};
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

}  // namespace

bool IsSystemPath(const std::string& path) { return systemPath(path); }

std::string RefusedDirectory(const std::string& dir, ProductDirectory kind, std::uint32_t* number) {
  if (!UsableDirectory(dir)) return "";
  const char* what = kind == ProductDirectory::kInstall ? "installation directory" : "data directory";
  UniqueFd fd = OpenDirectoryNoFollow(dir);
  const std::string real = fd.valid() ? DirectoryPathOf(fd.get()) : "";
  if (systemPath(dir) || (!real.empty() && systemPath(real))) {
    if (number) *number = kMsgSystemDirectory;
    return std::string("the ") + what + " " + dir +
           (real.empty() || real == withoutTrailingSlashes(dir) ? "" : " (" + real + ")") +
           " is a system directory";
  }
  if (!fd.valid()) return "";  // missing: nothing there to remove
  bool looksRight = false;
  std::string wanted;
  if (kind == ProductDirectory::kInstall) {
    UniqueFd bin = OpenSubdirectory(fd.get(), "bin");
    looksRight = bin.valid() && hasEntry(bin.get(), "avzxcs2.dll", false);
    wanted = "bin/avzxcs2.dll";
  } else {
    // Any of the product's data folders or files: removing the server with
    // its data takes some of them, and the last removal must still work.
    for (const char* dir : {"qmgrs", "errors", "exits", "log", "conv", "trace"})
      looksRight = looksRight || hasEntry(fd.get(), dir, true);
    for (const char* file : {"vzs.ini", "vzs.ori"})
      looksRight = looksRight || hasEntry(fd.get(), file, false);
    wanted = "qmgrs/, errors/, exits/, log/, conv/, trace/, vzs.ini or vzs.ori";
  }
  if (looksRight) return "";
  if (number) *number = kMsgNotProductDirectory;
  return std::string("the ") + what + " " + dir + " does not look like the product's: it has no " +
         wanted;
}

}  // namespace pkgremove
