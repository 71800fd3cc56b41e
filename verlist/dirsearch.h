// dirsearch.h - a directory search by name pattern, as the report walks the
// installation directory.
//
// Patterns match case-insensitively, as on the original file system: "*"
// and "?" are wildcards, and "*." matches the names that have no extension
// (no dot at all). Entries come sorted by name without regard to case (the
// order the original file system listed them in), so a report is the same
// on every run.
#pragma once

#include <string>
#include <vector>

namespace verlist {

struct FoundEntry {
  std::string name;
  bool directory = false;  // a real directory; a symbolic link never counts
};

// The entries of `dir` whose names match `pattern`; empty when the directory
// cannot be listed.
std::vector<FoundEntry> findEntries(const std::string& dir, const std::string& pattern);

// Whether `name` matches `pattern` (exposed for the tests).
bool matchesPattern(const std::string& name, const std::string& pattern);

}  // namespace verlist
