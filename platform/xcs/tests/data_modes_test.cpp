// What common services write under the data directory - first-failure
// reports (hex dumps of messages and of bytes from peers), the error log,
// trace files and the shared trace switches - belongs to the product's
// group alone, whatever the umask of the process that writes it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "vzaccess.h"
#include "vztest.h"
#include "xcs.h"

namespace {

class XcsDataModes : public vztest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    if (::geteuid() == 0) {
      std::string why;
      ASSERT_TRUE(vzaccess::ensureProductGroup(&why)) << why;
    }
    haveGroup_ = vzaccess::productGroup(&group_);
    old_ = ::umask(0);  // would leave every file open to all
  }
  void TearDown() override {
    ::umask(old_);
    xtrTraceIsOn = 0;
    RootTest::TearDown();
  }
  void expectMode(const std::string& path, mode_t mode) {
    SCOPED_TRACE(path);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << std::strerror(errno);
    EXPECT_EQ(st.st_mode & 07777, mode);
    if (haveGroup_ && ::geteuid() == 0) {
      EXPECT_EQ(st.st_gid, group_);
    }
  }
  gid_t group_ = 0;
  bool haveGroup_ = false;
  mode_t old_ = 0;
};

TEST_F(XcsDataModes, ReportsLogsAndTracesAreTheGroupsAlone) {
  xcsHSUBPOOL pool{};
  ASSERT_EQ(xcsInitialize(0x30, 0, nullptr, 0, &pool), 0);
  MessageInserts in{};
  in.textInsert1 = "x";
  const char secret[] = "message bytes";
  xcsDUMPPTR dump;
  std::memset(&dump, 0, sizeof dump);
  ASSERT_EQ(xcsBuildDumpPtr(&dump, 1, "Message", secret, sizeof secret), 0);
  EXPECT_EQ(xcsFFST(9, 13, 1, 0x20006119, in, &dump, 0, 0), 0);
  EXPECT_EQ(xcsDisplayMessageForSubpool(xcsIC_NULL_SUBPOOL, 0x6119, in, kXcsOutLog), 0);
  xtrTraceIsOn = 1;
  xtr_text("a traced line");
  xtrTraceIsOn = 0;
  xcsTerminate(pool, 7);

  const std::string data = dataDir();
  expectMode(data, vzaccess::kDataDirectoryMode | 0005);
  for (const std::string& dir : {data + "/errors", data + "/trace"})
    expectMode(dir, vzaccess::kDataDirectoryMode);
  const std::string report = "AVZ" + std::to_string(::getpid()) + ".1.FDC";
  ASSERT_EQ(vztest::listDir(data + "/errors"),
            (std::vector<std::string>{report, "AVZERROR.LOG"}));
  for (const std::string& file :
       {data + "/errors/" + report, data + "/errors/AVZERROR.LOG", data + "/trace/AVZTRACE.CTL",
        data + "/trace/AVZ" + std::to_string(::getpid()) + ".TRC"})
    expectMode(file, vzaccess::kDataFileMode);
}

}  // namespace
