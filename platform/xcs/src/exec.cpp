// exec.cpp - starting a program by name (xcsExecProgram, xcsprocess.h).
//
// The program is searched on the PATH (a name with a "/" is used as it
// stands); a name ending in ".exe" that is nowhere on the PATH is searched
// again without the suffix, since programs here carry none. The argument
// block is split into words at blanks and tabs, double quotes grouping a
// word; nothing else in it is interpreted, and no shell runs.
#include <errno.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xcsprocess.h"

extern char** environ;

namespace {

enum class Found { None, NotExecutable, Executable };

Found probe(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Found::None;
  return ::access(path.c_str(), X_OK) == 0 ? Found::Executable : Found::NotExecutable;
}

// The first executable of this name on the PATH; *seen is set when a file of
// the name exists but may not be run.
std::string searchPath(const std::string& name, bool* seen) {
  if (name.find('/') != std::string::npos) {
    Found f = probe(name);
    if (f == Found::NotExecutable) *seen = true;
    return f == Found::Executable ? name : "";
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate =
        (end > start ? dirs.substr(start, end - start) : std::string(1, '.')) + "/" + name;
    Found f = probe(candidate);
    if (f == Found::Executable) return candidate;
    if (f == Found::NotExecutable) *seen = true;
    start = end + 1;
  }
  return "";
}

std::vector<std::string> splitWords(const char* text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

}  // namespace

extern "C" std::int32_t xcsExecProgram(const char* program, std::int32_t, const char* argumentBlock,
                                       std::int32_t, std::int32_t, std::int32_t,
                                       std::int32_t* processValue) {
  if (processValue) *processValue = 0;
  if (!program || !*program) return kXcsBadParameter;
  std::string name = program;
  bool seen = false;
  std::string path = searchPath(name, &seen);
  if (path.empty() && name.size() > 4 &&
      ::strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0)
    path = searchPath(name.substr(0, name.size() - 4), &seen);
  if (path.empty()) return seen ? kXcsProgramNotStarted : kXcsProgramNotFound;

  std::vector<std::string> args;
  if (argumentBlock) {
    args.push_back(argumentBlock);  // the program name as the caller wrote it
    const char* text = argumentBlock + std::strlen(argumentBlock) + 1;
    for (std::string& w : splitWords(text)) args.push_back(std::move(w));
  } else {
    args.push_back(name);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc == ENOENT) return kXcsProgramNotFound;
  if (rc != 0) return kXcsProgramNotStarted;
  if (processValue) *processValue = static_cast<std::int32_t>(pid);
  return 0;
}
