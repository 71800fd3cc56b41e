// The long crash run, behind make stress.
#include "crash_runner.h"
#include "vztest.h"

namespace qmtest {
namespace {

class CrashStressTest : public vztest::RootTest {};

TEST_F(CrashStressTest, MinuteOfKilledProducersAndConsumers) {
  CrashRun run;
  run.producers = 3;
  run.consumers = 3;
  run.durationMs = 60000;
  run.killEveryMinMs = 20;
  run.killEveryMaxMs = 300;
  run.batch = 8;
  runCrashTest(root(), run);
}

}  // namespace
}  // namespace qmtest
