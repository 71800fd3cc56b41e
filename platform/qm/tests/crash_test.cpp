// The short crash run of the default test suite.
#include "crash_runner.h"
#include "vztest.h"

namespace qmtest {
namespace {

class CrashTest : public vztest::RootTest {};

TEST_F(CrashTest, KilledProducersAndConsumersLoseAndDoubleNothing) {
  CrashRun run;
  run.durationMs = 3000;
  runCrashTest(root(), run);
}

}  // namespace
}  // namespace qmtest
