// A real full disk: the queue manager's root on a small tmpfs that the test
// mounts (skipped, saying why, where it may not mount one). Puts fill it until
// they get 2071 (storage not available) with the cause in the error log; gets
// go on working, under syncpoint and outside, until every message is drained,
// and then puts work again. The default run does this for one message size;
// the long run (built with VZ_LONG_RUN, label stress) for small, middling and
// large messages, each on a disk of its own.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "qm_paths.h"
#include "qm_test_support.h"

namespace qmtest {
namespace {

// The two runs name their cases apart, so CTest keeps their labels apart.
#ifdef VZ_LONG_RUN
constexpr bool kLongRun = true;
#define VZ_FULL_DISK_RUN LongRun
#else
constexpr bool kLongRun = false;
#define VZ_FULL_DISK_RUN MessageSizes
#endif

class FullDiskTest : public QmTest, public ::testing::WithParamInterface<std::size_t> {
 protected:
  void SetUp() override {
    vztest::RootTest::SetUp();
    if (::mount("tmpfs", root().c_str(), "tmpfs", 0, "size=24m") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    mounted_ = true;
    vzqm::admin::CreateOptions o;
    o.makeDefault = true;
    vzqm::admin::createQueueManager(kQm, o);
    defineQueue("Q1", vz::kQueueTypeLocal, {{vz::kSelMaximumDepth, false, 999999999, ""}});
    ASSERT_EQ(connect(kQm, &hconn_), kOk);
  }
  void TearDown() override {
    QmTest::TearDown();
    if (mounted_) {
      ::umount2(root().c_str(), MNT_DETACH);
      ::rmdir(root().c_str());
    }
  }
  bool mounted_ = false;
};

TEST_P(FullDiskTest, FullStoreGives2071AndGetsStillDrainIt) {
  const std::string body(GetParam(), 'm');
  vz::ObjectHandle out = openOk("Q1", vz::kOpenOutput);
  vz::MessageDescriptor md;
  md.persistence = vz::kPersistent;
  Int32 puts = 0;
  Codes last;
  while ((last = put(out, body, &md)) == kOk) ++puts;
  EXPECT_EQ(last, failed(vz::kRcStorageNotAvailable));
  ASSERT_GT(puts, 100);
  std::string log = vztest::readFile(vzqm::queueManagerDirectory(kQm) + "/errors/AVZERROR.LOG");
  EXPECT_NE(log.find("disk is full"), std::string::npos) << log;

  vz::ObjectHandle in = openOk("Q1", vz::kOpenInputShared);
  Int32 got = 0;
  for (int i = 0; i < 10; ++i) {
    Got g = get(in, vz::kGetSyncpoint);
    ASSERT_EQ(g.codes, kOk) << "get under syncpoint " << i;
    ++got;
  }
  ASSERT_EQ(commit(), kOk);
  Got g;
  while ((g = get(in)).codes == kOk) ++got;
  EXPECT_EQ(g.codes, failed(vz::kRcNoMessageAvailable));
  EXPECT_EQ(got, puts) << "every message that was put could be got";
  EXPECT_EQ(put(out, body, &md), kOk) << "drained, the store takes puts again";
}

std::vector<std::size_t> messageSizes() {
  if (kLongRun) return {100, 1000, 10240};
  return {1000};
}
INSTANTIATE_TEST_SUITE_P(VZ_FULL_DISK_RUN, FullDiskTest, ::testing::ValuesIn(messageSizes()),
                         [](const auto& info) {
                           return "Messages" + std::to_string(info.param) + "Bytes";
                         });

}  // namespace
}  // namespace qmtest
