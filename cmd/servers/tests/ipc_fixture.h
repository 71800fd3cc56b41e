// ipc_fixture.h - a fresh platform root with what an owner makes before it
// starts the IPC host (the ready event and the client-list mutex), and the
// host started in the background.
#pragma once

#include <string>
#include <vector>

#include "vztest.h"
#include "xcssync.h"
#include "xstipc.h"

namespace ipctest {

class IpcHostTest : public vztest::RootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts ipchost NAME "owner-data" FLAGS OWNER and waits for its ready
  // event; false (with a failure added) when it did not signal in time.
  bool startHost(std::uint32_t flags = 0, int ownerPid = 0);
  // Waits for the host to end; its exit status, or -1 when it still runs.
  int waitHost(int timeoutSeconds) { return host_.wait(timeoutSeconds); }
  std::string output(const std::string& file) const { return vztest::readFile(root() + "/" + file); }
  std::string blockFile() const { return root() + "/ipc/" + name_ + ".ipc"; }
  // A request from this process through `client`; the request result, with
  // the outputs in *out.
  std::int32_t request(xstCLIENT* client, std::int32_t code, std::int32_t p1 = 0,
                       std::int32_t* out = nullptr);
  std::int32_t clientCount(xstCLIENT* client) const;

  const std::string name_ = "QM1.@ipcc";
  vztest::Background host_;
  xcsHANDLE ready_ = 0;
  xcsHANDLE listMutex_ = 0;
};

}  // namespace ipctest
