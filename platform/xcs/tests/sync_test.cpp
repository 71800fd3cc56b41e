// Named events, named mutexes and process handles across processes, and
// starting a program by name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "vztest.h"
#include "xcsprocess.h"
#include "xcssync.h"

namespace {

class XcsSync : public vztest::RootTest {};

// Runs `body` in a child process; its exit status (128 + signal when killed).
template <typename Body>
int inChild(Body body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(XcsSync, ManualAndAutoResetEvents) {
  struct Case {
    int manual;
    std::uint32_t secondWait;  // after one wait that the set ended
  } cases[] = {{1, kXcsWaitSignalled}, {0, kXcsWaitTimeout}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manual);
    std::string name = "evt" + std::to_string(c.manual);
    xcsHANDLE e = 0;
    ASSERT_EQ(xcsCreateEvent(name.c_str(), c.manual, 0, &e), 0);
    EXPECT_EQ(xcsWaitForObject(e, 0), kXcsWaitTimeout);
    // Set by another process that opened it by name.
    EXPECT_EQ(inChild([&] {
                xcsHANDLE o = 0;
                if (xcsOpenEvent(name.c_str(), &o) != 0 || xcsSetEvent(o) != 0) ::_exit(1);
              }),
              0);
    EXPECT_EQ(xcsWaitForObject(e, 5000), kXcsWaitSignalled);
    EXPECT_EQ(xcsWaitForObject(e, 0), c.secondWait);
    EXPECT_EQ(xcsResetEvent(e), 0);
    EXPECT_EQ(xcsWaitForObject(e, 0), kXcsWaitTimeout);
    // Create of an existing event opens it, keeping its state.
    xcsSetEvent(e);
    xcsHANDLE again = 0;
    ASSERT_EQ(xcsCreateEvent(name.c_str(), 1 - c.manual, 0, &again), 0);
    EXPECT_EQ(xcsWaitForObject(again, 0), kXcsWaitSignalled);
    EXPECT_EQ(xcsCloseHandle(again), 0);
    EXPECT_EQ(xcsCloseHandle(e), 0);
  }
}

TEST_F(XcsSync, WaiterInAnotherProcessIsWoken) {
  xcsHANDLE e = 0, done = 0;
  ASSERT_EQ(xcsCreateEvent("go", 0, 0, &e), 0);
  ASSERT_EQ(xcsCreateEvent("done", 1, 0, &done), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    xcsHANDLE g = 0, d = 0;
    if (xcsOpenEvent("go", &g) != 0 || xcsOpenEvent("done", &d) != 0) ::_exit(1);
    if (xcsWaitForObject(g, 20000) != kXcsWaitSignalled) ::_exit(2);
    xcsSetEvent(d);
    ::_exit(0);
  }
  EXPECT_EQ(xcsWaitForObject(done, 100), kXcsWaitTimeout);
  EXPECT_EQ(xcsSetEvent(e), 0);
  EXPECT_EQ(xcsWaitForObject(done, 20000), kXcsWaitSignalled);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A mutex whose holder was killed is taken by the next waiter, who is told
// it was abandoned; after that it behaves as any other.
TEST_F(XcsSync, MutexOfADeadHolderIsAbandonedToTheNextWaiter) {
  xcsHANDLE m = 0;
  ASSERT_EQ(xcsCreateMutex("vzm.vzs.ini", &m), 0);
  EXPECT_EQ(inChild([] {
              xcsHANDLE o = 0;
              if (xcsOpenMutex("vzm.vzs.ini", &o) != 0) ::_exit(1);
              if (xcsWaitForObject(o, 0) != kXcsWaitSignalled) ::_exit(2);
              ::kill(::getpid(), SIGKILL);
            }),
            128 + SIGKILL);
  EXPECT_EQ(xcsWaitForObject(m, 5000), kXcsWaitAbandoned);
  EXPECT_EQ(xcsReleaseMutex(m), 0);
  EXPECT_EQ(xcsWaitForObject(m, 0), kXcsWaitSignalled);
  // Held here: another process finds it busy.
  EXPECT_EQ(inChild([] {
              xcsHANDLE o = 0;
              if (xcsOpenMutex("vzm.vzs.ini", &o) != 0) ::_exit(1);
              ::_exit(xcsWaitForObject(o, 50) == kXcsWaitTimeout ? 0 : 3);
            }),
            0);
  EXPECT_EQ(xcsReleaseMutex(m), 0);
  EXPECT_EQ(xcsReleaseMutex(m), kXcsSystemCallFailed);  // not held any more
  EXPECT_EQ(xcsCloseHandle(m), 0);
  EXPECT_EQ(xcsCloseHandle(m), kXcsBadHandle);
}

TEST_F(XcsSync, ProcessHandleIsSignalledWhenTheProcessEnds) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::pause();
    ::_exit(0);
  }
  xcsHANDLE h = 0;
  ASSERT_EQ(xcsOpenProcess(pid, &h), 0);
  EXPECT_EQ(xcsWaitForObject(h, 0), kXcsWaitTimeout);
  EXPECT_EQ(xcsCheckProcess(pid), 0);
  ::kill(pid, SIGKILL);
  EXPECT_EQ(xcsWaitForObject(h, 20000), kXcsWaitSignalled);  // a zombie counts as ended
  EXPECT_NE(xcsCheckProcess(pid), 0);
  int status;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(xcsWaitForObject(h, 0), kXcsWaitSignalled);
  EXPECT_EQ(xcsCloseHandle(h), 0);
  EXPECT_EQ(xcsOpenProcess(pid, &h), kXcsObjectNotFound);
  EXPECT_EQ(xcsOpenProcess(0, &h), kXcsBadParameter);
}

