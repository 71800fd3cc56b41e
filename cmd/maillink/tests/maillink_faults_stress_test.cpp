// The long nothing-lost runs: every Quill call and every queue store call of
// a cycle failing in turn, and many kills.
#include "maillink_faults.h"

namespace {

class NothingLostLong : public vztest::RootTest {};

// Four ranges, so that each stays well inside the test timeout on a busy machine.
TEST_F(NothingLostLong, QuillCalls1To40FailingOnce) { mlfaults::faultInjectionRun(root(), 1, 40, 1); }
TEST_F(NothingLostLong, QuillCalls41To80FailingOnce) { mlfaults::faultInjectionRun(root(), 41, 80, 1); }
TEST_F(NothingLostLong, QuillCalls81To120FailingOnce) {
  mlfaults::faultInjectionRun(root(), 81, 120, 1);
}
TEST_F(NothingLostLong, QuillCalls121To160FailingOnce) {
  mlfaults::faultInjectionRun(root(), 121, 160, 1);
}

TEST_F(NothingLostLong, QueueStoreCalls1To50FailingOnce) {
  mlfaults::faultInjectionRun(root(), 1, 50, 1, mlfaults::Faulty::kQueueStore);
}
TEST_F(NothingLostLong, QueueStoreCalls51To100FailingOnce) {
  mlfaults::faultInjectionRun(root(), 51, 100, 1, mlfaults::Faulty::kQueueStore);
}
TEST_F(NothingLostLong, QueueStoreCalls101To150FailingOnce) {
  mlfaults::faultInjectionRun(root(), 101, 150, 1, mlfaults::Faulty::kQueueStore);
}
TEST_F(NothingLostLong, QueueStoreCalls151To200FailingOnce) {
  mlfaults::faultInjectionRun(root(), 151, 200, 1, mlfaults::Faulty::kQueueStore);
}

TEST_F(NothingLostLong, TheLinkKilledManyTimes) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    mlfaults::killRun(root() + "/" + std::to_string(seed), 10, 25, seed);
  }
}

}  // namespace
