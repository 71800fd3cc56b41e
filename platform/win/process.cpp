// process.cpp - starting programs from a command line, waiting for them and
// their priorities, on fork/exec and waitpid.
//
// A program made suspended stops itself (SIGSTOP) in the child before the
// exec; the parent waits until it has stopped, so that priorities set before
// resumeProcess are in force when the program's first instruction runs.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vzwinsys.h"

// Environment of this process, which createProcess() copies for the child with VZ_CMDLINE
// replaced.
extern char** environ;

namespace vzwin {

namespace {

// stat() follows symbolic links, so a link to a program passes. The regular-file test is needed
// because directories usually carry the execute permission too.
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Nice values run opposite to priority: 19 yields the most and -20 the least. An unlisted class,
// including 0, gets the neutral 0.
int niceForClass(std::uint32_t priorityClass) {
  switch (priorityClass) {
    case kIdlePriorityClass: return 19;
    case kBelowNormalPriorityClass: return 10;
    case kAboveNormalPriorityClass: return -5;
    case kHighPriorityClass: return -10;
    case kRealtimePriorityClass: return -20;
    default: return 0;
  }
}

// The two extremes are handled first and reach the ends of the nice range. Values between them are
// scaled and clamped: -1 gives 5, 2 gives -10, and 3 would give -15 but is held at -10.
int niceForThreadPriority(int priority) {
  if (priority <= kThreadPriorityIdle) return 19;
  if (priority >= kThreadPriorityTimeCritical) return -20;
  // -2 .. 2 (lowest .. highest) spread over 10 .. -10.
  int n = -priority * 5;
  return n < -10 ? -10 : n > 10 ? 10 : n;
}

}  // namespace

// Blanks separate words except inside quotes, and quotes may open or close in the middle of a
// word. An empty pair of quotes still yields a word, since the push follows the inner loop
// whatever was collected. An unclosed quote runs to the end of the line.
std::vector<std::string> splitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0, n = line.size();
  while (true) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string word;
    bool quoted = false;
    while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      // Backslashes are special only in a run that ends at a quote. Three before a quote give one
      // backslash and a literal quote; four give two backslashes and leave the quote to open or
      // close quoting. A run before anything else, as in a\b, is kept unchanged.
      if (line[i] == '\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == '\\') ++slashes, ++i;
        if (i < n && line[i] == '"') {
          word.append(slashes / 2, '\\');
          if (slashes % 2) {
            word += '"';
            ++i;
          }
        } else {
          word.append(slashes, '\\');
        }
        // After an even run, i still points at the quote, which the next pass treats as a
        // delimiter.
        continue;
      }
      if (line[i] == '"') {
        // Inside quotes, two quotes in a row stand for one.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          word += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      word += line[i++];
    }
    words.push_back(std::move(word));
  }
  return words;
}

