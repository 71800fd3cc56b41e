// The IPC host's idle stop: with no live client and the owner watch off, the
// host ends after 30 seconds without a request.
#include "ipc_fixture.h"

namespace ipctest {
namespace {

TEST_F(IpcHostTest, StopsWhenIdleWithoutClients) {
  ASSERT_TRUE(startHost());
  auto visit = vztest::run({"ipc_peer", "client", name_, "19"});
  ASSERT_EQ(visit.exitCode, 0) << visit.out;
  EXPECT_EQ(waitHost(25), -1);  // not before its quiet time
  EXPECT_EQ(waitHost(40), 0);
}

}  // namespace
}  // namespace ipctest
