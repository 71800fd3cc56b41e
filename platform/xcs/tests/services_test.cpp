// Memory, put date and time, sleeping, start and end, and the process and
// thread services of the common-services stand-in.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "vzregistry.h"
#include "vztest.h"
#include "xcs.h"
#include "xcsprocess.h"

#if defined(__SANITIZE_ADDRESS__)
// The failing allocations below must fail as they do without the sanitizer.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

TEST(XcsServices, MemoryIsZeroedGrowsAndFails) {
  void* p = nullptr;
  ASSERT_EQ(xcsGetMem(9, 1, 269, 0, &p), 0);
  ASSERT_NE(p, nullptr);
  auto* bytes = static_cast<unsigned char*>(p);
  for (int i = 0; i < 269; ++i) ASSERT_EQ(bytes[i], 0) << i;
  std::memcpy(p, "keep", 4);
  ASSERT_EQ(xcsReallocMem(9, 1, 8192, 0, &p), 0);
  EXPECT_EQ(std::memcmp(p, "keep", 4), 0);
  EXPECT_EQ(xcsFreeMem(9, p), 0);
  EXPECT_EQ(xcsFreeMem(9, nullptr), 0);

  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(xcsGetMem(9, 1, SIZE_MAX / 2, 0, &none), kXcsNoStorage);
  EXPECT_EQ(none, nullptr);
  void* grown = nullptr;
  ASSERT_EQ(xcsGetMem(9, 1, 16, 0, &grown), 0);
  EXPECT_EQ(xcsReallocMem(9, 1, SIZE_MAX / 2, 0, &grown), kXcsNoStorage);
  EXPECT_EQ(grown, nullptr);  // the old block is freed, not leaked
  EXPECT_EQ(xcsGetMem(9, 1, 16, 0, nullptr), kXcsBadParameter);
}

TEST(XcsServices, PutDateAndTimeInUniversalTime) {
  char date[10], time8[10];
  std::memset(date, '#', sizeof date);
  std::memset(time8, '#', sizeof time8);
  // Read with the clock the call reads: time() may use a coarser clock that
  // is still in the previous second when the call is already in the next.
  auto now = [] {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  std::time_t before = now();
  xcsQueryPutDateTime(date, time8);
  std::time_t after = now();
  EXPECT_EQ(date[8], '#');  // no terminator written
  EXPECT_EQ(time8[8], '#');
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(date[i] >= '0' && date[i] <= '9') << date;
    EXPECT_TRUE(time8[i] >= '0' && time8[i] <= '9') << time8;
  }
  auto format = [](std::time_t t, const char* f) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buf[16];
    std::strftime(buf, sizeof buf, f, &utc);
    return std::string(buf);
  };
  // Any second from the one before the call to the one after it: a call on
  // a busy machine may take more than a second.
  std::string stamp = std::string(date, 8) + std::string(time8, 6);
  bool within = false;
  for (std::time_t t = before; t <= after && !within; ++t)
    within = stamp == format(t, "%Y%m%d%H%M%S");
  EXPECT_TRUE(within) << stamp << " is not between " << format(before, "%Y%m%d%H%M%S")
                      << " and " << format(after, "%Y%m%d%H%M%S");
  xcsQueryPutDateTime(nullptr, nullptr);  // nothing to fill, nothing happens
}

// A sleep lasts at least its units; the upper bounds only tell a unit of a
// second from a much longer one (a busy machine may keep this process from
// running for a while after any sleep, so they are wide).
TEST(XcsServices, SleepUnitIsOneSecond) {
  auto t0 = std::chrono::steady_clock::now();
  xcsSleep(0);
  xcsSleep(-3);
  auto t1 = std::chrono::steady_clock::now();
  EXPECT_LT(t1 - t0, std::chrono::milliseconds(kXcsSleepUnitMilliseconds))
      << "a sleep of 0 or fewer units does not sleep";
  xcsSleep(1);
  auto t2 = std::chrono::steady_clock::now();
  EXPECT_GE(t2 - t1, std::chrono::milliseconds(kXcsSleepUnitMilliseconds));
  EXPECT_LT(t2 - t1, std::chrono::milliseconds(kXcsSleepUnitMilliseconds * 30));
}

class XcsStart : public vztest::RootTest {};

