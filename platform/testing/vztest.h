// vztest.h - test support: a fresh platform root for each test and a way to
// run a program of the build as a user would.
//
// Each CTest case runs in its own process (gtest_discover_tests), so a
// library that reads $VZ_ROOT once per process still sees the root that its
// fixture made.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace vztest {

// Makes a fresh directory under $TMPDIR (or /tmp), sets VZ_ROOT to it and
// removes it again at the end, unless VZ_KEEP_ROOT is set.
class RootTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const std::string& root() const { return root_; }
  std::string dataDir() const { return root_ + "/data"; }

 private:
  std::string root_;
};

struct RunResult {
  int exitCode = -1;     // exit status, or 128 + signal number
  std::string out;       // standard output
  std::string err;       // standard error
};

// Path of a program built into the build's bin folder.
std::string binPath(const std::string& program);

// Runs argv[0] (a bin program name or a path) with the given arguments, the
// current environment plus `env`, feeding `input` on standard input, and
// waits for it. Fails the test if it runs longer than timeoutSeconds (times
// timeScale()).
RunResult run(const std::vector<std::string>& argv, const std::string& input = "",
              const std::map<std::string, std::string>& env = {}, int timeoutSeconds = 60);

// A program running in the background, its standard output and error going
// to a file. The destructor kills it if it still runs.
class Background {
 public:
  Background() = default;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background();
  // Starts argv[0] (a bin program name or a path); false if it could not start.
  bool start(const std::vector<std::string>& argv, const std::string& outputFile,
             const std::map<std::string, std::string>& env = {});
  // Waits for the end; the exit code (128 + signal when killed), or -1 when it
  // still runs after timeoutSeconds (times timeScale()).
  int wait(int timeoutSeconds);
  void signal(int sig);
  bool running() const { return pid_ > 0; }
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
};

// How many times longer than written every time limit below is:
// $VZ_TEST_TIME_SCALE, a whole number of at least 1 (default 1, 3 in the
// sanitizer build, whose programs run several times slower); the limits stay
// what a test may wait, never a measure of speed.
int timeScale();

// Waiting for an event. A wait ends when its event has come, or when its
// time limit has passed on the steady clock; never after a number of turns,
// which a fast machine runs through before the event and a slow one never
// finishes.
//
// waitFor polls pred() every `interval` until it is true or `timeout` has
// passed (pred() is asked once more at the end). Its result, when false,
// says what was awaited and for how long, so that
//   ASSERT_TRUE(vztest::waitFor([&] { ... }, std::chrono::seconds(30), "the first pass"));
// fails with "waited 30000 ms for the first pass".
template <typename Pred>
::testing::AssertionResult waitFor(Pred pred, std::chrono::milliseconds timeout,
                                   const std::string& what,
                                   std::chrono::milliseconds interval = std::chrono::milliseconds(10));
// The same where the assertion's own text names the event: GoogleTest
// prints the awaited expression, and the result adds how long it waited, e.g.
//   ASSERT_TRUE(vztest::eventually([&] { return starts() == 1; }));
// fails with the lambda's text and "waited 60000 ms for the awaited expression".
template <typename Pred>
::testing::AssertionResult eventually(Pred pred, int timeoutMs = 60000);
void sleepMs(int ms);

// Whole content of a file ("" when missing), and writing one.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
// Names of the regular files in a directory, sorted ("" entries skipped).
std::vector<std::string> listDir(const std::string& dir);

template <typename Pred>
::testing::AssertionResult waitFor(Pred pred, std::chrono::milliseconds timeout,
                                   const std::string& what, std::chrono::milliseconds interval) {
  timeout *= timeScale();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return ::testing::AssertionSuccess();
    if (interval.count() > 0) sleepMs(static_cast<int>(interval.count()));
  }
  if (pred()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "waited " << timeout.count() << " ms for " << what;
}

template <typename Pred>
::testing::AssertionResult eventually(Pred pred, int timeoutMs) {
  return waitFor(pred, std::chrono::milliseconds(timeoutMs), "the awaited expression");
}

}  // namespace vztest
