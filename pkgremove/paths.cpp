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
