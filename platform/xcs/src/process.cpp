// process.cpp - the install path, thread entries, and the process and user
// calls of the IPC service host.
#include <errno.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "common.h"
#include "vzregistry.h"
#include "xcsprocess.h"

namespace xcsi {
namespace {
struct ThreadEntry {
  unsigned char bytes[kXihThreadEntrySize] = {};
};
thread_local std::unique_ptr<ThreadEntry> threadEntry;
}  // namespace

// The thread's entry when the thread has asked for one, else null.
const unsigned char* threadEntryIfAny() { return threadEntry ? threadEntry->bytes : nullptr; }

}  // namespace xcsi

extern "C" {

void* CSCtrl = nullptr;

std::int32_t xcsGetFilePath(char* buffer) {
  if (!buffer) return kXcsBadParameter;
  buffer[0] = '\0';
  std::string path = vzreg::filePath();
  if (path.empty()) return kXcsNotConfigured;
  if (path.size() >= static_cast<std::size_t>(kXcsFilePathLength)) return kXcsTextTruncated;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return 0;
}

void* xihQueryThreadEntry(void) {
  if (!xcsi::threadEntry) xcsi::threadEntry = std::make_unique<xcsi::ThreadEntry>();
  return xcsi::threadEntry->bytes;
}

std::int32_t xcsGetNTUserName(char* field, std::int32_t length) {
  if (!field || length < 1) return kXcsBadParameter;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string scratch(static_cast<std::size_t>(size > 0 ? size : 16384), '\0');
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, scratch.data(), scratch.size(), &found) != 0 || !found ||
      !found->pw_name || !*found->pw_name)
    return kXcsNotConfigured;
  std::snprintf(field, static_cast<std::size_t>(length), "%s", found->pw_name);
  return 0;
}

std::int32_t xcsCheckProcess(std::int32_t processId) {
  if (processId <= 0) return 1;
  if (::kill(processId, 0) != 0 && errno == ESRCH) return 1;
  // A process that has ended but was not yet reaped still answers kill().
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", processId);
  std::FILE* f = std::fopen(path, "re");
  if (!f) return 1;
  char line[512];
  bool gone = false;
  if (std::fgets(line, sizeof line, f)) {
    const char* close = std::strrchr(line, ')');  // the name may hold blanks and parentheses
    if (close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X')) gone = true;
  }
  std::fclose(f);
  return gone ? 1 : 0;
}

std::int32_t xcsKillProgram(const void* clientEntry) {
  if (!clientEntry) return kXcsBadParameter;
  std::int32_t pid;
  std::memcpy(&pid, clientEntry, sizeof pid);
  if (pid < 1) return kXcsBadParameter;
  if (::kill(pid, SIGKILL) != 0 && errno != ESRCH) return kXcsBadPointer;
  return 0;
}

}  // extern "C"
