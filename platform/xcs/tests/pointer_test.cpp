// xcsCheckPointer against real mappings of each protection, ranges that cross
// from one mapping into another, and the promise that a write check changes
// nothing even while other threads write the same memory.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "xcs.h"

namespace {

// Each test gets a new fixture and so a new mapping, which lets a test change protections without
// affecting the next. The pages are cut from one mapping so that they are certain to be
// neighbours; the ranges that cross a border depend on this.
class XcsPointer : public testing::Test {
 protected:
  void SetUp() override {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Four pages: read-write, read-only, no access, then a hole.
    base_ = static_cast<char*>(
        mmap(nullptr, 4 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base_, MAP_FAILED);
    ASSERT_EQ(mprotect(rw() + page_, page_, PROT_READ), 0);
    ASSERT_EQ(mprotect(rw() + 2 * page_, page_, PROT_NONE), 0);
    ASSERT_EQ(munmap(rw() + 3 * page_, page_), 0);
  }
  // Only three pages are left to release. The fourth address range was given back in SetUp and may
  // belong to another mapping by now.
  void TearDown() override { munmap(base_, 3 * page_); }
  char* rw() { return base_; }
  char* ro() { return base_ + page_; }
  char* none() { return base_ + 2 * page_; }
  char* hole() { return base_ + 3 * page_; }

  std::size_t page_ = 0;
  char* base_ = nullptr;
};

TEST_F(XcsPointer, ProtectionOfEachKindOfMemory) {
  static const char literal[] = "text in a read-only section";
  int onStack = 0;
  // The last two columns are the results for a read check and a write check. For "read-write into
  // read-only", 8 bytes lie on each side of the border: all 16 can be read, but the second half
  // refuses writing. In the wrapping row, address plus length overflows, so an end computed
  // without care would lie below the start.
  struct Case {
    const char* what;
    const void* address;
    std::size_t length;
    std::int32_t read;
    std::int32_t write;
  } cases[] = {
      {"read-write page", rw(), page_, 0, 0},
      {"read-only page", ro(), page_, 0, kXcsBadPointer},
      {"no-access page", none(), 1, kXcsBadPointer, kXcsBadPointer},
      {"unmapped page", hole(), 1, kXcsBadPointer, kXcsBadPointer},
      {"read-write into read-only", rw() + page_ - 8, 16, 0, kXcsBadPointer},
      {"read-only into no-access", ro() + page_ - 1, 2, kXcsBadPointer, kXcsBadPointer},
      {"last byte before no-access", ro() + page_ - 1, 1, 0, kXcsBadPointer},
      {"three pages ending in a hole", rw(), 4 * page_, kXcsBadPointer, kXcsBadPointer},
      {"string literal", literal, sizeof literal, 0, kXcsBadPointer},
      {"stack variable", &onStack, sizeof onStack, 0, 0},
      {"unaligned odd length", rw() + 3, 5, 0, 0},
      {"null", nullptr, 4, kXcsBadPointer, kXcsBadPointer},
      {"zero length anywhere but null", hole(), 0, 0, 0},
      {"range wrapping past the top", rw(), SIZE_MAX, kXcsBadPointer, kXcsBadPointer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Mode 1 asks about reading and mode 2 about writing.
    EXPECT_EQ(xcsCheckPointer(c.address, c.length, 1), c.read);
    EXPECT_EQ(xcsCheckPointer(c.address, c.length, 2), c.write);
  }
  // The address is good here, so the result must blame the mode and not the pointer.
  EXPECT_EQ(xcsCheckPointer(rw(), 1, 3), kXcsBadParameter);
  EXPECT_EQ(xcsCheckPointer(rw(), 1, 0), kXcsBadParameter);
}

TEST_F(XcsPointer, ProtectionChangesAreSeenAtOnce) {
  EXPECT_EQ(xcsCheckPointer(rw(), 8, 2), 0);
  // The same address gives three different answers in turn, so a check that remembered earlier
  // results would fail.
  ASSERT_EQ(mprotect(rw(), page_, PROT_READ), 0);
  EXPECT_EQ(xcsCheckPointer(rw(), 8, 2), kXcsBadPointer);
  ASSERT_EQ(mprotect(rw(), page_, PROT_READ | PROT_WRITE), 0);
  EXPECT_EQ(xcsCheckPointer(rw(), 8, 2), 0);
}

// The write check must not lose another thread's update of the same word.
TEST_F(XcsPointer, WriteCheckChangesNoByte) {
  // The mapping starts on a page border, which gives the counter the alignment it needs.
  auto* counter = reinterpret_cast<std::atomic<std::uint32_t>*>(rw());
  counter->store(0);
  // This byte lies inside the 128 bytes checked but outside the counter, so it shows a change that
  // the adder does not cause.
  rw()[100] = 'k';
  std::atomic<bool> stop{false};
  constexpr std::uint32_t kAdds = 200000;
  std::thread adder([&] {
    // Relaxed order is enough, as only the total matters and it is read after the join.
    for (std::uint32_t i = 0; i < kAdds; ++i) counter->fetch_add(1, std::memory_order_relaxed);
    stop = true;
  });
  int checks = 0;
  while (!stop.load()) {
    ASSERT_EQ(xcsCheckPointer(rw(), 128, 2), 0);
    ++checks;
  }
  adder.join();
  // A check that read 41 and wrote it back after the adder had stored 42 would lose one step, and
  // the total would stay below 200000.
  EXPECT_EQ(counter->load(), kAdds) << "after " << checks << " checks";
  EXPECT_EQ(rw()[100], 'k');
}

}  // namespace
