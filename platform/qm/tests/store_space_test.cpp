// The SQLite store gives its space back as its queues drain.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "qm_paths.h"
#include "qm_test_support.h"

namespace {

long long fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

class StoreSpaceTest : public qmtest::QmTest {
 protected:
  // Disconnects, so that the last connection's checkpoint brings the store
  // file to its size, and connects again.
  long long settledSize() {
    qmtest::Codes c;
    VZDISC(&hconn_, &c.cc, &c.rc);
    EXPECT_EQ(c, qmtest::kOk);
    long long size = fileSize(vzqm::databasePath(kQm));
    EXPECT_EQ(connect(kQm, &hconn_), qmtest::kOk);
    return size;
  }
};

TEST_F(StoreSpaceTest, AStoreGivesItsSpaceBackAsItsQueueDrains) {
  constexpr int kMessages = 20000;
  defineQueue("BIG", vz::kQueueTypeLocal, {{vz::kSelMaximumDepth, false, 100000, ""}});
  vz::ObjectHandle h = openOk("BIG", vz::kOpenOutput);
  std::string data(100, 'x');
  vz::PutMessageOptions pmo;
  pmo.options = vz::kPutSyncpoint;
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_EQ(put(h, data, nullptr, &pmo), qmtest::kOk);
    if ((i + 1) % 100 == 0) ASSERT_EQ(commit(), qmtest::kOk);
  }
  close(&h);
  long long peak = settledSize();
  ASSERT_GT(peak, 8'000'000);  // about 600 bytes a message
  h = openOk("BIG", vz::kOpenInputShared);
  for (int i = 0; i < kMessages; ++i) ASSERT_EQ(get(h).codes, qmtest::kOk);
  EXPECT_EQ(get(h).codes, qmtest::failed(vz::kRcNoMessageAvailable));
  close(&h);
  long long drained = settledSize();
  EXPECT_LT(drained, peak / 3) << "peak " << peak << ", drained " << drained;
}

}  // namespace
