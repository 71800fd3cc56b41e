// dirsearch.cpp - directory search by case-insensitive name pattern.
#include "dirsearch.h"

#include <dirent.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>

namespace verlist {

bool matchesPattern(const std::string& name, const std::string& pattern) {
  if (pattern == "*.") return name.find('.') == std::string::npos;
  return fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

std::vector<FoundEntry> findEntries(const std::string& dir, const std::string& pattern) {
  std::vector<FoundEntry> found;
  DIR* d = opendir(dir.c_str());
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (!matchesPattern(name, pattern)) continue;
    struct stat st;
    // lstat: a link to a directory is not walked, so a link back up the
    // tree cannot make the walk endless.
    bool isDir = lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    found.push_back({name, isDir});
  }
  closedir(d);
  std::sort(found.begin(), found.end(), [](const FoundEntry& a, const FoundEntry& b) {
    int c = strcasecmp(a.name.c_str(), b.name.c_str());
    return c != 0 ? c < 0 : a.name < b.name;
  });
  return found;
}

}  // namespace verlist
