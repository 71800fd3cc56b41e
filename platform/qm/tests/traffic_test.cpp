// The puts and gets of each queue since start, counted in the shared mapping
// as messages are committed onto and off the queue: a unit of work counts at
// its commit, never at its backout, and a start begins again at zero.
#include "qm_paths.h"
#include "qm_shared.h"
#include "qm_test_support.h"

namespace {

using qmtest::kOk;

class TrafficTest : public qmtest::QmTest {
 protected:
  // Puts and gets of the queue, as a reader of the mapping sees them.
  std::pair<std::int64_t, std::int64_t> traffic(const std::string& queue) {
    vzqm::SharedArea shared;
    EXPECT_TRUE(shared.map(vzqm::sharedPath(kQm), false));
    std::int64_t puts = -1, gets = -1;
    if (!shared.traffic(queue, &puts, &gets)) return {0, 0};
    // The lock-free pass over every queue agrees with the lookup.
    for (const auto& c : shared.allCounters())
      if (c.name == queue) {
        EXPECT_EQ(c.puts, puts);
        EXPECT_EQ(c.gets, gets);
      }
    return {puts, gets};
  }
  using Traffic = std::pair<std::int64_t, std::int64_t>;
};

TEST_F(TrafficTest, CountsWhatIsCommitted) {
  // The fixture defines Q1 and Q2.
  vz::ObjectHandle q1 = openOk("Q1", vz::kOpenInputAsDefined | vz::kOpenOutput);
  vz::PutMessageOptions now, later;
  now.options = vz::kPutNoSyncpoint;
  later.options = vz::kPutSyncpoint;
  ASSERT_EQ(put(q1, "a", nullptr, &now), kOk);
  ASSERT_EQ(put(q1, "b", nullptr, &now), kOk);
  EXPECT_EQ(traffic("Q1"), (Traffic{2, 0}));

  // In a unit of work: nothing until the commit.
  ASSERT_EQ(put(q1, "c", nullptr, &later), kOk);
  ASSERT_EQ(get(q1, vz::kGetSyncpoint).codes, kOk);
  EXPECT_EQ(traffic("Q1"), (Traffic{2, 0}));
  auto m = [&] {
    vzqm::SharedArea shared;
    EXPECT_TRUE(shared.map(vzqm::sharedPath(kQm), false));
    for (const auto& c : shared.allCounters())
      if (c.name == "Q1") return c;
    return vzqm::SharedArea::QueueCounters{};
  }();
  EXPECT_EQ(m.pending, 1) << "the held put";
  EXPECT_EQ(m.claims, 1) << "the claimed get";
  ASSERT_EQ(commit(), kOk);
  EXPECT_EQ(traffic("Q1"), (Traffic{3, 1}));

  // Backed out: nothing.
  ASSERT_EQ(put(q1, "d", nullptr, &later), kOk);
  ASSERT_EQ(get(q1, vz::kGetSyncpoint).codes, kOk);
  ASSERT_EQ(backout(), kOk);
  EXPECT_EQ(traffic("Q1"), (Traffic{3, 1}));

  // Gets outside units of work, and a queue of its own.
  ASSERT_EQ(get(q1).codes, kOk);
  EXPECT_EQ(traffic("Q1"), (Traffic{3, 2}));
  EXPECT_EQ(traffic("Q2"), (Traffic{0, 0}));
  putText("Q2", "x");
  EXPECT_EQ(traffic("Q2"), (Traffic{1, 0}));
  ASSERT_EQ(close(&q1), kOk);

  // A start counts again from zero; the depths stay.
  vz::CompletionCode cc;
  vz::ReasonCode rc;
  VZDISC(&hconn_, &cc, &rc);
  ASSERT_TRUE(vzqm::admin::stopQueueManager(kQm, true, 0));
  ASSERT_TRUE(vzqm::admin::startQueueManager(kQm));
  EXPECT_EQ(traffic("Q1"), (Traffic{0, 0}));
  EXPECT_EQ(traffic("Q2"), (Traffic{0, 0}));
  ASSERT_EQ(connect(kQm, &hconn_), kOk);
  EXPECT_EQ(depth("Q1"), 1);
}

}  // namespace
