// paths.h - the checks that keep every removal inside the product's own
// directories.
#pragma once

#include <cstdint>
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

namespace pkgremove {

// Which of the product's directories a text names, for the checks below.
enum class ProductDirectory { kInstall, kData };

// Why the uninstaller must not work in `dir` at all, or "" when it may. The
// directory is refused when its text, or the directory it resolves to, is a
// system directory ("/", "/usr", "/etc", "/var", "/bin", "/lib*", "/home",
// "/root", "/boot", "/opt", "/srv", "/tmp" and the like) or a first-level
// child of one ("/var/log", "/usr/share", "/home/alice"); first-level
// children of "/opt" are where add-on products live and are not refused for
// that. It is refused too when it does not look like the product's: an
// installation directory without bin/avzxcs2.dll, a data directory with
// none of the product's data folders (qmgrs, errors, exits, log, conv,
// trace) and neither vzs.ini nor vzs.ori. A text that is not a usable directory is not
// refused here: the routes skip it. *number gets the message number that
// tells which check refused it.
// True when `path` is a system directory or a first-level child of one, as
// RefusedDirectory judges it.
bool IsSystemPath(const std::string& path);

std::string RefusedDirectory(const std::string& dir, ProductDirectory kind,
                             std::uint32_t* number = nullptr);

}  // namespace pkgremove
