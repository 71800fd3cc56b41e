// common.cpp - paths, times, safe reading of caller memory, dumps and shared
// log files for the common-services stand-in.
#include "common.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "vzaccess.h"
#include "vzregistry.h"
#include "xcs_internal.h"

// Gives the other common-services code its basic helpers: careful reading of text from caller
// memory, making of directories and data files, appending to logs shared between processes, and
// formatting of times, identifiers and dumps. A log line passes through appendLocked, which opens
// the file by way of openAppend, makes missing directories and the file on the first write, takes
// a file lock and hands the text to writeAll. Access modes are chosen by where a path lies, so the
// data directory and the platform root decide how a new directory is protected.
extern char* program_invocation_short_name;

namespace xcsi {

std::string dataDirectory() { return vzreg::workPath(); }

// *ok turns true when a NUL or the limit was reached, so true does not prove that the text was
// terminated. On a null pointer or unreadable memory it stays false, and the bytes read until then
// are returned.
std::string safeText(const char* text, std::size_t limit, bool* ok) {
  if (ok) *ok = false;
  std::string out;
  if (!text) return out;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const char* p = text;
  while (out.size() < limit) {
    // Look at the rest of this page (or of the limit) in one go.
    std::size_t toPageEnd = page - (reinterpret_cast<std::uintptr_t>(p) % page);
    // Stopping at the page end lets a string that ends just before an unreadable page be read
    // whole. With 16 bytes left in the page and a limit of 100, the pieces are 16 and then 84
    // bytes.
    std::size_t chunk = std::min(toPageEnd, limit - out.size());
    if (!readable(p, chunk)) return out;
    const void* nul = std::memchr(p, '\0', chunk);
    if (nul) {
      out.append(p, static_cast<const char*>(nul) - p);
      break;
    }
    out.append(p, chunk);
    p += chunk;
  }
  if (ok) *ok = true;
  return out;
}

namespace {

// The slash test keeps sibling names apart: /srv/database begins with /srv/data but is not below
// it. A directory is not below itself.
bool isBelow(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

mode_t directoryMode(const std::string& path) {
  const std::string data = dataDirectory();
  if (path == data) return vzaccess::kDataDirectoryMode | 0005;  // 2775: searchable by all
  if (isBelow(path, data) || isBelow(path, vzreg::platformRoot()))
    return vzaccess::kDataDirectoryMode;
  return 0755;
}

}  // namespace

bool makeDirectories(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    // Parents are made first: for /a/b/c the calls go down to /a, where the slash at position 0
    // ends the recursion.
    if (!makeDirectories(path.substr(0, slash))) return false;
  }
  const mode_t mode = directoryMode(path);
  if (::mkdir(path.c_str(), mode) == 0) {
    // The umask can take bits away from the mode given to mkdir, so the product's own directories
    // have theirs set in a second step.
    if (mode != 0755) vzaccess::securePath(path, mode);
    return true;
  }
  // The name was absent at the stat above, so EEXIST means that somebody else made it in between.
  return errno == EEXIST;
}

int createDataFile(const std::string& path, int flags) {
  // O_EXCL makes the call fail with EEXIST when the name exists, symbolic links included, so an
  // existing file is never taken for a new one. openAppend relies on that error.
  int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  vzaccess::kDataFileMode);
  if (fd >= 0) vzaccess::secure(fd, vzaccess::kDataFileMode);
  return fd;
}

bool writeAll(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A write may take only part of the text; the loop goes on from there, and a signal before any
    // byte was written just repeats the call.
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {
std::string parentOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Opens the file for appending; a new one is made as the product's data.
int openAppend(const std::string& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Opened without O_CREAT, so that a missing file is made by createDataFile with the data file
    // mode.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    if (!makeDirectories(parentOf(path))) return -1;
    fd = createDataFile(path, O_WRONLY | O_APPEND);
    if (fd >= 0 || errno != EEXIST) return fd;  // EEXIST: made meanwhile, open it
  }
  return -1;
}
}  // namespace

