// quill_host.cpp - the add-in task host: the task's log, its status line and
// the two polls.
//
// Files of a task under $VZ_ROOT/quill/:
//   server.log             every task's log lines, "YYYY-MM-DD HH:MM:SS task: text"
//   tasks/<task>.status    process id on the first line, the status text on the second
//   tasks/<task>.quit      present: the server asks the task to end
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "quill_internal.h"
#include "vzaccess.h"

namespace {

volatile sig_atomic_t stopSignalled = 0;
std::string taskName = "task";
std::chrono::steady_clock::time_point lastInterval;

void onStopSignal(int) { stopSignalled = 1; }

std::string tasksDirectory() { return quilli::quillDirectory() + "/tasks"; }
std::string statusPath() { return tasksDirectory() + "/" + taskName + ".status"; }
std::string quitPath() { return tasksDirectory() + "/" + taskName + ".quit"; }

void appendLine(const std::string& file, const std::string& line) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                vzaccess::kDataFileMode);
    if (fd >= 0) vzaccess::secure(fd, vzaccess::kDataFileMode);
  }
  if (fd < 0) return;
  ssize_t w = ::write(fd, line.data(), line.size());  // one write: lines never interleave
  (void)w;
  ::close(fd);
}

std::string timestamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

void writeStatus(const std::string& text) {
  std::string tmp = statusPath() + ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                  vzaccess::kDataFileMode);
  if (fd < 0) return;
  // The tasks folder is set-group-id: the file has the product's group; the
  // mode is set whatever the umask.
  ::fchmod(fd, vzaccess::kDataFileMode);
  std::string content = std::to_string(::getpid()) + "\n" + text + "\n";
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), statusPath().c_str()) != 0) ::unlink(tmp.c_str());
}

// A task name is a file name: the base name of argument 0, lower case, with
// anything but letters, digits, '_' and '-' turned into '_'.
std::string nameOf(const char* argv0) {
  std::string path = argv0 ? argv0 : "task";
  std::size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string name;
  for (unsigned char c : base) {
    bool keep = std::isalnum(c) || c == '_' || c == '-';
    name += keep ? static_cast<char>(std::tolower(c)) : '_';
  }
  return name.empty() ? "task" : name;
}

}  // namespace

extern "C" {

QSTATUS QuillAddInRun(int argc, char* argv[], QuillAddInMain main) {
  if (!main || argc < 1) return kQuillErrNotStarted;
  taskName = nameOf(argv[0]);
  std::string dir = tasksDirectory();
  std::string quill = quilli::quillDirectory();
  if (!quilli::makeDirectories(dir)) return kQuillErrNotStarted;
  ::unlink(quitPath().c_str());  // a request left from an earlier run
  struct sigaction sa{};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  lastInterval = std::chrono::steady_clock::now();
  writeStatus("");
  QSTATUS status = main(0, argc, argv);
  ::unlink(quitPath().c_str());
  return status;
}

void QuillAddInLog(const char* text, std::uint32_t) {
  std::string line = timestamp() + " " + taskName + ": " + (text ? text : "") + "\n";
  appendLine(quilli::quillDirectory() + "/server.log", line);
  ssize_t w = ::write(2, line.data(), line.size());
  (void)w;
}

void QuillAddInSetStatus(const char* text) { writeStatus(text ? text : ""); }

void QuillAddInSetStatusHost(std::uint16_t hostString, const char* text) {
  const char* host = hostString == kQuillHostStarting ? "Starting: " : "";
  writeStatus(std::string(host) + (text ? text : ""));
}

int QuillAddInStopPoll(void) {
  if (stopSignalled) return 1;
  struct stat st;
  return ::stat(quitPath().c_str(), &st) == 0 ? 1 : 0;
}

int QuillAddInIntervalPoll(std::uint32_t seconds) {
  auto due = lastInterval + std::chrono::seconds(seconds);
  auto now = std::chrono::steady_clock::now();
  if (now < due) {
    auto wait = std::min<std::chrono::steady_clock::duration>(due - now,
                                                              std::chrono::milliseconds(50));
    std::this_thread::sleep_for(wait);
    now = std::chrono::steady_clock::now();
    if (now < due) return 0;
  }
  lastInterval = now;
  return 1;
}

}  // extern "C"
