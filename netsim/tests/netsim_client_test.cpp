// The test network's worker and judge on one machine, without namespaces: what
// a worker leaves when it gives up, and what the check makes of it.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "qm_test_support.h"

namespace qmtest {
namespace {

class NetsimClientTest : public QmTest {
 protected:
  std::string file(const std::string& name) const { return root() + "/" + name; }
  vztest::RunResult client(std::vector<std::string> args) {
    args.insert(args.begin(), "netsim_client");
    return vztest::run(args);
  }
  // How many times each message's data was got, draining the queue.
  std::map<std::string, int> drained(const std::string& queue) {
    std::map<std::string, int> n;
    for (const auto& d : drain(queue)) ++n[d];
    return n;
  }
};

// A producer whose put fails for a reason it does not ride out (here the
// queue is full after two puts of its second unit) ends at once. Its unit of
// work must be backed out: the process's normal end would commit it, and the
// producer run again afterwards (as after a host's death) would put the same
// numbers again, since its log never announced them.
TEST_F(NetsimClientTest, ProducerThatGivesUpLeavesNothingOfItsUnitAndIsReported) {
  defineQueue("FULL", vz::kQueueTypeLocal, {{vz::kSelMaximumDepth, false, 6, ""}});
  std::string log = file("put-T.log");
  auto r = client({"put", "QM1", "FULL", "T", "8", "4", log});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("failed, reason 2053"), std::string::npos) << r.out;
  EXPECT_EQ(depth("FULL"), 4) << "the unit of T:5, T:6 was committed by the end of the process";

  // The check names the worker that gave up and fails.
  auto check = client({"check", log});
  EXPECT_EQ(check.exitCode, 1) << check.out;
  EXPECT_NE(check.out.find("workers that gave up: 1"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("put 2053"), std::string::npos) << check.out;

  // The producer run again, with room now, goes on after its last unit: every
  // number arrives once.
  vzqm::admin::alterObject(kQm, vz::kObjectTypeQueue, "FULL", {{vz::kSelMaximumDepth, false, 100, ""}});
  r = client({"put", "QM1", "FULL", "T", "8", "4", log});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  std::map<std::string, int> expected;
  for (int i = 1; i <= 8; ++i) expected["T:" + std::to_string(i)] = 1;
  EXPECT_EQ(drained("FULL"), expected);
}

}  // namespace
}  // namespace qmtest
