// The IPC host as its owner and clients use it: real processes, a fresh
// platform root each. The cases that wait for the host's 30-second idle look
// take about half a minute each.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ipc_fixture.h"
#include "xcsprocess.h"

namespace ipctest {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A field line of a first-failure report: the name padded to 18 columns.
std::string reportField(const char* name, const std::string& value) {
  std::string line = name;
  line.resize(18, ' ');
  return line + ": " + value;
}

std::string reports(const std::string& dataDir) {
  std::string all;
  for (const auto& f : vztest::listDir(dataDir + "/errors"))
    if (f.size() > 4 && f.substr(f.size() - 4) == ".FDC")
      all += vztest::readFile(dataDir + "/errors/" + f);
  return all;
}

// The wrong number of arguments ends the host before it touches anything.
TEST_F(IpcHostTest, WrongArgumentCountEndsAtOnce) {
  const std::vector<std::vector<std::string>> cases = {
      {"ipchost"},
      {"ipchost", name_, "owner-data", "0"},
      {"ipchost", name_, "owner-data", "0", "1", "extra"},
  };
  for (const auto& argv : cases) {
    SCOPED_TRACE(argv.size());
    auto r = vztest::run(argv);
    EXPECT_EQ(r.exitCode, 0x6012 & 0xFF);  // the system keeps 8 bits of the status
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");  // standard error goes to the null device
    EXPECT_FALSE(exists(blockFile()));
    EXPECT_EQ(xcsWaitForObject(ready_, 0), kXcsWaitTimeout);
  }
}

// Each request code through the host, an unknown code that leaves the loop
// running, and the stop code.
TEST_F(IpcHostTest, ServesEveryRequestCodeAndStopsOnSixteen) {
  ASSERT_TRUE(startHost());
  xstCLIENT* client = nullptr;
  ASSERT_EQ(xstClientAttach(name_.c_str(), &client), 0);
  std::int32_t out[4];

  // 19: one client (this process, watched by its handle), the host's pid.
  EXPECT_EQ(request(client, kXstRequestInquire, 0, out), 0);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], host_.pid());
  EXPECT_EQ(out[2], 1);

  // 32 / 33: a semaphore with two units; a third wait times out.
  ASSERT_EQ(request(client, kXstRequestSemCreate, 2, out), 0);
  std::int32_t sem = out[0];
  EXPECT_GT(sem, 0);
  EXPECT_EQ(xstClientSemWait(client, sem, 0), 0);
  EXPECT_EQ(xstClientSemWait(client, sem, 1000), 0);
  EXPECT_EQ(xstClientSemWait(client, sem, 50), static_cast<std::int32_t>(kXcsWaitTimeout));
  EXPECT_EQ(xstClientSemPost(client, sem), 0);
  EXPECT_EQ(xstClientSemWait(client, sem, 0), 0);
  EXPECT_EQ(request(client, kXstRequestSemDelete, sem), 0);
  EXPECT_EQ(xstClientSemWait(client, sem, 0), kXcsObjectNotFound);
  EXPECT_EQ(request(client, kXstRequestSemDelete, sem), kXcsObjectNotFound);

  // 64 / 65: a segment written here and read by another process.
  ASSERT_EQ(request(client, kXstRequestShmCreate, 4096, out), 0);
  xstHSHMEM segment{out[0], out[1]};
  void* p = nullptr;
  ASSERT_EQ(xcsHSHMEMBtoPTRFn(&segment, &p), 0);
  std::strcpy(static_cast<char*>(p), "shared between processes");
  auto peer = vztest::run({"ipc_peer", "shmread", name_, std::to_string(segment.segmentId)});
  EXPECT_EQ(peer.exitCode, 0) << peer.out;
  EXPECT_NE(peer.out.find("text=shared between processes\n"), std::string::npos) << peer.out;
  EXPECT_EQ(request(client, kXstRequestShmCreate, kXstMaxSegmentSize + 1), kXstLimitReached);
  EXPECT_EQ(request(client, kXstRequestShmDelete, segment.segmentId), 0);
  EXPECT_EQ(request(client, kXstRequestShmDelete, segment.segmentId), kXcsObjectNotFound);

  // 20 is no request: its result says so and the host serves on.
  EXPECT_EQ(request(client, 20), kXstUnknownRequest);
  EXPECT_EQ(request(client, kXstRequestInquire, 0, out), 0);
  EXPECT_EQ(out[0], 1);

  // Another process's requests, and its leaving, while this client stays.
  auto other = vztest::run({"ipc_peer", "client", name_, "19", "20"});
  EXPECT_EQ(other.exitCode, 0) << other.out;
  EXPECT_NE(other.out.find("19 rc=0x00000000 result=0x00000000 out=2,"), std::string::npos)
      << other.out;
  EXPECT_NE(other.out.find("20 rc=0x00000000 result=0x40406109"), std::string::npos) << other.out;
  EXPECT_EQ(clientCount(client), 1);

  // 16 gets the unknown-request result and ends the host, which removes
  // its block.
  EXPECT_EQ(request(client, kXstRequestStop), kXstUnknownRequest);
  EXPECT_EQ(waitHost(20), 0);
  EXPECT_FALSE(exists(blockFile()));
  std::int32_t result = 0;
  EXPECT_EQ(xstClientRequest(client, kXstRequestInquire, nullptr, nullptr, &result, 2000),
            kXstHostNotActive);
  EXPECT_EQ(xstClientDetach(client), 0);  // takes itself off the list
  EXPECT_EQ(reports(dataDir()), "");
}

