// The long nothing-lost runs: every Quill call of a cycle failing in turn,
// and many kills.
#include "maillink_faults.h"

namespace {

class NothingLostLong : public vztest::RootTest {};

TEST_F(NothingLostLong, EachOfTheFirstEightyQuillCallsFailingOnce) {
  mlfaults::faultInjectionRun(root(), 1, 80, 1);
}

TEST_F(NothingLostLong, EachOfTheNextEightyQuillCallsFailingOnce) {
  mlfaults::faultInjectionRun(root(), 81, 160, 1);
}

TEST_F(NothingLostLong, TheLinkKilledManyTimes) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    mlfaults::killRun(root() + "/" + std::to_string(seed), 10, 25, seed);
  }
}

}  // namespace