bool appendLocked(const std::string& path, std::string_view text, std::uint64_t rotateAt,
                  const std::string& rotatedPath) {
  int fd = openAppend(path);
  if (fd < 0) return false;
  // Another process may rename the file between our open and our lock; write
  // to the file that has the name once we hold the lock.
  for (int attempt = 0; attempt < 4; ++attempt) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) != 0) break;
    // Device and inode together identify a file. If they differ, the name was given to another
    // file while we waited for the lock, and that one is opened instead.
    if (::stat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino &&
        named.st_dev == opened.st_dev) {
      // The size is tested before the write, so a file can pass the limit by one text: at a limit
      // of 1000, 990 bytes grow by 50 to 1040, and the next call renames the file. A limit of 0 or
      // an empty rotated path turns this off.
      if (rotateAt > 0 && !rotatedPath.empty() &&
          static_cast<std::uint64_t>(opened.st_size) >= rotateAt) {
        ::rename(path.c_str(), rotatedPath.c_str());
        ::close(fd);
        fd = openAppend(path);
        if (fd < 0) return false;
        continue;
      }
      break;
    }
    ::close(fd);
    fd = openAppend(path);
    if (fd < 0) return false;
  }
  bool ok = writeAll(fd, text);
  ::close(fd);  // also drops the lock
  return ok;
}

std::string localTimestamp(int fractionDigits, bool withZone) {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tmv {};
  ::localtime_r(&ts.tv_sec, &tmv);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
  std::string out(buf, n);
  if (fractionDigits > 0) {
    if (fractionDigits > 6) fractionDigits = 6;
    char frac[32];
    std::snprintf(frac, sizeof frac, ".%06ld", static_cast<long>(ts.tv_nsec / 1000));
    // The extra character is the point. Digits are cut, not rounded: 45678901 ns gives .045678,
    // and three digits of it are .045.
    out.append(frac, static_cast<std::size_t>(fractionDigits) + 1);
  }
  if (withZone) {
    n = std::strftime(buf, sizeof buf, " %z", &tmv);
    out.append(buf, n);
  }
  return out;
}

std::string programName() {
  const char* name = program_invocation_short_name;
  return name && *name ? std::string(name) : std::string("unknown");
}

std::string programPath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

long threadId() { return static_cast<long>(::syscall(SYS_gettid)); }

std::string hex32(std::uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", value);
  return buf;
}

std::string messageId(std::uint32_t number) {
  char buf[16];
  // Four lower-case hexadecimal digits with leading zeros: 0x604a gives AVZ604a.
  std::snprintf(buf, sizeof buf, "AVZ%4.4x", number & 0xFFFFu);
  return buf;
}

std::string hexDump(const void* address, std::size_t length, const std::string& prefix) {
  static const char digits[] = "0123456789ABCDEF";
  const auto* bytes = static_cast<const unsigned char*>(address);
  std::string out;
  out.reserve((length / 16 + 1) * (prefix.size() + 80));
  for (std::size_t row = 0; row < length; row += 16) {
    char offset[32];
    // Offsets count from the start of the dump and are not memory addresses.
    std::snprintf(offset, sizeof offset, "%08zX  ", row);
    out += prefix;
    out += offset;
    std::string chars;
    for (std::size_t i = 0; i < 16; ++i) {
      if (row + i < length) {
        unsigned char b = bytes[row + i];
        out += digits[b >> 4];
        out += digits[b & 0xF];
        chars += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
      } else {
        // Blanks stand in for missing bytes so that the text column stays aligned: 20 bytes give a
        // second row of 4 bytes and 12 blank pairs.
        out += "  ";
      }
      if (i % 4 == 3) out += ' ';
    }
    out += " |";
    out += chars;
    out += "|\n";
  }
  return out;
}

}  // namespace xcsi
