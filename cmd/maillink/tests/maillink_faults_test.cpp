// The short nothing-lost runs (the long ones are labelled stress).
#include "maillink_faults.h"

namespace {

class NothingLost : public vztest::RootTest {};

TEST_F(NothingLost, EverySeventhQuillCallOfACycleFailingOnce) {
  mlfaults::faultInjectionRun(root(), 1, 90, 7);
}

// A mail-to-reply cycle makes about 200 store calls in the link (connect,
// opens, browses, puts, gets, commits, closes, as the polls fall).
TEST_F(NothingLost, EverySeventeenthQueueStoreCallOfACycleFailingOnce) {
  mlfaults::faultInjectionRun(root(), 1, 200, 17, mlfaults::Faulty::kQueueStore);
}

TEST_F(NothingLost, TheLinkKilledAtRandomPointsAndRestarted) {
  mlfaults::killRun(root(), 4, 6, 20261216);
}

}  // namespace
