// The short nothing-lost runs (the long ones are labelled stress).
#include "maillink_faults.h"

namespace {

class NothingLost : public vztest::RootTest {};

TEST_F(NothingLost, EverySeventhQuillCallOfACycleFailingOnce) {
  mlfaults::faultInjectionRun(root(), 1, 90, 7);
}

TEST_F(NothingLost, TheLinkKilledAtRandomPointsAndRestarted) {
  mlfaults::killRun(root(), 4, 6, 20261216);
}

}  // namespace
