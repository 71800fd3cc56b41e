// The long crash run, behind make stress.
#include "crash_runner.h"
#include "pg_server.h"
#include "vztest.h"

namespace qmtest {
namespace {

// Both tests pass their root and a store name to minuteRun, which runs the shared crash check with
// more agents and bigger batches than CrashRun's defaults.
class CrashStressTest : public vztest::RootTest {};

void minuteRun(const std::string& root, const std::string& store) {
  CrashRun run;
  run.producers = 3;
  run.consumers = 3;
  run.durationMs = 60000;
  // Pauses of 20 to 300 ms average 160, so 60000 ms leave room for roughly 375 kills.
  run.killEveryMinMs = 20;
  run.killEveryMaxMs = 300;
  run.batch = 8;
  run.store = store;
  runCrashTest(root, run);
}

TEST_F(CrashStressTest, MinuteOfKilledProducersAndConsumers) { minuteRun(root(), ""); }

TEST_F(CrashStressTest, MinuteOfKilledProducersAndConsumersOnPostgreSql) {
  std::string why;
  PgServer* server = PgServer::get(&why);
  if (!server) GTEST_SKIP() << "no PostgreSQL server for this run: " << why;
  minuteRun(root(), "postgresql:" + server->newDatabase());
}

}  // namespace
}  // namespace qmtest
