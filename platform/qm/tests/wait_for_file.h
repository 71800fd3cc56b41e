// wait_for_file.h - how the helper programs of the tests (qm_agent,
// qm_outsider) wait for the file by which a test tells them to go on.
#pragma once

#include <unistd.h>

#include <chrono>
#include <thread>

namespace qmtest {

// Until the file exists, for at most two minutes: a test that never makes
// it has failed already. false when the time ran out.
inline bool waitForFile(const char* path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (::access(path, F_OK) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qmtest
