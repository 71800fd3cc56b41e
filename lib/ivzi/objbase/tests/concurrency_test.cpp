// Library-wide state under two threads: the template records, the
// version-supported settings and the static copy's pair of codes.
#include <atomic>
#include <thread>

#include "objbase_test.h"

using namespace objtest;

namespace {

// Both threads wait here, then construct their first objects together.
class StartLine {
 public:
  explicit StartLine(int n) : waiting_(n) {}
  void arriveAndWait() {
    waiting_.fetch_sub(1);
    while (waiting_.load() > 0) {
    }
  }

 private:
  std::atomic<int> waiting_;
};

TEST(OBJBASE_T(Concurrency), FirstConstructionsOnTwoThreadsGetTheDefaults) {
  StartLine start(2);
  std::vector<unsigned char> descriptors[2];
  std::vector<unsigned char> options[2];
  auto work = [&](int i) {
    start.arriveAndWait();
    MsgAccess m;
    GmoAccess g;
    descriptors[i] = descriptorBytes(m);
    options[i] = raw(&g.record(), sizeof g.record());
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  MsgAccess m;
  GmoAccess g;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(descriptors[i], descriptorBytes(m));
    EXPECT_EQ(options[i], raw(&g.record(), sizeof g.record()));
  }
  EXPECT_EQ(m.descriptor().version, 2);
  EXPECT_EQ(g.record().version, 2);
}

TEST(OBJBASE_T(Concurrency), LoweredVersionsSeenByOtherThreads) {
  MsgAccess::setVersionSupported(1);
  GmoAccess::setVersionSupported(1);
  std::int32_t versions[2] = {};
  std::thread t([&] {
    MsgAccess m;
    GmoAccess g;
    versions[0] = m.descriptor().version;
    versions[1] = g.record().version;
  });
  t.join();
  EXPECT_EQ(versions[0], 1);
  EXPECT_EQ(versions[1], 1);
  MsgAccess::setVersionSupported(2);  // for tests run later in this process
  GmoAccess::setVersionSupported(2);
}

// One thread copies a text that is too long for its field and must always
// see the truncation warning, while another thread's record setters run the
// same copy on short names.
TEST(OBJBASE_T(Concurrency), FieldCopyCodesStayWithTheirCopy) {
  std::atomic<bool> stop{false};
  std::thread setters([&] {
    IvzMsg m;
    while (!stop.load()) {
      m.setReplyToQueueName("Q");
      m.setFormat("VZSTR");
    }
  });
  int wrong = 0;
  IvzStr longText("longer than eight");
  char field[8];
  for (int i = 0; i < 20000; ++i) {
    longText.clearErrorCodes();
    longText.copyOut(field, sizeof field);
    if (longText.completionCode() != 1 || longText.reasonCode() != 6115) ++wrong;
  }
  stop = true;
  setters.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
