// The short crash run of the default test suite.
#include "crash_runner.h"
#include "pg_server.h"
#include "vztest.h"

namespace qmtest {
namespace {

// Both tests run the shared crash check for at least three seconds with CrashRun's default agents,
// batch size and kill pauses, on the default store and on PostgreSQL.
class CrashTest : public vztest::RootTest {};

TEST_F(CrashTest, KilledProducersAndConsumersLoseAndDoubleNothing) {
  CrashRun run;
  run.durationMs = 3000;
  runCrashTest(root(), run);
}

TEST_F(CrashTest, OnPostgreSqlKilledProducersAndConsumersLoseAndDoubleNothing) {
  std::string why;
  PgServer* server = PgServer::get(&why);
  // GTEST_SKIP returns from the test body, so server is not null below.
  if (!server) GTEST_SKIP() << "no PostgreSQL server for this run: " << why;
  CrashRun run;
  run.durationMs = 3000;
  run.store = "postgresql:" + server->newDatabase();
  runCrashTest(root(), run);
}

}  // namespace
}  // namespace qmtest
