// vztest.cpp - implementation of the shared test support.
#include "vztest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Gives tests a private root directory, ways to run programs, and small file helpers. RootTest
// puts VZ_ROOT into the process environment, and both run and Background::start pass that
// environment on, so started programs work in the same root. run exchanges all input and output
// through pipes and returns when the program has ended; Background leaves it running, with its
// output in a file, until it is waited for or destroyed.
extern char** environ;

namespace vztest {

namespace fs = std::filesystem;

namespace {
// The returned pointers point into storage, so the caller keeps it alive and unchanged until the
// program is started.
std::vector<char*> environmentWith(const std::map<std::string, std::string>& env,
                                   std::vector<std::string>& storage) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) merged[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
  }
  // Applied after the inherited variables, so a value from env replaces one of the same name
  // instead of standing beside it.
  for (const auto& [k, v] : env) merged[k] = v;
  for (const auto& [k, v] : merged) storage.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken only once storage is complete, since growing the vector could move the
  // strings.
  for (auto& s : storage) envp.push_back(s.data());
  envp.push_back(nullptr);
  return envp;
}
}  // namespace

void RootTest::SetUp() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vzroot-XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable buffer ending in
  // NUL.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  ASSERT_NE(mkdtemp(buf.data()), nullptr) << std::strerror(errno);
  root_ = buf.data();
  setenv("VZ_ROOT", root_.c_str(), 1);
}

void RootTest::TearDown() {
  // The root is empty when SetUp could not make it, and then nothing is removed. A failed removal
  // is ignored rather than thrown.
  if (!root_.empty() && !std::getenv("VZ_KEEP_ROOT")) {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
}

int timeScale() {
  static const int scale = [] {
    const char* text = std::getenv("VZ_TEST_TIME_SCALE");
    int n = text ? std::atoi(text) : VZ_DEFAULT_TIME_SCALE;
    return n >= 1 ? n : 1;
  }();
  return scale;
}

// A name with a slash is used as it is. The environment variable VZ_BIN_DIR goes before the folder
// built in under the same name.
std::string binPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* dir = std::getenv("VZ_BIN_DIR");
  return std::string(dir && *dir ? dir : VZ_BIN_DIR) + "/" + program;
}

RunResult run(const std::vector<std::string>& argv, const std::string& input,
              const std::map<std::string, std::string>& env, int timeoutSeconds) {
  RunResult result;
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

  std::vector<std::string> envStrings;
  std::vector<char*> envp = environmentWith(env, envStrings);

  std::vector<std::string> args = argv;
  args[0] = binPath(args[0]);
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    ADD_FAILURE() << "spawn " << cargv[0] << ": " << std::strerror(rc);
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }

  // Feed the input and collect both outputs without blocking on either.
  signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  if (input.empty()) {
    close(inPipe[1]);
    inPipe[1] = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds * timeScale());
  bool outOpen = true, errOpen = true, timedOut = false;
  char buf[65536];
  while (outOpen || errOpen || inPipe[1] >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
    if (errOpen) fds[n++] = {errPipe[0], POLLIN, 0};
    if (inPipe[1] >= 0) fds[n++] = {inPipe[1], POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    if (poll(fds, n, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == inPipe[1]) {
        ssize_t w = write(inPipe[1], input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 || written == input.size()) {
          close(inPipe[1]);
          inPipe[1] = -1;
        }
        continue;
      }
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == outPipe[0] ? result.out : result.err;
      if (r > 0) {
        sink.append(buf, static_cast<std::size_t>(r));
      } else {
        (fds[i].fd == outPipe[0] ? outOpen : errOpen) = false;
      }
    }
  }
  if (timedOut) {
    kill(pid, SIGKILL);
    ADD_FAILURE() << argv[0] << " ran longer than " << timeoutSeconds * timeScale() << " s";
  }
  if (inPipe[1] >= 0) close(inPipe[1]);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}


// Waits after the kill so that no zombie stays behind.
Background::~Background() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
}

bool Background::start(const std::vector<std::string>& argv, const std::string& outputFile,
                       const std::map<std::string, std::string>& env) {
  std::vector<std::string> storage;
  std::vector<char*> envp = environmentWith(env, storage);
  std::vector<std::string> args = argv;
  args[0] = binPath(args[0]);
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Has to follow the open of descriptor 1. As a copy it shares the file position, so output and
  // errors do not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  pid_ = pid;
  return true;
}

int Background::wait(int timeoutSeconds) {
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds * timeScale());
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    sleepMs(10);
  }
}

void Background::signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

void sleepMs(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a missing directory gives an empty list instead of an exception.
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vztest
