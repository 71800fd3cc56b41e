// ipc_fixture.cpp - see ipc_fixture.h.
#include "ipc_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace ipctest {

// Both named objects must exist before startHost runs, because the host opens them by name and
// exits if either is missing.
void IpcHostTest::SetUp() {
  RootTest::SetUp();
  ASSERT_EQ(xcsCreateEvent(("vzm.qmgrs." + name_ + ".esem.initsem").c_str(), 0, 0, &ready_), 0);
  ASSERT_EQ(xcsCreateMutex(kXstClientListMutex, &listMutex_), 0);
}

void IpcHostTest::TearDown() {
  // A failed assertion in SetUp still leads here, with the handles not yet created left at 0.
  if (ready_) xcsCloseHandle(ready_);
  if (listMutex_) xcsCloseHandle(listMutex_);
  RootTest::TearDown();
}

bool IpcHostTest::startHost(std::uint32_t flags, int ownerPid) {
  char flagText[16], ownerText[16];
  std::snprintf(flagText, sizeof flagText, "%x", flags);
  // Both numbers travel as hex, so flag 0x2000 becomes "2000"; owner 0 means this process.
  std::snprintf(ownerText, sizeof ownerText, "%x", ownerPid ? ownerPid : static_cast<int>(getpid()));
  if (!host_.start({"ipchost", name_, "owner-data", flagText, ownerText}, root() + "/host.out")) {
    ADD_FAILURE() << "ipchost did not start";
    return false;
  }
  // The signal alone doesn't prove the host is serving: StartUpFailures sees it set by a host that
  // then exits.
  if (xcsWaitForObject(ready_, 20000) != kXcsWaitSignalled) {
    ADD_FAILURE() << "ipchost did not signal its ready event";
    return false;
  }
  return true;
}

std::int32_t IpcHostTest::request(xstCLIENT* client, std::int32_t code, std::int32_t p1,
                                  std::int32_t* out) {
  std::int32_t params[4] = {p1, 0, 0, 0};
  std::int32_t outputs[4] = {};
  // Starts nonzero so that a call that leaves it unwritten can't pass for success.
  std::int32_t result = -1;
  std::int32_t rc = xstClientRequest(client, code, params, outputs, &result, 20000);
  EXPECT_EQ(rc, 0) << "request " << code;
  // The caller's array needs room for four values.
  if (out) std::memcpy(out, outputs, sizeof outputs);
  return result;
}

std::int32_t IpcHostTest::clientCount(xstCLIENT* client) const {
  const auto* block = static_cast<const unsigned char*>(xstClientBlock(client));
  // Atomic because other processes change this shared count while a test polls it.
  return __atomic_load_n(reinterpret_cast<const std::int32_t*>(block + xstoff::kClientCount),
                         __ATOMIC_ACQUIRE);
}

}  // namespace ipctest