// A name containing a slash is taken as a path and skips the search. Otherwise the PATH
// directories are tried in order and the first executable regular file wins. An empty result means
// nothing runnable was found.
std::string findProgram(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // The test is <= so that an empty last entry counts: "/bin:" is searched as /bin and then as the
  // current directory.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

Result createProcess(const std::string& commandLine, const StartOptions& options,
                     Process* process) {
  // Set before any check, so that after a failure the handle holds a pid which resumeProcess() and
  // waitProcess() reject.
  if (process) process->pid = -1;
  std::vector<std::string> words = splitCommandLine(commandLine);
  if (words.empty() || !process) return kInvalidParameter;
  std::string program = findProgram(words[0]);
  if (program.empty()) {
    struct stat st {};
    // Separates a file that exists but cannot be run from one that is not there.
    return ::stat(words[0].c_str(), &st) == 0 ? kAccessDenied : kFileNotFound;
  }

  // Everything the child needs is built before the fork: after it, only
  // async-signal-safe calls are made.
  std::vector<char*> argv;
  // These pointers lead into the strings in words, which must not be changed or destroyed before
  // the exec.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  // An inherited VZ_CMDLINE is dropped so that the child gets exactly one entry, holding its own
  // command line.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "VZ_CMDLINE=", 11) != 0) envStrings.emplace_back(*e);
  envStrings.push_back("VZ_CMDLINE=" + commandLine);
  std::vector<char*> envp;
  // Pointers are taken only once envStrings is complete, since adding a string may move the others
  // and leave earlier pointers dangling.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  const int niceValue = niceForClass(options.priorityClass);
  const char* dir = options.currentDirectory.empty() ? nullptr : options.currentDirectory.c_str();
  const bool idleClass = options.priorityClass == kIdlePriorityClass;

  int errPipe[2];
  // The pipe tells the parent how the exec went. O_CLOEXEC closes the child's write end when the
  // exec succeeds, so the parent reads end of file; when it fails, the child writes its errno
  // first.
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return kAccessDenied;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    return kAccessDenied;
  }
  if (pid == 0) {
    ::close(errPipe[0]);
    ::signal(SIGPIPE, SIG_DFL);
    ::setpriority(PRIO_PROCESS, 0, niceValue);
    if (idleClass) {
      struct sched_param sp {};
      ::sched_setscheduler(0, SCHED_IDLE, &sp);
    }
    // A hidden program gets /dev/null as its standard streams and a session of its own, which
    // detaches it from the controlling terminal.
    if (options.hidden) {
      int devNull = ::open("/dev/null", O_RDWR);
      if (devNull >= 0) {
        ::dup2(devNull, 0);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        // If a standard descriptor was closed beforehand, open() may have returned 0, 1 or 2, and
        // closing that would undo the redirection.
        if (devNull > 2) ::close(devNull);
      }
      ::setsid();
    }
    if (dir && ::chdir(dir) != 0) {
      int e = errno;
      (void)!::write(errPipe[1], &e, sizeof e);
      ::_exit(127);
    }
    if (options.suspended) ::raise(SIGSTOP);
    ::execve(program.c_str(), argv.data(), envp.data());
    int e = errno;
    (void)!::write(errPipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(errPipe[1]);
  if (options.suspended) {
    int status = 0;
    // WUNTRACED makes waitpid() report a stopped child as well; without it the call would block
    // until the child ended.
    while (::waitpid(pid, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
    // The child stops before its exec; when it ended instead (chdir failed),
    // the error is in the pipe.
    if (!WIFSTOPPED(status)) {
      int e = 0;
      ssize_t got = ::read(errPipe[0], &e, sizeof e);
      ::close(errPipe[0]);
      (void)got;
      return e == ENOENT ? kPathNotFound : kAccessDenied;
    }
    ::close(errPipe[0]);
    process->pid = pid;
    return kOk;
  }
  // The parent's own write end had to be closed first, or this read would never see end of file.
  // Zero bytes mean the program is running; a full int is the errno of a failed chdir or exec.
  int e = 0;
  ssize_t got;
  while ((got = ::read(errPipe[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(errPipe[0]);
  if (got == static_cast<ssize_t>(sizeof e)) {
    int status;
    // The failed child is collected here, because the caller gets no pid to wait on and it would
    // stay a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return e == ENOENT ? kFileNotFound : kAccessDenied;
  }
  process->pid = pid;
  return kOk;
}

Result resumeProcess(const Process& process) {
  // Needed for more than the error code: kill() takes 0 as the caller's process group and -1 as
  // every process it may signal.
  if (process.pid <= 0) return kInvalidHandle;
  return ::kill(process.pid, SIGCONT) == 0 ? kOk : kInvalidHandle;
}

// Blocks until the child ends and collects it, so one handle can be waited on successfully only
// once; later calls give kInvalidHandle. The process must be a child of the caller.
Result waitProcess(const Process& process, int* exitCode) {
  if (process.pid <= 0) return kInvalidHandle;
  int status = 0;
  while (true) {
    pid_t r = ::waitpid(process.pid, &status, 0);
    if (r == process.pid) break;
    if (r < 0 && errno == EINTR) continue;
    return kInvalidHandle;
  }
  // A program killed by a signal reports 128 plus the signal number, as shells do: signal 9 gives
  // 137.
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return kOk;
}

Result setPriorityClass(pid_t pid, std::uint32_t priorityClass) {
  // A raise that the kernel refuses (not root) leaves the priority as it is.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), niceForClass(priorityClass));
  return kOk;
}

Result setThreadPriority(pid_t threadOrProcess, int priority) {
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(threadOrProcess), niceForThreadPriority(priority));
  // The idle level also moves the target to SCHED_IDLE, which ranks below even nice 19.
  if (priority <= kThreadPriorityIdle) {
    struct sched_param sp {};
    ::sched_setscheduler(threadOrProcess, SCHED_IDLE, &sp);
  }
  return kOk;
}

std::string moduleFileName() {
  char buf[4096];
  // readlink() adds no terminating NUL, so the string is built from the returned length. A path
  // longer than 4095 bytes comes back cut.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace vzwin