TEST_F(XcsStart, InitializeGivesAProcessSubpoolAndTerminateEnds) {
  xcsHSUBPOOL pool;
  std::memset(&pool, 0, sizeof pool);
  EXPECT_EQ(xcsInitialize(0x30, 0, nullptr, 0, &pool), 0);
  std::uint32_t first;
  std::memcpy(&first, pool.bytes, 4);
  EXPECT_NE(first, 0u);  // a subpool, not "none"
  unsigned char work[64];
  std::memset(work, 0x5C, sizeof work);
  EXPECT_EQ(xcsInitialize(0x10, 0, work, 0, nullptr), 0);
  for (unsigned char b : work) EXPECT_EQ(b, 0x5C);  // the work area is not touched
  EXPECT_EQ(xcsTerminate(pool, 7), 0);
  EXPECT_EQ(xcsTerminate(xcsIC_MINI_SUBPOOL, 7), 0);
  // The two ready handles: null is all zero, mini names a subpool.
  for (unsigned char b : xcsIC_NULL_SUBPOOL.bytes) EXPECT_EQ(b, 0);
  std::memcpy(&first, xcsIC_MINI_SUBPOOL.bytes, 4);
  EXPECT_NE(first, 0u);
}

TEST_F(XcsStart, FilePathComesFromTheRegistry) {
  char buf[kXcsFilePathLength];
  EXPECT_EQ(xcsGetFilePath(buf), kXcsNotConfigured);
  EXPECT_STREQ(buf, "");
  vzreg::HKEY key = nullptr;
  ASSERT_EQ(vzreg::regCreateKey(vzreg::localMachine(), vzreg::kProductKey, vzreg::kKeyAllAccess,
                                &key),
            vzreg::kRegOk);
  std::string path = root() + "/install";
  ASSERT_EQ(vzreg::regSetValue(key, "FilePath", vzreg::kRegSz, path.c_str(),
                               static_cast<std::uint32_t>(path.size() + 1)),
            vzreg::kRegOk);
  EXPECT_EQ(xcsGetFilePath(buf), 0);
  EXPECT_EQ(std::string(buf), path);
  std::string tooLong(300, 'p');
  ASSERT_EQ(vzreg::regSetValue(key, "FilePath", vzreg::kRegSz, tooLong.c_str(),
                               static_cast<std::uint32_t>(tooLong.size() + 1)),
            vzreg::kRegOk);
  EXPECT_EQ(xcsGetFilePath(buf), kXcsTextTruncated);
  EXPECT_STREQ(buf, "");
  vzreg::regCloseKey(key);
}

TEST(XcsServices, ProcessesUserAndThreadEntry) {
  EXPECT_EQ(xcsCheckProcess(static_cast<std::int32_t>(getpid())), 0);
  EXPECT_NE(xcsCheckProcess(0), 0);
  // A child that has ended but is not reaped yet no longer runs; one that
  // was killed through its client entry neither.
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  pid_t sleeper = fork();
  if (sleeper == 0) {
    pause();
    _exit(0);
  }
  EXPECT_TRUE(vztest::waitFor([&] { return xcsCheckProcess(ended) != 0; },
                              std::chrono::seconds(60), "the ended child to count as not running"));
  EXPECT_EQ(xcsCheckProcess(sleeper), 0);
  unsigned char entry[20] = {};
  std::int32_t id = sleeper;
  std::memcpy(entry, &id, 4);
  EXPECT_EQ(xcsKillProgram(entry), 0);
  int status = 0;
  ASSERT_EQ(waitpid(sleeper, &status, 0), sleeper);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  waitpid(ended, &status, 0);
  EXPECT_NE(xcsCheckProcess(ended), 0);
  EXPECT_EQ(xcsKillProgram(nullptr), kXcsBadParameter);

  char name[21];
  ASSERT_EQ(xcsGetNTUserName(name, sizeof name), 0);
  EXPECT_GT(std::strlen(name), 0u);
  char tiny[2];
  EXPECT_EQ(xcsGetNTUserName(tiny, sizeof tiny), 0);
  EXPECT_EQ(std::strlen(tiny), 1u);

  auto* mine = static_cast<unsigned char*>(xihQueryThreadEntry());
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(xihQueryThreadEntry(), mine);  // the same block each time
  void* other = nullptr;
  std::thread([&] { other = xihQueryThreadEntry(); }).join();
  EXPECT_NE(other, mine);
}

}  // namespace
