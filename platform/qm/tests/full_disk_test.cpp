// A real full disk: the queue manager's root on a small tmpfs that the test
// mounts (skipped, saying why, where it may not mount one). Puts fill it until
// they get 2071 (storage not available) with the cause in the error log; gets
// go on working, under syncpoint and outside, until every message is drained,
// and then puts work again.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "qm_paths.h"
#include "qm_test_support.h"

namespace qmtest {
namespace {

class FullDiskTest : public QmTest {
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

TEST_F(FullDiskTest, FullStoreGives2071AndGetsStillDrainIt) {
  const std::string body(1000, 'm');
  vz::ObjectHandle out = openOk("Q1", vz::kOpenOutput);
  vz::MessageDescriptor md;
  md.persistence = vz::kPersistent;
  Int32 puts = 0;
  Codes last;
  while ((last = put(out, body, &md)) == kOk) ++puts;
  EXPECT_EQ(last, failed(vz::kRcStorageNotAvailable));
  ASSERT_GT(puts, 1000);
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

}  // namespace
}  // namespace qmtest