// With trace on, the host traces its start, its steps and each request
// code under component 23.
TEST_F(IpcHostTest, TracesItsStepsAndRequests) {
  xcsHSUBPOOL pool;
  ASSERT_EQ(xcsInitialize(0x30, 0, nullptr, 0, &pool), 0);
  xtrTraceIsOn = 1;
  ASSERT_TRUE(startHost());
  int hostPid = host_.pid();
  auto visit = vztest::run({"ipc_peer", "client", name_, "19", "16"});
  EXPECT_EQ(visit.exitCode, 0) << visit.out;
  EXPECT_EQ(waitHost(20), 0);
  xtrTraceIsOn = 0;
  std::string trace = vztest::readFile(dataDir() + "/trace/AVZ" + std::to_string(hostPid) + ".TRC");
  for (const char* line : {"{{ 0x5CBE (component 23, function 190) program entry",
                           "{ 0x5CBF (component 23, function 191) entry",
                           "{ 0x5CC1 (component 23, function 193) entry",
                           "parms 0x5CC1: Request:17\n", "parms 0x5CC1: Request:19\n",
                           "parms 0x5CC1: Request:16\n",
                           "{ 0x5CC0 (component 23, function 192) entry",
                           "}} 0x5CBE (component 23, function 190) program result 0x00000000"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
}

// Several client processes at once: each gets the answer to its own request.
TEST_F(IpcHostTest, ConcurrentClientsEachGetTheirOwnReply) {
  ASSERT_TRUE(startHost());
  std::vector<std::string> argv = {"ipc_peer", "client", name_};
  for (int i = 0; i < 40; ++i) argv.push_back(i % 2 ? "19" : "20");
  vztest::Background peers[4];
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(peers[i].start(argv, root() + "/peer" + std::to_string(i) + ".out"));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(peers[i].wait(60), 0);
    std::string out = output("peer" + std::to_string(i) + ".out");
    int unknown = 0, inquired = 0;
    for (std::size_t at = 0; (at = out.find("20 rc=0x00000000 result=0x40406109", at)) !=
                             std::string::npos;
         ++at)
      ++unknown;
    std::string answer = "19 rc=0x00000000 result=0x00000000 out=";
    for (std::size_t at = 0; (at = out.find(answer, at)) != std::string::npos; ++at) {
      std::size_t comma = out.find(',', at + answer.size());
      EXPECT_EQ(std::atoi(out.c_str() + comma + 1), host_.pid());  // the inquiry's own outputs
      ++inquired;
    }
    EXPECT_EQ(unknown, 20) << out;
    EXPECT_EQ(inquired, 20) << out;
    EXPECT_NE(out.find("detached rc=0x00000000"), std::string::npos) << out;
  }
  auto stop = vztest::run({"ipc_peer", "client", name_, "16"});
  EXPECT_NE(stop.out.find("16 rc=0x00000000 result=0x40406109"), std::string::npos) << stop.out;
  EXPECT_EQ(waitHost(20), 0);
}

// A client that dies holding the request mutex leaves it abandoned: the next
// client takes it and is served.
TEST_F(IpcHostTest, ClientDyingMidRequestDoesNotBlockOthers) {
  ASSERT_TRUE(startHost());
  vztest::Background holder;
  ASSERT_TRUE(holder.start({"ipc_peer", "hold-request", name_}, root() + "/holder.out"));
  ASSERT_TRUE(vztest::eventually([&] { return output("holder.out") == "holding\n"; }));
  holder.signal(SIGKILL);
  EXPECT_EQ(holder.wait(10), 128 + SIGKILL);

  xstCLIENT* client = nullptr;
  ASSERT_EQ(xstClientAttach(name_.c_str(), &client), 0);
  std::int32_t out[4];
  EXPECT_EQ(request(client, kXstRequestInquire, 0, out), 0);
  EXPECT_EQ(request(client, kXstRequestStop), kXstUnknownRequest);
  EXPECT_EQ(waitHost(20), 0);
  xstClientDetach(client);
}

// After 30 quiet seconds the host drops clients that were killed, even when
// one of them died holding the client-list mutex; a live client keeps it
// serving.
TEST_F(IpcHostTest, KilledClientsLeaveTheListAtTheNextQuietTime) {
  ASSERT_TRUE(startHost());
  xstCLIENT* client = nullptr;
  ASSERT_EQ(xstClientAttach(name_.c_str(), &client), 0);
  vztest::Background victim, lockHolder;
  ASSERT_TRUE(victim.start({"ipc_peer", "client", name_, "--stay"}, root() + "/victim.out"));
  ASSERT_TRUE(vztest::eventually([&] { return output("victim.out") == "attached\nstaying\n"; }));
  EXPECT_EQ(clientCount(client), 2);
  ASSERT_TRUE(lockHolder.start({"ipc_peer", "hold-list"}, root() + "/holder.out"));
  ASSERT_TRUE(vztest::eventually([&] { return output("holder.out") == "holding\n"; }));
  victim.signal(SIGKILL);
  lockHolder.signal(SIGKILL);
  EXPECT_EQ(victim.wait(10), 128 + SIGKILL);
  EXPECT_EQ(lockHolder.wait(10), 128 + SIGKILL);

  EXPECT_TRUE(vztest::eventually([&] { return clientCount(client) == 1; }, 50000));
  const auto* list = reinterpret_cast<const xstCLIENTENTRY*>(
      static_cast<const unsigned char*>(xstClientBlock(client)) + 4096);
  EXPECT_EQ(list[0].processId, getpid());
  EXPECT_EQ(waitHost(0), -1);  // still serving: this client lives

  std::int32_t out[4];
  EXPECT_EQ(request(client, kXstRequestInquire, 0, out), 0);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(request(client, kXstRequestStop), kXstUnknownRequest);
  EXPECT_EQ(waitHost(20), 0);
  xstClientDetach(client);
}

// With flag 0x2000 the owner's end ends the host, which first kills the
// clients still running.
TEST_F(IpcHostTest, OwnersEndEndsTheHostAndItsClients) {
  vztest::Background owner, client;
  ASSERT_TRUE(owner.start({"ipc_peer", "owner"}, root() + "/owner.out"));
  ASSERT_TRUE(vztest::eventually([&] { return output("owner.out") == "owning\n"; }));
  ASSERT_TRUE(startHost(kXstFlagWatchOwner, owner.pid()));
  ASSERT_TRUE(client.start({"ipc_peer", "client", name_, "--stay"}, root() + "/client.out"));
  ASSERT_TRUE(vztest::eventually([&] { return output("client.out") == "attached\nstaying\n"; }));

  owner.signal(SIGKILL);
  EXPECT_EQ(owner.wait(10), 128 + SIGKILL);
  EXPECT_EQ(waitHost(60), 0);
  EXPECT_EQ(client.wait(10), 128 + SIGKILL);
  EXPECT_FALSE(exists(blockFile()));
}

// Start-up failures: the ready event or the list mutex missing, a second
// host for the same queue manager, and set-up calls that fail (with the
// first-failure report of each).
TEST_F(IpcHostTest, StartUpFailures) {
  ASSERT_EQ(xcsRemoveNamedObjects(("vzm.qmgrs." + name_ + ".esem.initsem").c_str()), 0);
  auto r = vztest::run({"ipchost", name_, "owner-data", "0", "1"});
  EXPECT_EQ(r.exitCode, 0x6109 & 0xFF);
  EXPECT_FALSE(exists(blockFile()));

  // The ready event names argument 1 as given, suffix and all.
  xcsHANDLE ready = 0;
  ASSERT_EQ(xcsCreateEvent(("vzm.qmgrs." + name_ + ".esem.initsem").c_str(), 0, 0, &ready), 0);
  ASSERT_EQ(xcsRemoveNamedObjects(kXstClientListMutex), 0);
  r = vztest::run({"ipchost", name_, "owner-data", "0", "1"});
  EXPECT_EQ(r.exitCode, 0x6110 & 0xFF);
  EXPECT_EQ(xcsWaitForObject(ready, 0), kXcsWaitSignalled);
  EXPECT_FALSE(exists(blockFile()));
  xcsCloseHandle(ready);
  EXPECT_EQ(reports(dataDir()), "");

  struct Case {
    const char* failing;
    int probe;  // -1: no report
  } cases[] = {{"ipc.xppInitialize", 0}, {"ipc.xppInitialize=0x40406109", -1},
               {"ipc.xehInitialize", 1}, {"ipc.xxxInitialize", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    std::string before = reports(dataDir());
    r = vztest::run({"ipchost", name_, "owner-data", "0", "1"}, "", {{"VZ_FAULTS", c.failing}});
    EXPECT_EQ(r.exitCode, 0x6004 & 0xFF);
    std::string added = reports(dataDir()).substr(before.size());
    if (c.probe < 0) {
      EXPECT_EQ(added, "");
    } else {
      EXPECT_NE(added.find(reportField("Probe", std::to_string(c.probe) + " (")), std::string::npos)
          << added;
      EXPECT_NE(added.find(reportField("Error code", "0x20006118")), std::string::npos) << added;
      EXPECT_NE(added.find(reportField("Component", "23 (")), std::string::npos) << added;
      EXPECT_NE(added.find(reportField("Function", "190 (")), std::string::npos) << added;
    }
    EXPECT_FALSE(exists(blockFile()));
  }
}

TEST_F(IpcHostTest, SecondHostForTheSameQueueManagerIsRefused) {
  ASSERT_TRUE(startHost());
  auto second = vztest::run({"ipchost", name_, "owner-data", "0", "1"});
  EXPECT_EQ(second.exitCode, 0x604D & 0xFF);
  xstCLIENT* client = nullptr;
  ASSERT_EQ(xstClientAttach(name_.c_str(), &client), 0);  // the first still serves
  EXPECT_EQ(request(client, kXstRequestStop), kXstUnknownRequest);
  EXPECT_EQ(waitHost(20), 0);
  xstClientDetach(client);
}

}  // namespace
}  // namespace ipctest
