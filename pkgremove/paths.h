// paths.h - the checks that keep every removal inside the product's own
// directories.
#pragma once

#include <string>

namespace pkgremove {

// A directory text the uninstaller may work inside: an absolute path longer
// than 3 characters with no "." or ".." part and not the file-system root.
// An empty or short text (an unreadable "FilePath", say) would otherwise
// turn "<dir>/bin" into "/bin".
bool UsableDirectory(const std::string& dir);
// An absolute path with no "." or ".." part.
bool PlainAbsolutePath(const std::string& path);
// A single path part: not empty, no "/", not "." or "..".
bool PlainName(const std::string& name);
// Lower-cases A-Z only.
std::string LowerAscii(std::string text);

}  // namespace pkgremove
