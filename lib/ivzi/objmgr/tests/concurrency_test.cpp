// concurrency_test.cpp - the process-wide lists of managers and queues under
// their locks: threads, each with its own connection, make and destroy
// manager and queue objects and put through them at the same time, while
// others look queues up as context references.
#include <atomic>
#include <set>
#include <thread>

#include "objmgr_test.h"

using namespace objmgr_test;

namespace {

class ConcurrencyTest : public ObjmgrTest {};

TEST_F(ConcurrencyTest, ThreadsMakeDestroyAndPutThroughObjects) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      IvzMgr mgr("QM1");
      for (int round = 0; round < kRounds; ++round) {
        // Short-lived objects join and leave both lists while other threads
        // walk them.
        IvzMgr sharing("QM1");
        IvzQue context("Q1");
        context.setConnectionReference(&sharing);
        IvzQue queue("Q1");
        queue.setConnectionReference(&mgr);
        IvzMsg msg;
        IvzStr text((std::to_string(t) + ":" + std::to_string(round)).c_str());
        msg.writeItem(text);
        IvzPmo pmo;
        pmo.setOptions(vz::kPutNoSyncpoint);
        pmo.setContextReference(&context);
        if (!queue.put(msg, pmo)) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  auto seen = drain("Q1");
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRounds));
  std::set<std::string> distinct;
  for (auto& m : seen) distinct.insert(m.data);
  EXPECT_EQ(distinct.size(), seen.size());
}

}  // namespace
