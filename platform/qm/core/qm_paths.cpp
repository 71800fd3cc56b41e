// qm_paths.cpp - directories, names and the error log of queue managers.
#include "qm_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "vzaccess.h"
#include "vzrecords.h"
#include "vzregistry.h"

namespace vzqm {

// The root of every path built here; makeDirectories also compares against it to decide which
// directories hold message data.
std::string qmgrsDirectory() { return vzreg::workPath() + "/qmgrs"; }

// A slash in a name would add a directory level, so "A/B" is kept in "A&B". validName refuses "&",
// so two valid names cannot share a directory. The name must have passed validName, since "." and
// ".." are not handled here.
std::string queueManagerDirectory(const std::string& name) {
  std::string dir = name;
  for (char& c : dir)
    if (c == '/') c = '&';
  return qmgrsDirectory() + "/" + dir;
}

std::string databasePath(const std::string& name) {
  return queueManagerDirectory(name) + "/qm.db";
}

std::string sharedPath(const std::string& name) {
  return queueManagerDirectory(name) + "/qm.shm";
}

std::string storeSettingPath(const std::string& name) {
  return queueManagerDirectory(name) + "/qm.store";
}

// Either file is enough, the database or the store setting; only their presence is tested, not
// their content or whether they can be opened.
bool queueManagerExists(const std::string& name) {
  return ::access(databasePath(name).c_str(), F_OK) == 0 ||
         ::access(storeSettingPath(name).c_str(), F_OK) == 0;
}

// The names accepted here become directory names, so the character set matters beyond syntax: "&"
// is left out because it stands for "/" on disk, and "@" because the default file's name starts
// with it.
bool validName(const std::string& name) {
  if (name.empty() || name.size() > vz::kNameLength) return false;
  // "." and ".." would name the directory of queue managers or its parent.
  if (name == "." || name == "..") return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '/' || c == '%';
    if (!ok) return false;
  }
  return true;
}

// A null field counts as an empty name.
std::string nameField(const char* field, std::size_t width) {
  return field ? vz::readField(field, width) : std::string();
}

// Lies among the queue managers' directories; the "@" keeps it from clashing with one, as
// validName does not allow that character.
static std::string defaultFile() { return qmgrsDirectory() + "/@default"; }

// An absent, unreadable, empty or malformed file all give "", meaning no default. The content is
// checked with validName because callers may build paths from it.
std::string defaultQueueManager() {
  int fd = ::open(defaultFile().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[128];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return "";
  std::string name(buf, static_cast<std::size_t>(n));
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return validName(name) ? name : "";
}

void setDefaultQueueManager(const std::string& name) {
  makeDirectories(qmgrsDirectory());
  if (name.empty()) {
    // A default that is already absent is the wanted result, so ENOENT is no failure.
    if (::unlink(defaultFile().c_str()) != 0 && errno != ENOENT)
      throw std::runtime_error("cannot remove " + defaultFile() + ": " + std::strerror(errno));
    return;
  }
  // Written beside and renamed over, so a reader never sees half a name.
  std::string tmp = defaultFile() + ".tmp." + std::to_string(::getpid());
  // The process id in the name keeps two processes from writing the same temporary file, and
  // staying in the same directory lets the rename replace the old file in one step.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, vzaccess::kDataFileMode);
  if (fd < 0) throw std::runtime_error("cannot write " + tmp + ": " + std::strerror(errno));
  // The mode passed to open is reduced by the umask and has no effect on a leftover file, so the
  // access is set on the descriptor as well.
  vzaccess::secure(fd, vzaccess::kDataFileMode);
  std::string text = name + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // Flushed before the rename, so a crash cannot leave the new name on a file whose text never
  // reached the disk. A short write has already cleared `ok`.
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  // After a failed write or flush the rename is skipped, and the previous default stays in force.
  if (!ok || ::rename(tmp.c_str(), defaultFile().c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot write " + defaultFile() + ": " + std::strerror(errno));
  }
}

// Best effort: when the log cannot be opened the event is dropped and the caller is not told. Only
// the last directory level is created, so the queue manager's own directory must already exist.
void logEvent(const std::string& queueManager, const std::string& text) {
  std::string dir = queueManagerDirectory(queueManager) + "/errors";
  if (::mkdir(dir.c_str(), vzaccess::kDataDirectoryMode) == 0)
    vzaccess::securePath(dir, vzaccess::kDataDirectoryMode);
  // Tried without O_CREAT first, so the access is set only when the file was missing and not on
  // each event.
  int fd = ::open((dir + "/AVZERROR.LOG").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open((dir + "/AVZERROR.LOG").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                vzaccess::kDataFileMode);
    if (fd >= 0) vzaccess::secure(fd, vzaccess::kDataFileMode);
  }
  if (fd < 0) return;
  char stamp[32];
  std::time_t now = std::time(nullptr);
  struct tm tmv;
  // Times in the log are UTC.
  gmtime_r(&now, &tmv);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmv);
  std::string line = std::string(stamp) + " pid " + std::to_string(::getpid()) + ": " + text + "\n";
  // The whole line goes out in one write on an O_APPEND descriptor, which places it at the current
  // end of the file even when several processes log.
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

void makeDirectories(const std::string& path) {
  // Directories made inside the queue managers' directory hold message data.
  std::string data = qmgrsDirectory();
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from `pos + 1` skips a leading slash. "/a/b" gives "/a", then "/a/b" once no slash
    // is left and `pos` is npos, which also ends the loop.
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    // The prefix must end at a component boundary, so a sibling such as "qmgrs2" does not count as
    // lying inside "qmgrs".
    bool isData = partial.compare(0, data.size(), data) == 0 &&
                  (partial.size() == data.size() || partial[data.size()] == '/');
    mode_t mode = isData ? vzaccess::kDataDirectoryMode : 0755;
    // Only directories made by this call get their access set; those that already exist are left
    // as they are.
    if (::mkdir(partial.c_str(), mode) == 0) {
      if (isData && !vzaccess::securePath(partial, mode))
        throw std::runtime_error("cannot set the access of " + partial + ": " +
                                 std::strerror(errno));
    } else if (errno != EEXIST) {
      throw std::runtime_error("cannot create " + partial + ": " + std::strerror(errno));
    }
  }
}

}  // namespace vzqm