TEST_F(XcsSync, NamesStayInsideTheIpcDirectory) {
  xcsHANDLE e = 0;
  EXPECT_EQ(xcsOpenEvent("missing", &e), kXcsObjectNotFound);
  EXPECT_EQ(xcsCreateEvent("", 0, 0, &e), kXcsBadParameter);
  EXPECT_EQ(xcsCreateEvent(std::string(201, 'x').c_str(), 0, 0, &e), kXcsBadParameter);
  ASSERT_EQ(xcsCreateEvent("../../escape/x", 0, 0, &e), 0);
  struct stat st {};
  EXPECT_EQ(::stat((root() + "/ipc/%2E.%2F..%2Fescape%2Fx.evt").c_str(), &st), 0);
  EXPECT_NE(::stat((root() + "/escape").c_str(), &st), 0);
  xcsCloseHandle(e);
  EXPECT_EQ(xcsRemoveNamedObjects("../../escape/x"), 0);
  EXPECT_EQ(xcsRemoveNamedObjects("../../escape/x"), kXcsObjectNotFound);
  EXPECT_EQ(xcsWaitForObject(0, 0), kXcsWaitFailed);
  EXPECT_EQ(xcsSetEvent(0x7777), kXcsBadHandle);
}

// A program is found on the PATH, also without a ".exe" suffix; its argument
// text reaches it as words, with nothing interpreted by a shell.
TEST_F(XcsSync, ExecProgramSearchesThePathAndSplitsWords) {
  std::string bin = root() + "/bin";
  ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
  std::string out = root() + "/args.txt";
  vztest::writeFile(bin + "/recorder",
                    "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > " + out +
                        ".tmp\nmv " + out + ".tmp " + out + "\n");
  ASSERT_EQ(::chmod((bin + "/recorder").c_str(), 0755), 0);
  vztest::writeFile(bin + "/notrunnable", "plain text\n");
  std::string oldPath = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);

  const char block[] = "recorder.exe\0-cp /a;b Helvio \"two words\" $(touch x)\0\0";
  std::int32_t pid = 0;
  EXPECT_EQ(xcsExecProgram("recorder.exe", 3, block, 0, 1, 0, &pid), 0);
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(vztest::eventually([&] { return !vztest::readFile(out).empty(); }));
  EXPECT_EQ(vztest::readFile(out), "[-cp][/a;b][Helvio][two words][$(touch][x)]");
  int status;
  ::waitpid(pid, &status, 0);

  EXPECT_EQ(xcsExecProgram("nosuchprogram.exe", 3, "nosuchprogram.exe\0\0\0", 0, 1, 0, &pid),
            kXcsProgramNotFound);
  EXPECT_EQ(xcsExecProgram("notrunnable", 3, "notrunnable\0\0\0", 0, 1, 0, &pid),
            kXcsProgramNotStarted);
  ::setenv("PATH", oldPath.c_str(), 1);
}

}  // namespace
