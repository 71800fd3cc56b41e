// crash_runner.h - producers and consumers in separate processes, killed at
// random with SIGKILL, and the check that no message was lost or doubled.
#pragma once

#include <string>

namespace qmtest {

struct CrashRun {
  int producers = 2;
  int consumers = 2;
  int durationMs = 3000;
  int killEveryMinMs = 40;
  int killEveryMaxMs = 200;
  int batch = 5;
  std::string store;  // the store of QM1 ("": the default)
};

// Runs against queue manager QM1 under the current platform root (queues
// WORK and RECEIPTS are defined here). Reports failures through gtest.
void runCrashTest(const std::string& root, const CrashRun& run);

}  // namespace qmtest
